// The flyout in Chromium, with the fake shell global and a fake clock.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { settle } from "./support/browser.mjs";
import { baseView } from "./support/fixtures.mjs";
import { pageSuite } from "./support/suite.mjs";

const { open, done } = pageSuite("flyout.html", { ready: ".fly-foot", viewport: { width: 300, height: 260 } });

const IPHONE = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
const PIXEL = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const classes = (page) => page.$$eval("#flyout > *", (els) => els.map((e) => e.className));
const opened = async (fake) => (await fake.calls("open_main")).map((c) => c.args.target);

describe("drawing", () => {
  test("head, phones and foot, and the size sent to the shell", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    assert.deepEqual(await classes(page), ["fly-head", "fly-phones", "fly-foot"]);
    assert.equal(await page.textContent(".fly-head .product"), "Orvanel");
    assert.equal(await page.textContent(".fly-head .sub"), "Phones see this computer as Studio Desktop");
    assert.equal(await page.getAttribute(`.fly-phone[data-phone="${IPHONE}"]`, "class"), "fly-phone on");
    assert.equal(await page.textContent(`[data-phone="${IPHONE}"] .fly-disconnect`), "Disconnect");
    assert.equal(await page.evaluate((id) => document.querySelector(`[data-phone="${id}"]`).tagName, PIXEL), "BUTTON");
    assert.equal(await page.textContent(`[data-phone="${PIXEL}"] .status`), "Last connected 3 hours ago");
    assert.equal(await page.textContent("#fly-add"), "Add Phone…");
    assert.equal(await page.getAttribute(".gear", "aria-label"), "Settings");
    const box = await page.evaluate(() => document.getElementById("flyout").getBoundingClientRect().toJSON());
    const fits = await fake.calls("flyout_fit");
    assert.equal(fits.length, 1);
    assert.deepEqual(fits[0].args, { height: Math.ceil(box.height), width: Math.ceil(box.width) });
    assert.equal(fits[0].args.width, 300);
    await done(ctx);
  });

  test("flyout-shown redraws with the current time and sends the size again", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.clock.runFor(2 * 3600 * 1000);
    await fake.clear();
    await fake.emit("flyout-shown");
    await settle(page);
    assert.equal(await page.textContent(`[data-phone="${PIXEL}"] .status`), "Last connected 5 hours ago");
    assert.deepEqual((await fake.calls()).map((c) => c.name), ["get_view", "update_status", "flyout_fit"]);
    await done(ctx);
  });

  test("a burst of changed events reads the view twice and draws the last change", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await fake.clear();
    await page.evaluate(() => {
      for (let i = 0; i < 500; i++) {
        window.__fake.view.name = `Desk ${i}`;
        window.__fake.emit("changed");
      }
    });
    await settle(page);
    assert.equal(await page.textContent(".fly-head .sub"), "Phones see this computer as Desk 499");
    assert.equal(await fake.count("get_view"), 2);
    assert.equal(await fake.count("flyout_fit"), 2);
    await done(ctx);
  });

  test("many phones: the list scrolls within the 640 pixels the window may have, head and foot stay", async () => {
    const many = Array.from({ length: 20 }, (_, i) => Object.assign({}, baseView().phones[1], { id: String(i).padStart(32, "0"), name: `Phone ${i}` }));
    const ctx = await open({ view: baseView({ phones: many, bt_phones: [] }) });
    const { page, fake } = ctx;
    const fit = (await fake.calls("flyout_fit")).at(-1).args;
    assert.ok(fit.height <= 640, JSON.stringify(fit));
    const foot = await page.locator(".fly-foot").boundingBox();
    assert.ok(foot.y + foot.height <= fit.height + 0.5, JSON.stringify({ foot, fit }));
    assert.equal(await page.isVisible(".fly-head"), true);
    assert.ok(await page.$eval(".fly-phones", (list) => list.scrollHeight > list.clientHeight));
    await done(ctx);
  });

  test("no phones: the empty note, and a shorter window", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    const before = (await fake.calls("flyout_fit"))[0].args.height;
    await fake.setView({ phones: [], bt_phones: [], connected: null });
    await fake.emit("changed");
    await settle(page);
    assert.deepEqual(await classes(page), ["fly-head", "fly-empty", "fly-foot"]);
    assert.equal(await page.textContent(".fly-empty"), "No phones yet. Add one to get started.");
    const fits = await fake.calls("flyout_fit");
    assert.equal(fits.length, 2);
    assert.ok(fits[1].args.height < before, `${fits[1].args.height} < ${before}`);
    await done(ctx);
  });

  test("a phone connected over Bluetooth only has no Disconnect", async () => {
    const view = baseView({
      phones: [],
      bt_phones: [{ id: "B1", name: "Orvanel", ambiguous: false, can_unpair: false, le: "x", classic: null, connected: true, input: true }],
    });
    const ctx = await open({ view });
    const { page } = ctx;
    assert.equal(await page.getAttribute('[data-phone="B1"]', "class"), "fly-phone on");
    assert.equal(await page.textContent('[data-phone="B1"] .name'), "iPhone");
    assert.equal(await page.locator('[data-phone="B1"] button').count(), 0);
    await done(ctx);
  });

  test("problem lines come before the update line", async () => {
    const view = baseView({ notice: "input_blocked", blocked_app: "Terminal", input_allowed: false, network_public: true });
    const ctx = await open({ view, updates: { channel: "direct", current: "1.1.0", available: "1.2.0" } });
    const { page, fake } = ctx;
    assert.deepEqual(await classes(page), [
      "fly-head", "fly-phones", "fly-update fly-problem", "fly-update fly-problem", "fly-update", "fly-update", "fly-foot",
    ]);
    const lines = await page.$$eval(".fly-update .text", (els) => els.map((e) => e.textContent));
    assert.deepEqual(lines, [
      "Terminal is blocking the phone", "Orvanel can't control this computer yet", "This network is public", "Orvanel 1.2.0 is available",
    ]);
    const buttons = page.locator(".fly-update button");
    assert.equal(await buttons.count(), 3);
    for (let i = 0; i < 3; i++) await buttons.nth(i).click();
    assert.deepEqual(await opened(fake), ["permissions", "network", "about"]);
    assert.equal(await page.getAttribute(".fly-update:not(.fly-problem) button.accent", "class"), "accent");
    await done(ctx);
  });

  test("a blocked input without the app's name, and no access line unless input_allowed is false", async () => {
    const view = baseView({ notice: "input_blocked" });
    delete view.input_allowed;
    const ctx = await open({ view });
    const lines = await ctx.page.$$eval(".fly-update .text", (els) => els.map((e) => e.textContent));
    assert.deepEqual(lines, ["An app is blocking the phone"]);
    await done(ctx);
  });

  test("without update status the flyout still draws", async () => {
    const ctx = await open({ updates: null });
    const { page, fake } = ctx;
    assert.equal(await fake.count("update_status"), 1);
    assert.deepEqual(await classes(page), ["fly-head", "fly-phones", "fly-foot"]);
    assert.equal(await fake.count("flyout_fit"), 1);
    await done(ctx);
  });
});

