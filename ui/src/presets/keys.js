// The key editor: the selected key's property rows, the pickers they open (key chooser, icon,
// fill, picture upload, action editor), the editor catalog that feeds them, and the divider
// that resizes the inspector. Pickers work on copies; nothing reaches the phone before Apply.
const KEY_PICTURE_MAX_BYTES = 12 * 1024 * 1024;
const KEY_PICTURE_MAX_CHARS = 48000;
const KEY_PICTURE_TYPES = ["image/png", "image/jpeg", "image/webp"];
const INSPECTOR_MIN_WIDTH = 228;
const INSPECTOR_EDITOR_RESERVE = 181;
const INSPECTOR_STEP = 16;

function presetChoiceName(id) {
  if (!id) return S.t("presets.default");
  return String(id)
    .split("-")
    .map((part) => part.charAt(0).toUpperCase() + part.slice(1))
    .join(" ");
}

function presetActionName(kind) {
  if (kind === "preset") return S.t("presets.tile_preset");
  if (kind === "description") return S.t("presets.tile_description");
  if (kind === "macro") return S.t("presets.macro");
  return S.t("presets.shortcut");
}

function newPresetAction(kind) {
  if (kind === "description") return { kind, title: "", text: "" };
  if (kind === "preset" || kind === "macro") return { kind, target: "" };
  return null;
}

function presetActionTargets(kind) {
  if (!presetSnapshot) return [];
  return (kind === "macro" ? presetSnapshot.macros : presetSnapshot.library) || [];
}

function presetActionValue(key) {
  const action = key.action;
  if (!action) return key.shortcut || S.t("presets.no_key");
  if (action.kind === "description") return action.title || action.text;
  const target = presetActionTargets(action.kind).find((entry) => entry.id === action.target);
  return target ? target.name : S.t("presets.target_unavailable");
}

function presetShortcutLink(label, open, enabled = true, title = S.t("presets.shortcut")) {
  return h(
    "button",
    {
      type: "button",
      id: "preset-field-shortcut",
      class: "preset-field preset-field-link preset-field-shortcut",
      // The visible title and value name the button (a spoken name holds what is seen); what
      // it does is its description.
      title: S.t("presets.choose_shortcut"),
      disabled: !enabled,
      onclick: open,
    },
    h("span", { class: "preset-field-title", text: title }),
    h("span", { class: "preset-field-value", id: "preset-value-shortcut", dir: "auto", text: label }),
    h("span", { class: "preset-chevron" }, svg("chevron", 12)),
  );
}

function colorSwatch(rgb) {
  const swatch = h("span", { class: "preset-swatch", "aria-hidden": "true" });
  if (isRgb(rgb)) swatch.style.backgroundColor = hexRgb(rgb);
  return swatch;
}

function catalogFill(id) {
  const fills = (presetEditorCatalog && presetEditorCatalog.fills) || [];
  return fills.find((entry) => entry.id === id) || null;
}

function currentKeyArtwork(widget) {
  if (widget.key && widget.key.icon === "none") return null;
  if (isMirrorImage(widget.picture)) return h("img", { class: "preset-picture", src: widget.picture, alt: "" });
  if (isMirrorImage(widget.icon)) return maskIcon(widget.icon);
  const glyph = (widget.glyphs || []).find((g) => isMirrorImage(g.icon));
  return glyph ? maskIcon(glyph.icon) : null;
}

function pickerRow(kind, widget, labelKey, titleKey, value, enabled) {
  const open = !!(keyPicker && keyPicker.kind === kind && keyPicker.widgetId === widget.id);
  return h(
    "button",
    {
      type: "button",
      id: "preset-field-" + kind,
      class: `preset-field preset-field-link preset-field-${kind}`,
      title: S.t(labelKey),
      "aria-expanded": open ? "true" : "false",
      disabled: !enabled,
      onclick: () => openKeyPicker(kind, widget),
    },
    h("span", { class: "preset-field-title", text: S.t(titleKey) }),
    h("span", { class: "preset-field-value", id: "preset-value-" + kind }, value),
    h("span", { class: "preset-chevron" }, svg("chevron", 12)),
  );
}

