// Controls shared by every section of the settings window.
function toggle(label, on, onChange) {
  return h(
    "span",
    { class: "toggle" },
    h("span", { class: "state", text: S.t(on ? "on" : "off") }),
    h("button", {
      type: "button",
      role: "switch",
      "aria-checked": on ? "true" : "false",
      "aria-label": label,
      onclick: () => onChange(!on),
    }),
  );
}

function row({ icon, title, desc, control, cls, labelFor }) {
  return h(
    "div",
    { class: "card row" + (cls ? " " + cls : "") },
    icon && svg(icon),
    h(
      "div",
      { class: "text" },
      labelFor ? h("label", { for: labelFor, class: "title", text: title }) : h("div", { class: "title", text: title }),
      desc && h("div", { class: "desc", text: desc }),
    ),
    control,
  );
}

function linkRow({ icon, title, desc, link }) {
  return h(
    "button",
    { type: "button", class: "card row short link", onclick: () => run("open_link", { id: link }) },
    icon && svg(icon),
    h("span", { class: "text" }, h("span", { class: "title", text: title }), desc && h("span", { class: "desc", text: desc })),
    h("span", { class: "arrow", "aria-hidden": "true", text: "↗" }),
  );
}

function header(key) {
  const entry = view ? M.sections(view, updates).find((s) => s.id === key) : null;
  return h(
    "header",
    { class: "page-head", "data-section": key },
    entry && h("span", { class: "plate" }, svg(entry.icon, 24)),
    h("div", { class: "heading" }, h("h1", { text: S.t(key + ".title") }), h("p", { class: "subtitle", text: S.t(key + ".subtitle") })),
  );
}

let dialogSerial = 0;

function dialog(label, body, foot, cls, onClose) {
  const labelId = "dialog-label-" + ++dialogSerial;
  const actions = (foot || []).filter(Boolean);
  return h(
    "div",
    { class: "scrim", onclick: (e) => e.stopPropagation() },
    h(
      "div",
      { class: "dialog" + (cls ? " " + cls : ""), role: "dialog", "aria-modal": "true", "aria-labelledby": labelId },
      onClose && h("button", { type: "button", class: "x", "aria-label": S.t("close"), onclick: onClose, text: "×" }),
      h("div", { class: "body" }, h("h2", { id: labelId, text: label }), body),
      actions.length > 0 && h("div", { class: "foot" }, actions),
    ),
  );
}

function warnMark(info) {
  return h("span", { class: "mark" + (info ? " info" : ""), "aria-hidden": "true", text: info ? "i" : "!" });
}

function publicBar() {
  return h(
    "div",
    { role: "alert", class: "infobar" },
    warnMark(),
    h("div", { class: "text" }, h("b", { text: S.t("public.title") }), h("span", { text: S.t("public.body") })),
    h("button", { type: "button", onclick: () => openSettings("open_network_settings"), text: S.t("public.button") }),
  );
}

// What the pages say about the phone's input, by the way it reaches the desktop (view.input_route:
// "x11", "portal", "xwayland" or "none") and, through the desktop's portal, where the person's
// answer stands (view.input_request). `allowed` is whether input may be posted now. The state is
// "ok", "warn" (XWayland: only X11 windows get the input), "asking" (the desktop's dialog is
// open) or "fail"; body is the text's key (`blocked`, the asking row's own, for an X server that
// does not let input in), control the row's control.
function inputAccess(allowed, blocked) {
  const route = view.input_route;
  if (route === "xwayland" && allowed) {
    return { state: "warn", body: "permissions.access.xwayland", control: h("span", { class: "value warn", text: S.t("permissions.access.xwayland.value") }) };
  }
  if (allowed) return { state: "ok", body: route === "portal" ? "permissions.access.body.portal" : "permissions.access.body", control: allowedValue() };
  if (route === "portal") {
    const request = view.input_request || "idle";
    if (request === "asking") {
      return { state: "asking", body: "permissions.access.portal.asking", control: h("span", { class: "value", text: S.t("permissions.access.waiting") }) };
    }
    const again = request === "refused" || request === "withdrawn";
    return {
      state: "fail",
      body: again ? "permissions.access.portal." + request : "permissions.access.portal.idle",
      control: h(
        "div",
        { class: "input-permission-actions" },
        h("button", { type: "button", class: "accent", id: "allow-input", onclick: () => run("allow_input"), text: S.t(again ? "permissions.access.ask_again" : "permissions.access.allow") }),
      ),
    };
  }
  // A Wayland session with neither X11 nor the portal is said plainly.
  return { state: "fail", body: view.input_wayland ? "permissions.access.wayland" : blocked, control: inputPermissionActions() };
}

function allowedValue() {
  return h("span", { class: "value ok", text: S.t("permissions.allowed") });
}

// Opens the desktop's settings for `command`; where nothing opens, the answer says what to do
// instead, as advice rather than as an error.
function openSettings(command) {
  return run(command, {}, { advice: true });
}

function inputPermissionActions() {
  return h(
    "div",
    { class: "input-permission-actions" },
    h("button", { type: "button", class: "accent", onclick: () => run("allow_input"), text: S.t("permissions.access.request") }),
    h("button", { type: "button", onclick: () => openSettings("open_input_settings"), text: S.t("permissions.access.button") }),
  );
}

function phonePicture(phone) {
  const kind = window.OVDevices.kind(phone.model, phone.name);
  return h("span", { class: "device-pic", html: window.OVDevices.svg(kind, !!phone.connected) });
}
