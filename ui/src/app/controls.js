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
    h("button", { type: "button", onclick: () => run("open_network_settings"), text: S.t("public.button") }),
  );
}

// Why the phone's input is not allowed: a Wayland session without X11 is said plainly, anything
// else in the words of the row that asks.
function inputBlockedText(key) {
  return S.t(view.input_wayland ? "permissions.access.wayland" : key);
}

function inputPermissionActions() {
  return h(
    "div",
    { class: "input-permission-actions" },
    h("button", { type: "button", class: "accent", onclick: () => run("allow_input"), text: S.t("permissions.access.request") }),
    h("button", { type: "button", onclick: () => run("open_input_settings"), text: S.t("permissions.access.button") }),
  );
}

function phonePicture(phone) {
  const kind = window.OVDevices.kind(phone.model, phone.name);
  return h("span", { class: "device-pic", html: window.OVDevices.svg(kind, !!phone.connected) });
}
