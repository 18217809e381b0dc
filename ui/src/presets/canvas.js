// The preset canvas: the phone's own picture of the layout on the preset's grid, with an
// invisible tile over each control. The phone paints every control; the canvas only sends
// operations and interaction messages and keeps a moved face in place until the phone's next
// picture shows it there.
const MIRROR_IMAGE_MAX = 24000;
const CANVAS_PICTURE_MAX = 1400000;
const INTERACTION_COALESCE_MS = 50;
const PLACEMENT_NOTICE_MS = 6500;
const DRAG_SLOP_PX = 3;
const PALETTE_SLOP_PX = 4;
const BASE64_TAIL = /^[A-Za-z0-9+/=]+$/;

function dataTail(text, prefix) {
  return text.startsWith(prefix + ",") && BASE64_TAIL.test(text.slice(prefix.length + 1));
}

function isMirrorImage(text) {
  return typeof text === "string" && text.length <= MIRROR_IMAGE_MAX && dataTail(text, "data:image/png;base64");
}

function isCanvasPicture(doc) {
  const text = doc && doc.canvas_preview;
  if (typeof text !== "string" || text.length > CANVAS_PICTURE_MAX) return false;
  if (dataTail(text, "data:image/webp;base64")) return true;
  return (doc.canvas_artwork_version || 0) > 0 && dataTail(text, "data:image/png;base64");
}

function cssUrl(address) {
  return `url("${address}")`;
}

function maskIcon(address, extra) {
  if (!isMirrorImage(address)) return null;
  const span = h("span", { class: "preset-mask" + (extra ? " " + extra : ""), "aria-hidden": "true" });
  span.style.setProperty("--mask", cssUrl(address));
  return span;
}

function presetVisualKey(doc) {
  return JSON.stringify(
    (doc.widgets || []).map((w) => [w.id, w.type, w.col, w.row, w.cols, w.rows, w.caption, w.label, w.icon, w.picture, w.glyphs, w.fill_rgb, w.ink_rgb, w.mouse_buttons]),
  );
}

function isRgb(value) {
  return Number.isInteger(value) && value >= 0 && value <= 0xffffff;
}

function hexRgb(value) {
  return "#" + value.toString(16).padStart(6, "0");
}

async function decodePicture(address) {
  const image = new Image();
  image.alt = "";
  image.draggable = false;
  image.src = address;
  try {
    await image.decode();
    return image;
  } catch (failure) {
    return null;
  }
}

// Decides whether the incoming document brings a picture of its own or keeps the one on screen.
// Resolves to the document as it should be drawn.
async function adoptPresetPicture(incoming, previous) {
  const sameCanvas =
    !!previous && isCanvasPicture(previous) && previous.id === incoming.id && previous.columns === incoming.columns && previous.rows === incoming.rows;
  const samePainted =
    sameCanvas && previous.canvasRevision === previous.revision && presetVisualKey(previous) === presetVisualKey(incoming);
  const dark = prefersDark();
  const newerArtwork =
    !!previous && incoming.revision === previous.revision && (incoming.canvas_artwork_version || 0) > (previous.canvas_artwork_version || 0);
  const replacesFrame =
    Number.isInteger(incoming.canvas_artwork_version) && isCanvasPicture(incoming) && (!previous || incoming.canvas_preview !== previous.canvas_preview);
  const reuse = samePainted && previous.canvas_dark === dark && !newerArtwork && !replacesFrame;
  let kept = false;
  if (!reuse && incoming.canvas_dark === dark && isCanvasPicture(incoming)) {
    if (previous && previous.canvasImage && incoming.canvas_preview === previous.canvas_preview) {
      incoming.canvasImage = previous.canvasImage;
      kept = true;
    } else {
      incoming.canvasImage = await decodePicture(incoming.canvas_preview);
      kept = incoming.canvasImage != null;
    }
  }
  if (kept) {
    incoming.canvasRevision = incoming.revision;
    return incoming;
  }
  incoming.canvas_preview = null;
  incoming.canvasImage = null;
  if (sameCanvas) {
    for (const field of ["canvas_preview", "canvasImage", "canvas_background", "canvas_dark", "canvas_artwork_version"]) {
      incoming[field] = previous[field];
    }
    incoming.canvasRevision = samePainted ? incoming.revision : previous.canvasRevision;
  }
  return incoming;
}

