#!/usr/bin/env python3
"""A panel of 200 widgets in headless Chromium, each widget's variable changing in every frame:
how long the page takes to apply a frame of changes, read from the browser's performance
timeline. Reports figures and asserts nothing.

It writes a script of one variable per widget (two for a radio head) and a panel file of 200
widgets (displays, gauges, lamps, knobs, levers, toggles, radio heads, labels), starts the real
kivo --headless on 127.0.0.1 with both, opens /panel/bench in headless Chromium and then, ROUNDS
times, sets every variable to a new value in one ZELP line, 100 ms apart, so each round reaches the
page as one frame. For each frame that carried every variable it reports, from
`performance.measure` entries:

- apply: the page's handling of the message (JSON, values, every widget's update), measured
  around the page's message handler;
- render: from the next animation frame's callbacks to the first task after that frame, which
  is the main thread's style, layout and paint of the changes;
- shown: from the message's arrival to the first task after the next rendered frame (the wait
  for the display's next frame included);
- the page's own `kivo-frame` measures, when the page records them;

and, from the browser's own counters (Performance.getMetrics), the main thread's script, style
and layout time per frame.

    bench/browser/panel_render.py --bin build/bin --source . [--widgets 200] [--rounds 200]
                                  [--kind display|gauge|lamp|knob|lever|toggle|radio|label]
"""

import argparse
import os
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "browser"))
import kivo_browser  # noqa: E402

# Records, around the page's own handler of each "changes" message, how long it took (apply) and
# when the next frame had been rendered (shown), as performance.measure entries.
INSTRUMENT = r"""
(() => {
  const add = WebSocket.prototype.addEventListener;
  WebSocket.prototype.addEventListener = function (type, listener, options) {
    if (type !== "message" || typeof listener !== "function")
      return add.call(this, type, listener, options);
    const wrapped = function (event) {
      if (typeof event.data !== "string" || !event.data.startsWith('{"type":"changes"'))
        return listener.call(this, event);
      const values = (event.data.match(/\],\[/g)?.length ?? 0) + 1;
      const start = performance.now();
      const result = listener.call(this, event);
      performance.measure("kivo-frame-apply", {start, end: performance.now(), detail: {values}});
      requestAnimationFrame(() => {
        const raf = performance.now();
        setTimeout(() => {
          const end = performance.now();
          performance.measure("kivo-frame-shown", {start, end, detail: {values}});
          performance.measure("kivo-frame-render", {start: raf, end, detail: {values}});
        }, 0);
      });
      return result;
    };
    return add.call(this, type, wrapped, options);
  };
})();
"""

READ = """
const out = {};
for (const name of ["kivo-frame", "kivo-frame-apply", "kivo-frame-shown", "kivo-frame-render"])
  out[name] = performance.getEntriesByName(name).map(e => [e.duration, e.detail?.values ?? 0]);
return out;
"""

# The widgets, in this proportion, and the fields of each (VAR, VAR2: its variables; R: round).
KINDS = [
    ("display", 50, "var={v} digits=4"),
    ("gauge", 30, "var={v} min=0 max=100"),
    ("lamp", 40, "var={v} text=L{v}"),
    ("knob", 20, "var={v} step=1 min=0 max=359 wrap=yes"),
    ("lever", 20, "var={v} min=0 max=100"),
    ("toggle", 20, "var={v}"),
    ("radio", 10, "active={v} standby={v2} min=11800 max=13697"),
    ("label", 10, "text=LABEL{i}"),
]


