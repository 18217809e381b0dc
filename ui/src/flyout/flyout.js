// The flyout at the menu-bar icon: the computer's name as phones see it, the phones and their
// state, the problems that stop them and an available update. Every action but Disconnect opens
// the settings window at the right place. The page keeps no state between drawings.
const S = window.OVStrings;
const M = window.OVModel;

// Two sliders: the settings picture of the foot.
const SETTINGS_PICTURE =
  '<svg xmlns="http://www.w3.org/2000/svg" width="18" height="18" viewBox="0 0 24 24" fill="none" ' +
  'stroke="currentColor" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round">' +
  '<path d="M4 7h9M17 7h3M4 17h3M11 17h9"/><circle cx="15" cy="7" r="2"/><circle cx="9" cy="17" r="2"/></svg>';

// Commands from buttons are not awaited: a successful one emits "changed", which redraws.
function send(name, args) {
  invoke(name, args).catch(() => {});
}

function openMain(target) {
  send("open_main", { target });
}

function phoneRow(row) {
  const text = [h("b", { class: "name", dir: "auto", text: row.name }), h("span", { class: "status", text: row.status })];
  if (row.connected) {
    return h(
      "div",
      { class: "fly-phone on", "data-phone": row.id },
      h("span", { class: "text" }, text),
      row.wifiConnected &&
        h("button", { type: "button", class: "fly-disconnect", onclick: () => send("disconnect_phone", { id: row.id }), text: S.t("phones.disconnect") }),
    );
  }
  return h("button", { type: "button", class: "fly-phone", "data-phone": row.id, onclick: () => openMain("phones") }, h("span", { class: "text" }, text));
}

function line(cls, text, button) {
  return h("div", { class: cls }, h("span", { class: "text", text }), button);
}

function fixButton(target, label, accent) {
  return h("button", { type: "button", class: accent ? "accent" : null, onclick: () => openMain(target), text: label });
}

function parts(view, updates) {
  const rows = M.allPhones(view, Date.now());
  const out = [
    h(
      "div",
      { class: "fly-head" },
      h("b", { class: "product", text: "Orvanel" }),
      h("span", { class: "sub", text: S.t("flyout.name", { name: isolated(view.name) }) }),
    ),
  ];
  if (rows.length > 0) out.push(h("div", { class: "fly-phones" }, rows.map(phoneRow)));
  else out.push(h("div", { class: "fly-empty", text: S.t("flyout.empty") }));
  if (view.notice === "input_blocked") {
    const text = view.blocked_app
      ? S.t("notice.input_blocked.title", { app: view.blocked_app })
      : S.t("notice.input_blocked.title.unknown");
    out.push(line("fly-update fly-problem", text, null));
  }
  if (view.input_allowed === false) {
    out.push(line("fly-update fly-problem", S.t("flyout.access"), fixButton("permissions", S.t("flyout.fix"))));
  }
  if (view.network_public) {
    out.push(line("fly-update", S.t("public.title"), fixButton("network", S.t("flyout.fix"))));
  }
  if (updates && updates.available) {
    out.push(
      line("fly-update", S.t("about.available", { version: updates.available }), fixButton("about", S.t("flyout.update"), true)),
    );
  }
  out.push(
    h(
      "div",
      { class: "fly-foot" },
      h("button", { type: "button", id: "fly-add", onclick: () => openMain("add"), text: S.t("phones.add.button") }),
      h("button", { type: "button", class: "gear", "aria-label": S.t("flyout.settings"), onclick: () => openMain("phones"), html: SETTINGS_PICTURE }),
    ),
  );
  return out;
}

// Calls while a drawing runs share the next one (see coalesced).
const draw = coalesced(async () => {
  let view;
  try {
    view = await invoke("get_view", {});
  } catch (failure) {
    return;
  }
  if (view == null) return;
  let updates = null;
  try {
    updates = await invoke("update_status", {});
  } catch (failure) {
    updates = null; // a build without updates
  }
  try {
    await S.ensure(invoke, view.lang);
  } catch (failure) {
    // draw in the tables already held
  }
  S.setup(view.platform);
  applySkin(view);
  const root = byId("flyout");
  fill(root, parts(view, updates));
  const size = root.getBoundingClientRect();
  send("flyout_fit", { height: Math.ceil(size.height), width: Math.ceil(size.width) });
});

listen("changed", () => draw());
listen("flyout-shown", () => draw());
document.addEventListener("keydown", (event) => {
  if (event.key === "Escape") send("hide_flyout", {});
  else if (event.key === "Tab") tabRound(event, byId("flyout"));
});
document.addEventListener("contextmenu", (event) => event.preventDefault());

draw();
