// The Phones section and its dialogs in Chromium, with the fake shell global and a fake clock.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { settle } from "./support/browser.mjs";
import { baseView, NOW } from "./support/fixtures.mjs";
import { pageSuite } from "./support/suite.mjs";

const { open, done } = pageSuite("index.html", { ready: "#sidebar .nav" });

const IPHONE = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
const PIXEL = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const row = (id) => `[data-phone="${id}"]`;
const texts = (page, selector) => page.$$eval(selector, (els) => els.map((e) => e.textContent));
const args = async (fake, name) => (await fake.calls(name)).map((c) => c.args);

async function changeView(ctx, patch) {
  await ctx.fake.setView(patch);
  await ctx.fake.emit("changed");
  await settle(ctx.page);
}

async function openMenu(page, id) {
  await page.click(`${row(id)} .more`);
  return texts(page, `${row(id)} .menu [role="menuitem"]`);
}

describe("rows", () => {
  test("name, status and the ways of each phone; markup in names and models stays text", async () => {
    const view = baseView();
    view.phones[0].name = '<img src=x onerror="window.hit=1">Ann';
    view.phones[0].model = "<b>iPhone16,2</b>";
    const ctx = await open({ view });
    const { page } = ctx;
    assert.equal(await page.textContent(`${row(IPHONE)} .name`), view.phones[0].name);
    assert.equal(await page.textContent(`${row(IPHONE)} .status`), "Connected over Wi‑Fi");
    assert.deepEqual(await page.$$eval(`${row(IPHONE)} .way`, (els) => els.map((e) => e.className)), ["way on"]);
    assert.deepEqual(await page.$$eval(`${row(PIXEL)} .way`, (els) => els.map((e) => `${e.dataset.way}:${e.className}`)), ["wifi:way off", "bt:way off"]);
    assert.equal(await page.getAttribute(`${row(PIXEL)} .way[data-way="wifi"]`, "data-tip"), "Set up. To connect, open Orvanel on the phone and tap Studio Desktop");
    assert.equal(await page.getAttribute(`${row(PIXEL)} button.way[data-way="bt"]`, "aria-label"), "Reconnect Pixel 8 over Bluetooth");

    await page.click(`${row(IPHONE)} .more`);
    await page.click(`${row(IPHONE)} .menu >> text=Details`);
    assert.equal(await page.textContent(".dialog h2"), view.phones[0].name);
    assert.deepEqual(await texts(page, ".facts dd"), ["<b>iPhone16,2</b>", "Wi‑Fi", "February 2, 2026", "Connected now"]);
    assert.equal(await page.locator("#content img, #layer img, #layer b").count(), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    await done(ctx);
  });

  test("no phone at all: only the Add row, and no AirDrop bar even while AirDrop is open", async () => {
    const ctx = await open({ view: baseView({ phones: [], bt_phones: [], airdrop_everyone: true, connected: null }) });
    const { page } = ctx;
    assert.equal(await page.locator(".infobar").count(), 0);
    assert.equal(await page.textContent(".add-row .title"), "Add a Phone");
    await page.click("#add-phone");
    await settle(page);
    assert.deepEqual(await args(ctx.fake, "set_add_open"), [{ open: true }]);
    await done(ctx);
  });

  test("bars in order: input permission, notice, AirDrop, advice", async () => {
    const view = baseView({ input_allowed: false, notice: "version_phone_newer", airdrop_everyone: true, bt_phones: [] });
    const ctx = await open({ view });
    const { page, fake } = ctx;
    const bars = () => page.$$eval(".page .infobar", (els) => els.map((e) => e.dataset.notice || e.dataset.advice || e.className));
    // The Pixel says it holds a pairing that this Mac's list lacks: "lost".
    assert.deepEqual(await bars(), ["infobar input-permission", "version_phone_newer", "airdrop", "lost"]);
    assert.equal(await page.textContent('[data-advice="lost"] b'), "Pair Pixel 8 again over Bluetooth");
    assert.match(await page.textContent('[data-notice="version_phone_newer"] .text span'), /Install the update in About/);
    await page.click('[data-notice="version_phone_newer"] >> text=Get the Update');
    assert.equal(await page.getAttribute(".page", "data-page"), "about");

    await page.click('.nav[data-section="phones"]');
    await fake.clear();
    for (const button of [".input-permission >> text=Check Again", '[data-advice="lost"] button', '[data-notice="version_phone_newer"] button.more']) {
      await page.click(button);
      await settle(page);
    }
    assert.deepEqual(
      (await fake.calls()).map((c) => c.name).filter((n) => n !== "get_view"),
      ["allow_input", "open_bluetooth_settings", "dismiss_notice"],
    );
    await done(ctx);
  });

  test("a newer phone on a copy without the updater: the site link and the .local body", async () => {
    const ctx = await open({ view: baseView({ notice: "version_phone_newer" }), updates: { channel: "local", current: "1.1.0", available: null } });
    const { page, fake } = ctx;
    assert.match(await page.textContent('[data-notice="version_phone_newer"] .text span'), /website|web site|orvanel/i);
    await page.click('[data-notice="version_phone_newer"] >> text=Get the Update');
    await settle(page);
    assert.deepEqual(await args(fake, "open_link"), [{ id: "website" }]);
    await done(ctx);
  });
});

describe("row menu", () => {
  test("its actions per row; chips and ⋯ leave it open, a click elsewhere closes it", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    assert.deepEqual(await openMenu(page, IPHONE), ["Disconnect", "Details", "Remove Phone…"]);
    await page.keyboard.press("Escape");
    assert.deepEqual(await openMenu(page, PIXEL), ["Reconnect", "Details", "Remove Phone…"]);
    assert.equal(await page.locator(".menu").count(), 1);
    await page.click(`${row(PIXEL)} button.way[data-way="bt"]`);
    await settle(page);
    assert.deepEqual(await args(fake, "bt_reconnect"), [{ id: "A4C3F0851B22" }]);
    assert.equal((await page.evaluate(() => window.OVApp.state())).menuFor, PIXEL);
    await page.click(".page-head");
    assert.equal(await page.locator(".menu").count(), 0);

    await openMenu(page, IPHONE);
    await page.click(`${row(IPHONE)} .menu >> text=Disconnect`);
    await settle(page);
    assert.deepEqual(await args(fake, "disconnect_phone"), [{ id: IPHONE }]);
    assert.equal(await page.locator(".menu").count(), 0);
    await done(ctx);
  });

  test("with a removable Bluetooth pairing the menu offers each way; a phone known by name only keeps its Bluetooth side", async () => {
    const view = baseView({ bt_manage: true });
    view.bt_phones[0].can_unpair = true;
    const ctx = await open({ view });
    const { page } = ctx;
    assert.deepEqual(await openMenu(page, PIXEL), ["Reconnect", "Details", "Remove Wi‑Fi Pairing…", "Remove Bluetooth Pairing…", "Remove Phone…"]);
    await done(ctx);
  });
});

