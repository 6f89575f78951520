// The widgets of a panel page (docs/web.md, "Panels"): each kind makes its element from the
// widget's fields and shows the values of its variables. Every element carries the attributes
// the browser tests read: data-widget (the kind), data-id, data-var (the bound variable as the
// panel file names it) and its shown state (data-value, data-on, data-position, data-pressed).
//
// A widget gets `ctx`: ctx.value(ref) the variable's current value (undefined while unknown),
// ctx.set(ref, value) writes it, ctx.editing() is true in edit mode (widgets then do nothing),
// ctx.readonly() is true when the server only shows values.

const SVG = "http://www.w3.org/2000/svg";

function svg(tag, attrs = {}, parent = null) {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  if (parent) parent.append(e);
  return e;
}

function div(className, parent = null, text = null) {
  const e = document.createElement("div");
  if (className) e.className = className;
  if (text !== null) e.textContent = text;
  if (parent) parent.append(e);
  return e;
}

// Writes only what changed: an attribute or text set to its own value still costs the browser a
// style pass, and a frame of changes touches hundreds of them.
function put(el, key, value) {
  const text = String(value ?? "");
  if (el.dataset[key] !== text) el.dataset[key] = text;
}

// A new text goes into the element's existing text node: replacing the node (textContent)
// makes the browser build its layout anew, where changing its data only lays the text out.
function setText(el, value) {
  const text = String(value);
  const node = el.firstChild;
  if (node && node.nodeType === Node.TEXT_NODE && !node.nextSibling) {
    if (node.data !== text) node.data = text;
  } else if (el.textContent !== text) {
    el.textContent = text;
  }
}

// A press that always gets its release: the pointer is captured, so lifting the finger outside
// the element still ends the press, and a cancelled pointer, a lost window or a hidden page end
// it too. The press is sent at once (pointerdown), never waiting for the release.
export function pressable(el, ctx, onDown, onUp) {
  let active = null;
  const end = (e) => {
    if (active === null) return;
    if (e && e.pointerId !== undefined && e.pointerId !== active) return;
    active = null;
    onUp();
  };
  el.addEventListener("pointerdown", (e) => {
    if (ctx.editing() || ctx.readonly() || active !== null) return;
    if (e.button !== undefined && e.button > 0) return;
    e.preventDefault();
    active = e.pointerId;
    try {
      el.setPointerCapture(e.pointerId);
    } catch {
      // A synthetic pointer cannot be captured; the window's listeners still end the press.
    }
    onDown(e);
  });
  el.addEventListener("pointerup", end);
  el.addEventListener("pointercancel", end);
  el.addEventListener("lostpointercapture", end);
  // The page's listeners go when the widget is made again (ctx.signal aborts).
  const opts = { signal: ctx.signal };
  window.addEventListener("pointerup", end, opts);
  window.addEventListener("blur", () => end(), opts);
  document.addEventListener("visibilitychange", () => {
    if (document.hidden) end();
  }, opts);
}

export function scaled(value, decimals) {
  if (value === undefined) return "";
  return decimals > 0 ? (value / 10 ** decimals).toFixed(decimals) : String(value);
}

function clampStep(value, def) {
  let v = value;
  const min = def.min;
  const max = def.max;
  if (def.wrap && min !== undefined && max !== undefined) {
    const span = max - min + 1;
    v = ((((v - min) % span) + span) % span) + min;
  } else {
    if (min !== undefined) v = Math.max(min, v);
    if (max !== undefined) v = Math.min(max, v);
  }
  return v;
}

// --- seven segments ---------------------------------------------------------------------------

const SEGMENTS = {
  "0": "abcdef", "1": "bc", "2": "abged", "3": "abgcd", "4": "fgbc", "5": "afgcd",
  "6": "afgedc", "7": "abc", "8": "abcdefg", "9": "abcdfg", "-": "g", " ": "",
};
// Each segment as a polygon in a 12 x 20 cell (slanted a little, as real displays are).
const SEGMENT_SHAPES = {
  a: "2.5,1 9.5,1 8.5,2.5 3.5,2.5", b: "10,1.5 10,9.2 8.8,8.4 8.8,2.8",
  c: "10,10.8 10,18.5 8.8,17.2 8.8,11.6", d: "2.5,19 9.5,19 8.5,17.5 3.5,17.5",
  e: "2,10.8 2,18.5 3.2,17.2 3.2,11.6", f: "2,1.5 2,9.2 3.2,8.4 3.2,2.8",
  g: "2.6,10 3.6,9.2 8.4,9.2 9.4,10 8.4,10.8 3.6,10.8",
};

