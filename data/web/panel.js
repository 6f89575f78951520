// The panel page /panel/NAME: asks kivo for panels/NAME.panel over the WebSocket, draws its
// widgets on the design surface scaled to the screen, shows the variables' values and sets them.
// Edit mode moves, resizes, aligns, adds and deletes widgets, changes their fields in the side
// panel and saves the file through the server (docs/web.md, "Panels").
import { connect } from "/kivo_socket.js";
import { makeWidget, widgetVars } from "/widgets.js";

// "/panel/demo" shows panels/demo.panel; "/panel/" lists the panels.
const name = decodeURIComponent(location.pathname.replace(/^\/panel\/?/, ""));
document.body.classList.toggle("listing", name === "");
const $ = (id) => document.getElementById(id);
const surfaceEl = $("surface");
const stage = $("stage");
const statusEl = $("status");
const messageEl = $("message");
const errorsEl = $("errors");
const props = $("props");

// Sizes of a widget added in edit mode.
const NEW_SIZE = {
  lamp: [120, 50], toggle: [70, 110], button: [110, 60], knob: [100, 120], display: [160, 60],
  gauge: [160, 160], lever: [60, 200], label: [160, 30], radio: [360, 110],
};
const MAX_SAVE = 64 * 1024; // the server takes WebSocket messages of up to 64 KiB

let panel = null; // { surface, widgets, version, schema, file, exists }
let readonly = false;
let editing = false;
let dirty = false;
let known = false; // the snapshot of the variables has come
const names = new Map(); // NAME -> number
const values = new Map(); // number -> value
let byVariable = new Map(); // number -> [widget]
let shown = []; // { def, el, update }
let selected = []; // ids, the first is the anchor of aligning
let controller = null;
let scale = 1;

function number(ref) {
  if (ref === undefined || ref === "") return undefined;
  if (typeof ref === "number") return ref;
  if (/^\d+$/.test(ref)) return Number(ref);
  return names.get(String(ref).toUpperCase());
}

function say(text, ok = null) {
  messageEl.textContent = text;
  messageEl.className = "message" + (ok === true ? " ok" : ok === false ? " bad" : "");
  if (ok === null) delete messageEl.dataset.ok;
  else messageEl.dataset.ok = ok ? "1" : "0";
}

const socket = connect({
  onStatus(text, live) {
    statusEl.textContent = text;
    statusEl.className = "status " + (live ? "live" : "lost");
  },
  onHello(hello) {
    readonly = hello.readonly;
    document.body.classList.toggle("readonly", readonly);
    if (name === "") {
      socket.send({ type: "panels" });
      return;
    }
    socket.subscribeAll();
    socket.send({ type: "panel", name });
  },
  onSnapshot(vars) {
    names.clear();
    const list = $("var-list");
    list.replaceChildren();
    for (const v of vars) {
      values.set(v.n, v.value);
      if (v.name) names.set(v.name.toUpperCase(), v.n);
      const o = document.createElement("option");
      o.value = v.name || String(v.n);
      o.label = `${v.n} ${v.name}`;
      list.append(o);
    }
    known = true;
    render();
  },
  onChanges(changes) {
    // The time to apply a frame shows in the browser's performance timeline as "kivo-frame"
    // (docs/web.md, "Measuring"). Updates only write to the widgets, never read their layout.
    performance.mark("kivo-frame-start");
    const touched = new Set();
    for (const [n, v] of changes) {
      values.set(n, v);
      for (const w of byVariable.get(n) ?? []) touched.add(w);
    }
    for (const w of touched) w.update(true);
    performance.measure("kivo-frame", "kivo-frame-start");
    performance.clearMarks("kivo-frame-start");
  },
  onError(text) {
    say(text, false);
  },
  onMessage(m) {
    if (m.type === "panels") listPanels(m.names);
    else if (m.type === "panel" && m.name === name) takePanel(m);
    else if (m.type === "saved" && m.name === name) saved(m);
  },
});

// The panel files, each a link to its page, and a name to open a new one (Save makes it).
function listPanels(names) {
  $("title").textContent = "KIVO panels";
  const nav = document.createElement("nav");
  nav.id = "panel-list";
  const list = document.createElement("ul");
  for (const n of names) {
    const li = document.createElement("li");
    const a = document.createElement("a");
    a.href = `/panel/${encodeURIComponent(n)}`;
    a.textContent = n;
    li.append(a);
    list.append(li);
  }
  const note = document.createElement("p");
  note.textContent = names.length
    ? "The panel files (panels/NAME.panel beside kivo.ini):"
    : "There are no panel files yet (panels/NAME.panel beside kivo.ini).";
  const form = document.createElement("form");
  form.innerHTML = '<label>New panel: <input id="new-name" pattern="[A-Za-z0-9_-]{1,64}" ' +
    'required placeholder="name"></label> <button>Open</button>';
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    location.href = `/panel/${encodeURIComponent($("new-name").value)}`;
  });
  nav.append(note, list, form);
  stage.replaceChildren(nav);
}