function presetKeyTools(area, widget, enabled) {
  const key = widget.key;
  const update = (field, data) => editPreset("update_key", Object.assign({ widget_id: widget.id, field }, data));
  const open = keyPicker && keyPicker.widgetId === widget.id ? keyPicker : null;
  if (enabled && open && open.kind === "shortcut") {
    if (open.action) {
      return presetActionEditor(open.action, key.action, (action) => {
        closeKeyPicker();
        update("action", { action });
      });
    }
    const choices = presetKeyChoices(open, key, (field, value) => {
      closeKeyPicker();
      update(field, { value });
    });
    const showLabel = !key.action && widget.label.toLocaleLowerCase() !== String(key.shortcut).toLocaleLowerCase();
    return h(
      "div",
      { class: "preset-tools preset-tools-expanded" },
      presetPickerHeading(S.t("presets.shortcut"), choices.apply, "presets.back_to_properties"),
      showLabel && h("p", { class: "preset-shortcut-action", text: widget.label }),
      choices.content,
    );
  }
  const label = h("input", {
    type: "text",
    class: "field",
    "data-preset-field": "true",
    maxlength: 80,
    placeholder: S.t("presets.label_placeholder"),
    "aria-label": S.t("presets.label"),
    disabled: !enabled,
  });
  label.value = key.label;
  label.addEventListener("keydown", (event) => {
    if (event.key === "Enter") label.blur();
  });
  label.addEventListener("change", () => update("label", { value: label.value }));
  const showLabel = h("input", { type: "checkbox", id: "preset-show-label", disabled: !enabled });
  showLabel.checked = !!key.show_label;
  showLabel.addEventListener("change", () => update("show_label", { value: showLabel.checked ? "true" : "false" }));
  const fillEntry = catalogFill(key.fill);
  const iconName = isMirrorImage(widget.picture)
    ? S.t("presets.picture")
    : key.icon === "none"
      ? S.t("presets.none")
      : presetChoiceName(key.icon);
  const row = (title, control) => h("label", { class: "preset-property" }, h("span", { class: "preset-property-title", text: title }), control);
  area.appendChild(
    h(
      "div",
      { class: "preset-properties" },
      presetShortcutLink(presetActionValue(key), () => openKeyPicker("shortcut", widget), enabled, key.action ? presetPaletteLabel({ action: key.action.kind }) : S.t("presets.shortcut")),
      row(S.t("presets.label"), label),
      row(S.t("presets.show_label"), showLabel),
      pickerRow("fill", widget, "presets.choose_fill", "presets.fill", [colorSwatch(fillEntry ? fillEntry.rgb : widget.fill_rgb), h("span", { text: presetChoiceName(key.fill) })], enabled),
      pickerRow("icon", widget, "presets.choose_icon", "presets.icon", [currentKeyArtwork(widget), h("span", { text: iconName })], enabled),
    ),
  );
  if (enabled && open && (open.kind === "fill" || open.kind === "icon")) {
    area.classList.add("preset-tools-expanded");
    const choices = presetKeyChoices(open, Object.assign({ picture: widget.picture }, key), (field, value) => {
      closeKeyPicker();
      update(field, field === "picture" ? { picture: value } : { value });
    });
    area.appendChild(h("div", { class: "preset-choice-list" }, choices.content));
  }
  return area;
}

function openKeyPicker(kind, widget) {
  if (keyPicker && keyPicker.kind === kind && keyPicker.widgetId === widget.id) {
    closeKeyPicker();
    return;
  }
  const key = widget.key || {};
  openPresetKeyChoices({
    kind,
    widgetId: widget.id,
    usages: (key.usages || []).slice(),
    consumerUsage: key.consumer_usage == null ? null : key.consumer_usage,
    action: kind === "shortcut" && key.action ? Object.assign({}, key.action) : null,
    query: "",
  });
}

async function openPresetKeyChoices(picker) {
  keyPicker = picker;
  render();
  if (picker.action) {
    focusFirst("preset-action-input", "preset-key-back");
    return;
  }
  if (picker.kind === "shortcut" || picker.presetIcon) focusFirst("preset-key-back");
  if (presetEditorCatalog == null) {
    const phoneId = presetPhone;
    let catalog;
    try {
      catalog = await invoke("preset_editor_catalog", { phoneId });
    } catch (failure) {
      catalog = null;
    }
    if (phoneId !== presetPhone || keyPicker !== picker) return;
    presetEditorCatalog = catalog && typeof catalog === "object" ? catalog : null;
    picker.unavailable = presetEditorCatalog == null;
    render();
  }
  if (picker.kind === "shortcut") focusFirst("preset-key-search", "preset-key-back");
  else if (picker.presetIcon) focusFirst("preset-key-back");
}

