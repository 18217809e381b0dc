// The dialogs the page owns for one phone (the frame's `sheet`): Remove, the details of a saved
// phone, the details of a phone known only over Bluetooth, and the steps to add Bluetooth.
const ADD_BT_DONE_MS = 4000;

function closeSheet() {
  sheet = null;
  render();
}

// A dialog whose phone left the view closes itself.
function gone() {
  sheet = null;
  return null;
}

function facts(pairs) {
  return h(
    "dl",
    { class: "facts" },
    pairs.filter(Boolean).map(([term, value]) => h("div", {}, h("dt", { text: S.t(term) }), h("dd", { text: value }))),
  );
}

function small(text) {
  return h("p", { class: "muted small", text });
}

function btState(device) {
  if (device.reconnecting) return S.t("btdetails.status.connecting");
  return S.t(device.connected ? "btdetails.status.connected" : "btdetails.status.paired");
}

function removeSheet(record) {
  const way = record.way || "all";
  const phone = M.allPhones(view, Date.now()).find((r) => r.id === record.id);
  if (!phone) return gone();
  const btOnly = phone.kind === "bt";
  const device = btOnly ? phone : phone.bt;
  const unpair = canUnpair(device);
  if ((btOnly || way === "bt") && !unpair) return gone();
  if (way === "all" && phone.btNameMatch) return gone();
  const phoneId = btOnly ? null : phone.id;
  const deviceId = unpair ? device.id : null;

  let body;
  if (way === "wifi") body = phone.btNameMatch ? "remove.body" : "remove.wifi.body";
  else if (way === "bt") body = "remove.bt.body";
  else if (phoneId && deviceId) body = "remove.both.body";
  else body = deviceId ? "remove.bt.only.body" : "remove.body";
  const title = way === "wifi" ? "remove.wifi.title" : way === "bt" ? "remove.bt.title" : "remove.title";

  // The system's pairing goes first: when it cannot be removed the saved phone stays too.
  async function confirm() {
    sheet = null;
    clearError();
    render();
    try {
      if (deviceId && way !== "wifi") await invoke("bt_unpair", { id: deviceId });
      if (phoneId && way !== "bt") await invoke("forget", { id: phoneId });
    } catch (failure) {
      // The dialog is gone: the error stands beside the phone's row.
      showError(failure, noteOf(document.querySelector(`[data-phone="${CSS.escape(phoneId || deviceId)}"] .more`)));
    }
    await refresh();
  }

  return dialog(
    S.t(title, { name: isolated(phone.name) }),
    [h("p", { class: "muted", text: S.t(body, { name: isolated(phone.name) }) })],
    [h("button", { type: "button", class: "accent", id: "remove-confirm", onclick: confirm, text: S.t(REMOVE_LABEL_CONFIRM[way]) })],
    "remove",
    closeSheet,
  );
}

const REMOVE_LABEL_CONFIRM = Object.assign({}, REMOVE_LABEL, { all: "remove.confirm" });
const TROUBLES = ["lost", "stale", "none", "check", "reported"];

