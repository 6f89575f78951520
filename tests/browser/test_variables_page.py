"""The variables page in a real headless Chromium against a real kivo --headless: a value set
over ZELP shows in its row (the delay is printed, not asserted: bench/ reports it), the row's set
field sets the variable through the same path as a ZELP client (its commands run, the trace names
the page), and on a phone's width the set button stays on the screen."""

import statistics
import time

import kivo_browser
from kivo_browser import KivoTestCase

# PUSH runs a command that writes FLASHES, so a set from the page shows the commands running.
SCRIPT = ("Var 0010, name BEACON, value 1\n"
          "Var 0011, name FLASHES\n"
          "Var 0012, name PUSH\n"
          "{\n"
          "  V0011 = V0012 * 2\n"
          "}\n"
          "Var 0013, name ALTITUDE_SEL\n")

# Records, in the page, the wall-clock time (ms since the epoch) at which the value cell of a row
# first shows a given text, so the delay is measured on one clock without WebDriver's polling.
WATCH_CELL = """
const [number, expected] = arguments;
const cell = document.querySelector(`tr[data-number="${number}"] td.value`);
window.kivoSeen = null;
const check = () => {
  if (window.kivoSeen === null && cell.textContent === expected)
    window.kivoSeen = performance.timeOrigin + performance.now();
};
new MutationObserver(check).observe(cell, {childList: true, characterData: true, subtree: true});
check();
"""


def row_value(number):
    return lambda d: d.execute_script(
        "const c = document.querySelector(`tr[data-number='${arguments[0]}'] td.value`);"
        "return c ? c.textContent : null;", number)


class VariablesPage(KivoTestCase):
    def open_page(self, k, phone=False):
        b = self.browser()
        if phone:
            b.emulate_phone()
        b.driver.get(k.url("/"))
        b.wait(lambda d: d.execute_script(
            "return document.querySelectorAll('#variables tbody tr').length") == 4,
            what="the four rows of the snapshot")
        return b

    def test_a_value_set_over_zelp_shows_in_its_row(self):
        k = self.start_kivo(SCRIPT)
        b = self.open_page(k)
        self.assertEqual(b.wait(row_value(10), what="BEACON's row"), "1")
        zelp = self.zelp(k)
        delays = []
        for value in range(101, 121):
            b.driver.execute_script(WATCH_CELL, 13, str(value))
            sent = time.time() * 1000
            zelp.set(13, value)
            seen = b.wait(lambda d: d.execute_script("return window.kivoSeen;"), 10,
                          f"value {value} in row 13")
            delays.append(seen - sent)
        self.assertEqual(b.wait(row_value(13)), "120")
        print(f"ZELP set to shown in the variables page: median {statistics.median(delays):.1f}"
              f" ms, max {max(delays):.1f} ms over {len(delays)} sets")

    def test_the_set_field_sets_the_variable_and_runs_its_commands(self):
        k = self.start_kivo(SCRIPT)
        b = self.open_page(k)
        zelp = self.zelp(k)
        zelp.watch(11, 12)
        row = b.driver.find_element("css selector", 'tr[data-number="12"]')
        row.find_element("css selector", "input").send_keys("21")
        row.find_element("css selector", "button").click()
        self.assertEqual(zelp.wait_value(12, 21), 21)
        self.assertEqual(zelp.wait_value(11, 42), 42)
        self.assertTrue(k.wait_for("V0012 PUSH 0 -> 21  from web client 127.0.0.1:"), k.output())
        # The page shows the command's result as well.
        self.assertEqual(b.wait(lambda d: row_value(11)(d) == "42" and "42"), "42")

    def test_on_a_phone_the_set_button_stays_on_the_screen(self):
        k = self.start_kivo(SCRIPT)
        b = self.open_page(k, phone=True)
        overflow = b.driver.execute_script("""
            const width = document.documentElement.clientWidth;
            if (width !== 390) return `laid out ${width} pixels wide`;
            return [...document.querySelectorAll('#variables tbody button')]
                .map(button => button.getBoundingClientRect())
                .filter(r => r.right > width || r.width === 0).length;""")
        self.assertEqual(overflow, 0)


if __name__ == "__main__":
    kivo_browser.main()