function closeKeyPicker() {
  const picker = keyPicker;
  keyPicker = null;
  render();
  if (!picker) return;
  if (picker.volume) focusFirst("preset-volume-" + picker.volume);
  else if (picker.presetIcon) focusFirst("preset-settings-icon");
  else if (picker.kind === "add_action") focusFirst("preset-" + presetPaletteId(picker.item));
  else focusFirst("preset-field-" + picker.kind);
}

function choiceButton(label, pressed, onclick, image) {
  return h(
    "button",
    { type: "button", class: "btn preset-choice", "aria-label": label, title: label, "aria-pressed": pressed ? "true" : "false", onclick },
    image || h("span", { class: "preset-choice-label", text: label }),
  );
}

// Lays out choices in the catalog's order, each group under its name.
function groupedChoices(items, build) {
  const groups = new Map();
  for (const item of items) {
    const group = item.group || "";
    if (!groups.has(group)) groups.set(group, []);
    groups.get(group).push(item);
  }
  const out = [];
  for (const [group, members] of groups) {
    if (group) out.push(h("h4", { class: "preset-choice-heading", text: group }));
    for (const member of members) out.push(build(member));
  }
  return out;
}

function choiceBox(children) {
  return h("div", { class: "preset-choice-scroll" }, h("div", { id: "preset-choice-grid", class: "preset-choice-grid" }, children));
}

function presetKeyChoices(picker, key, update) {
  const catalog = presetEditorCatalog;
  if (!catalog) {
    const text = S.t(picker.unavailable ? "presets.choices_unavailable" : "presets.choices_loading");
    return { apply: null, content: h("p", { class: "preset-choices-status", role: "status", text }) };
  }
  if (picker.kind === "icon") {
    const current = key.icon || "";
    const buttons = [choiceButton(S.t("presets.default"), current === "", () => update("icon", ""))];
    if (!key.preset) buttons.push(choiceButton(S.t("presets.none"), current === "none", () => update("icon", "none")));
    const icons = key.preset
      ? catalog.preset_icons || (key.glyphs || []).map((id) => ({ id }))
      : catalog.icons || [];
    buttons.push(
      ...groupedChoices(icons, (icon) =>
        choiceButton(presetChoiceName(icon.id), icon.id === current, () => update("icon", icon.id), maskIcon(icon.image)),
      ),
    );
    const upload = !key.preset && catalog.key_picture_upload === true ? presetPicturePicker(picker, update) : null;
    return { apply: null, content: [upload, choiceBox(buttons)] };
  }
  if (picker.kind === "fill") {
    const current = key.fill || "";
    const buttons = [choiceButton(S.t("presets.default"), current === "", () => update("fill", ""))];
    for (const entry of catalog.fills || []) {
      const name = presetChoiceName(entry.id);
      buttons.push(
        h(
          "button",
          { type: "button", class: "btn preset-choice preset-fill-choice", "aria-label": name, title: name, "aria-pressed": entry.id === current ? "true" : "false", onclick: () => update("fill", entry.id) },
          colorSwatch(entry.rgb),
          h("span", { class: "preset-choice-label", text: name }),
        ),
      );
    }
    return { apply: null, content: choiceBox(buttons) };
  }
  return presetKeyChooser(picker, key, update, catalog);
}