// The segments' names in a fixed order, and for each character the bits of its lit segments.
const SEGMENT_NAMES = Object.keys(SEGMENT_SHAPES);
const SEGMENT_BITS = Object.fromEntries(Object.entries(SEGMENTS).map(([ch, names]) =>
  [ch, SEGMENT_NAMES.reduce((bits, n, i) => (names.includes(n) ? bits | (1 << i) : bits), 0)]));

function sevenSegments(parent, cells, color) {
  const s = svg("svg", { viewBox: `0 0 ${cells * 12} 20`, preserveAspectRatio: "xMidYMid meet",
    class: "segments" }, parent);
  const digits = [];
  for (let i = 0; i < cells; i++) {
    const g = svg("g", { transform: `translate(${i * 12} 0) skewX(-6) translate(1 0)` }, s);
    const segs = SEGMENT_NAMES.map((name) => svg("polygon", { points: SEGMENT_SHAPES[name],
      class: "seg" }, g));
    const dot = svg("circle", { cx: 11.3, cy: 18.6, r: 1.2, class: "seg" }, g);
    digits.push({ segs, dot });
  }
  s.style.setProperty("--lit", color);
  let last = null;
  return (text) => {
    if (text === last) return;
    last = text;
    // text: characters with "." after a digit lighting its point; right-aligned in the cells.
    const chars = [];
    for (const ch of text) {
      if (ch === "." && chars.length) chars[chars.length - 1].dot = true;
      else chars.push({ ch, dot: false });
    }
    while (chars.length < cells) chars.unshift({ ch: " ", dot: false });
    const shown = chars.slice(chars.length - cells);
    shown.forEach((c, i) => {
      const key = c.ch + (c.dot ? "." : "");
      if (digits[i].key === key) return;
      digits[i].key = key;
      // Only the segments that change are touched: a class set to what it is costs nothing,
      // but walking the shapes' names for every cell of every display does.
      const was = digits[i].lit ?? 0;
      const lit = SEGMENT_BITS[c.ch] ?? 0;
      for (let b = 0, diff = was ^ lit; diff; b++, diff >>= 1) {
        if (diff & 1) digits[i].segs[b].classList.toggle("lit", (lit >> b) & 1);
      }
      digits[i].lit = lit;
      if (digits[i].dotLit !== c.dot) {
        digits[i].dotLit = c.dot;
        digits[i].dot.classList.toggle("lit", c.dot);
      }
    });
  };
}

// A bold caption's size that fits a box: on one line, or on two split at a blank when that
// gives larger letters (a letter is taken as 0.75 of the size wide, spacing included).
function fittedFont(text, w, h) {
  const across = (chars) => (w * 0.85) / (Math.max(3, chars) * 0.75);
  const one = Math.min(h * 0.45, across(text.length));
  const longest = Math.max(...text.split(/\s+/).map((word) => word.length));
  const two = text.includes(" ") ? Math.min(h * 0.3, across(longest)) : 0;
  return Math.max(8, one, two);
}

// --- the kinds ----------------------------------------------------------------------------

function lamp(el, def, ctx) {
  const face = div("lamp-face", el);
  const text = div("lamp-text", face, def.text);
  face.style.setProperty("--on", def.color);
  face.style.setProperty("--off", def.off);
  text.style.fontSize = `${fittedFont(def.text, def.w, def.h)}px`;
  el.classList.toggle("blink", def.blink);
  return () => {
    const v = ctx.value(def.var);
    const on = v !== undefined && v !== 0;
    put(el, "value", v ?? "");
    put(el, "on", on ? "1" : "0");
    el.classList.toggle("on", on);
  };
}

function toggleValues(def) {
  const n = Number(def.positions);
  if (def.values) return def.values.split(",").map(Number);
  return Array.from({ length: n }, (_, i) => i);
}

