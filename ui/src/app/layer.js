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

// A redraw while the user types in a dialog (a "changed" event arrives) puts the focus and the
// caret back where they were.
function renderLayer() {
  const layer = byId("layer");
  const focused = document.activeElement;
  const kept = focused && focused.id && layer.contains(focused) ? { id: focused.id, start: focused.selectionStart, end: focused.selectionEnd } : null;
  fill(layer, pickDialog());
  const again = kept && byId(kept.id);
  if (!again || again === focused) return;
  again.focus();
  try {
    if (kept.start != null) again.setSelectionRange(kept.start, kept.end);
  } catch (failure) {
    // fields without a caret (e-mail) keep only the focus
  }
}
