// Help: the connection check, run each time the section is entered, one row per thing looked
// at; then the setup guides.
const CHECK_GLYPH = { ok: "✓", warn: "!", fail: "✕" };

function checkRow(state, title, detail, fix) {
  return h(
    "div",
    { class: "card row short check", "data-check": state },
    h("span", { class: "check-mark " + state, role: "img", "aria-label": S.t("check.state." + state), text: CHECK_GLYPH[state] }),
    h("div", { class: "text" }, h("div", { class: "title", text: title }), detail && h("div", { class: "desc", text: detail })),
    fix,
  );
}

// A button that opens the desktop's settings (its answer is advice where none opens), or with
// `step` one that takes a step.
function fixButton(key, command, step) {
  return h("button", { type: "button", onclick: () => (step ? run(command) : openSettings(command)), text: S.t(key) });
}

// Whether Orvanel can control this computer: where XTest reaches only XWayland's windows it is
// worth a look, and while the desktop's dialog is open the person is asked to answer it.
function accessCheckRow(allowed) {
  const input = inputAccess(allowed, "check.access.off.body");
  if (input.state === "ok") return checkRow("ok", S.t("check.access"));
  if (input.state === "warn") return checkRow("warn", S.t("check.access.xwayland"), S.t(input.body));
  if (input.state === "asking") return checkRow("warn", S.t("check.access.off"), S.t(input.body));
  return checkRow("fail", S.t("check.access.off"), S.t(input.body), input.control);
}

function checkRows(c) {
  const rows = [];
  if (c.listening) rows.push(checkRow("ok", S.t("check.listening"), c.address ? S.t("check.listening.body", { address: c.address }) : null));
  else rows.push(checkRow("fail", S.t("check.listening.off"), S.t("check.listening.retry")));

  const profile = c.network ? c.network.profile : "unknown";
  if (profile === "public") {
    rows.push(checkRow("fail", S.t("check.network.public"), S.t("public.body"), fixButton("public.button", "open_network_settings")));
  } else if (profile === "unknown") {
    rows.push(checkRow("warn", S.t("check.network.unknown"), S.t("check.network.unknown.body")));
  } else if (profile === "none") {
    rows.push(checkRow("ok", S.t("check.network.on")));
  } else {
    rows.push(checkRow("ok", S.t("check.network.private"), c.network.adapter || null));
  }

  if (c.firewall === "package" || c.firewall === "installer") {
    rows.push(checkRow("ok", S.t("check.firewall"), S.t("check.firewall.body")));
  } else if (c.firewall === "allows" || c.firewall === "off") {
    rows.push(checkRow("ok", S.t("check.firewall"), S.t("check.firewall." + c.firewall)));
  } else if (c.firewall === "blocks") {
    rows.push(checkRow("fail", S.t("check.firewall.blocks"), S.t("check.firewall.blocks.body"), fixButton("check.firewall.button", "open_firewall_settings")));
  }

  if (c.permissions) {
    rows.push(accessCheckRow(c.permissions.input));
    if (!c.permissions.network) {
      rows.push(checkRow("warn", S.t("check.localnet.off"), S.t("check.localnet.off.body"), fixButton("permissions.network.button", "allow_network", true)));
    } else if (view.network_reached === false) {
      rows.push(checkRow("warn", S.t("permissions.network"), S.t("add.network.recovery"), fixButton("add.network.settings", "allow_network")));
    }
  }

  // The system's own names stay in English in every language.
  if (c.airdrop_everyone) rows.push(checkRow("warn", S.t("airdrop.title"), S.t("airdrop.body") + " Control Centre › AirDrop."));

  if (c.vpn) rows.push(checkRow("warn", S.t("check.vpn"), S.t("check.vpn.body", { name: c.vpn })));
  else rows.push(checkRow("ok", S.t("check.vpn.none")));

  if (!c.last) rows.push(checkRow("warn", S.t("check.last.none"), S.t("check.last.none.body")));
  else if (c.last[2]) rows.push(checkRow("ok", S.t("check.last.connected", { name: c.last[0] })));
  else rows.push(checkRow("ok", S.t("check.last", { name: c.last[0] }), M.ago(c.last[1], Date.now())));
  return rows;
}

// A failed check is not started again by the next drawing: a check that keeps failing would
// otherwise run back to back for as long as Help shows. The failure stays on the page until
// Check Again or the next visit.
async function runCheck(redraw) {
  checking = true;
  checkFailure = null;
  if (redraw !== false) render();
  try {
    check = await invoke("connection_check", {});
    if (check == null) checkFailure = "";
  } catch (failure) {
    check = null;
    checkFailure = String(failure);
  }
  checking = false;
  render();
}

PAGES.help = () => {
  if (!check && !checking && checkFailure === null) runCheck(false);
  return [
    header("help"),
    h(
      "div",
      { class: "list-head" },
      h("h2", { class: "group-title", text: S.t("check.title") }),
      h("button", { type: "button", id: "check-again", disabled: checking, onclick: () => runCheck(), text: S.t(checking ? "check.running" : "check.again") }),
    ),
    check && h("div", { class: "group checks" }, checkRows(check)),
    checkFailure && h("div", { class: "error", role: "alert", id: "check-error", text: checkFailure }),
    h("h2", { class: "group-title", text: S.t("help.group.help") }),
    linkRow({ icon: "book", title: S.t("help.guides"), desc: S.t("help.guides.body"), link: "guides" }),
  ];
};