function presetKeyChooser(picker, key, update, catalog) {
  const keys = catalog.keys || [];
  const media = catalog.consumer_keys || [];
  const maxKeys = Number.isInteger(catalog.max_keys) && catalog.max_keys > 0 ? catalog.max_keys : Infinity;
  const keyLabel = (usage) => {
    const entry = keys.find((k) => k.usage === usage);
    return entry ? entry.label : String(usage);
  };
  const summary = h("div", { class: "preset-combo", role: "group", "aria-label": S.t("presets.shortcut_keys") });
  const search = h("input", {
    type: "search",
    id: "preset-key-search",
    class: "field preset-key-search",
    placeholder: S.t("presets.find_key"),
    "aria-label": S.t("presets.find_key"),
  });
  search.value = picker.query || "";
  const apply = h("button", { type: "button", class: "btn accent preset-key-apply", text: S.t("presets.apply_key") });
  const scroll = choiceBox([]);
  const grid = scroll.firstChild;
  const originalUsages = JSON.stringify(key.usages || []);
  const originalConsumer = key.consumer_usage == null ? null : key.consumer_usage;

  const value = () => (picker.consumerUsage != null ? "consumer:" + picker.consumerUsage : picker.usages.join(","));
  const refresh = () => {
    const chips = [];
    const chip = (name, image, remove) =>
      h(
        "button",
        { type: "button", class: "preset-key-chip", "aria-label": S.t("presets.remove_key", { name }), onclick: remove },
        image,
        h("span", { text: name }),
        h("span", { class: "preset-chip-x", "aria-hidden": "true", text: "×" }),
      );
    if (picker.consumerUsage != null) {
      const entry = media.find((k) => k.usage === picker.consumerUsage);
      chips.push(chip(entry ? entry.label : String(picker.consumerUsage), entry ? maskIcon(entry.image) : null, () => removeAt(0)));
    } else {
      picker.usages.forEach((usage, at) => chips.push(chip(keyLabel(usage), null, () => removeAt(at))));
    }
    let empty = null;
    if (chips.length === 0) {
      let text = S.t("presets.no_key");
      if (picker.volume) text = key.title;
      else if (!key.action && !key.keyboard && key.shortcut && key.consumer_usage == null) text = key.shortcut;
      empty = h("span", { class: "preset-combo-empty", dir: "auto", text });
    }
    fill(summary, chips, empty);
    const full = picker.consumerUsage == null && picker.usages.length >= maxKeys;
    for (const button of grid.querySelectorAll(".preset-choice")) {
      const usage = Number(button.dataset.usage);
      const isMedia = button.dataset.media === "true";
      const pressed = isMedia ? picker.consumerUsage === usage : picker.consumerUsage == null && picker.usages.includes(usage);
      button.setAttribute("aria-pressed", pressed ? "true" : "false");
      button.disabled = !isMedia && !pressed && full;
    }
    const unchanged = JSON.stringify(picker.usages) === originalUsages && picker.consumerUsage === originalConsumer;
    const emptyChoice = picker.consumerUsage == null && picker.usages.length === 0;
    apply.disabled = unchanged || (emptyChoice && !(key.keyboard && !key.is_default));
  };
  const removeAt = (at) => {
    const hadFocus = summary.contains(document.activeElement);
    if (picker.consumerUsage != null) picker.consumerUsage = null;
    else picker.usages.splice(at, 1);
    refresh();
    if (hadFocus) {
      const chips = summary.querySelectorAll(".preset-key-chip");
      (chips[at] || chips[at - 1] || search).focus();
    }
  };
  const toggleKey = (usage, isMedia) => {
    if (isMedia) {
      picker.consumerUsage = picker.consumerUsage === usage ? null : usage;
      picker.usages = [];
    } else {
      picker.consumerUsage = null;
      const at = picker.usages.indexOf(usage);
      if (at >= 0) picker.usages.splice(at, 1);
      else picker.usages.push(usage);
    }
    refresh();
  };
  const list = () => {
    const query = (picker.query || "").trim().toLowerCase();
    const entries = keys.map((k) => Object.assign({ media: false }, k)).concat(media.map((k) => Object.assign({ media: true }, k)));
    const shown = entries.filter((k) => String(k.label).toLowerCase().includes(query));
    fill(
      grid,
      groupedChoices(shown, (entry) => {
        const image = maskIcon(entry.image);
        const button = choiceButton(entry.label, false, () => toggleKey(entry.usage, entry.media), image && [image, h("span", { class: "preset-choice-label", text: entry.label })]);
        button.dataset.usage = entry.usage;
        button.dataset.media = entry.media ? "true" : "false";
        return button;
      }),
    );
    refresh();
    fitPresetChoices(grid);
  };
  search.addEventListener("input", () => {
    picker.query = search.value;
    scroll.scrollTop = 0;
    list();
  });
  apply.addEventListener("click", () => update("shortcut_usages", value()));
  list();
  return { apply, content: [summary, search, scroll] };
}