function takePanel(m) {
  if (dirty && panel) {
    // Unsaved edits stay; the page only learns that the file moved on.
    if (m.version !== panel.version) {
      say(`${m.file} changed on disk meanwhile: Save will be refused; Reload shows the file`,
        false);
    }
    return;
  }
  panel = m;
  document.title = `${m.surface.title || name} — KIVO panel`;
  $("title").textContent = m.surface.title || name;
  document.body.dataset.version = m.version;
  errorsEl.replaceChildren();
  for (const e of m.errors) {
    const li = document.createElement("li");
    li.textContent = e;
    errorsEl.append(li);
  }
  errorsEl.hidden = m.errors.length === 0;
  fillKinds();
  selected = selected.filter((id) => m.widgets.some((w) => w.id === id));
  render();
}

// --- drawing ----------------------------------------------------------------------------

const ctx = {
  value: (ref) => values.get(number(ref)),
  number,
  set(ref, v) {
    if (readonly) return;
    const n = number(ref);
    socket.set(n ?? ref, v);
  },
  editing: () => editing,
  readonly: () => readonly,
  known: () => known,
  signal: null,
};

function render() {
  if (!panel) return;
  controller?.abort();
  controller = new AbortController();
  ctx.signal = controller.signal;
  const s = panel.surface;
  surfaceEl.style.width = `${s.width}px`;
  surfaceEl.style.height = `${s.height}px`;
  surfaceEl.style.backgroundColor = s.background;
  surfaceEl.style.backgroundImage = s.image ? `url("/panel/${encodeURIComponent(s.image)}")` : "";
  surfaceEl.style.setProperty("--grid", `${s.grid}px`);
  surfaceEl.replaceChildren();
  byVariable = new Map();
  shown = [];
  for (const def of panel.widgets) {
    const w = makeWidget(def, ctx);
    w.def = def;
    shown.push(w);
    surfaceEl.append(w.el);
    for (const ref of widgetVars(def)) {
      const n = number(ref);
      if (n === undefined) continue;
      if (!byVariable.has(n)) byVariable.set(n, []);
      byVariable.get(n).push(w);
    }
    if (editing) decorate(w);
  }
  surfaceEl.dataset.loaded = "1";
  surfaceEl.dataset.widgets = String(panel.widgets.length);
  fit();
  if (editing) showProps();
}

function fit() {
  if (!panel) return;
  const s = panel.surface;
  const w = stage.clientWidth;
  const h = stage.clientHeight;
  scale = Math.max(0.05, Math.min(w / s.width, h / s.height));
  surfaceEl.style.transform = `scale(${scale})`;
  surfaceEl.style.left = `${Math.max(0, (w - s.width * scale) / 2)}px`;
  surfaceEl.style.top = `${Math.max(0, (h - s.height * scale) / 2)}px`;
}
window.addEventListener("resize", fit);
new ResizeObserver(fit).observe(stage);

$("fullscreen").addEventListener("click", () => {
  if (document.fullscreenElement) document.exitFullscreen();
  else document.documentElement.requestFullscreen?.().catch(() => {});
});
// A panel that asks for the full screen takes it at the first touch (browsers allow it only
// then).
document.addEventListener("pointerdown", () => {
  if (panel?.surface.fullscreen && !editing && !document.fullscreenElement) {
    document.documentElement.requestFullscreen?.().catch(() => {});
  }
}, { capture: true });

// --- edit mode -------------------------------------------------------------------------------

function byId(id) {
  return panel.widgets.find((w) => w.id === id);
}

function changed() {
  dirty = true;
  document.body.classList.add("dirty");
  say("not saved");
}

function snap(v) {
  if (!$("snap").checked) return Math.round(v);
  const g = panel.surface.grid || 10;
  return Math.round(v / g) * g;
}

$("edit-toggle").addEventListener("click", () => {
  editing = !editing;
  document.body.classList.toggle("editing", editing);
  $("edit-toggle").setAttribute("aria-pressed", String(editing));
  $("edit-toggle").textContent = editing ? "Done" : "Edit";
  if (!editing) selected = [];
  render();
});

function select(id, add) {
  if (id === null) selected = [];
  else if (add) selected = selected.includes(id) ? selected.filter((s) => s !== id) : [...selected, id];
  else if (!selected.includes(id)) selected = [id];
  for (const w of shown) {
    const on = selected.includes(w.def.id);
    w.el.classList.toggle("selected", on);
    if (on) w.el.dataset.selected = "1";
    else delete w.el.dataset.selected;
  }
  showProps();
}

