// The presets section: the workspace with its header (phone and preset pickers, toolbar), the
// status lines, the inspector and the stage, built once and updated region by region, and the
// editor's hooks into the frame.
// Signatures are kept beside the elements, not on them: a library's pictures can make one
// several megabytes long.
const presetRegionSignatures = new WeakMap();

function updatePresetRegion(region, key, build) {
  const text = JSON.stringify(key);
  if (presetRegionSignatures.get(region) === text) return;
  presetRegionSignatures.set(region, text);
  fill(region, build());
}

function buildPresetWorkspace() {
  const source = h("div", { class: "preset-source" });
  const actions = h("div", { class: "preset-actions" });
  const header = h("div", { class: "preset-header", "data-drag-region": true }, source, actions);
  const notice = h("div", { class: "preset-edit-notice", role: "status", hidden: true });
  const status = h("p", { class: "preset-status", role: "status" });
  const tools = h("div", { class: "preset-inspector-tools" });
  const inspector = h("aside", { class: "preset-inspector" }, status, tools);
  const editor = h("div", { class: "preset-editor" });
  editor.style.setProperty("--preset-inspector-min-width", `${INSPECTOR_MIN_WIDTH}px`);
  const divider = presetInspectorDivider(editor, inspector);
  const message = h("p", { class: "preset-preview-message", role: "status" });
  const connect = h(
    "div",
    { class: "preset-connect", role: "region", "aria-labelledby": "preset-connect-title" },
    svg("phone", 34),
    h("h2", { id: "preset-connect-title", text: S.t("presets.connect_title") }),
    h("p", { role: "status", text: S.t("presets.connect") }),
    h("button", { type: "button", class: "accent", text: S.t("presets.open_phones"), onclick: () => go("phones") }),
  );
  const emptyStage = h("div", { class: "preset-stage preset-empty-stage" }, message, connect);
  editor.append(emptyStage, divider, inspector);
  const errorLine = h("div", { class: "error", role: "alert", hidden: true });
  const page = h("div", { class: "page", "data-page": "presets" }, header, notice, editor, errorLine);
  return { page, header, source, actions, notice, status, tools, inspector, editor, divider, message, connect, emptyStage, errorLine, stage: emptyStage, inspectorOpen: null, choiceGrid: null, choiceObserver: null };
}

function presetArtwork(entry, size) {
  if (entry && isMirrorImage(entry.picture)) {
    return h("img", { class: "preset-picture", src: entry.picture, alt: "", width: size, height: size });
  }
  const mask = entry && maskIcon(entry.icon, "preset-artwork");
  if (mask) {
    mask.style.width = mask.style.height = `${size}px`;
    return mask;
  }
  return svg("grid", size);
}

function unavailablePresetPhones() {
  const listed = new Set(view.preset_phones || []);
  return M.allPhones(view, Date.now()).filter((phone) => !phone.ios && phone.id !== presetPhone && !listed.has(phone.id));
}

function presetPhonePicker(phones, online) {
  const chosen = (view.phones || []).find((phone) => phone.id === presetPhone);
  const name = chosen ? chosen.name : S.t("presets.choose_phone");
  const unavailable = unavailablePresetPhones();
  const button = h(
    "button",
    {
      type: "button",
      id: "preset-phone-picker",
      class: "preset-phone-button",
      "aria-label": S.t("presets.editing_phone") + " — " + name,
      "aria-expanded": presetPhoneMenu ? "true" : "false",
      "aria-controls": "preset-phone-options",
      disabled: phones.length === 0 && unavailable.length === 0 && !chosen,
      onclick: () => {
        presetPhoneMenu = !presetPhoneMenu;
        presetMenu = false;
        render();
        focusFirst(presetPhoneMenu ? "preset-phone-active-option" : "preset-phone-picker");
      },
    },
    svg("phone", 14),
    h("span", { class: "preset-phone-name", dir: "auto", text: name }),
    svg("chevron", 12),
  );
  let menu = null;
  if (presetPhoneMenu) {
    const activeId = phones.some((p) => p.id === presetPhone) ? presetPhone : phones[0] && phones[0].id;
    const options = phones.map((phone) =>
      h("button", {
        type: "button",
        class: "preset-option",
        id: phone.id === activeId ? "preset-phone-active-option" : null,
        "aria-current": phone.id === presetPhone ? "true" : null,
        disabled: pendingPresetEdit != null,
        dir: "auto",
        text: phone.name,
        onclick: (event) => {
          event.stopPropagation();
          presetPhoneMenu = false;
          if (pendingPresetEdit != null || phone.id === presetPhone || !connectedPresetPhones().some((p) => p.id === phone.id)) {
            render();
          } else {
            presetPhone = phone.id;
            presetSnapshot = null;
            presetEditorCatalog = null;
            choosePreset(null, "", true);
          }
          focusFirst("preset-phone-picker");
        },
      }),
    );
    if (chosen && !online) options.push(h("button", { type: "button", class: "preset-option", disabled: true, text: chosen.name }));
    for (const phone of unavailable) {
      const key = phone.wifiConnected ? "presets.phone_unavailable" : "presets.phone_needs_wifi";
      options.push(h("button", { type: "button", class: "preset-option", disabled: true, text: S.t(key, { name: isolated(phone.name) }) }));
    }
    menu = h("div", { class: "preset-menu", id: "preset-phone-options" }, h("div", { class: "preset-options" }, options));
  }
  return h("div", { class: "preset-phone-picker" }, button, menu);
}

