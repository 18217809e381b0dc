// Phones: the bars that say what stops a phone from working now, then one row per phone with
// its ways of connecting, a menu of actions and the way to add one.
const REMOVE_LABEL = { all: "phones.remove", wifi: "phones.remove.wifi", bt: "phones.remove.bt" };

// Whether this computer's Bluetooth pairing of a device may be removed from here. The Mac's
// shell reports bt_manage false, so on this system it never may.
function canUnpair(device) {
  return !!device && view.bt_manage !== false && !device.ambiguous && device.can_unpair !== false;
}

function openSheet(record) {
  menuFor = null;
  sheet = record;
  render();
}

function addWay(phone, kind) {
  if (kind === "bt") {
    openSettings("open_bluetooth_settings");
    openSheet({ kind: "add-bt", id: phone.id });
  } else {
    openAdd();
  }
}

function moreButtonOf(id) {
  return `[data-phone="${CSS.escape(id)}"] .more`;
}

function removeItem(phone, way) {
  return h("button", {
    type: "button",
    role: "menuitem",
    class: "danger",
    "data-return": moreButtonOf(phone.id),
    text: S.t(REMOVE_LABEL[way]),
    onclick: () => openSheet({ kind: "remove", id: phone.id, way }),
  });
}

function stopClick(event) {
  event.stopPropagation();
}

function barText(title, body) {
  return h("div", { class: "text" }, h("b", { text: title }), body && h("span", { text: body }));
}

function accessBar() {
  const input = inputAccess(false, "check.access.off.body");
  return h(
    "div",
    { class: "infobar input-permission", role: "status" },
    svg("shield", 20),
    h("div", { class: "stack" }, barText(S.t("phones.access.title"), S.t(input.body)), input.state === "fail" && input.control),
  );
}

function noticeBar(reason) {
  const channel = updates ? updates.channel : "local";
  let action = null;
  if (reason === "pairing_closed" || reason === "not_paired") {
    action = h("button", { type: "button", onclick: openAdd, text: S.t("phones.add.button") });
  } else if (reason === "version_phone_newer" && channel === "direct") {
    action = h("button", { type: "button", onclick: () => go("about"), text: S.t("notice.update") });
  } else if (reason === "version_phone_newer" && channel !== "store") {
    action = h("button", { type: "button", onclick: () => run("open_link", { id: "website" }), text: S.t("notice.update") });
  }
  const params = { app: view.blocked_app || "" };
  const title = "notice." + reason + ".title" + (reason === "input_blocked" && view.blocked_app == null ? ".unknown" : "");
  const body = "notice." + reason + ".body" + (reason === "version_phone_newer" ? "." + channel : "");
  const problem = reason === "input_blocked";
  return h(
    "div",
    { class: problem ? "infobar" : "infobar notice", role: problem ? "alert" : "status", "data-notice": reason },
    warnMark(!problem),
    barText(S.t(title, params), S.t(body, params)),
    action,
    h("button", { type: "button", class: "more", "aria-label": S.t("notice.dismiss"), text: "✕", onclick: () => run("dismiss_notice") }),
  );
}

// The system's own names of these places stay in English in every language.
function airdropHow() {
  const glyph = (paths) =>
    h("span", {
      class: "glyph",
      html: `<svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round">${paths}</svg>`,
    });
  const wifi = ICONS.wifi;
  const control = '<rect x="3" y="4" width="18" height="7" rx="3.5"/><circle cx="7.5" cy="7.5" r="1.6"/><rect x="3" y="13" width="18" height="7" rx="3.5"/><circle cx="16.5" cy="16.5" r="1.6"/>';
  const airdrop = '<path d="M7 17a7 7 0 1 1 10 0"/><path d="M9.3 14.5a3.8 3.8 0 1 1 5.4 0"/><path d="M12 13v8"/>';
  const person = '<circle cx="12" cy="8.5" r="3.5"/><path d="M5.5 20a6.5 6.5 0 0 1 13 0"/>';
  const arrow = () => h("span", { class: "arrow", text: "›" });
  return h(
    "div",
    { class: "airdrop-how", "aria-hidden": "true" },
    h("div", { class: "glass menubar" }, glyph(wifi), h("span", { class: "cc" }, glyph(control)), h("span", { text: "7:32" })),
    arrow(),
    h(
      "div",
      { class: "glass tile" },
      h("span", { class: "disc" }, glyph(airdrop)),
      h("span", { class: "lines" }, h("b", { text: "AirDrop" }), h("span", { text: "Everyone" })),
    ),
    arrow(),
    h(
      "div",
      { class: "glass menu-panel" },
      h("div", { class: "item chosen" }, h("span", { class: "dot" }, glyph(person)), h("span", { text: "Contacts Only" })),
      h("div", { class: "item" }, h("span", { class: "dot" }, glyph(person)), h("span", { text: "Everyone" })),
    ),
  );
}

function airdropBar() {
  return h(
    "div",
    { class: "infobar", role: "status", "data-advice": "airdrop" },
    warnMark(),
    h("div", { class: "stack" }, barText(S.t("airdrop.title"), S.t("airdrop.body")), airdropHow()),
  );
}

