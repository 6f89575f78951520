"""The browser tests' harness: a real kivo --headless with the web panel on 127.0.0.1, a ZELP
client on a TCP socket to set and read variables, and a headless Chromium driven over WebDriver.

Every test file runs as `python3 test_NAME.py --bin BUILD/bin --source SOURCE-TREE` (ctest does
that, label `browser`). When Chromium, its driver or python3-selenium is missing, the file prints
why and exits with SKIP (ctest's SKIP_RETURN_CODE). Everything started here is stopped and every
temporary folder removed when a test ends, passed or failed, and when the run is interrupted.

All traffic stays on 127.0.0.1: kivo's announcements, bus and client links are off and pointed
at 127.0.0.1, and the browser resolves no host name and fetches nothing of its own.
"""

import argparse
import ctypes
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest

SKIP = 77

_args = None


def args():
    """--bin (the folder of kivo and kivo_compiler) and --source (the source tree)."""
    global _args
    if _args is None:
        parser = argparse.ArgumentParser()
        parser.add_argument("--bin", required=True)
        parser.add_argument("--source", required=True)
        _args, rest = parser.parse_known_args()
        _args.bin = os.path.abspath(_args.bin)
        _args.source = os.path.abspath(_args.source)
        sys.argv = [sys.argv[0]] + rest
    return _args


def _die_with_parent():
    # A child started here ends when this test process ends, even when it is killed.
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _browser_programs():
    chromium = shutil.which("chromium") or shutil.which("chromium-browser")
    driver = shutil.which("chromedriver") or (
        "/usr/bin/chromedriver" if os.path.exists("/usr/bin/chromedriver") else None)
    return chromium, driver


def main():
    """Runs the calling file's unittest cases, or exits with SKIP when the browser is missing."""
    a = args()
    chromium, driver = _browser_programs()
    missing = []
    if chromium is None:
        missing.append("chromium")
    if driver is None:
        missing.append("chromedriver (chromium-driver)")
    try:
        import selenium  # noqa: F401
    except ImportError:
        missing.append("python3-selenium for " + sys.executable)
    for program in ("kivo", "kivo_compiler"):
        if not os.access(os.path.join(a.bin, program), os.X_OK):
            missing.append(os.path.join(a.bin, program))
    if missing:
        print("SKIPPED: missing " + ", ".join(missing) + " (scripts/deps.sh installs them)")
        sys.exit(SKIP)
    # ctest's time-out and ^C end the run through the cleanups, not around them.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    unittest.main(module="__main__", verbosity=2)


def free_port():
    """A port the system reports free for TCP and UDP on 127.0.0.1 (kivo's ZELP port is both)."""
    for _ in range(50):
        with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as tcp:
            tcp.bind(("127.0.0.1", 0))
            port = tcp.getsockname()[1]
            with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as udp:
                try:
                    udp.bind(("127.0.0.1", port))
                except OSError:
                    continue
        return port
    raise RuntimeError("no free port")


def loopback_settings(script, zelp_port, web_port, extra=""):
    """kivo.ini with everything on 127.0.0.1 or off, the web panel on; `extra` lines win."""
    return (f"CONFIG_FILE={script}\nZELP_PORT={zelp_port}\nMINIMIZED=NO\n"
            "ZELCARD_DISABLE=YES\nMONITOR_DISABLE=YES\nMONITOR_HOST=127.0.0.1\n"
            "FSUIPCDISABLE=YES\n"
            f"ZELPCLIENT0_DISABLE=YES\nZELPCLIENT0_HOST=127.0.0.1\nZELPCLIENT0_PORT={free_port()}\n"
            f"ZELPCLIENT1_DISABLE=YES\nZELPCLIENT1_HOST=127.0.0.1\nZELPCLIENT1_PORT={free_port()}\n"
            f"CANBUS_DISABLE=YES\nCANBUS_HOST=127.0.0.1\nCANBUS_PORT={free_port()}\n"
            f"CANBUS_RPORT={free_port()}\nCANBUS_NET=10\n"
            "VDEVICES_HOST=127.0.0.1\nSOUND_DISABLE=YES\n"
            f"WEB_ENABLE=YES\nWEB_PORT={web_port}\n" + extra)