function presetPicker(online) {
  const library = presetLibrary() || [];
  const selected = presetEntry(selectedPreset);
  const docShown = !!(shownPresetDocument() || presetPreview);
  const browse = presetSnapshot && presetSnapshot.browse_supported === true;
  const enabled = online && library.length > 0 && pendingPresetEdit == null && (presetEditing || (browse && docShown));
  const button = h(
    "button",
    {
      type: "button",
      id: "preset-picker",
      class: "preset-picker-button",
      "aria-expanded": presetMenu ? "true" : "false",
      disabled: !enabled,
      onclick: () => {
        presetMenu = !presetMenu;
        presetPhoneMenu = false;
        presetQuery = "";
        render();
        if (presetMenu) focusFirst("preset-search");
      },
    },
    presetArtwork(selected, 22),
    h("span", { class: "preset-picker-name", dir: "auto", text: selected ? selected.name : S.t("nav.presets") }),
    svg("chevron", 16),
  );
  let menu = null;
  if (presetMenu) {
    const list = h("div", { class: "preset-options" });
    const drawList = () => {
      const query = presetQuery.trim().toLocaleLowerCase();
      fill(
        list,
        library
          .filter((entry) => entry.name.toLocaleLowerCase().includes(query))
          .map((entry) =>
            h(
              "button",
              {
                type: "button",
                class: "preset-option",
                "aria-current": entry.id === selectedPreset ? "true" : null,
                disabled: pendingPresetEdit != null,
                onclick: (event) => {
                  event.stopPropagation();
                  pickPresetOption(entry.id);
                },
              },
              presetArtwork(entry, 16),
              h("span", { dir: "auto", text: entry.name }),
            ),
          ),
      );
    };
    const search = h("input", {
      type: "search",
      id: "preset-search",
      class: "field",
      placeholder: S.t("presets.search"),
      "aria-label": S.t("presets.search"),
    });
    search.value = presetQuery;
    search.addEventListener("input", () => {
      presetQuery = search.value;
      drawList();
      list.scrollTop = 0;
    });
    drawList();
    menu = h("div", { class: "preset-menu" }, search, list);
  }
  return h("div", { class: "preset-picker" }, button, menu);
}

function pickPresetOption(id) {
  if (id === selectedPreset) {
    presetMenu = false;
    render();
  } else if (presetIsDirty()) {
    presetMenu = false;
    presetStatus = "unsaved";
    render();
  } else if (presetEditing) {
    choosePreset(id, "", false, true);
  } else {
    presetMenu = false;
    render();
    editPreset("activate", { value: id });
  }
}

const TOOLBAR = [
  { kind: "undo", condition: (doc) => doc.can_undo, unavailable: "presets.tip_undo_unavailable", tip: "presets.tip_undo", run: () => editPreset("undo") },
  { kind: "redo", condition: (doc) => doc.can_redo, unavailable: "presets.tip_redo_unavailable", tip: "presets.tip_redo", run: () => editPreset("redo") },
  { kind: "copy", tip: "presets.tip_copy", run: () => showPresetDialog("copy") },
  { kind: "reset", condition: (doc) => doc.can_reset, unavailable: "presets.tip_reset_unavailable", tip: "presets.tip_reset", run: () => showPresetDialog("reset") },
  { kind: "cancel", tip: "presets.tip_cancel", run: () => (presetIsDirty() ? showPresetDialog("cancel") : editPreset("cancel")) },
  { kind: "save", tip: "presets.tip_save", style: "preset-save", run: () => savePresetDraft() },
];

