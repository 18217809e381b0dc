// The dialog layer holds at most one dialog: the first of these that applies.
function pickDialog() {
  if (view.sas) return DIALOGS.sas ? DIALOGS.sas(view.sas) : null;
  const add = M.addDialog(view);
  if (add) return DIALOGS.add ? DIALOGS.add(add) : null;
  if (sheet && sheet.kind === "report") return DIALOGS.report ? DIALOGS.report(sheet) : null;
  if (sheet) return DIALOGS.sheet ? DIALOGS.sheet(sheet) : null;
  if (section === "presets") return presetEditor.sheet();
  return null;
}

// Which dialog is shown: a redraw of the same one keeps the focus where it was, another one
// takes it.
function dialogIdentity(box) {
  return box ? box.className + "\n" + (box.querySelector("h2") || box).textContent : null;
}

let shownDialog = null;
// Where the focus goes back when the dialog closes (a note of noteFocus).
let focusBefore = null;

function focusIntoDialog(box) {
  const first = box.querySelector("[data-autofocus]") || focusables(box.querySelector(".body") || box)[0] || focusables(box)[0];
  if (first) first.focus();
}

// A redraw while the user types in a dialog (a "changed" event arrives) puts the focus and the
// caret back where they were. A dialog that opens takes the focus; one that closes gives it back
// to what had it before (`focused`: the focused element before this drawing began).
function renderLayer(focused) {
  const layer = byId("layer");
  const kept = noteFocus(layer, focused);
  const caret = kept ? { start: focused.selectionStart, end: focused.selectionEnd } : null;
  fill(layer, pickDialog());
  const box = layer.querySelector('[role="dialog"]');
  const identity = dialogIdentity(box);
  const opened = identity !== shownDialog;
  if (opened && !shownDialog) focusBefore = noteFocus(null, focused) || { id: "content" };
  shownDialog = identity;
  if (!box) {
    if (opened && focusBefore) {
      if (!restoreFocus(document.body, focusBefore)) byId("content").focus();
      focusBefore = null;
    }
    return;
  }
  // Focus placed by the dialog's own opener (a field it names) stays.
  if (opened) {
    if (!box.contains(document.activeElement)) focusIntoDialog(box);
    return;
  }
  const again = restoreFocus(layer, kept);
  if (!again || again === focused || !caret || caret.start == null) return;
  try {
    again.setSelectionRange(caret.start, caret.end);
  } catch (failure) {
    // fields without a caret (e-mail) keep only the focus
  }
}
