// The preset editor's choice of phone and preset, its watch and its edit requests. The phone owns
// the presets: the window says what it watches, sends one edit at a time and redraws from the
// snapshots the phone mirrors back. Nothing here is saved.
const PRESET_EDIT_TIMEOUT_MS = 3500;

let presetPhone = null;
let selectedPreset = null;
let presetSnapshot = null;
let presetEditing = false;
let presetPreview = null;
let presetDetails = null;
let presetRequest = 0;
let pendingPresetEdit = null;
let presetStatus = "";
let pendingPlacement = null;
let pendingShowLabel = false;
let fetchingPresetSnapshot = 0;
let shownPresetSnapshot = 0;
let presetSubscription = null;
let presetSync = Promise.resolve();
let presetPhoneMenu = false;
let presetMenu = false;
let presetQuery = "";
let openActivePreset = false;
let presetWidget = null;
let presetDrag = false;
let paletteDrag = null;
let presetDialog = null;
let keyPicker = null;
let presetEditorCatalog = null;
let delayedPresetInteractions = new Map();
let presetWorkspace = null;
let presetSurface = null;
let paintPresetInteraction = null;

function prefersDark() {
  return window.matchMedia("(prefers-color-scheme: dark)").matches;
}

function connectedPresetPhones() {
  const ids = new Set((view && view.preset_phones) || []);
  return ((view && view.phones) || []).filter((phone) => ids.has(phone.id));
}

function presetPhoneOnline() {
  return presetPhone != null && connectedPresetPhones().some((phone) => phone.id === presetPhone);
}

function presetPhoneListed() {
  return presetPhone != null && ((view && view.preset_phones) || []).includes(presetPhone);
}

function shownPresetDocument() {
  return (presetSnapshot && presetSnapshot.document) || null;
}

function shownPresetRevision() {
  const doc = shownPresetDocument();
  return doc ? doc.revision : null;
}

function presetLibrary() {
  return (presetSnapshot && presetSnapshot.library) || null;
}

function presetEntry(id) {
  return (presetLibrary() || []).find((entry) => entry.id === id) || null;
}

function drawPresets() {
  if (section === "presets") render();
}

function dropPresetSurface() {
  if (presetSurface && presetSurface.observer) presetSurface.observer.disconnect();
  if (presetWorkspace && presetWorkspace.choiceObserver) presetWorkspace.choiceObserver.disconnect();
  presetSurface = null;
  presetWorkspace = null;
  paintPresetInteraction = null;
}

function resetPresetEditor() {
  presetPhone = null;
  selectedPreset = null;
  presetSnapshot = null;
  pendingPresetEdit = null;
  presetPreview = null;
  presetDetails = null;
  presetWidget = null;
  presetEditorCatalog = null;
  presetEditing = false;
  presetStatus = "";
  openActivePreset = true;
  dropPresetSurface();
}

function syncPresetSubscription() {
  if (!view) return;
  const on = section === "presets" && view.preset_mirror === true && view.window_visible === true && !document.hidden;
  if (presetPhone != null && !(view.phones || []).some((phone) => phone.id === presetPhone)) resetPresetEditor();
  if (on && presetPhone == null) {
    const first = connectedPresetPhones()[0];
    presetPhone = first ? first.id : null;
  }
  const phoneId = on && presetPhoneOnline() ? presetPhone : null;
  const presetId = phoneId != null ? selectedPreset : null;
  const dark = phoneId != null ? prefersDark() : null;
  const previewOnly = presetId != null && !presetEditing;
  const key = JSON.stringify([phoneId, presetId, dark, previewOnly]);
  if (key === presetSubscription) return;
  presetSubscription = key;
  presetSync = presetSync.then(async () => {
    if (key !== presetSubscription) return;
    const args = { phoneId, presetId, dark };
    if (previewOnly) args.previewOnly = true;
    try {
      await invoke("watch_presets", args);
      if (phoneId != null) await refreshPresets();
    } catch (failure) {
      // The next event or quiet re-read tries again.
    }
  });
}

