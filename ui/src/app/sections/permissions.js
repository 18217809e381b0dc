// Permissions: what the system must allow. The Mac never says whether it allowed Local Network,
// so the page calls it allowed only once a phone got in over the network; on Linux the step turns
// on the discovery answers. Input goes through X11 (XTest) or the desktop's RemoteDesktop portal,
// which asks the person; where XTest reaches only XWayland's windows the row says so.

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
  return h("button", { type: "button", id: "network-settings", onclick: () => openSettings("allow_network"), text: S.t("add.network.settings") });
}

PAGES.permissions = () => {
  const where = view.network_asked && view.connected == null && !view.network_reached;
  const input = inputAccess(view.input_allowed, "permissions.access.body");
  const portal = view.input_route === "portal";
  return [
    header("permissions"),
    row({ icon: "wifi", title: S.t("permissions.network"), desc: S.t(where ? "permissions.network.where" : "permissions.network.body", linkPorts()), control: networkControl(), cls: "permission" }),
    row({
      icon: "shield",
      title: S.t(portal ? "permissions.access.portal" : "permissions.access"),
      desc: S.t(input.body),
      control: input.control,
      cls: "permission" + (input.state === "warn" ? " input-warn" : ""),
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
