// The inspector's tool area: the palette of controls to add, the preset's own settings, the
// selected control's actions, the phone's volume buttons, the editor's bar buttons, tooltips
// and its three dialogs. Every change is an edit sent to the phone.
const BUILTIN_PALETTE = [
  { type: "KEY", label: "presets.key", builtin: "keyboard", action: null },
  { type: "TEXT_FIELD", label: "presets.text", builtin: "textField", action: null },
  { type: "TRACKPAD", label: "presets.trackpad", builtin: "trackpad", action: null },
  { type: "STICK", label: "presets.stick", builtin: "stick", action: null },
  { type: "SCROLL_H", label: "presets.scroll", builtin: "scroll", action: null },
  { type: "NAV_PAD", label: "presets.dpad", builtin: "dpad", action: null },
  { type: "SLIDER_V", label: "presets.system_volume", builtin: "volume", action: null },
  { type: "SLIDER_H", label: "presets.seek", builtin: "seek", action: null },
  { type: "KEY", label: "", builtin: "presetSwitch", action: "preset" },
  { type: "KEY", label: "", builtin: "info", action: "description" },
  { type: "KEY", label: "", builtin: "macro", action: "macro" },
];
const BOTTOM_ONLY_TYPES = ["TRACKPAD", "MOUSE_LEFT", "MOUSE_RIGHT"];

function presetPalette() {
  const own = (presetSnapshot && presetSnapshot.palette) || [];
  if (own.length > 0) return own.concat((presetSnapshot && presetSnapshot.action_palette) || []);
  return BUILTIN_PALETTE.map((item) => Object.assign({}, item, { label: item.label ? S.t(item.label) : "" }));
}

function presetPaletteId(item) {
  return "palette-" + (item.action || String(item.type).toLowerCase());
}

function presetPaletteLabel(item) {
  if (item.action === "preset") return S.t("presets.tile_preset");
  if (item.action === "description") return S.t("presets.tile_description");
  if (item.action) return presetActionName(item.action);
  return item.label;
}

function actionIcon(name, size, builtin = name) {
  const icons = (presetSnapshot && presetSnapshot.action_icons) || {};
  return maskIcon(icons[name]) || svg(builtin, size);
}

function presetTooltip(button, label, tooltip, id, disabled) {
  const tip = h("span", { class: "preset-tooltip", role: "tooltip", id, text: tooltip });
  const wrapper = h("span", { class: "preset-tooltip-target" }, button, tip);
  if (disabled) {
    wrapper.tabIndex = 0;
    wrapper.setAttribute("aria-label", label);
    wrapper.setAttribute("aria-describedby", id);
  }
  // Within a palette grid or an action bar the tooltip is centred under its button but kept
  // inside the group, so that the tips of the outer buttons are not cut off.
  const place = () => {
    const group = wrapper.closest(".preset-palette, .preset-tool-actions, .preset-actions");
    if (!group) return;
    const groupBox = group.getBoundingClientRect();
    const box = button.getBoundingClientRect();
    // Measured with the placed styles in force: before them a palette tip is held to its
    // button's width, and a tip placed by that width runs past the group's end.
    wrapper.style.setProperty("--preset-tip-group", `${groupBox.width}px`);
    wrapper.setAttribute("data-tip-placed", "true");
    const width = Math.min(tip.getBoundingClientRect().width, groupBox.width);
    wrapper.style.setProperty("--preset-tip-left", `${box.left - groupBox.left + (box.width - width) / 2}px`);
    wrapper.style.setProperty("--preset-tip-width", `${width}px`);
    wrapper.style.setProperty("--preset-tip-origin", `${wrapper.getBoundingClientRect().left - groupBox.left}px`);
  };
  wrapper.addEventListener("pointerenter", place);
  wrapper.addEventListener("focusin", place);
  return wrapper;
}

