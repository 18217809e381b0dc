// View derivations: one table of cases per derived value.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { beforeEach, describe, test } from "node:test";
import { baseView, loadTables, NOW } from "./support/fixtures.mjs";

const require = createRequire(import.meta.url);
const S = require("../js/strings.js");
const M = require("../js/model.js");
const tables = loadTables();
const NOW_S = NOW / 1000;

beforeEach(() => {
  S.load({ lang: "en", strings: tables.en, en: tables.en });
  S.setup("macos");
});

const phone = (over) =>
  Object.assign(
    { id: "p", name: "Phone", model: "Pixel 8", connected: false, paired_at: 1, last_seen: NOW_S - 600, bt_name: "", bt_bonded: null, bt_carries: [], bt_here: null, bt_tells_link: false },
    over,
  );
const device = (over) =>
  Object.assign({ id: "D1", name: "Pixel", ambiguous: false, can_unpair: false, le: "aa", classic: null, connected: false, input: false }, over);
const viewWith = (phones, bt_phones, over) => baseView(Object.assign({ phones, bt_phones, bt_visible: true, bt_reconnecting: null }, over));
const ways = (row) => row.ways.map((w) => `${w.kind}:${w.state}`).join(" ");

describe("sections", () => {
  const cases = [
    // [view changes, updates, expected "id[!badge][+gap]" list]
    [{}, null, "phones presets general permissions input help+ about"],
    [{ preset_mirror: false }, null, "phones general permissions input help+ about"],
    [{ input_allowed: false }, null, "phones presets general permissions! input help+ about"],
    [{ network_asked: false }, null, "phones presets general permissions! input help+ about"],
    [{ permissions: false, network_public: true }, null, "phones presets general network! input help+ about"],
    [{ permissions: false }, null, "phones presets general network input help+ about"],
    [{ gamepad: { driver: true } }, null, "phones presets general permissions gamepad input help+ about"],
    [{}, { channel: "direct", available: "1.2.0" }, "phones presets general permissions input help+ about!"],
  ];
  for (const [changes, updates, expected] of cases) {
    test(`${JSON.stringify(changes)} ${JSON.stringify(updates)}`, () => {
      const list = M.sections(baseView(changes), updates);
      assert.equal(list.map((s) => s.id + (s.badge ? "!" : "") + (s.gap ? "+" : "")).join(" "), expected);
    });
  }
  test("labels and icons", () => {
    const list = M.sections(baseView(), null);
    assert.deepEqual(list.map((s) => [s.label, s.icon]), [
      ["Phones", "phone"], ["Edit Presets", "grid"], ["General", "sliders"], ["Permissions", "shield"],
      ["Input Test", "keyboard"], ["Help", "help"], ["About", "info"],
    ]);
  });
});

describe("ago and date", () => {
  const cases = [
    // [seconds before now, expected]
    [-500, "Just now"],
    [0, "Just now"],
    [89, "Just now"],
    [90, "2 minutes ago"],
    [150, "3 minutes ago"],
    [3599, "60 minutes ago"],
    [3600, "1 hour ago"],
    [5400, "2 hours ago"],
    [86399, "24 hours ago"],
    [86400, "1 day ago"],
    [86400 * 9.5, "10 days ago"],
  ];
  for (const [before, expected] of cases) {
    test(`${before} s ago`, () => assert.equal(M.ago(NOW_S - before, NOW), expected));
  }
  test("inside a sentence the relative time takes the sentence's case", () => {
    const rows = M.allPhones(baseView({ phones: [Object.assign({}, baseView().phones[1], { last_seen: NOW_S - 20 })], bt_phones: [] }), NOW);
    assert.equal(rows[0].status, "Last connected just now");
    S.load({ lang: "es", strings: tables.es, en: tables.en });
    assert.equal(M.ago(NOW_S - 20, NOW, true), "ahora mismo");
    S.load({ lang: "en", strings: tables.en, en: tables.en });
  });
  test("Russian counts", () => {
    S.load({ lang: "ru", strings: tables.ru, en: tables.en });
    assert.equal(M.ago(NOW_S - 2 * 3600, NOW), "2 часа назад");
    assert.equal(M.ago(NOW_S - 5 * 86400, NOW), "5 дней назад");
  });
  const dates = [
    [0, ""],
    [undefined, ""],
    [NOW_S, "March 14, 2026"],
    [Date.UTC(1999, 11, 31, 23, 59) / 1000, "December 31, 1999"],
  ];
  for (const [secs, expected] of dates) test(`date ${secs}`, () => assert.equal(M.date(secs), expected));
});