function adviceBar(entry) {
  const params = { name: isolated(entry.name), pc: isolated(view.name) };
  const settings = () => h("button", { type: "button", onclick: () => openSettings("open_bluetooth_settings"), text: S.t("advice.lost.action") });
  let action = null;
  if (entry.kind === "lost" || entry.kind === "check") action = settings();
  else if (entry.kind === "stale") {
    const device = (view.bt_phones || []).find((b) => b.id === entry.btId);
    action = canUnpair(device)
      ? h("button", { type: "button", onclick: () => openSheet({ kind: "remove", id: entry.id, way: "bt" }), text: S.t("phones.remove.bt") })
      : settings();
  }
  const body = entry.kind === "check" ? "bt.verify.pairing" : "advice." + entry.kind + ".body";
  return h(
    "div",
    { class: "infobar", role: "status", "data-advice": entry.kind },
    warnMark(),
    barText(S.t("advice." + entry.kind + ".title", params), S.t(body, params)),
    action,
  );
}

function hasBtWay(phone) {
  return phone.ways.some((way) => way.kind === "bt" && way.state !== "none");
}

// Games do not see a phone's gamepad until a driver is in or Bluetooth carries the pad.
function gamepadNudge(rows) {
  const pad = view.gamepad;
  if (!pad || pad.driver) return null;
  let phone = null;
  let sent = false;
  if (view.pad_dropped) {
    phone = rows.find((r) => r.wifiConnected && !(r.bt_carries || []).includes("pad"));
    sent = !!phone;
  }
  if (!phone) phone = rows.find((r) => r.wifiConnected && !hasBtWay(r));
  if (!phone) return null;
  const bt = hasBtWay(phone);
  const params = { name: isolated(phone.name) };
  const body = sent ? (bt ? "gamepad.nudge.sent.driver.body" : "gamepad.nudge.sent.body") : "gamepad.nudge.body";
  let driver;
  if (pad.installing) driver = h("button", { type: "button", disabled: true, text: S.t("gamepad.installing") });
  else if (pad.installable) {
    driver = h("button", { type: "button", id: "nudge-install-gamepad", onclick: () => run("install_gamepad_driver"), text: S.t("gamepad.install") });
  } else driver = h("button", { type: "button", onclick: () => go("gamepad"), text: S.t("gamepad.nudge.open") });
  return h(
    "div",
    { class: "infobar", role: "status", "data-advice": "gamepad" },
    warnMark(),
    h(
      "div",
      { class: "stack" },
      barText(S.t(sent ? "gamepad.nudge.sent.title" : "gamepad.nudge.title", params), S.t(body, params)),
      h(
        "div",
        { class: "actions" },
        !bt && h("button", { type: "button", class: "accent", id: "nudge-add-bt", onclick: () => addWay(phone, "bt"), text: S.t("phones.recommend.bt.button") }),
        driver,
      ),
    ),
  );
}

function wayChip(phone, way) {
  const params = { name: isolated(phone.name), pc: isolated(view.name) };
  let tip;
  if (way.state === "check") tip = S.t("bt.verify.pairing", params);
  else if (way.kind === "bt" && way.state === "off" && !way.reconnect) tip = S.t("way.bt.off.phone", params);
  else tip = S.t("way." + way.kind + "." + way.state, params);

  let action = null;
  let label = tip;
  let bubbles = false;
  if (way.state === "check" || way.state === "reported") {
    action = () => openSettings("open_bluetooth_settings");
    bubbles = true;
  } else if (way.kind === "wifi" && way.state === "none") {
    action = () => addWay(phone, "wifi");
  } else if (phone.kind === "wifi" && way.state === "none") {
    action = () => addWay(phone, "bt");
  } else if (phone.kind === "wifi" && (way.state === "lost" || way.state === "stale")) {
    action = () => openSheet({ kind: "details", id: phone.id });
  } else if (way.reconnect) {
    action = () => run("bt_reconnect", { id: way.reconnect });
    label = S.t("way.bt.reconnect", params);
  }
  const bt = way.kind === "bt";
  const content = [svg(bt ? "bluetooth" : "wifi", 12), h("span", { text: S.t(bt ? "way.bt" : "way.wifi") })];
  const props = { class: "way " + way.state, "data-way": way.kind, "data-tip": tip };
  if (!action) return h("span", Object.assign(props, { onclick: stopClick }), content);
  return h(
    "button",
    Object.assign(props, {
      type: "button",
      "aria-label": label,
      onclick: (event) => {
        if (!bubbles) event.stopPropagation();
        action();
      },
    }),
    content,
  );
}

function menuItem(phone, text, action) {
  return h("button", {
    type: "button",
    role: "menuitem",
    "data-return": moreButtonOf(phone.id),
    text,
    onclick: () => {
      menuFor = null;
      action();
    },
  });
}