function presetBarButton(label, icon, action, disabled, style, tooltip, tooltipKey) {
  const button = h(
    "button",
    {
      type: "button",
      class: "preset-bar-button" + (style ? " " + style : ""),
      disabled: !!disabled,
      "aria-describedby": !disabled && tooltip && tooltipKey ? "preset-tip-" + tooltipKey : null,
      onclick: action,
    },
    icon,
    h("span", { class: "preset-bar-label", text: label }),
  );
  if (!tooltip) return button;
  return presetTooltip(button, label, tooltip, "preset-tip-" + (tooltipKey || label), disabled);
}

function presetPickerHeading(title, actionElement, backKey = "presets.back", back = closeKeyPicker) {
  return h(
    "div",
    { class: "preset-picker-heading" },
    h(
      "button",
      { type: "button", id: "preset-key-back", class: "btn preset-inspector-back", "aria-label": S.t(backKey), onclick: back },
      svg("chevron", 14),
    ),
    h("h3", { class: "preset-picker-title", text: title }),
    actionElement,
  );
}

function presetToolsEnabled(editing, online) {
  return editing && online && (pendingPresetEdit == null || pendingShowLabel);
}

function disabledTip(online) {
  return S.t(online ? "presets.tip_wait" : "presets.tip_reconnect");
}

function presetTools(doc, editing, online) {
  const widget = editing ? (doc.widgets || []).find((w) => w.id === presetWidget) : null;
  const enabled = presetToolsEnabled(editing, online);
  if (!widget) {
    const settings = doc.preset_settings && typeof doc.preset_settings === "object" ? doc.preset_settings : null;
    const entry = presetEntry(selectedPreset) || {};
    const shown = settings || { name: entry.name || "", description: "", icon: entry.icon, picture: entry.picture };
    if (enabled && keyPicker && keyPicker.kind === "add_action") {
      const picker = keyPicker;
      return presetActionEditor(picker.action, null, (action) => {
        keyPicker = null;
        const fields = { widget_type: picker.item.type, action };
        if (picker.position) Object.assign(fields, picker.position);
        editPreset("add", fields, picker.revision);
      }, true);
    }
    if (enabled && keyPicker && keyPicker.volume && shown.volume) return presetVolumeEditor(shown.volume);
    if (enabled && keyPicker && keyPicker.presetIcon && settings) return presetIconEditor(settings);
    const own = (presetSnapshot && presetSnapshot.palette) || [];
    const hasTrackpad = (doc.widgets || []).some((w) => w.type === "TRACKPAD");
    return h(
      "div",
      { class: "preset-tools" },
      h(
        "section",
        { "aria-labelledby": "preset-add-heading" },
        h("h3", { id: "preset-add-heading", class: "preset-section-title", tabindex: "-1", text: S.t("presets.add") }),
        h(
          "div",
          { class: "preset-palette" },
          presetPalette().map((item) =>
            presetPaletteButton(item, enabled && own.length > 0 && !(item.type === "TRACKPAD" && hasTrackpad), hasTrackpad),
          ),
        ),
      ),
      presetSettings(shown, enabled && !!settings),
    );
  }
  const area = h("div", { class: "preset-tools" });
  const tip = (key) => (enabled ? S.t(key) : disabledTip(online));
  const actions = h(
    "div",
    { class: "preset-tool-actions" },
    presetBarButton(
      S.t("presets.back"),
      h("span", { class: "preset-back-icon" }, svg("chevron", 19)),
      () => {
        selectPresetWidget(null);
        const heading = byId("preset-add-heading");
        if (heading) heading.focus();
      },
      !enabled,
      "preset-control-back",
      tip("presets.tip_back"),
      "back",
    ),
    widget.can_duplicate != null &&
      !BOTTOM_ONLY_TYPES.includes(widget.type) &&
      presetBarButton(
        S.t("presets.duplicate"),
        actionIcon("copy", 19),
        () => editPreset("duplicate_widget", { widget_id: widget.id }),
        !enabled || widget.can_duplicate !== true,
        null,
        enabled ? S.t(widget.can_duplicate === false ? "presets.tip_duplicate_no_room" : "presets.tip_duplicate") : disabledTip(online),
        "duplicate",
      ),
    presetBarButton(
      S.t("presets.delete"),
      actionIcon("delete", 19),
      () => editPreset("delete", { widget_id: widget.id }),
      !enabled || widget.can_delete === false,
      "danger",
      enabled ? S.t(widget.can_delete === false ? "presets.tip_delete_attached" : "presets.tip_delete") : disabledTip(online),
      "delete",
    ),
  );
  area.appendChild(actions);
  const tools = widget.tools || [];
  if (widget.can_rotate === true || tools.length > 0) {
    const horizontal = String(widget.type || "").endsWith("_H");
    area.appendChild(
      h(
        "div",
        { class: "preset-widget-tools" },
        widget.can_rotate === true &&
          presetBarButton(
            S.t(horizontal ? "presets.vertical" : "presets.horizontal"),
            actionIcon("rotate", 19, "reset"),
            () => editPreset("rotate_widget", { widget_id: widget.id }),
            !enabled,
          ),
        tools.map((tool) =>
          presetBarButton(
            tool.label,
            maskIcon(tool.icon),
            () => editPreset("trackpad_tool", { widget_id: widget.id, field: tool.id }),
            !enabled || !tool.enabled,
            tool.active ? "active" : null,
          ),
        ),
      ),
    );
  }
  if (widget.key) return presetKeyTools(area, widget, enabled);
  area.appendChild(h("h3", { class: "preset-control-title", text: widget.label }));
  return area;
}

