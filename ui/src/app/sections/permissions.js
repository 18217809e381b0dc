// Permissions: what the system must allow. The Mac never says whether it allowed Local Network,
// so the page calls it allowed only once a phone got in over the network; on Linux the step turns
// on the discovery answers. Input is X11's: allowed while the display offers XTest, and a Wayland
// session without X11 is told so.
function allowedValue() {
  return h("span", { class: "value ok", text: S.t("permissions.allowed") });
}

// The ports the program is bound to, for the texts that tell a firewall what to let in.
function linkPorts() {
  const ports = view.ports || {};
  return { tcp: String(ports.tcp ?? 47820), udp: String(ports.udp ?? 47821) };
}

function networkControl() {
  if (!view.network_asked) {
    return h("button", { type: "button", class: "accent", id: "allow-network", onclick: () => run("allow_network"), text: S.t("permissions.network.button") });
  }
  if (view.connected != null || view.network_reached) return allowedValue();
  return h("button", { type: "button", id: "network-settings", onclick: () => run("allow_network"), text: S.t("add.network.settings") });
}

PAGES.permissions = () => {
  const where = view.network_asked && view.connected == null && !view.network_reached;
  return [
    header("permissions"),
    row({ icon: "wifi", title: S.t("permissions.network"), desc: S.t(where ? "permissions.network.where" : "permissions.network.body", linkPorts()), control: networkControl(), cls: "permission" }),
    row({
      icon: "shield",
      title: S.t("permissions.access"),
      desc: view.input_allowed ? S.t("permissions.access.body") : inputBlockedText("permissions.access.body"),
      control: view.input_allowed ? allowedValue() : inputPermissionActions(),
      cls: "permission",
    }),
    returnToAdd &&
      view.input_allowed &&
      view.network_asked &&
      h(
        "div",
        { class: "page-actions" },
        h("button", {
          type: "button",
          class: "accent",
          id: "back-to-add",
          onclick: () => {
            go("phones");
            openAdd();
          },
          text: S.t("phones.add.button"),
        }),
      ),
  ];
};
