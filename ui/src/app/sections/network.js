// Network and Gamepad: pages of the Windows edition, drawn only when the view asks for them
// (a view without the permission step, a view with a gamepad record).
PAGES.network = () => {
  const net = view.network;
  const profile = (net && net.profile) || "unknown";
  const profileText = net ? [net.adapter, S.t("network.profile." + profile)].filter(Boolean).join(" · ") : S.t("network.address.none");
  const address = (view.addresses || [])[0];
  return [
    header("network"),
    view.network_public && publicBar(),
    row({
      icon: "wifi",
      title: S.t("network.profile"),
      desc: S.t("network.profile.body"),
      control: h("span", { class: "value" + (profile === "public" ? " warn" : ""), text: profileText }),
    }),
    row({ icon: "pin", title: S.t("network.address"), desc: S.t("network.address.body"), control: h("span", { class: "value", text: address || S.t("network.address.none") }) }),
    h("p", { class: "safe" }, svg("lock", 14), h("span", { text: S.t("network.safe") })),
  ];
};

// The driver row: in, being installed, installable, or not available for this installation.
function gamepadRows(pad) {
  let desc = "gamepad.off.store";
  if (pad.driver) desc = "gamepad.on";
  else if (pad.installable) desc = "gamepad.off";
  let control;
  if (pad.driver) {
    control = [
      h("span", { class: "value ok", text: S.t("gamepad.installed") }),
      pad.installable &&
        h("button", { type: "button", id: "remove-gamepad", disabled: !!pad.installing, onclick: () => run("uninstall_gamepad_driver"), text: S.t("gamepad.remove") }),
    ];
  } else if (pad.installing) {
    control = h("button", { type: "button", disabled: true, text: S.t("gamepad.installing") });
  } else if (pad.installable) {
    control = h("button", { type: "button", class: "accent", id: "install-gamepad", onclick: () => run("install_gamepad_driver"), text: S.t("gamepad.install") });
  } else {
    control = h("span", { class: "value", text: S.t("gamepad.missing") });
  }
  return row({ icon: "wifi", title: S.t("gamepad.wifi"), desc: S.t(desc), control: h("span", { class: "controls" }, control) });
}

PAGES.gamepad = () => {
  const pad = view.gamepad || {};
  return [
    header("gamepad"),
    h("h2", { class: "group-title", text: S.t("gamepad.how") }),
    gamepadRows(pad),
    row({ icon: "bluetooth", title: S.t("gamepad.bt"), desc: S.t("gamepad.bt.body") }),
    h("p", { class: "muted small", text: S.t("gamepad.test.where") }),
    h("h2", { class: "group-title", text: S.t("gamepad.know") }),
    h(
      "ul",
      { class: "know" },
      h("li", { text: S.t(pad.installable ? "gamepad.know.permission" : "gamepad.know.store") }),
      h("li", { text: S.t("gamepad.know.anticheat") }),
    ),
  ];
};