function placeOnGrid(el, rect) {
  el.style.gridColumn = `${rect.col + 1} / span ${rect.cols}`;
  el.style.gridRow = `${rect.row + 1} / span ${rect.rows}`;
}

function buildPresetSurface(identity, doc) {
  const canvas = h("div", { class: "preset-canvas", "data-native": "true", "data-columns": doc.columns, "data-rows": doc.rows });
  const stage = h("div", { class: "preset-stage", "data-orientation": doc.columns > doc.rows ? "landscape" : "portrait" }, canvas);
  const frame = h("div", { class: "preset-native-frame" });
  const blocked = h("div", { class: "preset-blocked-zones" });
  const ghostSize = h("span", { class: "preset-ghost-size" });
  const ghost = h("span", { class: "preset-ghost", hidden: true }, ghostSize);
  const overlay = h(
    "button",
    { type: "button", id: "preset-preview-edit", class: "preset-edit-overlay" },
    h("span", { class: "preset-edit-caption" }, svg("edit", 16), h("span", { text: S.t("presets.edit") })),
  );
  const volume = h("div", { class: "preset-volume-controls", role: "group", "aria-label": S.t("presets.volume_buttons") });
  const notice = h("div", { class: "preset-placement-notice", role: "status", hidden: true });
  canvas.append(frame, blocked, ghost, overlay);
  stage.append(volume, notice);
  const surface = {
    identity,
    stage,
    canvas,
    frame,
    blocked,
    ghost,
    ghostSize,
    overlay,
    volume,
    notice,
    tiles: new Map(),
    doc: null,
    editable: false,
    preview: null,
    widgets: null,
    appearance: null,
    lift: null,
    drop: null,
    noticeTimer: null,
    regions: new Map(),
    dragEnded: false, // a drag just ended: the click that follows is its end
  };
  overlay.addEventListener("click", (event) => {
    event.stopPropagation();
    openPresetEditor();
  });
  // The click that ends a drag is the drag's end, not a click on free space. WebKitGTK hands it
  // to whatever lies under the pointer at release (the free stage, as a rule) rather than to the
  // element that captured the pointer; a new press forgets a drag that ended without a click.
  stage.addEventListener("pointerdown", () => (surface.dragEnded = false), true);
  stage.addEventListener("click", (event) => {
    if (surface.dragEnded) {
      surface.dragEnded = false;
      return;
    }
    // A button that redrew its own region on this click is no longer in the stage: not a free spot.
    const target = event.target instanceof Element ? event.target : null;
    if (!surface.editable || !target || !stage.contains(target)) return;
    if (target.closest(".preset-widget, .preset-volume-controls, .preset-edit-overlay")) return;
    selectPresetWidget(null);
  });
  surface.observer = new ResizeObserver(() => {
    const style = getComputedStyle(stage);
    const width = stage.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
    const height = stage.clientHeight - parseFloat(style.paddingTop) - parseFloat(style.paddingBottom);
    const cell = Math.max(0, Math.min(width / doc.columns, height / doc.rows));
    stage.style.setProperty("--cell", `${cell}px`);
  });
  surface.observer.observe(stage);
  return surface;
}

// Rebuilds one region of the surface when the JSON text of what it shows changed.
function surfaceRegion(surface, name, key, build) {
  const text = JSON.stringify(key);
  if (surface.regions.get(name) === text) return;
  surface.regions.set(name, text);
  build();
}