class Kivo:
    """kivo --headless --trace on a script in a temporary folder, with `files` beside it
    ({"panels/x.panel": text}); its output is collected for wait_for()."""

    def __init__(self, script, files=None, extra="", script_name="panel.txt"):
        a = args()
        self.dir = tempfile.mkdtemp(prefix="kivo_browser_")
        self._output = ""
        self._changed = threading.Condition()
        self.proc = None
        self._reader = None
        try:
            self.write(script_name, script)
            for name, text in (files or {}).items():
                self.write(name, text)
            self.zelp_port = free_port()
            self.web_port = free_port()
            ini = self.write("kivo.ini", loopback_settings(script_name, self.zelp_port,
                                                           self.web_port, extra))
            env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
            self.proc = subprocess.Popen(
                [os.path.join(a.bin, "kivo"), "--headless", "--trace", ini], cwd=self.dir,
                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                env=env, preexec_fn=_die_with_parent)
            self._reader = threading.Thread(target=self._read, daemon=True)
            self._reader.start()
            if not (self.wait_for("Script started", 30, fails="No script is running") and self.wait_for(
                    f"Web panel server listening on port {self.web_port}", 10)):
                raise RuntimeError("kivo did not start:\n" + self.output())
        except BaseException:
            self.close()
            raise

    def write(self, name, text):
        path = os.path.join(self.dir, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write(text)
        return path

    def path(self, name):
        return os.path.join(self.dir, name)

    def url(self, path="/"):
        return f"http://127.0.0.1:{self.web_port}{path}"

    def _read(self):
        for raw in iter(self.proc.stdout.readline, b""):
            with self._changed:
                self._output += raw.decode("utf-8", "replace")
                self._changed.notify_all()

    def output(self):
        with self._changed:
            return self._output

    def wait_for(self, text, timeout=10.0, start=0, fails=None):
        """True once the output (from offset `start`) holds `text`; false when time is up, kivo
        ended or the output holds `fails`."""
        end = time.monotonic() + timeout
        with self._changed:
            while text not in self._output[start:]:
                left = end - time.monotonic()
                gave_up = fails is not None and fails in self._output[start:]
                if left <= 0 or gave_up or self.proc.poll() is not None:
                    return text in self._output[start:]
                self._changed.wait(min(left, 0.2))
            return True

    def close(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.send_signal(signal.SIGINT)
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        if self.proc is not None:
            # The reader ends at the end of the output; then its pipe can be closed.
            if self._reader is not None:
                self._reader.join(5)
            self.proc.stdout.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Zelp:
    """A ZELP client: `set` writes a value as any panel PC does (Arn.Resp:N=V:), `watch`
    subscribes (Arn.Inicio:N:) and `wait_value` reads the values the server sends."""

    def __init__(self, port):
        end = time.monotonic() + 10
        while True:
            try:
                self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
                break
            except OSError:
                if time.monotonic() > end:
                    raise
                time.sleep(0.1)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self._buffer = b""
        self.values = {}
        self.history = {}  # every value received, in order, by number

    def close(self):
        self.sock.close()

    def set(self, number, value):
        self.sock.sendall(f"Arn.Resp:{number}={value}:\r\n".encode())

    def watch(self, *numbers):
        self.sock.sendall(("Arn.Inicio:" + "".join(f"{n}:" for n in numbers) + "\r\n").encode())

    def _take_lines(self, timeout):
        self.sock.settimeout(timeout)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return
        if not data:
            raise ConnectionError("kivo closed the ZELP connection")
        self._buffer += data.replace(b" ", b"")
        *lines, self._buffer = self._buffer.split(b"\r\n")
        for line in lines:
            text = line.decode("ascii", "replace")
            if not text.startswith("Arn.Resp:"):
                continue
            for item in text[len("Arn.Resp:"):].split(":"):
                number, eq, value = item.partition("=")
                if eq:
                    self.values[int(number)] = int(value or 0)
                    self.history.setdefault(int(number), []).append(int(value or 0))

    def wait_value(self, number, expected, timeout=10.0):
        """The variable's value once it is `expected` (or the last one seen when time is up)."""
        end = time.monotonic() + timeout
        while self.values.get(number) != expected:
            left = end - time.monotonic()
            if left <= 0:
                break
            self._take_lines(min(left, 0.2))
        return self.values.get(number)

    def wait_history(self, number, count, timeout=10.0):
        """The values received of the variable once there are `count` of them (or fewer when
        time is up)."""
        end = time.monotonic() + timeout
        while len(self.history.get(number, [])) < count and time.monotonic() < end:
            self._take_lines(min(end - time.monotonic(), 0.2))
        return self.history.get(number, [])


class Browser:
    """Headless Chromium over WebDriver with a temporary profile; `driver` is Selenium's."""

    def __init__(self, width=1280, height=900):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service

        chromium, driver = _browser_programs()
        self.profile = tempfile.mkdtemp(prefix="kivo_chromium_")
        options = webdriver.ChromeOptions()
        options.binary_location = chromium
        for a in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                  f"--user-data-dir={self.profile}", f"--window-size={width},{height}",
                  "--no-first-run", "--no-default-browser-check", "--disable-extensions",
                  "--disable-background-networking", "--disable-component-update",
                  "--disable-sync", "--disable-default-apps", "--disable-domain-reliability",
                  "--disable-client-side-phishing-detection",
                  # No name is ever resolved: the pages are fetched from 127.0.0.1 only.
                  "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1"):
            options.add_argument(a)
        self.driver = None
        try:
            service = Service(driver, log_path=os.devnull,
                              popen_kw={"preexec_fn": _die_with_parent})
            self.driver = webdriver.Chrome(service=service, options=options)
        except BaseException:
            self.close()
            raise

    def emulate_phone(self, width=390, height=844):
        """Lays pages out as a phone's browser does (a window cannot be narrower than 500)."""
        self.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 3, "mobile": True})

    def close(self):
        if self.driver is not None:
            try:
                self.driver.quit()
            except Exception:  # the browser may be gone already; its folder still goes
                pass
            self.driver = None
        shutil.rmtree(self.profile, ignore_errors=True)

    def wait(self, condition, timeout=10.0, what="a condition"):
        """Polls condition(driver) until it is truthy and returns it; fails the test if not."""
        end = time.monotonic() + timeout
        while True:
            value = condition(self.driver)
            if value:
                return value
            if time.monotonic() > end:
                raise AssertionError(f"timed out after {timeout} s waiting for {what}")
            time.sleep(0.02)