describe("phones", () => {
  test("connected first, then newest last_seen, then by name", () => {
    const rows = M.phones(
      viewWith([
        phone({ id: "a", name: "Zed", last_seen: NOW_S - 100 }),
        phone({ id: "b", name: "Bea", last_seen: NOW_S - 100 }),
        phone({ id: "c", name: "Old", last_seen: NOW_S - 9000 }),
        phone({ id: "d", name: "Live", connected: true, last_seen: NOW_S - 99999 }),
      ], []),
      NOW,
    );
    assert.deepEqual(rows.map((r) => r.id), ["d", "b", "a", "c"]);
    assert.deepEqual(rows.map((r) => r.status), ["Connected", "Last used 2 minutes ago", "Last used 2 minutes ago", "Last used 3 hours ago"]);
    assert.ok(rows.every((r) => r.kind === "wifi"));
  });
});

describe("btPhones", () => {
  const cases = [
    // [device changes, view changes, expected {name, connected, reconnecting, canReconnect, status}]
    [{ name: "Orvanel" }, {}, { name: "iPhone", ios: false, connected: false, reconnecting: false, canReconnect: true, status: "Paired over Bluetooth" }],
    [{ connected: true, input: true }, {}, { name: "Pixel", ios: false, connected: true, reconnecting: false, canReconnect: false, status: "Bluetooth link detected" }],
    [{ connected: true, input: false }, {}, { name: "Pixel", ios: false, connected: false, reconnecting: true, canReconnect: false, status: "Connecting…" }],
    [{}, { bt_reconnecting: "D1" }, { name: "Pixel", ios: false, connected: false, reconnecting: true, canReconnect: true, status: "Connecting…" }],
    [{ le: null }, {}, { name: "Pixel", ios: false, connected: false, reconnecting: false, canReconnect: false, status: "Paired over Bluetooth" }],
    [{ ambiguous: true }, {}, { name: "Pixel", ios: false, connected: false, reconnecting: false, canReconnect: false, status: "Paired over Bluetooth" }],
    [{ name: "Ann's iPhone" }, { platform: "windows" }, { name: "Ann's iPhone", ios: true, connected: false, reconnecting: false, canReconnect: false, status: "Paired over Bluetooth" }],
  ];
  for (const [changes, viewChanges, expected] of cases) {
    test(`${JSON.stringify(changes)} ${JSON.stringify(viewChanges)}`, () => {
      const [row] = M.btPhones(viewWith([], [device(changes)], viewChanges));
      const picked = Object.fromEntries(Object.keys(expected).map((k) => [k, row[k]]));
      assert.deepEqual(picked, expected);
      assert.equal(row.kind, "bt");
      assert.equal(row.listed, changes.name || "Pixel");
    });
  }
});