// In edit mode a widget is picked, dragged (all selected move) and resized by its corner.
function decorate(w) {
  const handle = document.createElement("div");
  handle.className = "resize-handle";
  handle.dataset.part = "resize";
  w.el.append(handle);
  if (selected.includes(w.def.id)) {
    w.el.classList.add("selected");
    w.el.dataset.selected = "1";
  }
  w.el.addEventListener("pointerdown", (e) => {
    if (!editing) return;
    e.preventDefault();
    e.stopPropagation();
    select(w.def.id, e.shiftKey || e.ctrlKey || e.metaKey);
    if (!selected.includes(w.def.id)) return;
    const resizing = e.target === handle;
    const moving = resizing ? [w] : shown.filter((s) => selected.includes(s.def.id));
    const start = moving.map((s) => ({ s, x: s.def.x, y: s.def.y, w: s.def.w, h: s.def.h }));
    const x0 = e.clientX;
    const y0 = e.clientY;
    let moved = false;
    w.el.setPointerCapture(e.pointerId);
    const move = (ev) => {
      const dx = (ev.clientX - x0) / scale;
      const dy = (ev.clientY - y0) / scale;
      if (Math.abs(dx) + Math.abs(dy) < 2 && !moved) return;
      moved = true;
      for (const st of start) {
        if (resizing) {
          st.s.def.w = Math.max(10, snap(st.w + dx));
          st.s.def.h = Math.max(10, snap(st.h + dy));
          st.s.el.style.width = `${st.s.def.w}px`;
          st.s.el.style.height = `${st.s.def.h}px`;
        } else {
          st.s.def.x = snap(st.x + dx);
          st.s.def.y = snap(st.y + dy);
          st.s.el.style.left = `${st.s.def.x}px`;
          st.s.el.style.top = `${st.s.def.y}px`;
        }
      }
    };
    const up = () => {
      w.el.removeEventListener("pointermove", move);
      w.el.removeEventListener("pointerup", up);
      w.el.removeEventListener("pointercancel", up);
      if (moved) {
        changed();
        render();
      }
    };
    w.el.addEventListener("pointermove", move);
    w.el.addEventListener("pointerup", up);
    w.el.addEventListener("pointercancel", up);
  });
}

surfaceEl.addEventListener("pointerdown", (e) => {
  if (editing && e.target === surfaceEl) select(null);
});

document.addEventListener("keydown", (e) => {
  if (!editing || !selected.length || e.target.closest?.("input, select, textarea")) return;
  const step = e.shiftKey ? panel.surface.grid || 10 : 1;
  const d = { ArrowLeft: [-step, 0], ArrowRight: [step, 0], ArrowUp: [0, -step],
    ArrowDown: [0, step] }[e.key];
  if (d) {
    for (const id of selected) {
      const def = byId(id);
      def.x += d[0];
      def.y += d[1];
    }
  } else if (e.key === "Delete") {
    remove();
    return;
  } else {
    return;
  }
  e.preventDefault();
  changed();
  render();
});

function fillKinds() {
  const select_ = $("add-kind");
  if (select_.options.length) return;
  for (const kind of Object.keys(panel.schema)) {
    if (kind === "panel") continue;
    const o = document.createElement("option");
    o.value = o.textContent = kind;
    select_.append(o);
  }
}

function fieldDefault(f) {
  if (f.default === undefined) return undefined;
  if (["int", "number"].includes(f.type)) return Number(f.default);
  if (f.type === "optint") return f.default === "" ? undefined : Number(f.default);
  if (f.type === "bool") return f.default === "yes";
  if (f.type === "var" && f.default === "") return undefined;
  return f.default;
}

$("add").addEventListener("click", () => {
  const kind = $("add-kind").value;
  const def = { kind };
  for (const f of panel.schema[kind]) {
    const v = fieldDefault(f);
    if (v !== undefined) def[f.key] = v;
  }
  let k = 1;
  while (byId(`${kind}${k}`)) k++;
  def.id = `${kind}${k}`;
  const [w, h] = NEW_SIZE[kind] ?? [100, 60];
  def.w = w;
  def.h = h;
  def.x = snap(Math.max(0, (panel.surface.width - w) / 2));
  def.y = snap(Math.max(0, (panel.surface.height - h) / 2));
  const firstVars = [...names.keys()];
  if (kind === "radio") {
    def.active = firstVars[0] ?? 0;
    def.standby = firstVars[1] ?? 1;
  } else if (kind === "label") {
    def.text = "Label";
  } else {
    def.var = firstVars[0] ?? 0;
  }
  panel.widgets.push(def);
  selected = [def.id];
  changed();
  render();
});