describe("actions", () => {
  test("Disconnect ends the Wi-Fi connection; the next change draws the row as a button", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.click(`[data-phone="${IPHONE}"] .fly-disconnect`);
    assert.deepEqual((await fake.calls("disconnect_phone")).map((c) => c.args), [{ id: IPHONE }]);
    assert.deepEqual(await opened(fake), []);
    const view = baseView();
    view.phones[0].connected = false;
    await fake.setView({ phones: view.phones, connected: null });
    await fake.emit("changed");
    await settle(page);
    assert.equal(await page.evaluate((id) => document.querySelector(`[data-phone="${id}"]`).tagName, IPHONE), "BUTTON");
    assert.equal(await page.textContent(`[data-phone="${IPHONE}"] .status`), "Last connected just now");
    await done(ctx);
  });

  test("rows, Add and the settings button open the main window at their place", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.click(`[data-phone="${PIXEL}"]`);
    await page.click("#fly-add");
    await page.click(".gear");
    assert.deepEqual(await opened(fake), ["phones", "add", "phones"]);
    await done(ctx);
  });

  test("Escape hides the flyout, failures of commands are not shown", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await fake.fail("hide_flyout", "no window");
    await page.keyboard.press("Escape");
    await settle(page);
    assert.deepEqual(await fake.calls("hide_flyout"), [{ name: "hide_flyout", args: {} }]);
    await done(ctx);
  });
});