function presetCanvas(doc, online, editing) {
  const identity = JSON.stringify([presetPhone, doc.id, doc.columns, doc.rows]);
  if (!presetSurface || presetSurface.identity !== identity) {
    if (presetSurface) presetSurface.observer.disconnect();
    presetSurface = buildPresetSurface(identity, doc);
  }
  const surface = presetSurface;
  surface.stage.style.setProperty("--columns", doc.columns);
  surface.stage.style.setProperty("--rows", doc.rows);
  surface.doc = doc;
  surface.editable = online && editing;
  surface.overlay.hidden = !online || presetEditing || presetMenu || pendingPresetEdit != null;
  surface.stage.setAttribute("data-preview", surface.editable ? "false" : "true");

  const settings = doc.preset_settings && typeof doc.preset_settings === "object" ? doc.preset_settings : null;
  const volume = editing && settings && settings.volume ? settings.volume : null;
  const volumeDisabled = !online || pendingPresetEdit != null;
  const volumePicker = keyPicker && keyPicker.volume ? keyPicker.volume : null;
  surfaceRegion(surface, "volume", [volume, volumeDisabled, volumePicker], () => {
    fill(surface.volume, volume ? presetVolumeButtons(volume, volumeDisabled) : null);
    surface.volume.hidden = !volume;
  });
  const blocked = editing ? doc.blocked || [] : [];
  surfaceRegion(surface, "blocked", blocked, () => {
    fill(
      surface.blocked,
      blocked.map((rect) => {
        const zone = h("div", { class: "preset-blocked-zone" }, h("span", { text: S.t("presets.phone_toolbar") }));
        placeOnGrid(zone, rect);
        return zone;
      }),
    );
  });
  const feedback = JSON.stringify(doc.feedback || {});
  if (feedback !== surface.appearance) {
    surface.appearance = feedback;
    presetFeedback(surface.stage, doc.feedback || {});
  }
  const frameReady = doc.canvasRevision === doc.revision;
  if (surface.drop && (!surface.editable || (pendingPresetEdit == null && frameReady))) finishPresetLift(surface);
  if (doc.canvas_preview !== surface.preview) {
    surface.preview = doc.canvas_preview;
    const picture = doc.canvasImage || h("img", { src: doc.canvas_preview });
    picture.alt = "";
    picture.draggable = false;
    fill(surface.frame, picture);
  }
  surface.stage.style.backgroundColor = isRgb(doc.canvas_background) ? hexRgb(doc.canvas_background) : "";

  const widgets = !frameReady && surface.widgets ? surface.widgets : doc.widgets || [];
  surface.widgets = widgets;
  const ids = new Set(widgets.map((w) => w.id));
  for (const [id, entry] of surface.tiles) {
    if (!ids.has(id)) {
      entry.tile.remove();
      surface.tiles.delete(id);
    }
  }
  for (const widget of widgets) {
    let entry = surface.tiles.get(widget.id);
    if (!entry) {
      entry = buildPresetTile(surface, widget.id);
      surface.tiles.set(widget.id, entry);
      surface.canvas.appendChild(entry.tile);
    }
    entry.widget = widget;
    entry.tile.setAttribute("data-type", widget.type || "");
    placeOnGrid(entry.tile, widget);
    const selected = presetEditing && widget.id === presetWidget;
    entry.tile.setAttribute("data-selected", selected ? "true" : "false");
    entry.label.setAttribute("aria-pressed", selected ? "true" : "false");
    entry.label.setAttribute("aria-label", widget.label);
    entry.label.disabled = !surface.editable;
    entry.handle.disabled = !surface.editable;
    entry.handle.hidden = !editing;
    entry.handle.setAttribute("aria-label", S.t("presets.resize", { name: widget.label }));
  }

  paintPresetInteraction = (interaction) => {
    if (presetDrag || paletteDrag || surface.drop) return;
    if (interaction && interaction.ghost && !interaction.from_mac) setPresetGhost(surface, interaction.ghost, interaction.valid, null);
    else setPresetGhost(surface, null);
    const hovered = interaction ? interaction.hovered : null;
    for (const [id, entry] of surface.tiles) entry.tile.setAttribute("data-hovered", id === hovered ? "true" : "false");
  };
  paintPresetInteraction(surface.editable && presetSnapshot ? presetSnapshot.interaction : null);
  return surface.stage;
}

