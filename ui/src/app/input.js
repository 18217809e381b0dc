// The input-test monitor: the program sends "input" events only while this page asks for them,
// which is exactly while the input test is in sight.
const INPUT_ROWS = 12;
const TEXT_JOIN_MS = 2000;
const TEXT_KEEP_UNITS = 60;

function clearInputRows() {
  inputs = [];
  textAt = 0;
}

function syncInputMonitor() {
  const wanted = !!(
    view &&
    section === "input" &&
    view.window_visible &&
    view.input_allowed &&
    !sheet &&
    view.sas == null &&
    !view.add_open &&
    !document.hidden
  );
  if (wanted === monitoringInput) return;
  monitoringInput = wanted;
  if (!wanted) clearInputRows();
  invoke("set_input_monitor", { enabled: wanted }).catch(() => {});
}

function clearInput() {
  clearInputRows();
  if (section === "input") render();
}

// The events that end or restart a test swap the list in place: a full redraw here could switch
// the monitor on again from a view read before the window was hidden.
function clearInputList() {
  clearInputRows();
  const list = byId("input-list");
  if (list && inputListBuilder) list.replaceWith(inputListBuilder(inputs));
}

function onInput(pairs) {
  if (!monitoringInput || document.hidden || !Array.isArray(pairs)) return;
  for (const pair of pairs) {
    if (!Array.isArray(pair)) continue;
    const kind = String(pair[0]);
    const value = String(pair[1]);
    const top = inputs[0];
    if (kind === "text" && top && top[0] === "text" && Date.now() - textAt < TEXT_JOIN_MS) {
      inputs[0] = ["text", (top[1] + value).slice(-TEXT_KEEP_UNITS)];
    } else {
      inputs.unshift([kind, value]);
    }
    if (kind === "text") textAt = Date.now();
  }
  inputs = inputs.slice(0, INPUT_ROWS);
  const list = byId("input-list");
  if (list && inputListBuilder) list.replaceWith(inputListBuilder(inputs));
  else render();
}