function rowMenu(phone) {
  const items = [];
  if (phone.kind === "bt") {
    if (phone.canReconnect && !phone.reconnecting) items.push(menuItem(phone, S.t("phones.bt.reconnect"), () => run("bt_reconnect", { id: phone.id })));
    items.push(menuItem(phone, S.t("phones.details"), () => openSheet({ kind: "bt-details", id: phone.id })));
    if (canUnpair(phone)) items.push(removeItem(phone, "all"));
  } else {
    const device = phone.bt;
    if (device ? phone.wifiConnected : phone.connected) {
      items.push(menuItem(phone, S.t("phones.disconnect"), () => run("disconnect_phone", { id: phone.id })));
    }
    if (device && device.canReconnect && !device.reconnecting) {
      items.push(menuItem(phone, S.t("phones.bt.reconnect"), () => run("bt_reconnect", { id: device.id })));
    }
    items.push(menuItem(phone, S.t("phones.details"), () => openSheet({ kind: "details", id: phone.id })));
    if (canUnpair(device)) items.push(removeItem(phone, "wifi"), removeItem(phone, "bt"));
    if (phone.btNameMatch) items.push(menuItem(phone, S.t("advice.lost.action"), () => openSettings("open_bluetooth_settings")));
    items.push(removeItem(phone, phone.btNameMatch ? "wifi" : "all"));
  }
  return h("div", { class: "menu", role: "menu", "aria-label": phone.name, onclick: stopClick }, items);
}

// Opens or closes a row's menu. The redraw replaces the row: the focus goes to the menu's first
// item when it opens and back to "⋯" when it closes, so the arrow keys work from there.
function setRowMenu(id) {
  menuFor = id;
  render();
  const first = document.querySelector('#content .menu [role="menuitem"]');
  if (first) first.focus();
}

function closeRowMenu() {
  const id = menuFor;
  menuFor = null;
  render();
  const more = id && document.querySelector(moreButtonOf(id));
  if (more) more.focus();
}

// Keys of the row menus: ArrowDown on "⋯" opens its menu; in the menu the arrows, Home and End
// move between the items, round at both ends; Tab leaves and closes it. True when handled.
function rowMenuKey(event) {
  const target = event.target;
  if (!(target instanceof Element)) return false;
  if (target.classList.contains("more") && event.key === "ArrowDown") {
    const row = target.closest("[data-phone]");
    if (!row) return false;
    event.preventDefault();
    setRowMenu(row.dataset.phone);
    return true;
  }
  const menu = target.closest('#content .menu[role="menu"]');
  if (!menu) return false;
  if (event.key === "Tab") {
    menuFor = null;
    render();
    return false;
  }
  const items = Array.from(menu.querySelectorAll('[role="menuitem"]'));
  const at = items.indexOf(target);
  const next = { ArrowDown: at + 1, ArrowUp: at - 1, Home: 0, End: items.length - 1 }[event.key];
  if (next == null || items.length === 0) return false;
  event.preventDefault();
  items[(next + items.length) % items.length].focus();
  return true;
}

function phoneRow(phone) {
  const open = menuFor === phone.id;
  const params = { name: isolated(phone.name) };
  return h(
    "div",
    { class: "phone" + (phone.connected ? " on" : ""), "data-phone": phone.id },
    h(
      "div",
      { class: "line" },
      phonePicture(phone),
      h(
        "div",
        { class: "text" },
        h("div", { class: "name", dir: "auto", text: phone.name }),
        h("div", { class: "status" + (phone.connected ? " on" : ""), text: phone.status }),
      ),
      h("div", { class: "ways" }, phone.ways.map((way) => wayChip(phone, way))),
      h("button", {
        type: "button",
        class: "more",
        text: "⋯",
        "aria-label": S.t("phones.more", params),
        "aria-haspopup": "menu",
        "aria-expanded": open ? "true" : "false",
        onclick: (event) => {
          event.stopPropagation();
          if (open) closeRowMenu();
          else setRowMenu(phone.id);
        },
      }),
      open && rowMenu(phone),
    ),
    phone.recommend &&
      h(
        "div",
        { class: "recommend", "data-recommend": phone.recommend },
        h("span", { text: S.t("phones.recommend." + phone.recommend, params) }),
        h("button", {
          type: "button",
          class: "accent",
          onclick: (event) => {
            event.stopPropagation();
            addWay(phone, phone.recommend);
          },
          text: S.t("phones.recommend." + phone.recommend + ".button"),
        }),
      ),
  );
}

function addButton() {
  return h("button", { type: "button", class: "accent", id: "add-phone", onclick: openAdd, text: S.t("phones.add.button") });
}

PAGES.phones = () => {
  const rows = M.allPhones(view, Date.now());
  return [
    header("phones"),
    view.network_public && publicBar(),
    view.permissions && view.input_allowed === false && accessBar(),
    view.notice && noticeBar(view.notice),
    view.airdrop_everyone && rows.length > 0 && airdropBar(),
    M.advice(rows).map(adviceBar),
    gamepadNudge(rows),
    rows.length > 0
      ? [
          h("div", { class: "list-head" }, h("h2", { class: "group-title", text: S.t("phones.mine") }), addButton()),
          h("div", { class: "card phones" }, rows.map(phoneRow)),
        ]
      : row({ title: S.t("phones.add.title"), desc: S.t("phones.add.body"), control: addButton(), cls: "add-row" }),
  ];
};