function buildPresetTile(surface, id) {
  const label = h("button", { type: "button", class: "preset-widget-label" });
  const handle = h("button", { type: "button", class: "preset-widget-resize" });
  const tile = h("div", { class: "preset-widget", "data-widget": id }, label, handle);
  const entry = { widget: null, tile, label, handle };
  label.addEventListener("click", () => {
    if (surface.editable && !entry.dragged) selectPresetWidget(id);
    entry.dragged = false;
  });
  const onArrow = (resize) => (event) => {
    const step = { ArrowLeft: [-1, 0], ArrowRight: [1, 0], ArrowUp: [0, -1], ArrowDown: [0, 1] }[event.key];
    if (!step || !surface.editable || surface.drop) return;
    event.preventDefault();
    event.stopPropagation();
    const rect = presetTransform(entry.widget, step[0], step[1], resize);
    editPreset("transform", rect, surface.doc.revision);
  };
  label.addEventListener("keydown", onArrow(false));
  handle.addEventListener("keydown", onArrow(true));
  tile.addEventListener("pointerenter", (event) => {
    if (event.pointerType === "touch" || !surface.editable || presetDrag || surface.drop) return;
    sendPresetInteraction("hover", { widget_id: id }, undefined, true);
  });
  tile.addEventListener("pointerleave", (event) => {
    if (event.pointerType === "touch" || !surface.editable || presetDrag || surface.drop) return;
    sendPresetInteraction("hover", { widget_id: null }, undefined, true);
  });
  tile.addEventListener("pointerdown", (event) => startTileDrag(surface, entry, event));
  return entry;
}

function presetFeedback(stage, feedback) {
  const colour = (value, fallback) => (isRgb(value) ? [(value >> 16) & 255, (value >> 8) & 255, value & 255] : fallback);
  const opacity = (value, fallback) => (typeof value === "number" && Number.isFinite(value) && value >= 0 && value <= 1 ? value : fallback);
  const size = (value, fallback) => (typeof value === "number" && Number.isFinite(value) && value > 0 && value <= 32 ? `${value}px` : fallback);
  const rgba = (rgb, alpha) => (alpha == null ? `rgb(${rgb.join(", ")})` : `rgba(${rgb.join(", ")}, ${alpha})`);
  const ink = colour(feedback.ink, [245, 246, 247]);
  const invalid = colour(feedback.invalid, [255, 77, 79]);
  const vars = {
    "--editor-radius": size(feedback.radius_dp, "14px"),
    "--editor-selection-width": size(feedback.selection_border_dp, "2px"),
    "--editor-ghost-width": size(feedback.ghost_border_dp, "1.5px"),
    "--editor-selection": rgba(colour(feedback.selection_stroke, [232, 255, 61])),
    "--editor-selection-fill": rgba(colour(feedback.selection_fill, [232, 255, 61]), opacity(feedback.selection_opacity, 0.12)),
    "--editor-hover-stroke": rgba(ink, opacity(feedback.ghost_border_opacity, 0.5)),
    "--editor-hover-fill": rgba(ink, opacity(feedback.ghost_opacity, 0.07)),
    "--editor-invalid-stroke": rgba(invalid),
    "--editor-invalid-fill": rgba(invalid, opacity(feedback.invalid_ghost_opacity, 0.1)),
  };
  for (const [name, value] of Object.entries(vars)) stage.style.setProperty(name, value);
  if (isMirrorImage(feedback.resize_icon)) {
    stage.setAttribute("data-native-handle", "true");
    stage.style.setProperty("--editor-resize", cssUrl(feedback.resize_icon));
  } else {
    stage.removeAttribute("data-native-handle");
    stage.style.removeProperty("--editor-resize");
  }
}

function setPresetGhost(surface, rect, valid, item) {
  if (!rect) {
    surface.ghost.hidden = true;
    return;
  }
  if (item) {
    const text = S.t("presets.cell_span", { cols: item.cols, rows: item.rows });
    if (surface.ghostSize.textContent !== text) surface.ghostSize.textContent = text;
    surface.ghostSize.hidden = false;
    surface.ghost.setAttribute("data-palette", "true");
  } else {
    surface.ghostSize.hidden = true;
    surface.ghost.removeAttribute("data-palette");
  }
  for (const field of ["col", "row", "cols", "rows"]) surface.ghost.style.setProperty(`--ghost-${field}`, rect[field]);
  surface.ghost.setAttribute("data-valid", valid ? "true" : "false");
  surface.ghost.hidden = false;
}