function toggle(el, def, ctx) {
  const values = toggleValues(def);
  const n = values.length;
  const labels = def.labels ? def.labels.split(",") : [];
  const body = div("toggle-body", el);
  const slot = div("toggle-slot", body);
  const bat = div("toggle-bat", slot);
  const labelBox = div("toggle-labels", body);
  // Labels from the top position down: the last value is the top.
  const labelEls = [];
  for (let i = n - 1; i >= 0; i--) labelEls.push(div("toggle-label", labelBox, labels[i] ?? ""));
  if (def.text) div("widget-caption", el, def.text);
  let position = 0;
  let drawn = null;
  el.addEventListener("click", (e) => {
    if (ctx.editing() || ctx.readonly()) return;
    let next;
    if (n === 2) {
      next = position === 1 ? 0 : 1;
    } else {
      // Three positions: the upper half moves up one, the lower half down one.
      const r = body.getBoundingClientRect();
      const up = e.clientY < r.top + r.height / 2;
      next = Math.max(0, Math.min(n - 1, position + (up ? 1 : -1)));
    }
    if (next !== position) ctx.set(def.var, values[next]);
  });
  return () => {
    const v = ctx.value(def.var);
    const found = values.indexOf(v);
    position = found < 0 ? 0 : found;
    put(el, "value", v ?? "");
    put(el, "position", String(found));
    if (drawn === position) return;
    drawn = position;
    // 0 at the bottom, n-1 at the top. The bat sits at the top of its slot and moves down by a
    // transform only (no layout): the slot's travel is 62 % of its height, the bat is 30 % of
    // it, so a full travel is 62 / 30 of the bat's own height.
    const down = n === 1 ? 0 : 1 - position / (n - 1);
    bat.style.transform = `translateY(${((down * 62) / 30) * 100}%)`;
    labelEls.forEach((l, i) => {
      l.classList.toggle("current", n - 1 - i === position);
    });
  };
}

function button(el, def, ctx) {
  const cap = div("button-cap", el, def.text);
  cap.style.setProperty("--cap", def.color);
  cap.style.fontSize = `${Math.max(8, Math.min(def.h * 0.3, 28))}px`;
  el.dataset.pressed = "0";
  pressable(el, ctx,
    () => {
      el.dataset.pressed = "1";
      el.classList.add("pressed");
      ctx.set(def.var, def.press);
    },
    () => {
      el.dataset.pressed = "0";
      el.classList.remove("pressed");
      ctx.set(def.var, def.release);
    });
  return () => {
    put(el, "value", ctx.value(def.var) ?? "");
  };
}

function knob(el, def, ctx) {
  const size = Math.min(def.w, def.h - 22);
  const face = svg("svg", { viewBox: "-50 -50 100 100", class: "knob-face" }, el);
  face.style.width = face.style.height = `${Math.max(20, size)}px`;
  svg("circle", { r: 46, class: "knob-ring" }, face);
  svg("circle", { r: 38, class: "knob-cap" }, face);
  const mark = svg("line", { x1: 0, y1: -18, x2: 0, y2: -36, class: "knob-mark" }, face);
  svg("text", { x: -30, y: 6, class: "knob-sign" }, face).textContent = "−";
  svg("text", { x: 30, y: 6, class: "knob-sign" }, face).textContent = "+";
  const shown = div("knob-value", el);
  if (def.text) div("widget-caption", el, def.text);
  let angle = 0;
  let pending = null; // the value last written, shown until the server's value comes
  const current = () => pending ?? ctx.value(def.var) ?? 0;
  const turn = (detents) => {
    const next = clampStep(current() + detents * def.step, def);
    angle += detents * 30;
    mark.setAttribute("transform", `rotate(${angle})`);
    if (next === current()) return;
    pending = next;
    ctx.set(def.var, next);
  };
  // A tap on the left half turns one detent down, on the right half one up; dragging up or
  // right turns a detent every 24 pixels.
  let start = null;
  let moved = 0;
  pressable(face, ctx,
    (e) => {
      const r = face.getBoundingClientRect();
      start = { x: e.clientX, y: e.clientY, side: e.clientX < r.left + r.width / 2 ? -1 : 1 };
      moved = 0;
    },
    () => {
      if (start && moved === 0) turn(start.side);
      start = null;
    });
  face.addEventListener("pointermove", (e) => {
    if (!start) return;
    const d = Math.trunc((e.clientX - start.x - (e.clientY - start.y)) / 24);
    if (d !== moved) {
      turn(d - moved);
      moved = d;
    }
  });
  face.addEventListener("wheel", (e) => {
    if (ctx.editing() || ctx.readonly()) return;
    e.preventDefault();
    turn(e.deltaY < 0 ? 1 : -1);
  }, { passive: false });
  return (fromServer) => {
    if (fromServer) pending = null;
    const v = ctx.value(def.var);
    const show = def.show !== undefined ? ctx.value(def.show) : current();
    put(el, "value", v ?? "");
    setText(shown, scaled(show, def.decimals));
  };
}