def make_panel(widgets, only=None):
    kinds = [k for k in KINDS if only in (None, k[0])]
    scale = widgets / sum(count for _, count, _ in kinds)
    plan = []
    for kind, count, fields in kinds:
        plan += [(kind, fields)] * max(1, round(count * scale))
    plan = plan[:widgets]
    columns = 20
    rows = (len(plan) + columns - 1) // columns
    lines = [f"panel width={columns * 64} height={rows * 80} title=bench"]
    variables = []  # (number, kind) of every bound variable
    for i, (kind, fields) in enumerate(plan):
        v = len(variables) + 1
        n_vars = 2 if kind == "radio" else (0 if kind == "label" else 1)
        for j in range(n_vars):
            variables.append((v + j, kind))
        x, y = (i % columns) * 64, (i // columns) * 80
        lines.append(f"{kind} id=w{i} x={x} y={y} w=60 h=76 " + fields.format(v=v, v2=v + 1, i=i))
    script = "".join(f"Var {n:04d}, name W{n}\n" for n, _ in variables)
    return script, "\n".join(lines) + "\n", variables


def value(kind, round_):
    if kind in ("lamp", "toggle"):
        return round_ % 2
    if kind in ("gauge", "lever"):
        return round_ * 7 % 101
    if kind == "knob":
        return round_ * 13 % 360
    if kind == "radio":
        return 11800 + round_ * 5 % 1800
    return round_ * 37 % 10000


def stats(samples):
    if not samples:
        return "none"
    s = sorted(samples)
    p99 = s[min(len(s) - 1, int(0.99 * (len(s) - 1)))]
    return (f"p50 {statistics.median(s):6.2f} ms  p99 {p99:6.2f} ms  max {s[-1]:6.2f} ms"
            f"  ({len(s)} frames)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--widgets", type=int, default=200)
    parser.add_argument("--rounds", type=int, default=200)
    parser.add_argument("--kind", choices=[k for k, _, _ in KINDS],
                        help="every widget of this kind (which kind costs what)")
    own, _ = parser.parse_known_args()
    kivo_browser.args()
    script, panel, variables = make_panel(own.widgets, own.kind)
    k = kivo_browser.Kivo(script, {"panels/bench.panel": panel})
    b = None
    zelp = None
    try:
        b = kivo_browser.Browser(1280, 900)
        d = b.driver
        d.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {"source": INSTRUMENT})
        d.execute_cdp_cmd("Performance.enable", {})
        drawn = kivo_browser.open_panel(b, k, "bench")
        zelp = kivo_browser.Zelp(k.zelp_port)
        time.sleep(1)

        def metrics():
            m = d.execute_cdp_cmd("Performance.getMetrics", {})["metrics"]
            return {e["name"]: e["value"] for e in m}

        d.execute_script("performance.clearMeasures();")
        before = metrics()
        for r in range(1, own.rounds + 1):
            line = "".join(f"{n}={value(kind, r)}:" for n, kind in variables)
            zelp.sock.sendall(f"Arn.Resp:{line}\r\n".encode())
            time.sleep(0.1)
        time.sleep(0.5)
        after = metrics()
        entries = d.execute_script(READ)
    finally:
        if zelp is not None:
            zelp.close()
        if b is not None:
            b.close()
        k.close()

    full = len(variables)
    print(f"panel of {len(drawn)} {own.kind or 'mixed'} widgets bound to {full} variables in headless Chromium; "
          f"{own.rounds} rounds of every variable changing, 100 ms apart")
    for name, what in (("kivo-frame", "the page's own kivo-frame measure"),
                       ("kivo-frame-apply", "apply a frame (message handler)"),
                       ("kivo-frame-render", "render (style, layout, paint)"),
                       ("kivo-frame-shown", "arrival to the frame rendered")):
        frames = [ms for ms, values in entries[name] if values >= full]
        if name == "kivo-frame":
            frames = [ms for ms, _ in entries[name]]
            if not frames:
                print(f"  {what:38s} not recorded by the page")
                continue
        print(f"  {what:38s} {stats(frames)}")
        if name == "kivo-frame-apply":
            partial = len(entries[name]) - len(frames)
            if partial:
                print(f"  {'':38s} ({partial} frames carried part of a round and are left out)")
    n = max(1, len(entries["kivo-frame-apply"]))
    per = {key: (after.get(key, 0) - before.get(key, 0)) * 1000 / n
           for key in ("ScriptDuration", "RecalcStyleDuration", "LayoutDuration", "TaskDuration")}
    print(f"  main thread per frame (mean, all tasks): script {per['ScriptDuration']:.2f} ms, "
          f"style {per['RecalcStyleDuration']:.2f} ms, layout {per['LayoutDuration']:.2f} ms, "
          f"all tasks {per['TaskDuration']:.2f} ms")


if __name__ == "__main__":
    main()