function presetActionEditor(action, current, submit, adding = false) {
  const working = Object.assign({}, action);
  const apply = h("button", { type: "button", class: "btn accent preset-key-apply", text: S.t(adding ? "presets.add" : "presets.apply_key") });
  const targets = presetActionTargets(working.kind);
  const valid = () => {
    if (working.kind === "description") return working.title.trim() !== "" || working.text.trim() !== "";
    if (!working.target || !targets.some((t) => t.id === working.target)) return false;
    return !(working.kind === "preset" && working.target === selectedPreset);
  };
  const check = () => {
    keyPicker && keyPicker.action && Object.assign(keyPicker.action, working);
    apply.disabled = !valid() || JSON.stringify(working) === JSON.stringify(current);
  };
  apply.addEventListener("click", () => {
    if (!apply.disabled) submit(Object.assign({}, working));
  });
  let fields;
  if (working.kind === "description") {
    const title = h("input", { type: "text", class: "field", id: "preset-action-input", maxlength: 80 });
    title.value = working.title;
    const text = h("textarea", { class: "field", maxlength: 600, rows: 4 });
    text.value = working.text;
    title.addEventListener("input", () => {
      working.title = title.value;
      check();
    });
    text.addEventListener("input", () => {
      working.text = text.value;
      check();
    });
    fields = [
      h("label", { class: "preset-settings-field" }, h("span", { text: S.t("presets.description_title") }), title),
      h("label", { class: "preset-settings-field" }, h("span", { text: S.t("presets.description_text") }), text),
    ];
  } else {
    const select = h("select", { class: "field", id: "preset-action-input" });
    select.append(h("option", { value: "", disabled: true, text: S.t("presets.choose_target") }));
    if (working.target && !targets.some((t) => t.id === working.target)) {
      select.append(h("option", { value: working.target, disabled: true, text: S.t("presets.target_unavailable") }));
    }
    for (const target of targets) {
      if (working.kind === "preset" && target.id === selectedPreset && target.id !== working.target) continue;
      select.append(h("option", { value: target.id, text: target.name }));
    }
    select.value = working.target || "";
    select.addEventListener("change", () => {
      working.target = select.value;
      check();
    });
    const emptyKey = working.kind === "preset" ? "presets.no_target_presets" : "presets.no_macros";
    const targetKey = working.kind === "preset" ? "presets.target_preset" : "presets.macro";
    const listed = targets.filter((t) => !(working.kind === "preset" && t.id === selectedPreset));
    fields = [
      h("label", { class: "preset-settings-field" }, h("span", { text: S.t(targetKey) }), select),
      listed.length === 0 &&
        h("p", { class: "preset-muted", text: S.t(emptyKey) }),
    ];
  }
  check();
  return h(
    "div",
    { class: "preset-tools preset-tools-expanded" },
    presetPickerHeading(presetActionName(working.kind), apply, adding ? "presets.back_to_add" : "presets.back_to_properties"),
    h("div", { class: "preset-action-fields" }, fields),
  );
}

function presetPicturePicker(picker, update) {
  const input = h("input", { type: "file", accept: KEY_PICTURE_TYPES.join(","), hidden: true });
  const button = h("button", { type: "button", class: "btn preset-upload", text: S.t("presets.upload_picture"), onclick: () => input.click() });
  input.addEventListener("change", async () => {
    const revision = shownPresetRevision();
    button.disabled = true;
    let picture = null;
    try {
      picture = await readKeyPicture(input.files && input.files[0]);
    } catch (failure) {
      picture = null;
    }
    if (keyPicker !== picker) return;
    if (!picture || shownPresetRevision() !== revision) {
      presetStatus = picture ? "stale" : "invalid_picture";
      input.value = "";
      button.disabled = false;
      render();
      return;
    }
    update("picture", picture);
  });
  return h("div", { class: "preset-upload-row" }, button, input);
}