describe("remove", () => {
  test("forgetting a phone, and a failure shown under the page", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await openMenu(page, PIXEL);
    await page.click(".menu .danger");
    assert.equal(await page.textContent(".dialog h2"), "Remove Pixel 8?");
    assert.equal(await page.textContent(".dialog .body p"), "To use it with this computer again, add it with a new code.");
    await fake.fail("forget", "Could not save the phones.");
    await page.click("#remove-confirm");
    await settle(page);
    assert.equal(await page.locator(".dialog").count(), 0);
    assert.equal(await page.textContent("#error"), "Could not save the phones.");
    assert.deepEqual(await args(fake, "forget"), [{ id: PIXEL }]);
    assert.equal(await fake.count("bt_unpair"), 0);

    await fake.succeed("forget");
    await fake.setView({ phones: baseView().phones.slice(0, 1), bt_phones: [] });
    await openMenu(page, IPHONE);
    await page.click(".menu .danger");
    await page.click("#remove-confirm");
    await settle(page);
    assert.deepEqual(await args(fake, "forget"), [{ id: PIXEL }, { id: IPHONE }]);
    assert.equal(await page.locator("#error").count(), 0);
    await done(ctx);
  });

  test("the system's pairing goes first; when that fails the saved phone stays", async () => {
    const view = baseView({ bt_manage: true });
    view.bt_phones[0].can_unpair = true;
    const ctx = await open({ view });
    const { page, fake } = ctx;
    await openMenu(page, PIXEL);
    await page.click(".menu >> text=Remove Phone…");
    assert.equal(await page.textContent(".dialog .body p"), "This computer forgets it over Wi‑Fi and Bluetooth. To use it again, add it from the phone.");
    await fake.fail("bt_unpair", "Not on this system.");
    await page.click("#remove-confirm");
    await settle(page);
    assert.deepEqual(await args(fake, "bt_unpair"), [{ id: "A4C3F0851B22" }]);
    assert.equal(await fake.count("forget"), 0);
    assert.equal(await page.textContent("#error"), "Not on this system.");
    await done(ctx);
  });

  test("a dialog whose phone left the view closes itself", async () => {
    const ctx = await open();
    const { page } = ctx;
    await openMenu(page, PIXEL);
    await page.click(".menu .danger");
    await changeView(ctx, { phones: baseView().phones.slice(0, 1), bt_phones: [] });
    assert.equal(await page.locator(".dialog").count(), 0);
    assert.equal((await page.evaluate(() => window.OVApp.state())).sheet, null);
    await done(ctx);
  });
});