function presetToolbar(doc, disabled, online, waiting) {
  if (!presetEditing) {
    return [
      presetBarButton(S.t("presets.edit"), svg("edit", 21), openPresetEditor, !online || waiting || !doc, "preset-edit"),
    ];
  }
  return TOOLBAR.map((tool) => {
    const holds = !tool.condition || (doc && tool.condition(doc));
    let tip;
    if (!online) tip = "presets.tip_reconnect";
    else if (waiting) tip = "presets.tip_wait";
    else if (disabled) tip = "presets.tip_choose_preset";
    else tip = holds ? tool.tip : tool.unavailable;
    return presetBarButton(S.t("presets." + tool.kind), actionIcon(tool.kind, 21), tool.run, disabled || !holds, tool.style, S.t(tip), tool.kind);
  });
}

function presetStatusCode(online, library, canvasReady) {
  if (!online) {
    const chosen = (view.phones || []).find((phone) => phone.id === presetPhone);
    if (chosen && chosen.connected) return "editor_link_waiting";
    const row = presetPhone && M.allPhones(view, Date.now()).find((phone) => phone.id === presetPhone);
    return row && row.connected ? "editor_needs_wifi" : "offline";
  }
  if (presetSnapshot && presetSnapshot.error) return presetSnapshot.error;
  if (presetStatus) return presetStatus;
  if (!library) return "loading";
  if (library.length === 0) return "empty";
  if (selectedPreset == null) return "";
  if (presetEditing && !shownPresetDocument()) return "opening";
  if (canvasReady) return "";
  if (presetEditing || (presetSnapshot && presetSnapshot.browse_supported === true)) return "preview_loading";
  return "preview_update_phone";
}

function presetsPage(content) {
  if (!presetWorkspace) presetWorkspace = buildPresetWorkspace();
  const ws = presetWorkspace;
  if (ws.page.parentNode !== content) fill(content, ws.page);
  const phones = connectedPresetPhones();
  const online = presetPhoneOnline();
  const errorText = error || (view.listening === false ? S.t("check.listening.retry") : "");
  ws.errorLine.textContent = errorText;
  ws.errorLine.hidden = !errorText;
  if (!online) {
    presetMenu = false;
    presetDialog = null;
    keyPicker = null;
  }
  const library = presetLibrary();
  const doc = shownPresetDocument() || presetPreview;
  const canvasReady = !!doc && isCanvasPicture(doc);
  ws.connect.hidden = phones.length > 0 || canvasReady;
  ws.message.hidden = !ws.connect.hidden;
  ws.header.hidden = phones.length === 0 && !doc;
  const editing = presetEditing && !!shownPresetDocument();
  const mode = !online ? "offline" : presetEditing ? "editing" : "preview";
  ws.header.setAttribute("data-mode", mode);
  ws.editor.setAttribute("data-mode", mode);
  const code = presetStatusCode(online, library, canvasReady);
  const waiting = pendingPresetEdit != null && !pendingShowLabel;
  const disabled = !online || !editing || waiting;

  updatePresetRegion(
    ws.source,
    [presetPhone, selectedPreset, library, presetPhoneMenu, presetMenu, view.phones, view.bt_phones, view.preset_phones, waiting, presetEditing, presetSnapshot && presetSnapshot.browse_supported, !!doc],
    () => [presetPhonePicker(phones, online), presetPicker(online)],
  );
  updatePresetRegion(
    ws.actions,
    [presetEditing, disabled, online, waiting, selectedPreset, !!doc, presetSnapshot && presetSnapshot.action_icons, doc && [doc.can_undo, doc.can_redo, doc.can_reset]],
    () => presetToolbar(doc, disabled, online, waiting),
  );

  const text = code ? S.t("presets." + code) : "";
  const busy = code === "phone_busy";
  ws.notice.hidden = !busy;
  ws.notice.textContent = busy ? text : "";
  ws.message.textContent = busy ? "" : text;
  // While an edit waits for the phone every control is off: the status says why.
  ws.status.textContent = busy || !canvasReady ? "" : text || (waiting ? S.t("presets.tip_wait") : "");
  ws.status.hidden = ws.status.textContent === "";

  const widget = editing && doc ? (doc.widgets || []).find((w) => w.id === presetWidget) : null;
  const inspectorKey = widget
    ? [widget.id, widget.type, widget.label, widget.icon, widget.picture, widget.glyphs, widget.fill_rgb, widget.can_rotate, widget.can_duplicate, widget.can_delete, widget.tools, widget.key && Object.assign({}, widget.key, { show_label: undefined })]
    : [presetPalette(), !!(doc && (doc.widgets || []).some((w) => w.type === "TRACKPAD")), doc && doc.preset_settings, presetEntry(selectedPreset)];
  const pickerKey = keyPicker ? [keyPicker.kind, keyPicker.widgetId, keyPicker.volume, keyPicker.presetIcon, keyPicker.unavailable, keyPicker.action && keyPicker.action.kind] : null;
  const targetKind = keyPicker && keyPicker.action && keyPicker.action.kind;
  const targets = targetKind === "preset" || targetKind === "macro" ? presetActionTargets(targetKind) : null;
  const enabled = presetToolsEnabled(editing, online);
  updatePresetRegion(
    ws.tools,
    [editing, inspectorKey, disabled, enabled, online, pickerKey, presetEditorCatalog != null, presetSnapshot && presetSnapshot.action_icons, targets],
    // Browsing, or without a phone, the column says what it is for rather than stand empty.
    () => (editing && doc ? presetTools(doc, editing, online) : h("p", { class: "preset-inspector-hint", text: S.t("presets.inspector_hint") })),
  );

  const grid = byId("preset-choice-grid");
  if (grid !== ws.choiceGrid) {
    if (ws.choiceObserver) ws.choiceObserver.disconnect();
    ws.choiceObserver = null;
    ws.choiceGrid = grid;
    if (grid) {
      fitPresetChoices(grid);
      ws.choiceObserver = new ResizeObserver(() => fitPresetChoices(grid));
      ws.choiceObserver.observe(grid);
    }
  }

  const inspectorOpen =
    !disabled && !!keyPicker && (keyPicker.kind === "add_action" || (keyPicker.kind === "shortcut" && (keyPicker.volume || (widget && keyPicker.widgetId === widget.id))));
  if (ws.inspectorOpen != null && inspectorOpen !== ws.inspectorOpen) {
    if (!window.matchMedia("(prefers-reduced-motion: reduce)").matches && ws.tools.animate) {
      ws.tools.animate(
        [
          { transform: `translateX(${inspectorOpen ? 20 : -20}px)`, opacity: 0 },
          { transform: "none", opacity: 1 },
        ],
        { duration: 160, easing: "ease-out" },
      );
    }
    ws.inspector.scrollTop = 0;
  }
  ws.inspectorOpen = inspectorOpen;

  const showLabel = byId("preset-show-label");
  if (showLabel && widget && widget.key && !(pendingPresetEdit != null && pendingShowLabel)) showLabel.checked = !!widget.key.show_label;

  if (!doc && presetSurface) {
    presetSurface.observer.disconnect();
    presetSurface = null;
    paintPresetInteraction = null;
  }
  const stage = canvasReady ? presetCanvas(doc, online, editing) : ws.emptyStage;
  if (stage !== ws.stage) {
    ws.stage.replaceWith(stage);
    ws.stage = stage;
  }
}