function rectsOverlap(a, b) {
  return a.col < b.col + b.cols && b.col < a.col + a.cols && a.row < b.row + b.rows && b.row < a.row + a.rows;
}

function fitsPresetPosition(doc, rect, movingId) {
  if (rect.col < 0 || rect.row < 0 || rect.col + rect.cols > doc.columns || rect.row + rect.rows > doc.rows) return false;
  if ((doc.widgets || []).some((w) => w.id !== movingId && rectsOverlap(rect, w))) return false;
  return !(doc.blocked || []).some((zone) => rectsOverlap(rect, zone));
}

function presetTransform(widget, dx, dy, resize) {
  if (resize) {
    return {
      widget_id: widget.id,
      col: widget.col,
      row: widget.row,
      cols: Math.max(widget.min_cols || 1, widget.cols + dx),
      rows: Math.max(widget.min_rows || 1, widget.rows + dy),
    };
  }
  return { widget_id: widget.id, col: Math.max(0, widget.col + dx), row: Math.max(0, widget.row + dy), cols: widget.cols, rows: widget.rows };
}

function selectPresetWidget(id) {
  if (id === presetWidget) {
    if (id == null && keyPicker) closeKeyPicker();
    return;
  }
  keyPicker = null;
  presetWidget = id;
  sendPresetInteraction("select", { widget_id: id });
  render();
}

function sendPresetInteraction(kind, fields, revision = shownPresetRevision(), coalesce = false) {
  if (!presetEditing || revision == null || !presetPhoneListed()) return;
  const args = { phoneId: presetPhone, operation: Object.assign({ kind, request: 0, revision }, fields) };
  if (!coalesce) {
    delayedPresetInteractions.delete(kind);
    invoke("edit_preset", args).catch(() => {});
    return;
  }
  const running = delayedPresetInteractions.size > 0;
  delayedPresetInteractions.set(kind, args);
  if (running) return;
  setTimeout(() => {
    const waiting = [...delayedPresetInteractions.values()];
    delayedPresetInteractions.clear();
    for (const command of waiting) invoke("edit_preset", command).catch(() => {});
  }, INTERACTION_COALESCE_MS);
}

function sameRect(a, b) {
  return a.col === b.col && a.row === b.row && a.cols === b.cols && a.rows === b.rows;
}