async function readKeyPicture(file) {
  if (!file || file.size > KEY_PICTURE_MAX_BYTES || !KEY_PICTURE_TYPES.includes(file.type)) return null;
  const bitmap = await createImageBitmap(file);
  try {
    for (let side = 256; side >= 48; side = Math.floor(side * 0.75)) {
      const scale = Math.min(1, side / Math.max(bitmap.width, bitmap.height));
      const canvas = document.createElement("canvas");
      canvas.width = Math.max(1, Math.round(bitmap.width * scale));
      canvas.height = Math.max(1, Math.round(bitmap.height * scale));
      canvas.getContext("2d").drawImage(bitmap, 0, 0, canvas.width, canvas.height);
      const text = canvas.toDataURL("image/webp", 0.9);
      if (text.length <= KEY_PICTURE_MAX_CHARS && /^data:image\/(webp|png|jpeg);base64,/.test(text)) return text;
    }
    return null;
  } finally {
    bitmap.close();
  }
}

function fitPresetChoices(grid) {
  if (!grid || !grid.clientWidth) return;
  const labels = [...grid.querySelectorAll(".preset-choice-label")];
  if (labels.length === 0) return;
  const style = getComputedStyle(grid);
  const gap = parseFloat(style.columnGap) || 0;
  const width = grid.clientWidth;
  const columns = Math.min(6, Math.max(1, Math.floor((width + gap) / (82 + gap))));
  const cell = (width - (columns - 1) * gap) / columns;
  grid.style.gridTemplateColumns = `repeat(${columns}, minmax(0, 1fr))`;
  const context = document.createElement("canvas").getContext("2d");
  context.font = getComputedStyle(labels[0]).font;
  for (const label of labels) {
    const text = context.measureText(label.textContent).width;
    const span = Math.min(columns, Math.max(1, Math.ceil((text + 14 + gap) / (cell + gap))));
    label.closest(".preset-choice").style.gridColumn = `span ${span}`;
  }
}

function presetInspectorDivider(editor, inspector) {
  let stored = 0;
  try {
    stored = Number(localStorage.getItem("preset-inspector-width")) || 0;
  } catch (failure) {
    stored = 0;
  }
  const divider = h("div", {
    class: "preset-inspector-divider",
    role: "separator",
    tabindex: "0",
    "aria-label": S.t("presets.inspector_width"),
    "aria-orientation": "vertical",
    "aria-valuemin": INSPECTOR_MIN_WIDTH,
    // Until the first layout, the width asked for; focus reads the drawn one.
    "aria-valuenow": Math.max(INSPECTOR_MIN_WIDTH, stored),
  });
  const limit = () => Math.max(INSPECTOR_MIN_WIDTH, editor.clientWidth - INSPECTOR_EDITOR_RESERVE);
  const resize = (width) => {
    const most = limit();
    const next = Math.round(Math.min(Math.max(width, INSPECTOR_MIN_WIDTH), most));
    editor.style.setProperty("--preset-inspector-width", `${next}px`);
    divider.setAttribute("aria-valuenow", next);
    divider.setAttribute("aria-valuemax", most);
    try {
      localStorage.setItem("preset-inspector-width", String(next));
    } catch (failure) {
      // Without storage the width lasts as long as the window.
    }
  };
  // +1 when moving right widens the inspector: it lies on the divider's left in a right-to-left
  // page, on its right otherwise.
  const widening = () => (inspector.getBoundingClientRect().left < divider.getBoundingClientRect().left ? 1 : -1);
  divider.addEventListener("pointerdown", (event) => {
    if (event.button !== 0) return;
    event.preventDefault();
    const startWidth = inspector.getBoundingClientRect().width;
    const startX = event.clientX;
    const sign = widening();
    divider.setPointerCapture(event.pointerId);
    const move = (next) => resize(startWidth + sign * (next.clientX - startX));
    const stop = () => {
      divider.removeEventListener("pointermove", move);
      divider.removeEventListener("lostpointercapture", stop);
    };
    divider.addEventListener("pointermove", move);
    divider.addEventListener("lostpointercapture", stop);
  });
  divider.addEventListener("keydown", (event) => {
    const right = { ArrowLeft: -1, ArrowRight: 1 }[event.key];
    if (!right) return;
    event.preventDefault();
    resize(inspector.getBoundingClientRect().width + right * widening() * INSPECTOR_STEP);
  });
  divider.addEventListener("focus", () => {
    divider.setAttribute("aria-valuenow", Math.round(inspector.getBoundingClientRect().width));
    divider.setAttribute("aria-valuemax", limit());
  });
  if (stored > 0) editor.style.setProperty("--preset-inspector-width", `${Math.max(INSPECTOR_MIN_WIDTH, stored)}px`);
  return divider;
}