describe("details and Bluetooth steps", () => {
  test("details of a saved phone: facts, Reconnect, and Remove", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await openMenu(page, PIXEL);
    await page.click(".menu >> text=Details");
    assert.deepEqual(await texts(page, ".facts dt"), ["Model", "Connection", "Bluetooth", "Paired", "Last used"]);
    assert.deepEqual(await texts(page, ".facts dd"), ["Pixel 8", "Wi‑Fi", "Paired, not connected", "March 2, 2026", "3 hours ago"]);
    await page.click("#details-reconnect");
    await settle(page);
    assert.deepEqual(await args(fake, "bt_reconnect"), [{ id: "A4C3F0851B22" }]);
    await changeView(ctx, { bt_reconnecting: "A4C3F0851B22" });
    assert.equal(await page.textContent("#details-reconnect"), "Connecting…");
    assert.equal(await page.isDisabled("#details-reconnect"), true);
    await page.click("#details-remove");
    assert.equal(await page.textContent(".dialog h2"), "Remove Pixel 8?");
    await done(ctx);
  });

  test("a phone without Bluetooth: the steps dialog, then done, closed 4 s later", async () => {
    const view = baseView({ bt_phones: [] });
    Object.assign(view.phones[1], { bt_name: "", bt_bonded: false });
    const ctx = await open({ view });
    const { page, fake } = ctx;
    assert.equal(await page.getAttribute(`${row(PIXEL)} .recommend`, "data-recommend"), "bt");
    await page.click(`${row(PIXEL)} .recommend button`);
    await settle(page);
    assert.equal(await fake.count("open_bluetooth_settings"), 1);
    assert.equal(await page.textContent(".dialog h2"), "Add Bluetooth for Pixel 8");
    assert.equal(await page.locator(".dialog .steps li").count(), 3);

    // The phone paired over Bluetooth: its row now has a Bluetooth way.
    const device = { id: "A4C3F0851B22", name: "Pixel 8", ambiguous: false, can_unpair: false, le: "A4:C3:F0:85:1B:22", classic: null, connected: true, input: true };
    const phones = baseView().phones;
    Object.assign(phones[1], { bt_name: "Pixel 8", bt_bonded: true });
    await changeView(ctx, { bt_phones: [device], phones });
    assert.equal(await page.textContent(".dialog h2"), "Bluetooth added for Pixel 8");
    await page.clock.runFor(3900);
    assert.equal(await page.locator(".dialog").count(), 1);
    await page.clock.runFor(200);
    assert.equal(await page.locator(".dialog").count(), 0);
    await done(ctx);
  });

  test("a phone known only over Bluetooth: its details, and Wi‑Fi offered instead", async () => {
    const ctx = await open({ view: baseView({ phones: [], connected: null }) });
    const { page, fake } = ctx;
    assert.deepEqual(await page.$$eval('[data-phone="A4C3F0851B22"] .way', (els) => els.map((e) => `${e.dataset.way}:${e.className}`)), ["wifi:way none", "bt:way off"]);
    assert.deepEqual(await openMenu(page, "A4C3F0851B22"), ["Reconnect", "Details"]);
    await page.click(".menu >> text=Details");
    assert.deepEqual(await texts(page, ".facts dd"), ["Bluetooth", "Paired, not connected"]);
    await page.click("#bt-use-wifi");
    await settle(page);
    assert.deepEqual(await args(fake, "set_add_open"), [{ open: true }]);
    assert.equal((await page.evaluate(() => window.OVApp.state())).sheet, null);
    await done(ctx);
  });
});