function presetPaletteButton(item, available, hasTrackpad) {
  const id = presetPaletteId(item);
  const draggable = available && hasSpan(item);
  const button = h(
    "button",
    {
      type: "button",
      class: "btn preset-palette-button",
      id: "preset-" + id,
      disabled: !available,
      "data-draggable": draggable && "true",
      "aria-describedby": available && "preset-tip-" + id,
    },
    maskIcon(item.icon, "preset-palette-icon") || svg(item.builtin || "plus", 18),
    h("span", { class: "preset-palette-label", text: presetPaletteLabel(item) }),
  );
  button.addEventListener("pointerdown", (event) => {
    delete button.dataset.dragged;
    if (draggable) startPaletteDrag(button, item, event);
  });
  button.addEventListener("click", (event) => {
    // A click that ends a drag is not a click; a keyboard activation always is.
    if (event.detail > 0 && button.dataset.dragged) return;
    addPresetControl(item, null, shownPresetRevision());
  });
  const ending = item.type === "TRACKPAD" && hasTrackpad ? "trackpad_exists" : item.action || String(item.type).toLowerCase();
  const tipKey = `presets.tip_add_${ending}`;
  return presetTooltip(button, presetPaletteLabel(item), S.t(tipKey), "preset-tip-" + id, !available);
}

function addPresetControl(item, place, revision) {
  if (!item.action) {
    editPreset("add", Object.assign({ widget_type: item.type }, place || {}), revision);
    return;
  }
  keyPicker = { kind: "add_action", item, position: place, revision, action: newPresetAction(item.action) };
  render();
  focusFirst("preset-action-input", "preset-key-back");
}

function focusFirst(...ids) {
  for (const id of ids) {
    const el = byId(id);
    if (el) {
      el.focus();
      return;
    }
  }
}

function presetSettingsArtwork(settings, glyph) {
  if (glyph === (settings.glyph || "")) {
    if (isMirrorImage(settings.picture)) return h("img", { class: "preset-picture", src: settings.picture, alt: "" });
    return maskIcon(settings.icon);
  }
  if (glyph === "") return maskIcon(settings.default_icon);
  const icons = (presetEditorCatalog && presetEditorCatalog.preset_icons) || [];
  const icon = icons.find((entry) => entry.id === glyph);
  return icon ? maskIcon(icon.image) : null;
}

