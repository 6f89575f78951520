// The variables page: every used variable of the running script with its number, name and value,
// a filter, "changed only", and a field that sets a value. Talks to kivo over /ws (docs/web.md).
import { connect } from "./kivo_socket.js";

const rows = new Map(); // number -> { tr, value, changed }
const tbody = document.querySelector("#variables tbody");
const filter = document.getElementById("filter");
const changedOnly = document.getElementById("changed");
const status = document.getElementById("status");

function applyFilter() {
  const text = filter.value.trim().toUpperCase();
  for (const [n, row] of rows) {
    const matches = text === "" || String(n).includes(text) || row.name.includes(text);
    row.tr.hidden = !matches || (changedOnly.checked && !row.changed);
  }
}

function makeRow(entry, socket) {
  const tr = document.createElement("tr");
  tr.dataset.number = entry.n;
  const number = document.createElement("td");
  number.textContent = entry.n;
  const name = document.createElement("td");
  name.textContent = entry.name;
  const value = document.createElement("td");
  value.className = "value";
  value.textContent = entry.value;
  const set = document.createElement("td");
  set.className = "set";
  const form = document.createElement("form");
  const input = document.createElement("input");
  input.type = "number";
  input.step = "1";
  input.inputMode = "numeric";
  input.setAttribute("aria-label", `value for ${entry.n}`);
  const button = document.createElement("button");
  button.textContent = "Set";
  form.append(input, button);
  form.addEventListener("submit", (e) => {
    e.preventDefault();
    if (input.value !== "") socket.set(entry.n, Number(input.value));
  });
  set.append(form);
  tr.append(number, name, value, set);
  return { tr, value, name: entry.name.toUpperCase(), changed: false };
}

const socket = connect({
  onStatus(text, live) {
    status.textContent = text;
    status.className = "status " + (live ? "live" : "lost");
  },
  onHello(hello) {
    document.body.classList.toggle("readonly", hello.readonly);
    socket.subscribeAll();
  },
  onSnapshot(vars) {
    rows.clear();
    tbody.replaceChildren();
    for (const entry of vars) {
      const row = makeRow(entry, socket);
      rows.set(entry.n, row);
      tbody.append(row.tr);
    }
    applyFilter();
  },
  onChanges(values) {
    for (const [n, v] of values) {
      const row = rows.get(n);
      if (!row) continue;
      row.value.textContent = v;
      if (!row.changed) {
        row.changed = true;
        row.tr.classList.add("changed");
        if (changedOnly.checked) applyFilter();
      }
    }
  },
  onError(text) {
    status.textContent = text;
  },
});

filter.addEventListener("input", applyFilter);
changedOnly.addEventListener("change", applyFilter);