function startTileDrag(surface, entry, event) {
  const doc = surface.doc;
  if (event.button !== 0 || !surface.editable || presetDrag || paletteDrag || surface.drop || pendingPresetEdit != null) return;
  if (surface.preview && doc.canvasRevision !== doc.revision) return;
  const widget = entry.widget;
  const resize = event.target === entry.handle;
  const canvasBox = surface.canvas.getBoundingClientRect();
  const tileBox = entry.tile.getBoundingClientRect();
  const cell = canvasBox.width / doc.columns;
  const start = { x: event.clientX, y: event.clientY };
  const startRect = { col: widget.col, row: widget.row, cols: widget.cols, rows: widget.rows };
  let lifted = false;
  let lastSent = null;
  entry.dragged = false;
  if (widget.id !== presetWidget) selectPresetWidget(widget.id);
  presetDrag = true;
  try {
    entry.tile.setPointerCapture(event.pointerId);
  } catch (failure) {
    // Without capture the drag still follows the moves over the tile.
  }
  const proposed = (x, y) =>
    presetTransform(widget, Math.round((x - start.x) / cell), Math.round((y - start.y) / cell), resize);
  const onMove = (move) => {
    if (move.pointerId !== event.pointerId) return;
    const dx = move.clientX - start.x;
    const dy = move.clientY - start.y;
    if (!lifted) {
      if (Math.hypot(dx, dy) < DRAG_SLOP_PX) return;
      lifted = true;
      entry.dragged = true;
      liftPresetTile(surface, entry);
    }
    const rect = proposed(move.clientX, move.clientY);
    const fits = fitsPresetPosition(doc, rect, widget.id);
    setPresetGhost(surface, rect, fits, null);
    entry.tile.setAttribute("data-drag-valid", fits ? "true" : "false");
    if (resize) {
      const width = Math.max(24, tileBox.width + dx);
      const height = Math.max(24, tileBox.height + dy);
      entry.tile.style.width = `${width}px`;
      entry.tile.style.height = `${height}px`;
      if (surface.lift) surface.lift.style.transform = `scale(${width / tileBox.width}, ${height / tileBox.height})`;
    } else {
      entry.tile.style.transform = `translate(${dx}px, ${dy}px)`;
    }
    const key = [rect.col, rect.row, rect.cols, rect.rows].join();
    if (key !== lastSent) {
      lastSent = key;
      sendPresetInteraction("preview", rect, doc.revision, true);
    }
  };
  const finish = (end, cancelled) => {
    if (end.pointerId !== event.pointerId) return;
    entry.tile.removeEventListener("pointermove", onMove);
    entry.tile.removeEventListener("pointerup", onUp);
    entry.tile.removeEventListener("pointercancel", onCancel);
    entry.tile.removeEventListener("lostpointercapture", onLost);
    presetDrag = false;
    if (lifted) surface.dragEnded = true;
    const rect = cancelled ? Object.assign({ widget_id: widget.id }, startRect) : proposed(end.clientX, end.clientY);
    if (lifted) sendPresetInteraction("preview", { widget_id: widget.id }, doc.revision);
    if (lifted && surface.editable && fitsPresetPosition(doc, rect, widget.id) && !sameRect(rect, startRect)) {
      surface.drop = entry;
      entry.tile.style.width = "";
      entry.tile.style.height = "";
      if (resize) {
        entry.tile.style.width = `${tileBox.width + (rect.cols - startRect.cols) * cell}px`;
        entry.tile.style.height = `${tileBox.height + (rect.rows - startRect.rows) * cell}px`;
      } else {
        entry.tile.style.transform = `translate(${(rect.col - startRect.col) * cell}px, ${(rect.row - startRect.row) * cell}px)`;
      }
      surface.ghost.hidden = true;
      editPreset("transform", rect, doc.revision);
      return;
    }
    if (lifted) finishPresetLift(surface, entry);
    render();
  };
  const onUp = (up) => finish(up, false);
  const onCancel = (cancel) => finish(cancel, true);
  const onLost = (lost) => {
    if (presetDrag && lost.pointerId === event.pointerId) finish(lost, false);
  };
  entry.tile.addEventListener("pointermove", onMove);
  entry.tile.addEventListener("pointerup", onUp);
  entry.tile.addEventListener("pointercancel", onCancel);
  entry.tile.addEventListener("lostpointercapture", onLost);
}

function liftPresetTile(surface, entry) {
  if (!surface.preview) return;
  const widget = entry.widget;
  const inset = "var(--preset-widget-inset)";
  surface.canvas.style.setProperty("--lift-left", `calc(${widget.col} * var(--cell) + ${inset})`);
  surface.canvas.style.setProperty("--lift-top", `calc(${widget.row} * var(--cell) + ${inset})`);
  surface.canvas.style.setProperty("--lift-width", `calc(${widget.cols} * var(--cell) - 2 * ${inset})`);
  surface.canvas.style.setProperty("--lift-height", `calc(${widget.rows} * var(--cell) - 2 * ${inset})`);
  const face = h("span", { class: "preset-lifted-face", "aria-hidden": "true" }, h("img", { src: surface.preview, alt: "", draggable: "false" }));
  entry.tile.appendChild(face);
  surface.canvas.setAttribute("data-lift", "true");
  surface.lift = face;
}

function finishPresetLift(surface, entry = surface.drop) {
  if (entry) {
    entry.tile.removeAttribute("data-drag-valid");
    entry.tile.style.width = "";
    entry.tile.style.height = "";
    entry.tile.style.transform = "";
  }
  if (surface.lift) surface.lift.remove();
  surface.lift = null;
  surface.drop = null;
  surface.canvas.removeAttribute("data-lift");
  surface.ghost.hidden = true;
}