function presetSettings(settings, enabled) {
  const details = presetDetails || { name: settings.name || "", description: settings.description || "", glyph: settings.glyph || "" };
  const name = h("input", { type: "text", class: "field", id: "preset-settings-name", maxlength: 80, required: true, disabled: !enabled });
  name.value = details.name;
  const description = h("textarea", { class: "field", id: "preset-settings-description", maxlength: 320, rows: 2, disabled: !enabled });
  description.value = details.description;
  const read = () => ({ name: name.value, description: description.value, glyph: (presetDetails || details).glyph });
  const onInput = () => {
    if (!enabled) return;
    updatePresetDetails(settings, read());
    if (presetStatus === "preset_name_required" && name.value.trim() !== "") {
      presetStatus = "";
      render();
    }
  };
  const form = h(
    "form",
    {
      class: "preset-settings",
      oninput: onInput,
      onchange: onInput,
      onsubmit: (event) => {
        event.preventDefault();
        if (enabled) savePresetDraft();
      },
    },
    h("label", { class: "preset-settings-field" }, h("span", { text: S.t("presets.preset_name") }), name),
    h("label", { class: "preset-settings-field" }, h("span", { text: S.t("presets.description") }), description),
    h(
      "button",
      {
        type: "button",
        id: "preset-settings-icon",
        class: "preset-field preset-field-link preset-field-icon preset-settings-icon",
        title: S.t("presets.choose_preset_icon"),
        disabled: !enabled,
        onclick: () => {
          if (!enabled) return;
          updatePresetDetails(settings, read());
          openPresetKeyChoices({ kind: "icon", widgetId: null, presetIcon: true });
        },
      },
      h("span", { class: "preset-field-title", text: S.t("presets.icon") }),
      h("span", { class: "preset-field-value" }, presetSettingsArtwork(settings, details.glyph), h("span", { text: details.glyph ? presetChoiceName(details.glyph) : "" })),
      h("span", { class: "preset-chevron" }, svg("chevron", 12)),
    ),
  );
  return h(
    "section",
    { class: "preset-settings-section", "aria-labelledby": "preset-settings-title" },
    h("h3", { id: "preset-settings-title", class: "preset-section-title", text: S.t("presets.settings") }),
    form,
  );
}

function updatePresetDetails(settings, details) {
  const same =
    details.name.trim() === (settings.name || "") &&
    details.description.trim() === (settings.description || "") &&
    details.glyph === (settings.glyph || "");
  presetDetails = same ? null : details;
}

function presetIconEditor(settings) {
  const details = presetDetails || { name: settings.name || "", description: settings.description || "", glyph: settings.glyph || "" };
  const choices = presetKeyChoices(keyPicker, { icon: details.glyph, preset: true, glyphs: settings.glyphs || [] }, (field, value) => {
    updatePresetDetails(settings, Object.assign({}, details, { glyph: value }));
    closeKeyPicker();
  });
  return h("div", { class: "preset-tools preset-tools-expanded" }, presetPickerHeading(S.t("presets.preset_icon"), null), choices.content);
}

function volumeTitle(direction) {
  const key = direction === "up" ? "presets.volume_up" : "presets.volume_down";
  return S.t(key);
}

function presetVolumeButtons(volume, disabled) {
  return ["up", "down"].map((direction) => {
    const mapping = volume[direction] || {};
    const title = volumeTitle(direction);
    const pressed = !!(keyPicker && keyPicker.volume === direction);
    return h(
      "button",
      {
        type: "button",
        class: "preset-volume-button",
        id: "preset-volume-" + direction,
        disabled,
        "aria-pressed": pressed ? "true" : "false",
        title: title + " · " + (mapping.label || S.t("presets.system_volume")),
        onclick: () => {
          if (pressed) {
            closeKeyPicker();
            return;
          }
          presetWidget = null;
          keyPicker = { kind: "volume_settings", widgetId: null, volume: direction };
          render();
          focusFirst("preset-field-shortcut");
        },
      },
      h("span", { class: "preset-volume-face", title }, maskIcon(mapping.icon)),
      mapping.label && !mapping.is_default && h("span", { class: "preset-volume-mapping", text: mapping.label }),
    );
  });
}