function display(el, def, ctx) {
  el.classList.add(def.style);
  if (def.text) div("widget-caption", el, def.text);
  const box = div("display-box", el);
  let paint;
  if (def.style === "segment") {
    paint = sevenSegments(box, def.digits, def.color);
  } else {
    const text = div("display-plain", box);
    text.style.color = def.color;
    text.style.fontSize = `${Math.min(def.h * 0.6, (def.w / (def.digits + 1)) * 1.6)}px`;
    paint = (t) => setText(text, t);
  }
  return () => {
    const v = ctx.value(def.var);
    put(el, "value", v ?? "");
    paint(v === undefined ? "-".repeat(def.digits) : scaled(v, def.decimals));
  };
}

function gauge(el, def, ctx) {
  const s = svg("svg", { viewBox: "-60 -60 120 120", class: "gauge-face" }, el);
  svg("circle", { r: 58, class: "gauge-bezel" }, s);
  const sweep = 270;
  const angleOf = (v) => -135 + (sweep * (Math.min(def.max, Math.max(def.min, v)) - def.min)) /
    (def.max - def.min);
  for (let i = 0; i < def.ticks; i++) {
    const a = ((-135 + (sweep * i) / Math.max(1, def.ticks - 1)) * Math.PI) / 180;
    const x = Math.sin(a);
    const y = -Math.cos(a);
    svg("line", { x1: x * 44, y1: y * 44, x2: x * 52, y2: y * 52, class: "gauge-tick",
      stroke: def.color }, s);
    const tickValue = def.min + ((def.max - def.min) * i) / Math.max(1, def.ticks - 1);
    if (def.ticks <= 11) {
      const t = svg("text", { x: x * 34, y: y * 34 + 3, class: "gauge-number", fill: def.color }, s);
      t.textContent = Number(tickValue.toFixed(2));
    }
  }
  const needle = svg("polygon", { points: "-2.5,8 0,-50 2.5,8", class: "gauge-needle" }, s);
  svg("circle", { r: 5, class: "gauge-hub" }, s);
  const readout = svg("text", { x: 0, y: 32, class: "gauge-readout", fill: def.color }, s);
  if (def.text) svg("text", { x: 0, y: 20, class: "gauge-caption", fill: def.color }, s)
    .textContent = def.text;
  return () => {
    const raw = ctx.value(def.var);
    put(el, "value", raw ?? "");
    const v = raw === undefined ? def.min : raw / 10 ** def.decimals;
    needle.setAttribute("transform", `rotate(${angleOf(v)})`);
    setText(readout, scaled(raw, def.decimals));
  };
}

function lever(el, def, ctx) {
  const vertical = def.orientation === "vertical" ||
    (def.orientation === "auto" && def.h > def.w);
  el.classList.add(vertical ? "vertical" : "horizontal");
  const track = div("lever-track", el);
  // The handle rides on a rail as large as the track, moved by a transform (a share of its
  // own size is a share of the track), so a new value costs no layout.
  const rail = div("lever-rail", track);
  div("lever-handle", rail);
  if (def.text) div("widget-caption", el, def.text);
  let last = null;
  const fraction = (e) => {
    const r = track.getBoundingClientRect();
    const f = vertical ? 1 - (e.clientY - r.top) / r.height : (e.clientX - r.left) / r.width;
    return Math.min(1, Math.max(0, f));
  };
  const write = (e) => {
    const raw = def.min + fraction(e) * (def.max - def.min);
    const v = Math.min(def.max, def.min + Math.round((raw - def.min) / def.step) * def.step);
    if (v === last) return;
    last = v;
    ctx.set(def.var, v);
  };
  let dragging = false;
  pressable(track, ctx,
    (e) => {
      dragging = true;
      last = ctx.value(def.var) ?? null;
      write(e);
    },
    () => {
      dragging = false;
    });
  track.addEventListener("pointermove", (e) => {
    if (dragging) write(e);
  });
  return () => {
    const v = ctx.value(def.var);
    put(el, "value", v ?? "");
    const f = v === undefined ? 0 : Math.min(1, Math.max(0, (v - def.min) / (def.max - def.min)));
    rail.style.transform = vertical ? `translateY(${-f * 100}%)` : `translateX(${f * 100}%)`;
  };
}