class KivoTestCase(unittest.TestCase):
    """A test case with helpers that stop what they start when the test ends."""

    def start_kivo(self, script, files=None, extra=""):
        k = Kivo(script, files, extra)
        self.addCleanup(k.close)
        # On a failure the runtime's log tells what it saw.
        self.addCleanup(lambda: self._outcome_log(k))
        return k

    def _outcome_log(self, k):
        if not getattr(self._outcome, "success", True):
            print("---- kivo output ----\n" + k.output()[-6000:])

    def zelp(self, k):
        z = Zelp(k.zelp_port)
        self.addCleanup(z.close)
        return z

    def browser(self, width=1280, height=900):
        b = Browser(width, height)
        self.addCleanup(b.close)
        return b


def parse_panel(text):
    """The items of a panel file, as [(kind, {field: value})] in file order, comments and blank
    lines left out (the format of docs/web.md: the kind, then key=value fields separated by
    blanks, a value in double quotes with \\" and \\\\ inside, `#` at the start of a word a
    comment to the end of the line)."""
    items = []
    for line in text.splitlines():
        i, words = 0, []
        while True:
            while i < len(line) and line[i] in " \t":
                i += 1
            if i == len(line) or line[i] == "#":
                break
            word = ""
            while i < len(line) and line[i] not in " \t=":
                word += line[i]
                i += 1
            if i < len(line) and line[i] == "=":
                i += 1
                value = ""
                if i < len(line) and line[i] == '"':
                    i += 1
                    while line[i] != '"':
                        if line[i] == "\\":
                            i += 1
                        value += line[i]
                        i += 1
                    i += 1
                else:
                    while i < len(line) and line[i] not in " \t":
                        value += line[i]
                        i += 1
                words.append((word.lower(), value))
            else:
                words.append((word.lower(), None))
        if words:
            items.append((words[0][0], dict(words[1:])))
    return items


# The widgets drawn on a panel page, by id, read through the page's DOM names (docs/web.md):
# kind, variable, shown state, and the position and size in pixels of the design surface.
DRAWN_WIDGETS = """
const out = {};
for (const el of document.querySelectorAll('#surface .widget')) {
  out[el.dataset.id] = {
    kind: el.dataset.widget, var: el.dataset.var ?? null, value: el.dataset.value ?? null,
    standby: el.dataset.standby ?? null, on: el.dataset.on ?? null,
    position: el.dataset.position ?? null, pressed: el.dataset.pressed ?? null,
    error: el.dataset.error ?? null, text: el.textContent,
    x: el.offsetLeft, y: el.offsetTop, w: el.offsetWidth, h: el.offsetHeight,
    shown: el.getBoundingClientRect().width > 0 && el.getBoundingClientRect().height > 0,
  };
}
return out;
"""


def open_panel(browser, k, name):
    """Opens /panel/NAME and waits until the panel is drawn and connected."""
    browser.driver.get(k.url(f"/panel/{name}"))
    browser.wait(lambda d: d.execute_script(
        "return document.querySelector('#surface')?.dataset.loaded === '1' &&"
        " document.querySelector('#status')?.textContent === 'connected';"),
        15, f"panel {name} drawn")
    return browser.driver.execute_script(DRAWN_WIDGETS)