describe("Add a Phone and the confirmation code", () => {
  const QR = '<svg xmlns="http://www.w3.org/2000/svg" id="pairing-qr" viewBox="0 0 21 21"><path d="M0 0h7v7H0z"/></svg>';

  test("opens pairing, shows the QR and countdown, answers the code prompt and closes once paired", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.click("#add-phone");
    await settle(page);
    assert.deepEqual(await args(fake, "set_add_open"), [{ open: true }]);
    await changeView(ctx, { add_open: true, pairing: true, pairing_left: 300, qr_svg: QR });
    assert.equal(await page.textContent(".dialog.add h2"), "Add a Phone");
    assert.equal(await page.getAttribute(".dialog.add .qr", "aria-label"), "Pairing code");
    assert.equal(await page.locator(".dialog.add .qr svg#pairing-qr").count(), 1);
    await page.clock.runFor(1000);
    assert.equal(await page.textContent("#add-timer"), "The code works for 4:59.");

    await changeView(ctx, { sas: { request: 9, name: "Jonas's <i>Galaxy</i>", model: "SM-S921B", code: "482 915" } });
    assert.equal(await page.locator(".dialog.add").count(), 0);
    assert.equal(await page.textContent(".dialog.sas h2"), "Jonas's <i>Galaxy</i> wants to control this computer");
    assert.equal(await page.textContent("#sas-code"), "482 915");
    assert.equal(await page.locator(".dialog.sas .x").count(), 0);
    await page.click("#allow");
    await settle(page);
    assert.deepEqual(await args(fake, "answer_sas"), [{ request: 9, allow: true }]);

    // Paired: the shell closes the dialog and the phone is saved.
    const phones = baseView().phones.concat([{ id: "c".repeat(32), name: "Jonas's Galaxy", model: "SM-S921B", connected: true, paired_at: NOW / 1000, last_seen: NOW / 1000, bt_name: "", bt_bonded: null, bt_carries: [], bt_here: null, bt_tells_link: false }]);
    await changeView(ctx, { sas: null, add_open: false, pairing: false, qr_svg: null, phones });
    assert.equal(await page.locator("#layer .dialog").count(), 0);
    assert.equal(await page.textContent(`${row("c".repeat(32))} .name`), "Jonas's Galaxy");
    await done(ctx);
  });

  test("Deny answers false; the Add dialog comes back while it is still open", async () => {
    const ctx = await open({ view: baseView({ add_open: true, pairing: true, pairing_left: 200, qr_svg: QR, sas: { request: 3, name: "A", model: "", code: "111 222" } }) });
    const { page, fake } = ctx;
    await page.click("#deny");
    await settle(page);
    assert.deepEqual(await args(fake, "answer_sas"), [{ request: 3, allow: false }]);
    await changeView(ctx, { sas: null });
    assert.equal(await page.locator(".dialog.add .qr svg").count(), 1);
    await done(ctx);
  });

  test("an expired code offers a new one; the × closes the dialog", async () => {
    const ctx = await open({ view: baseView({ add_open: true }) });
    const { page, fake } = ctx;
    assert.equal(await page.textContent(".dialog.add .qr.expired"), "The code expired.");
    await page.click("#add-again");
    await settle(page);
    assert.equal(await fake.count("open_pairing"), 1);
    await page.click(".dialog.add .x");
    await settle(page);
    assert.deepEqual(await args(fake, "set_add_open"), [{ open: false }]);
    await done(ctx);
  });

  test("on a public network the dialog's bar keeps its text on full lines, the button beneath", async () => {
    const ctx = await open({ view: baseView({ add_open: true, network_public: true }) });
    const { page } = ctx;
    const bar = await page.locator(".dialog.add .infobar").boundingBox();
    const words = await page.locator(".dialog.add .infobar .text").boundingBox();
    const button = await page.locator(".dialog.add .infobar > button").boundingBox();
    assert.ok(words.width > bar.width * 0.6, JSON.stringify({ bar, words }));
    assert.ok(button.y >= words.y + words.height - 1, JSON.stringify({ words, button }));
    await done(ctx);
  });

  test("without permissions it sends the user to Permissions and back", async () => {
    const ctx = await open({ view: baseView({ add_open: true, input_allowed: false }) });
    const { page, fake } = ctx;
    assert.equal(await page.textContent(".dialog.add .muted"), "Let phones find this computer and check that it takes X11 input before pairing.");
    await fake.setView({ add_open: false });
    await page.click(".dialog.add >> text=Review Permissions");
    await settle(page);
    assert.equal(await page.getAttribute(".page", "data-page"), "permissions");
    assert.equal(await page.locator("#back-to-add").count(), 0); // input still not allowed
    await changeView(ctx, { input_allowed: true });
    await fake.clear();
    await page.click("#back-to-add");
    await settle(page);
    assert.equal(await page.getAttribute(".page", "data-page"), "phones");
    assert.deepEqual(await args(fake, "set_add_open"), [{ open: true }]);
    await done(ctx);
  });

  test("the permissions step says what this session asks for", async () => {
    for (const [patch, text] of [
      [{ input_route: "portal", input_request: "idle" }, "Before pairing, let phones find this computer and allow Orvanel to control it. Your desktop asks you first."],
      [{ input_route: "none", input_wayland: true }, "This Wayland session gives Orvanel no way to type or click, so phones can't pair yet. Review Permissions to see what to do."],
    ]) {
      const ctx = await open({ view: baseView(Object.assign({ add_open: true, input_allowed: false }, patch)) });
      assert.equal(await ctx.page.textContent(".dialog.add .muted"), text);
      await done(ctx);
    }
  });

  for (const [state, patch, text] of [
    ["listener", { listening: false }, "Orvanel is retrying the connection. If another copy is running, quit that copy."],
    ["offline", { addresses: [] }, "Connect this computer, by cable or Wi‑Fi, to the network your phone's Wi‑Fi is on."],
  ]) {
    test(`state ${state}: the reason instead of a code`, async () => {
      const ctx = await open({ view: baseView(Object.assign({ add_open: true }, patch)) });
      assert.equal(await ctx.page.textContent(".dialog.add .body p"), text);
      assert.equal(await ctx.page.locator(".dialog.add .qr").count(), 0);
      await done(ctx);
    });
  }
});