function remove() {
  if (!selected.length) return;
  panel.widgets = panel.widgets.filter((w) => !selected.includes(w.id));
  selected = [];
  changed();
  render();
}
$("delete").addEventListener("click", remove);

function align(how) {
  const defs = selected.map(byId).filter(Boolean);
  if (defs.length < 2) {
    say("select two widgets or more (shift-click) to align them");
    return;
  }
  const a = defs[0];
  for (const d of defs.slice(1)) {
    if (how === "left") d.x = a.x;
    if (how === "right") d.x = a.x + a.w - d.w;
    if (how === "hcenter") d.x = Math.round(a.x + (a.w - d.w) / 2);
    if (how === "top") d.y = a.y;
    if (how === "bottom") d.y = a.y + a.h - d.h;
    if (how === "vcenter") d.y = Math.round(a.y + (a.h - d.h) / 2);
  }
  changed();
  render();
}
for (const how of ["left", "right", "hcenter", "top", "bottom", "vcenter"]) {
  $(`align-${how}`).addEventListener("click", () => align(how));
}

// The side panel: the fields of the selected widget, or of the panel when none is selected.
function showProps() {
  props.replaceChildren();
  if (!panel) return;
  let def;
  let kind;
  if (selected.length === 1) {
    def = byId(selected[0]);
    kind = def.kind;
    $("props-title").textContent = `${kind} ${def.id}`;
  } else if (selected.length > 1) {
    $("props-title").textContent = `${selected.length} widgets selected`;
    return;
  } else {
    def = panel.surface;
    kind = "panel";
    $("props-title").textContent = "Panel";
  }
  for (const f of panel.schema[kind]) {
    const row = document.createElement("label");
    row.className = "prop";
    const caption = document.createElement("span");
    caption.textContent = f.key + (f.required ? " *" : "");
    let input;
    if (f.type === "bool") {
      input = document.createElement("input");
      input.type = "checkbox";
      input.checked = Boolean(def[f.key]);
    } else if (f.type === "choice") {
      input = document.createElement("select");
      for (const c of f.choices) {
        const o = document.createElement("option");
        o.value = o.textContent = c;
        input.append(o);
      }
      input.value = String(def[f.key] ?? f.default);
    } else {
      input = document.createElement("input");
      input.type = ["int", "number", "optint"].includes(f.type) ? "number" : "text";
      if (f.type === "int" || f.type === "optint") input.step = "1";
      if (f.type === "number") input.step = "any";
      if (f.type === "var") input.setAttribute("list", "var-list");
      input.value = def[f.key] ?? "";
    }
    input.dataset.field = f.key;
    input.name = f.key;
    input.addEventListener("change", () => {
      let v;
      if (f.type === "bool") v = input.checked;
      else if (["int", "number", "optint"].includes(f.type)) v = input.value === "" ? undefined : Number(input.value);
      else if (f.type === "var") v = /^\d+$/.test(input.value) ? Number(input.value) : input.value.trim().toUpperCase();
      else if (f.type === "choice") v = f.key === "positions" ? input.value : input.value;
      else v = input.value;
      if (f.key === "id" && selected.length === 1) {
        if (!v || panel.widgets.some((w) => w !== def && w.id === v)) {
          say(`the id "${v}" is empty or taken`, false);
          input.value = def.id;
          return;
        }
        selected = [v];
      }
      if (v === undefined || v === "") delete def[f.key];
      else def[f.key] = v;
      changed();
      render();
    });
    row.append(caption, input);
    props.append(row);
  }
}
props.addEventListener("submit", (e) => e.preventDefault());

$("save").addEventListener("click", () => {
  if (!panel) return;
  if (readonly) {
    say("this server only shows values (WEB_READONLY=YES): nothing is saved", false);
    return;
  }
  const text = JSON.stringify({ type: "save", name, version: panel.version,
    surface: panel.surface, widgets: panel.widgets });
  if (new TextEncoder().encode(text).length > MAX_SAVE) {
    say("the panel is too large to save in one message (64 KiB): edit the file by hand", false);
    return;
  }
  say("saving…");
  socket.send(JSON.parse(text));
});

function saved(m) {
  if (m.ok) {
    dirty = false;
    document.body.classList.remove("dirty");
    panel.version = m.version;
    document.body.dataset.version = m.version;
    say(`saved ${panel.file}`, true);
  } else {
    say(m.text, false);
  }
}

$("reload").addEventListener("click", () => {
  dirty = false;
  document.body.classList.remove("dirty");
  say("");
  socket.send({ type: "panel", name });
});

window.addEventListener("beforeunload", (e) => {
  if (dirty) e.preventDefault();
});