function palettePosition(surface, item, event) {
  const box = surface.canvas.getBoundingClientRect();
  const x = event.clientX - box.left;
  const y = event.clientY - box.top;
  if (x < 0 || y < 0 || x >= box.width || y >= box.height) return null;
  const doc = surface.doc;
  const clamp = (value, most) => Math.min(Math.max(value, 0), Math.max(0, most));
  return {
    col: clamp(Math.round((x * doc.columns) / box.width - item.cols / 2), doc.columns - item.cols),
    row: clamp(Math.round((y * doc.rows) / box.height - item.rows / 2), doc.rows - item.rows),
    cols: item.cols,
    rows: item.rows,
  };
}

function hasSpan(item) {
  return Number.isInteger(item.cols) && item.cols > 0 && Number.isInteger(item.rows) && item.rows > 0;
}

// A press on a palette button that may become a drag onto the canvas; a plain click adds.
function startPaletteDrag(button, item, event) {
  const surface = presetSurface;
  if (event.button !== 0 || !surface || !surface.editable || pendingPresetEdit != null || paletteDrag || presetDrag || !hasSpan(item)) return;
  const revision = surface.doc.revision;
  const start = { x: event.clientX, y: event.clientY };
  let started = false;
  try {
    button.setPointerCapture(event.pointerId);
  } catch (failure) {
    // The drag still follows moves over the button.
  }
  const onMove = (move) => {
    if (move.pointerId !== event.pointerId || surface !== presetSurface) return;
    if (!started) {
      if (Math.hypot(move.clientX - start.x, move.clientY - start.y) < PALETTE_SLOP_PX) return;
      started = true;
      button.dataset.dragged = "true";
      paletteDrag = surface;
      clearPlacementNotice(surface);
    }
    const rect = palettePosition(surface, item, move);
    setPresetGhost(surface, rect, !!rect && fitsPresetPosition(surface.doc, rect, null), item);
  };
  const end = (last, drop) => {
    if (last.pointerId !== event.pointerId) return;
    button.removeEventListener("pointermove", onMove);
    button.removeEventListener("pointerup", onUp);
    button.removeEventListener("pointercancel", onCancel);
    button.removeEventListener("lostpointercapture", onLost);
    if (!started || paletteDrag !== surface) return;
    surface.dragEnded = true;
    clearPaletteDrag();
    if (!drop || surface !== presetSurface || !surface.editable) return;
    const rect = palettePosition(surface, item, last);
    if (rect && fitsPresetPosition(surface.doc, rect, null)) {
      addPresetControl(item, { col: rect.col, row: rect.row }, revision);
    } else {
      if (rect) showPlacementNotice("invalid_position", item);
      render();
    }
  };
  const onUp = (up) => end(up, true);
  const onCancel = (cancel) => end(cancel, false);
  const onLost = (lost) => end(lost, false);
  button.addEventListener("pointermove", onMove);
  button.addEventListener("pointerup", onUp);
  button.addEventListener("pointercancel", onCancel);
  button.addEventListener("lostpointercapture", onLost);
}

function clearPaletteDrag() {
  if (paletteDrag) paletteDrag.ghost.hidden = true;
  paletteDrag = null;
}

function showPlacementNotice(code, item) {
  const surface = presetSurface;
  if (!surface || !surface.editable) return;
  const params = item ? Object.assign({}, item, { label: presetPaletteLabel(item) }) : {};
  surface.notice.textContent = S.t("presets." + code + (item && hasSpan(item) ? "_size" : ""), params);
  surface.notice.hidden = false;
  clearTimeout(surface.noticeTimer);
  surface.noticeTimer = setTimeout(() => clearPlacementNotice(surface), PLACEMENT_NOTICE_MS);
}

function clearPlacementNotice(surface) {
  clearTimeout(surface.noticeTimer);
  surface.noticeTimer = null;
  surface.notice.hidden = true;
  surface.notice.textContent = "";
}