function presetVolumeEditor(volume) {
  const direction = keyPicker.volume;
  const mapping = volume[direction] || {};
  const title = volumeTitle(direction);
  if (keyPicker.kind === "shortcut") {
    const backToSettings = () => {
      keyPicker = { kind: "volume_settings", widgetId: null, volume: direction };
      render();
      focusFirst("preset-field-shortcut");
    };
    const key = { usages: mapping.usages || [], consumer_usage: mapping.consumer_usage, keyboard: true, is_default: !!mapping.is_default, shortcut: mapping.label || "", title };
    const choices = presetKeyChoices(keyPicker, key, (field, value) => {
      backToSettings();
      editPreset("update_volume", { field: direction, value });
    });
    return h(
      "div",
      { class: "preset-tools preset-tools-expanded" },
      presetPickerHeading(title, choices.apply, "presets.back", backToSettings),
      choices.content,
    );
  }
  return h(
    "div",
    { class: "preset-tools" },
    presetPickerHeading(title, null),
    h(
      "div",
      { class: "preset-properties" },
      presetShortcutLink(mapping.label || S.t("presets.system_volume"), () =>
        openPresetKeyChoices({
          kind: "shortcut",
          widgetId: null,
          volume: direction,
          usages: (mapping.usages || []).slice(),
          consumerUsage: mapping.consumer_usage == null ? null : mapping.consumer_usage,
          query: "",
        }),
      ),
    ),
  );
}

let presetCopyName = "";

function showPresetDialog(kind) {
  presetMenu = false;
  presetDialog = kind;
  const entry = presetEntry(selectedPreset);
  presetCopyName = S.t("presets.copy_default", { name: entry ? entry.name : "" });
  render();
  focusFirst("preset-copy-name");
}

function closePresetDialog() {
  presetDialog = null;
  render();
}

function presetSheet() {
  if (!presetDialog) return null;
  const kind = presetDialog;
  const act = (op, data) => {
    presetDialog = null;
    editPreset(op, data);
    render();
  };
  if (kind === "copy") {
    // The layer is rebuilt with every drawing: the typed name and the focus survive it.
    const focused = document.activeElement && document.activeElement.id === "preset-copy-name";
    const field = h("input", { type: "text", class: "field", id: "preset-copy-name", maxlength: 80, "aria-label": S.t("presets.copy_name") });
    field.value = presetCopyName;
    if (focused) queueMicrotask(() => field.focus());
    const button = h("button", { type: "button", class: "accent", text: S.t("presets.copy"), onclick: () => act("copy", { value: field.value }) });
    const check = () => {
      presetCopyName = field.value;
      button.disabled = field.value.trim() === "";
    };
    field.addEventListener("input", check);
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter" && field.value.trim() !== "") act("copy", { value: field.value });
    });
    check();
    return dialog(S.t("presets.copy_title"), field, [button], "preset-dialog", closePresetDialog);
  }
  if (kind === "reset") {
    return dialog(
      S.t("presets.reset_title"),
      h("p", { text: S.t("presets.reset_body") }),
      [h("button", { type: "button", class: "accent", text: S.t("presets.reset"), onclick: () => act("reset") })],
      "preset-dialog",
      closePresetDialog,
    );
  }
  return dialog(
    S.t("presets.cancel_title"),
    h("p", { text: S.t("presets.cancel_body") }),
    [h("button", { type: "button", class: "preset-destructive", text: S.t("presets.discard"), onclick: () => act("cancel") })],
    "preset-dialog",
    closePresetDialog,
  );
}
