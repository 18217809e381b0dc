// The frame of the settings window: command runner, re-reads, navigation and the render cycle.
const QUIET_EVERY_MS = 15000;
const QUIET_REDRAW_MS = 60000;

// With `advice`, a refusal is the command's answer of what to do where it could not open
// anything, and it stands as a note rather than as an error.
async function run(name, args, options) {
  clearError();
  const from = noteOf(pressed);
  let result;
  try {
    result = await invoke(name, args || {});
  } catch (failure) {
    showError(failure, from, !!(options && options.advice));
    result = undefined;
  }
  await refresh();
  return result;
}

// A failed action's sentence stands beside the control that caused it (`from`, a noteFocus), until
// the next action.
function showError(failure, from, advice) {
  error = String(failure);
  errorFrom = from || null;
  errorAdvice = !!advice;
}

function noteOf(control) {
  return control && control.isConnected ? noteFocus(null, control) : null;
}

function clearError() {
  error = "";
  errorFrom = null;
  errorAdvice = false;
  const line = byId("error");
  if (line) line.remove();
}

// Below the row, bar or line that holds the control: the nearest box around it that stands in
// a column of its own. Without the control (a redraw dropped it) the error stays at the page's end.
function placeError() {
  const line = byId("error");
  const from = line && errorFrom && findNoted(document.body, errorFrom);
  if (!from) return;
  let at = from;
  for (let up = at.parentElement; up && up !== document.body; up = up.parentElement) {
    const style = getComputedStyle(up);
    const column = style.display === "block" || (style.display.endsWith("flex") && style.flexDirection.startsWith("column"));
    if (column && !/^(UL|OL)$/.test(up.tagName)) break;
    at = up;
  }
  if (at.nextElementSibling !== line) at.after(line);
}

// Any press of a control is the next action: the last error goes.
function onPress(event) {
  const control = event.target instanceof Element ? event.target.closest(FOCUSABLE) : null;
  if (!control) return;
  pressed = control;
  if (error) clearError();
}

function openAdd() {
  menuFor = null;
  return run("set_add_open", { open: true });
}

function closeAdd() {
  return run("set_add_open", { open: false });
}

// Reads the view and draws it; calls while one runs share the next (see coalesced).
const refresh = coalesced(async () => {
  let next;
  try {
    next = await invoke("get_view", {});
  } catch (failure) {
    return; // the last drawing stays
  }
  if (next == null) return;
  try {
    await S.ensure(invoke, next.lang);
  } catch (failure) {
    // Without the new tables the page still draws, in the tables it holds.
  }
  view = next;
  S.setup(view.platform);
  applySkin(view);
  if (view.pairing) left = view.pairing_left;
  render();
  if (updates == null) refreshUpdates();
});

async function refreshUpdates() {
  try {
    updates = await invoke("update_status", {});
  } catch (failure) {
    updates = null;
  }
  render();
}

async function quietRefresh() {
  if (document.hidden || sheet || menuFor || (view && (view.add_open || view.sas))) return;
  let next;
  try {
    next = await invoke("get_view", {});
  } catch (failure) {
    return;
  }
  if (next == null) return;
  presetEditor.quietHook(next);
  const text = JSON.stringify(next);
  const now = Date.now();
  if (text === drawnView && now - drawnAt < QUIET_REDRAW_MS) return;
  view = next;
  drawnView = text;
  drawnAt = now;
  render();
}

function go(id) {
  if (id === "help") {
    check = null;
    checkFailure = null;
  }
  if (view && view.add_open) invoke("set_add_open", { open: false }).catch(() => {});
  presetEditor.resetNavigation();
  section = id;
  if (id !== "permissions") returnToAdd = false;
  menuFor = null;
  sheet = null;
  clearError();
  render();
  byId("content").focus();
}

// The window's own buttons sit over the top corner where the desktop puts them (the start side
// is the sidebar's, mirrored with the page); the page keeps that corner clear.
function placeWindowButtons() {
  const buttons = view.window_buttons || { start: ["close", "minimize", "maximize"], end: [] };
  const end = (buttons.end || []).length;
  document.body.classList.toggle("buttons-end", end > 0);
  document.body.style.setProperty("--buttons-end-width", end > 0 ? 16 + 20 * end + "px" : "0px");
}

function render() {
  if (!view) return;
  const focused = document.activeElement;
  placeWindowButtons();
  presetEditor.subscriptionCheck();
  renderSidebar();
  renderPage();
  renderLayer(focused);
  placeError();
  syncInputMonitor();
}

function renderPage() {
  const content = byId("content");
  // Typing the computer's name must never be disturbed by a redraw.
  if (document.activeElement && document.activeElement.id === "pc-name") return;
  if (!M.sections(view, updates).some((entry) => entry.id === section)) section = "phones";
  document.body.classList.toggle("preset-workspace", section === "presets");
  if (section === "presets" && presetEditor.draw(content)) return;
  presetEditor.dropDrawing();
  const build = PAGES[section] || (() => placeholderPage(section));
  const kept = noteFocus(content);
  fill(
    content,
    h(
      "div",
      { class: "page", "data-page": section },
      view.listening === false && h("div", { class: "error", role: "alert", text: S.t("check.listening.retry") }),
      build(),
      error && h("div", errorAdvice ? { class: "advice", role: "status", id: "error", text: error } : { class: "error", role: "alert", id: "error", text: error }),
    ),
  );
  restoreFocus(content, kept);
}

function countdown() {
  if (!view || !view.pairing || !view.add_open) return;
  left = Math.max(0, left - 1);
  const timerText = byId("add-timer");
  if (timerText) timerText.textContent = M.timer(left);
  if (left === 0) refresh();
}

function onKeyDown(event) {
  if (event.key === "Escape") {
    if (!view) return;
    if (view.sas) {
      run("answer_sas", { request: view.sas.request, allow: false });
    } else if (view.add_open) {
      closeAdd();
    } else if (presetEditor.escape()) {
      // handled by the preset editor
    } else if (sheet) {
      sheet = null;
      menuFor = null;
      render();
    } else if (menuFor) {
      closeRowMenu();
    }
    return;
  }
  if (event.key === "Tab" && trapTab(event)) return;
  if (rowMenuKey(event)) return;
  if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
  const target = event.target;
  if (!view || !(target instanceof Element) || !target.classList.contains("nav") || !target.dataset.section) return;
  const list = M.sections(view, updates);
  const at = list.findIndex((entry) => entry.id === target.dataset.section);
  if (at < 0) return;
  const step = event.key === "ArrowDown" ? 1 : -1;
  const next = list[(at + step + list.length) % list.length].id;
  event.preventDefault();
  go(next);
  const button = document.querySelector(`#sidebar .nav[data-section="${next}"]`);
  if (button) button.focus();
}

function onDocumentClick() {
  if (menuFor) {
    menuFor = null;
    render();
  }
}

function onVisibility() {
  syncInputMonitor();
  if (view) presetEditor.subscriptionCheck();
  if (document.hidden) {
    clearInputRows();
    if (view && view.add_open) invoke("set_add_open", { open: false }).catch(() => {});
  } else {
    refresh();
  }
}

function onWindowFocus() {
  syncInputMonitor();
  refresh();
  quietRefresh();
}