describe("allPhones", () => {
  const cases = [
    {
      name: "a phone and its listed device merge into one row",
      phones: [phone({ bt_name: "Pixel", bt_bonded: true })],
      devices: [device()],
      rows: [["p", "wifi:off bt:off", "Last connected 10 minutes ago", null]],
      reconnect: "D1",
    },
    {
      name: "two phones named like one device: both ambiguous, the device stays alone",
      phones: [phone({ id: "p1", name: "Pixel" }), phone({ id: "p2", name: "x", model: "Pixel" })],
      devices: [device()],
      rows: [["p1", "wifi:off", null, null], ["p2", "wifi:off", null, null], ["D1", "wifi:none bt:off", "Paired over Bluetooth, not connected", "wifi"]],
    },
    {
      name: "a device listed as Orvanel shows as iPhone and matches bt_name Orvanel",
      phones: [phone({ bt_name: "Orvanel", model: "iPhone15,2" })],
      devices: [device({ name: "Orvanel" })],
      rows: [["p", "wifi:off bt:off", null, null]],
    },
    {
      name: "a device connected without input is busy and not connected",
      phones: [phone({ bt_name: "Pixel" })],
      devices: [device({ connected: true, input: false })],
      rows: [["p", "wifi:off bt:busy", "Connecting over Bluetooth…", null]],
      connected: [false],
    },
    {
      name: "bonded phone without a device reads lost while devices are visible",
      phones: [phone({ bt_name: "Gone", bt_bonded: true })],
      devices: [],
      rows: [["p", "wifi:off bt:lost", null, null]],
    },
    {
      name: "bonded phone without a device reads paired while devices are not visible",
      phones: [phone({ bt_name: "Gone", bt_bonded: true })],
      devices: [],
      view: { bt_visible: false },
      rows: [["p", "wifi:off bt:paired", null, null]],
    },
    {
      name: "an ambiguous match of a bonded phone reads paired",
      phones: [phone({ bt_name: "Pixel", bt_bonded: true })],
      devices: [device({ ambiguous: true })],
      rows: [["p", "wifi:off bt:paired", null, null], ["D1", "wifi:none bt:off", null, "wifi"]],
    },
    {
      name: "a phone that dropped the pairing makes the way stale",
      phones: [phone({ bt_name: "Pixel", bt_bonded: false })],
      devices: [device()],
      rows: [["p", "wifi:off bt:stale", null, null]],
      reconnect: null,
    },
    {
      name: "not bonded and no device: Bluetooth can be added",
      phones: [phone({ bt_bonded: false })],
      devices: [],
      rows: [["p", "wifi:off bt:none", null, "bt"]],
    },
    {
      name: "a connected phone carrying the pad over Bluetooth",
      phones: [phone({ connected: true, bt_carries: ["pad"] })],
      devices: [],
      rows: [["p", "wifi:on bt:on", "Connected · gamepad over Bluetooth", null]],
    },
    {
      name: "keys win over the pad",
      phones: [phone({ connected: true, bt_carries: ["pad", "keys"] })],
      devices: [],
      rows: [["p", "wifi:on bt:on", "Connected · keys over Bluetooth", null]],
    },
    {
      name: "connected over Wi-Fi with Bluetooth as backup",
      phones: [phone({ connected: true, bt_name: "Pixel" })],
      devices: [device()],
      rows: [["p", "wifi:on bt:off", "Connected over Wi‑Fi · Bluetooth as backup", null]],
    },
    {
      name: "connected over Wi-Fi only",
      phones: [phone({ connected: true })],
      devices: [],
      rows: [["p", "wifi:on", "Connected over Wi‑Fi", null]],
    },
    {
      name: "connected rows move to the front, devices after phones otherwise",
      phones: [phone({ id: "p1", name: "A" }), phone({ id: "p2", name: "B", connected: true })],
      devices: [device({ id: "D9", name: "Other", connected: true, input: true })],
      rows: [["p2", "wifi:on", null, null], ["D9", "wifi:none bt:on", "Bluetooth link detected", "wifi"], ["p1", "wifi:off", null, null]],
    },
    {
      name: "on the Windows edition a match is a name match with no device",
      phones: [phone({ bt_name: "Pixel", bt_bonded: true })],
      devices: [device()],
      view: { platform: "windows" },
      rows: [["p", "wifi:off bt:check", null, null]],
    },
  ];
  for (const c of cases) {
    test(c.name, () => {
      const rows = M.allPhones(viewWith(c.phones, c.devices, c.view || {}), NOW);
      assert.deepEqual(rows.map((r) => r.id), c.rows.map((r) => r[0]));
      c.rows.forEach(([, expectedWays, status, recommend], i) => {
        assert.equal(ways(rows[i]), expectedWays, `ways of ${rows[i].id}`);
        if (status) assert.equal(rows[i].status, status);
        assert.equal(rows[i].recommend, recommend, `recommend of ${rows[i].id}`);
      });
      if ("reconnect" in c) assert.equal(rows[0].ways.find((w) => w.kind === "bt").reconnect, c.reconnect);
      if (c.connected) assert.deepEqual(rows.map((r) => r.connected), c.connected);
    });
  }

  test("a merged row keeps the phone's fields and carries its device", () => {
    const [row] = M.allPhones(viewWith([phone({ bt_name: "Pixel", connected: true })], [device()]), NOW);
    assert.equal(row.name, "Phone");
    assert.equal(row.kind, "wifi");
    assert.equal(row.bt.id, "D1");
    assert.equal(row.wifiConnected, true);
    assert.equal(row.btNameMatch, false);
    assert.equal(row.ways[0].reconnect, undefined);
  });
});