function presetEscape() {
  if (presetDialog) {
    closePresetDialog();
  } else if (presetPhoneMenu) {
    presetPhoneMenu = false;
    render();
    focusFirst("preset-phone-picker");
  } else if (presetMenu) {
    presetMenu = false;
    render();
    focusFirst("preset-picker");
  } else if (keyPicker) {
    closeKeyPicker();
  } else {
    return false;
  }
  return true;
}

function dropPresetInteractions() {
  delayedPresetInteractions.clear();
}

Object.assign(presetEditor, {
  subscriptionCheck: syncPresetSubscription,
  resetNavigation() {
    if (section !== "presets" && selectedPreset == null) openActivePreset = true;
    presetPhoneMenu = false;
    presetMenu = false;
    presetDialog = null;
    keyPicker = null;
    clearPaletteDrag();
    dropPresetInteractions();
  },
  draw(content) {
    const doc = shownPresetDocument();
    const listed = presetPhoneListed();
    if ((presetDrag || paletteDrag) && doc && listed) return true;
    const focused = document.activeElement;
    if (focused && focused.getAttribute("data-preset-field") === "true" && doc && listed && pendingPresetEdit == null) return true;
    const searching = presetMenu && focused && focused.id === "preset-search";
    presetsPage(content);
    if (searching) focusFirst("preset-search");
    return true;
  },
  dropDrawing: dropPresetSurface,
  quietHook(next) {
    if (section !== "presets" || !presetPhone || !(next.preset_phones || []).includes(presetPhone)) return;
    const doc = shownPresetDocument();
    if (!presetSnapshot || (selectedPreset != null && !(doc && isCanvasPicture(doc)))) refreshPresets();
  },
  escape: presetEscape,
  sheet: presetSheet,
});

listen("presets-changed", () => refreshPresets());
listen("preset-interaction", () => refreshPresetInteraction());

document.addEventListener("click", (event) => {
  if (!presetPhoneMenu && !presetMenu) return;
  if (event.target instanceof Element && event.target.closest(".preset-phone-picker, .preset-picker")) return;
  presetPhoneMenu = false;
  presetMenu = false;
  render();
});

window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", () => {
  if (section !== "presets" || !view) return;
  syncPresetSubscription();
  render();
});