function label(el, def) {
  const t = div("label-text", el, def.text);
  t.style.color = def.color;
  t.style.fontSize = `${def.size}px`;
  t.style.textAlign = def.align;
  el.style.justifyContent = { left: "flex-start", center: "center", right: "flex-end" }[def.align];
  return () => {};
}

function radio(el, def, ctx) {
  el.dataset.varStandby = String(def.standby);
  if (def.text) div("widget-caption", el, def.text);
  const row = div("radio-row", el);
  const digits = 3 + def.decimals;
  const activeBox = div("radio-freq active", row);
  div("radio-tag", activeBox, "ACTIVE");
  const activePaint = sevenSegments(div("radio-digits", activeBox), digits, "#ffb000");
  const swap = document.createElement("button");
  swap.className = "radio-swap";
  swap.dataset.part = "swap";
  swap.textContent = "⇆";
  row.append(swap);
  const standbyBox = div("radio-freq standby", row);
  div("radio-tag", standbyBox, "STANDBY");
  const standbyPaint = sevenSegments(div("radio-digits", standbyBox), digits, "#5fd35f");
  const tune = div("radio-tune", el);
  let pending = null;
  const standby = () => pending ?? ctx.value(def.standby) ?? 0;
  const adjust = (delta) => {
    let v = standby() + delta;
    if (def.min !== undefined) v = Math.max(def.min, v);
    if (def.max !== undefined) v = Math.min(def.max, v);
    pending = v;
    ctx.set(def.standby, v);
  };
  for (const [part, text, delta] of [["coarse-down", "⟪", -def.coarse], ["fine-down", "‹", -def.step],
    ["fine-up", "›", def.step], ["coarse-up", "⟫", def.coarse]]) {
    const b = document.createElement("button");
    b.dataset.part = part;
    b.textContent = text;
    b.addEventListener("click", () => {
      if (!ctx.editing() && !ctx.readonly()) adjust(delta);
    });
    tune.append(b);
  }
  swap.addEventListener("click", () => {
    if (ctx.editing() || ctx.readonly()) return;
    const a = ctx.value(def.active) ?? 0;
    const s = standby();
    ctx.set(def.active, s);
    ctx.set(def.standby, a);
    pending = a;
  });
  return (fromServer) => {
    if (fromServer) pending = null;
    const a = ctx.value(def.active);
    const s = standby();
    put(el, "value", a ?? "");
    put(el, "standby", String(s));
    activePaint(a === undefined ? "" : scaled(a, def.decimals));
    standbyPaint(scaled(s, def.decimals));
  };
}

const KINDS = { lamp, toggle, button, knob, display, gauge, lever, label, radio };

// The variables a widget shows or writes.
export function widgetVars(def) {
  if (def.kind === "radio") return [def.active, def.standby];
  return [def.var, def.show].filter((v) => v !== undefined && v !== "");
}

// Makes the element of one widget; returns { el, update(fromServer) }.
export function makeWidget(def, ctx) {
  const el = document.createElement("div");
  el.className = `widget w-${def.kind}`;
  el.dataset.widget = def.kind;
  el.dataset.id = def.id;
  if (def.kind === "radio") el.dataset.var = String(def.active);
  else if (def.var !== undefined) el.dataset.var = String(def.var);
  el.style.left = `${def.x}px`;
  el.style.top = `${def.y}px`;
  el.style.width = `${def.w}px`;
  el.style.height = `${def.h}px`;
  const make = KINDS[def.kind];
  const update = make ? make(el, def, ctx) : () => {};
  const missing = widgetVars(def).filter((v) => ctx.number(v) === undefined);
  if (missing.length && ctx.known()) {
    el.dataset.error = `no variable ${missing.join(", ")}`;
    el.title = el.dataset.error;
  }
  update(true);
  return { el, update };
}