describe("advice", () => {
  const cases = [
    ["lost while visible", [phone({ bt_name: "Gone", bt_bonded: true })], [], {}, ["lost p"]],
    ["nothing while not visible", [phone({ bt_name: "Gone", bt_bonded: true })], [], { bt_visible: false }, []],
    ["stale with the device id", [phone({ bt_name: "Pixel", bt_bonded: false })], [device()], {}, ["stale p D1"]],
    ["update only while some device is alone", [phone({ id: "old" })], [device({ name: "Elsewhere" })], {}, ["update old"]],
    ["no update without a lone device", [phone({ id: "old" })], [], {}, []],
    ["no update for a phone that tells its link", [phone({ bt_tells_link: true })], [device({ name: "x" })], {}, []],
    ["no update for a phone that said bt_bonded", [phone({ bt_bonded: false })], [device({ name: "x" })], {}, []],
    ["check for a name match the phone dropped", [phone({ bt_name: "Pixel", bt_bonded: false })], [device()], { platform: "windows" }, ["check p"]],
  ];
  for (const [name, phones, devices, viewChanges, expected] of cases) {
    test(name, () => {
      const list = M.advice(M.allPhones(viewWith(phones, devices, viewChanges), NOW));
      assert.deepEqual(list.map((a) => [a.kind, a.id, a.btId].filter(Boolean).join(" ")), expected);
    });
  }
});

describe("update card", () => {
  const cases = [
    [null, null],
    [{ channel: "direct", current: "1.1.0", available: "1.2.0" }, { title: "Orvanel 1.2.0 is available", action: "install", button: "Update now", accent: true }],
    [{ channel: "direct", current: "1.1.0", available: null }, { title: "You're up to date", body: "Orvanel 1.1.0", action: "check", button: "Check for Updates" }],
    [{ channel: "store", current: "1.1.0" }, { title: "Updated by the store", body: "The store installs new versions for you.", action: undefined }],
    [{ channel: "msix", current: "1.1.0" }, { title: "Installed from a package", action: undefined }],
    [{ channel: "none", current: "1.1.0" }, { title: "This test build is updated by hand", action: undefined }],
  ];
  for (const [updates, expected] of cases) {
    test(JSON.stringify(updates), () => {
      const card = M.updateCard(updates);
      if (expected === null) return assert.equal(card, null);
      for (const [k, v] of Object.entries(expected)) assert.equal(card[k], v, k);
    });
  }
});

describe("add dialog", () => {
  const open = { add_open: true, pairing: true, qr_svg: "<svg/>", pairing_left: 120 };
  const cases = [
    [{ add_open: false }, null],
    [{ ...open, network_public: true }, { state: "blocked" }],
    [{ ...open, network_asked: false }, { state: "permissions" }],
    [{ ...open, input_allowed: false }, { state: "permissions" }],
    [{ ...open, listening: false }, { state: "listener" }],
    [{ ...open, addresses: [] }, { state: "offline" }],
    [open, { state: "code", qr: "<svg/>", left: 120 }],
    [{ ...open, qr_svg: null }, { state: "expired" }],
    [{ ...open, pairing: false }, { state: "expired" }],
  ];
  for (const [changes, expected] of cases) {
    test(JSON.stringify(changes), () => assert.deepEqual(M.addDialog(baseView(changes)), expected));
  }
  for (const [left, text] of [[75, "1:15"], [5, "0:05"], [0, "0:00"], [300, "5:00"]]) {
    test(`timer ${left}`, () => assert.ok(M.timer(left).includes(text), M.timer(left)));
  }
});

describe("small helpers", () => {
  const iphones = [["iPhone16,2", true], ["iPad13,1", true], ["iOS device", true], ["Pixel 8", false], ["", false], [undefined, false]];
  for (const [model, expected] of iphones) test(`isIphone ${model}`, () => assert.equal(M.isIphone(model), expected));

  const places = [
    ["menubar", { menubar: true, dock: false }],
    ["dock", { menubar: false, dock: true }],
    ["both", { menubar: true, dock: true }],
    ["hidden", { menubar: false, dock: false }],
    ["nowhere", { menubar: true, dock: false }],
  ];
  for (const [place, expected] of places) test(`macPlace ${place}`, () => assert.deepEqual(M.macPlace(place), expected));

  const withs = [
    ["both", "dock", false, "menubar"],
    ["hidden", "menubar", true, "menubar"],
    ["menubar", "dock", true, "both"],
    ["dock", "dock", false, "hidden"],
    ["bogus", "menubar", false, "hidden"],
  ];
  for (const [place, which, on, expected] of withs) {
    test(`macPlaceWith ${place} ${which} ${on}`, () => assert.equal(M.macPlaceWith(place, which, on), expected));
  }
});