async function refreshPresets() {
  if (section !== "presets" || document.hidden || presetPhone == null) return;
  const phoneId = presetPhone;
  const selection = selectedPreset;
  const subscription = presetSubscription;
  const number = ++fetchingPresetSnapshot;
  let answer;
  try {
    answer = await invoke("preset_snapshot", { phoneId });
  } catch (failure) {
    answer = null;
  }
  const current = () =>
    number > shownPresetSnapshot &&
    subscription === presetSubscription &&
    phoneId === presetPhone &&
    selection === selectedPreset &&
    section === "presets";
  if (answer == null || typeof answer !== "object" || !current()) return;
  if (answer.document && answer.document.id !== selection) return;
  const previous = shownPresetDocument() || presetPreview;
  const previousActive = presetSnapshot ? presetSnapshot.active_id : null;
  if (answer.document) {
    const adopted = await adoptPresetPicture(Object.assign({}, answer.document), previous);
    if (!current()) return;
    answer.document = adopted;
  }
  shownPresetSnapshot = number;
  const previousIds = new Set(((previous && previous.widgets) || []).map((w) => w.id));
  presetSnapshot = answer;

  if (answer.interaction && !presetDrag && presetWidget !== answer.interaction.selected) {
    presetWidget = answer.interaction.selected;
    keyPicker = null;
  }
  if (pendingPresetEdit != null && answer.response === pendingPresetEdit) {
    const placement = pendingPlacement;
    pendingPresetEdit = null;
    pendingPlacement = null;
    const added = ((answer.document && answer.document.widgets) || []).find((w) => !previousIds.has(w.id));
    if (added) presetWidget = added.id;
    presetStatus = answer.result === "applied" ? "" : answer.result || "";
    if (presetStatus === "no_room" || presetStatus === "invalid_position") {
      showPlacementNotice(presetStatus, placement);
      presetStatus = "";
    }
    if (answer.result === "copied" && answer.copied_id) {
      choosePreset(answer.copied_id, "", false, true);
      return;
    }
    if (answer.result === "activated" && answer.active_id) {
      choosePreset(answer.active_id);
      return;
    }
  }
  if (selectedPreset != null && answer.result === "unsaved" && answer.editing_id && answer.editing_id !== selectedPreset) {
    choosePreset(answer.editing_id, "unsaved", false, true);
    return;
  }
  if (selectedPreset != null && presetEditing && ["saved", "cancelled", "phone_busy", "missing"].includes(answer.result)) {
    choosePreset(selectedPreset, answer.result, false, false, answer.result === "saved" ? previous : presetPreview);
    return;
  }
  const library = answer.library || [];
  if (openActivePreset && selectedPreset == null && library.length > 0) {
    const active = library.find((entry) => entry.id === answer.active_id) || library[0];
    choosePreset(active.id);
    return;
  }
  if (
    !presetEditing &&
    pendingPresetEdit == null &&
    answer.browse_supported === true &&
    answer.active_id &&
    previousActive &&
    previousActive !== answer.active_id &&
    selectedPreset !== answer.active_id
  ) {
    choosePreset(answer.active_id);
    return;
  }
  const doc = answer.document;
  if (presetWidget != null && !(doc && (doc.widgets || []).some((w) => w.id === presetWidget))) presetWidget = null;
  if (!presetDrag) drawPresets();
}

async function refreshPresetInteraction() {
  const doc = shownPresetDocument();
  if (section !== "presets" || !presetEditing || document.hidden || !doc) return;
  const phoneId = presetPhone;
  let answer;
  try {
    answer = await invoke("preset_interaction", { phoneId });
  } catch (failure) {
    answer = null;
  }
  if (answer == null || section !== "presets" || phoneId !== presetPhone || shownPresetDocument() !== doc) return;
  if (answer.revision !== doc.revision) return;
  presetSnapshot.interaction = answer;
  if (presetDrag) return;
  if (answer.selected !== presetWidget) {
    presetWidget = answer.selected;
    keyPicker = null;
    drawPresets();
  } else if (paintPresetInteraction) {
    paintPresetInteraction(answer);
  }
}

function choosePreset(id, status = "", openOnLoad = false, editing = false, keep = null) {
  delayedPresetInteractions.clear();
  presetPreview = keep && keep.id === id ? keep : null;
  presetEditing = editing;
  presetDetails = null;
  presetWidget = null;
  keyPicker = null;
  pendingPresetEdit = null;
  pendingPlacement = null;
  presetPhoneMenu = false;
  presetMenu = false;
  selectedPreset = id;
  openActivePreset = openOnLoad;
  clearPaletteDrag();
  if (presetSurface) clearPlacementNotice(presetSurface);
  presetStatus = status;
  if (presetSnapshot) {
    presetSnapshot = Object.assign({}, presetSnapshot, { document: null, interaction: null, result: null });
  }
  render();
  syncPresetSubscription();
}

function openPresetEditor() {
  const doc = shownPresetDocument() || presetPreview;
  if (!doc || presetEditing || pendingPresetEdit != null || !presetPhoneListed()) return;
  choosePreset(selectedPreset, "", false, true, doc);
}

function presetIsDirty() {
  const doc = shownPresetDocument();
  return !!(doc && doc.dirty) || presetDetails != null;
}

function savePresetDraft() {
  if (!presetDetails) {
    editPreset("save");
    return;
  }
  const name = presetDetails.name.trim();
  const description = presetDetails.description.trim();
  if (name === "") {
    presetStatus = "preset_name_required";
    render();
    const field = byId("preset-settings-name");
    if (field) field.focus();
    return;
  }
  editPreset("save", { details: { name, description, glyph: presetDetails.glyph } });
}

async function editPreset(kind, data = {}, revision = shownPresetRevision()) {
  const browsing = !presetEditing;
  if (kind === "activate") {
    if (!browsing || !presetSnapshot || presetSnapshot.browse_supported !== true) return;
  } else if (browsing) return;
  if (pendingPresetEdit != null || revision == null || !presetPhoneListed()) return;
  const request = ++presetRequest;
  pendingPresetEdit = request;
  pendingPlacement = null;
  if (kind === "add") {
    const actionKind = data.action ? data.action.kind : null;
    pendingPlacement =
      presetPalette().find((item) => item.type === data.widget_type && (item.action || null) === actionKind) || null;
  }
  pendingShowLabel = kind === "update_key" && data.field === "show_label";
  presetStatus = "";
  if (presetSurface) clearPlacementNotice(presetSurface);
  const phoneId = presetPhone;
  const operation = Object.assign({ kind, request, revision }, data);
  let accepted;
  const sent = invoke("edit_preset", { phoneId, operation }).then(
    (answer) => answer === true,
    () => false,
  );
  if (!pendingShowLabel) drawPresets();
  accepted = await sent;
  if (pendingPresetEdit !== request) return;
  if (!accepted) {
    pendingPresetEdit = null;
    pendingPlacement = null;
    presetStatus = "stale";
    refreshPresets();
    drawPresets();
    return;
  }
  setTimeout(() => {
    if (pendingPresetEdit !== request) return;
    pendingPresetEdit = null;
    pendingPlacement = null;
    presetStatus = "send_failed";
    drawPresets();
  }, PRESET_EDIT_TIMEOUT_MS);
}