function detailsSheet(record) {
  const saved = (view.phones || []).find((p) => p.id === record.id);
  if (!saved) return gone();
  const now = Date.now();
  const phone = M.allPhones(view, now).find((r) => r.kind === "wifi" && r.id === record.id);
  const device = phone.bt;
  const btWay = phone.ways.find((way) => way.kind === "bt");
  const trouble = btWay && TROUBLES.includes(btWay.state) ? btWay.state : null;
  const params = { name: isolated(saved.name), pc: isolated(view.name) };

  let bluetooth = null;
  if (trouble) bluetooth = S.t("details.bt." + trouble);
  else if (device) bluetooth = btState(device);

  let note = null;
  if (trouble === "check") note = S.t("bt.verify.pairing", params);
  else if (trouble === "reported") note = S.t("way.bt.reported", params);
  else if (trouble) note = S.t("details.bt." + trouble + ".body", params);

  let first = null;
  if (trouble === "check" || trouble === "reported" || trouble === "stale") {
    first = canUnpair(device)
      ? h("button", { type: "button", onclick: () => openSheet({ kind: "remove", id: saved.id, way: "bt" }), text: S.t("phones.remove.bt") })
      : h("button", { type: "button", onclick: () => openSettings("open_bluetooth_settings"), text: S.t("advice.lost.action") });
  } else if (device && device.canReconnect) {
    first = h("button", {
      type: "button",
      id: "details-reconnect",
      disabled: !!device.reconnecting,
      onclick: () => run("bt_reconnect", { id: device.id }),
      text: S.t(device.reconnecting ? "btdetails.status.connecting" : "phones.bt.reconnect"),
    });
  }
  const removeWay = phone.btNameMatch ? "wifi" : "all";
  const remove = h("button", {
    type: "button",
    class: "danger",
    id: "details-remove",
    onclick: () => openSheet({ kind: "remove", id: saved.id, way: removeWay }),
    text: S.t(REMOVE_LABEL[removeWay]),
  });

  return dialog(
    saved.name,
    [
      facts([
        ["details.model", saved.model || "—"],
        ["details.connection", S.t("details.connection.value")],
        bluetooth && ["details.bluetooth", bluetooth],
        ["details.paired", M.date(saved.paired_at)],
        ["details.used", saved.connected ? S.t("details.now") : M.ago(saved.last_seen, now)],
      ]),
      note && small(note),
    ],
    [first, remove],
    "details",
    closeSheet,
  );
}

function btSheet(record) {
  const phone = M.allPhones(view, Date.now()).find((r) => r.kind === "bt" && r.id === record.id);
  if (!phone) return gone();
  const params = { name: isolated(phone.name), pc: isolated(view.name) };
  let hint = null;
  if (!phone.connected) hint = S.t(phone.canReconnect ? "btdetails.reconnect" : "btdetails.classic", params);
  return dialog(
    phone.name,
    [
      facts([
        ["details.connection", S.t("btdetails.connection.value")],
        ["btdetails.status", btState(phone)],
      ]),
      small(S.t("btdetails.body", params)),
      hint && small(hint),
    ],
    [
      h("button", {
        type: "button",
        class: "accent",
        id: "bt-use-wifi",
        onclick: () => {
          sheet = null;
          openAdd();
        },
        text: S.t("btdetails.wifi"),
      }),
      canUnpair(phone)
        ? h("button", { type: "button", class: "danger", onclick: () => openSheet({ kind: "remove", id: phone.id, way: "all" }), text: S.t("phones.remove") })
        : h("button", { type: "button", onclick: () => openSettings("open_bluetooth_settings"), text: S.t("advice.lost.action") }),
    ],
    "details",
    closeSheet,
  );
}

function addBluetoothSheet(record) {
  const saved = (view.phones || []).find((p) => p.id === record.id);
  if (!saved) return gone();
  const phone = M.allPhones(view, Date.now()).find((r) => r.kind === "wifi" && r.id === record.id);
  const params = { name: isolated(saved.name), pc: isolated(view.name) };
  if (phone.ways.some((way) => way.kind === "bt" && way.state !== "none")) {
    if (!record.done) {
      record.done = true;
      setTimeout(() => {
        if (sheet === record) closeSheet();
      }, ADD_BT_DONE_MS);
    }
    return dialog(S.t("addbt.done.title", params), [small(S.t("addbt.done.body", params))], [], "add-bt done", closeSheet);
  }
  return dialog(
    S.t("addbt.title", params),
    [
      small(S.t("addbt.body", params)),
      h("ol", { class: "steps" }, ["addbt.step1", "addbt.step2", "addbt.step3"].map((key) => h("li", { text: S.t(key, params) }))),
    ],
    [h("button", { type: "button", class: "accent", onclick: () => openSettings("open_bluetooth_settings"), text: S.t("advice.lost.action") })],
    "add-bt",
    closeSheet,
  );
}

DIALOGS.sheet = (record) => {
  if (record.kind === "remove") return removeSheet(record);
  if (record.kind === "bt-details") return btSheet(record);
  if (record.kind === "add-bt") return addBluetoothSheet(record);
  return detailsSheet(record);
};
