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

function renderLayer() {
  fill(byId("layer"), pickDialog());
}
