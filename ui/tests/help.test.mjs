// Help with the connection check, About with the update states, and the problem report, in
// Chromium with the fake shell global and a fake clock.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { settle } from "./support/browser.mjs";
import { baseView, CHECK, NOW } from "./support/fixtures.mjs";
import { pageSuite } from "./support/suite.mjs";

const { open, done } = pageSuite("index.html", { ready: "#sidebar .nav" });

const args = async (fake, name) => (await fake.calls(name)).map((c) => c.args);
const checks = (page) =>
  page.$$eval(".check", (els) => els.map((e) => `${e.dataset.check}:${e.querySelector(".title").textContent}`));

async function openAt(section, options) {
  const ctx = await open(options);
  await ctx.fake.emit("navigate", section);
  await settle(ctx.page);
  return ctx;
}

describe("Help", () => {
  test("each visit runs the check and shows one row per thing looked at", async () => {
    const ctx = await openAt("help", { answers: { connection_check: CHECK } });
    const { page, fake } = ctx;
    assert.deepEqual(await checks(page), [
      "ok:Waiting for phones",
      "ok:On the network",
      "ok:Firewall lets phones in",
      "ok:Orvanel can control this computer",
      "ok:No VPN in the way",
      "ok:Maya's iPhone is connected",
    ]);
    assert.equal(await page.textContent(".check .desc"), "Phones reach this computer at 192.168.1.24.");
    assert.equal(await page.getAttribute('.check[data-check="ok"] .check-mark', "aria-label"), "OK");
    await fake.emit("navigate", "general");
    await fake.emit("navigate", "help");
    await settle(page);
    assert.equal(await fake.count("connection_check"), 2);
    await done(ctx);
  });

  test("problems come with their fixes; an unknown firewall shows no row", async () => {
    const check = Object.assign({}, CHECK, {
      listening: false,
      network: null,
      firewall: "unknown",
      permissions: { input: false, network: false },
      vpn: "utun3",
      airdrop_everyone: true,
      last: ["Pixel <8>", NOW / 1000 - 7200, false],
    });
    const ctx = await openAt("help", { answers: { connection_check: check } });
    const { page, fake } = ctx;
    assert.deepEqual(await checks(page), [
      "fail:Orvanel isn't answering phones",
      "warn:No network",
      "fail:Orvanel can't control this computer yet",
      "warn:Phones can't find this computer yet",
      "warn:AirDrop is open to Everyone",
      "warn:A VPN is on",
      "ok:Pixel <8> reached this computer",
    ]);
    assert.equal(await page.textContent('.check:has-text("AirDrop") .desc'), "The cursor may stutter. Set it to Contacts Only: Control Centre › AirDrop.");
    assert.equal(await page.textContent('.check:has-text("reached") .desc'), "2 hours ago");
    await page.click('.check:has-text("find this computer") button');
    await settle(page);
    assert.equal(await fake.count("allow_network"), 1);
    await done(ctx);
  });

  test("the access row follows the way input reaches the desktop", async () => {
    const access = (rows) => rows.find((row) => /control|controls/.test(row));
    for (const [patch, input, row, desc, buttons] of [
      [{ input_route: "xwayland", input_allowed: true }, true, "warn:Orvanel controls only X11 windows", /^In this Wayland session the phone types and clicks only in X11 \(XWayland\) windows/, []],
      [{ input_route: "portal", input_request: "asking", input_allowed: false }, false, "warn:Orvanel can't control this computer yet", /^Your desktop is asking/, []],
      [{ input_route: "portal", input_request: "refused", input_allowed: false }, false, "fail:Orvanel can't control this computer yet", /declined or cancelled/, ["Ask Again"]],
      [{ input_route: "portal", input_request: "idle", input_allowed: true }, true, "ok:Orvanel can control this computer", null, []],
      [{ input_route: "none", input_wayland: true, input_allowed: false }, false, "fail:Orvanel can't control this computer yet", /^This Wayland session offers neither/, ["Check Again", "How to Fix"]],
      [{ input_route: "none", input_allowed: false }, false, "fail:Orvanel can't control this computer yet", /^Orvanel types and clicks through X11's XTest extension/, ["Check Again", "How to Fix"]],
    ]) {
      const check = Object.assign({}, CHECK, { permissions: { input, network: true } });
      const ctx = await openAt("help", { view: baseView(patch), answers: { connection_check: check } });
      const { page } = ctx;
      const rows = await checks(page);
      assert.equal(access(rows), row, JSON.stringify(patch));
      const title = row.slice(row.indexOf(":") + 1);
      const item = page.locator(`.check:has(.title:text-is("${title}"))`);
      if (desc) assert.match(await item.locator(".desc").textContent(), desc);
      else assert.equal(await item.locator(".desc").count(), 0);
      assert.deepEqual(await item.locator("button").allTextContents(), buttons);
      await done(ctx);
    }
  });

  test("a failing check shows its text once and runs again only on Check Again", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await fake.fail("connection_check", "The check could not run.");
    await fake.emit("navigate", "help");
    await settle(page);
    await fake.emit("changed");
    await settle(page);
    assert.equal(await fake.count("connection_check"), 1);
    assert.equal(await page.textContent("#check-error"), "The check could not run.");
    assert.equal(await page.locator(".check").count(), 0);
    await fake.succeed("connection_check");
    await fake.answer("connection_check", CHECK);
    await page.click("#check-again");
    await settle(page);
    assert.equal(await fake.count("connection_check"), 2);
    assert.equal(await page.locator("#check-error").count(), 0);
    assert.equal(await page.locator(".check").count(), 6);
    await done(ctx);
  });

  test("Check Again reads Checking… and waits while the check runs", async () => {
    const ctx = await openAt("help", { answers: { connection_check: CHECK } });
    const { page, fake } = ctx;
    await fake.hold("connection_check");
    await page.click("#check-again");
    assert.equal(await page.textContent("#check-again"), "Checking…");
    assert.equal(await page.isDisabled("#check-again"), true);
    await fake.release("connection_check", CHECK);
    await settle(page);
    assert.equal(await page.textContent("#check-again"), "Check Again");
    await page.click(".card.link");
    await settle(page);
    assert.deepEqual(await args(fake, "open_link"), [{ id: "guides" }]);
    await done(ctx);
  });
});

describe("About", () => {
  const DIRECT = { channel: "direct", current: "1.1.0", available: "1.2.0", automatic: true, publisher: null, trust: "updater" };

  test("an available update installs; its error replaces the card's text", async () => {
    const ctx = await openAt("about", { updates: DIRECT });
    const { page, fake } = ctx;
    assert.equal(await page.textContent(".update-row .title"), "Orvanel 1.2.0 is available");
    assert.equal(await page.textContent(".trust-row .title"), "Signed updates from the Orvanel website");
    assert.equal(await page.textContent(".app-row .title"), "Orvanel 1.1.0");
    await fake.hold("install_update");
    await page.click("#update-action");
    assert.equal(await page.textContent(".update-row .desc"), "Downloading and verifying the update…");
    assert.equal(await page.isDisabled("#update-action"), true);
    await fake.clear();
    await fake.reject("install_update", "Disconnect the phones, then try the update again.");
    await settle(page);
    assert.equal(await page.textContent(".update-row .desc"), "Disconnect the phones, then try the update again.");
    assert.equal(await page.isDisabled("#update-action"), false);
    assert.equal(await fake.count("update_status"), 1);
    assert.equal(await page.locator("#error").count(), 0);
    await done(ctx);
  });

  test("no update: Check for Updates runs a check and reads the status again", async () => {
    const ctx = await openAt("about", { updates: Object.assign({}, DIRECT, { available: null }) });
    const { page, fake } = ctx;
    assert.equal(await page.textContent(".update-row .title"), "You're up to date");
    assert.equal(await page.textContent(".update-row .desc"), "Orvanel 1.1.0");
    await fake.hold("check_update");
    await page.click("#update-action");
    assert.equal(await page.textContent(".update-row .desc"), "Checking for updates…");
    await fake.setUpdates(Object.assign({}, DIRECT, { available: "1.3.0" }));
    await fake.release("check_update", null);
    await settle(page);
    assert.equal(await page.textContent(".update-row .title"), "Orvanel 1.3.0 is available");
    assert.equal(await page.textContent(".update-row .desc"), "Restart takes a few seconds; the phone reconnects by itself.");
    await page.click("#update-action");
    await settle(page);
    assert.deepEqual(await args(fake, "install_update"), [{ version: "1.3.0" }]);
    await done(ctx);
  });

  test("the automatic switch, its failure, an update-changed event, and Quit", async () => {
    const ctx = await openAt("about", { updates: DIRECT });
    const { page, fake } = ctx;
    await fake.fail("set_update_checks", "Could not change the setting.");
    await page.click('.card.row:has-text("automatically") button[role="switch"]');
    await settle(page);
    assert.deepEqual(await args(fake, "set_update_checks"), [{ enabled: false }]);
    assert.equal(await page.textContent(".update-row .desc"), "Could not change the setting.");
    await fake.setUpdates(Object.assign({}, DIRECT, { available: "1.4.0" }));
    await fake.emit("update-changed");
    await settle(page);
    assert.equal(await page.textContent(".update-row .title"), "Orvanel 1.4.0 is available");
    await page.click("#about-privacy");
    await page.click("#quit");
    await settle(page);
    assert.deepEqual(await args(fake, "open_link"), [{ id: "privacy" }]);
    assert.equal(await fake.count("quit_app"), 1);
    await done(ctx);
  });

  test("a copy without the updater: no button, no switch, Development build", async () => {
    const ctx = await openAt("about", { updates: { channel: "local", current: "1.1.0", available: null, automatic: true, publisher: null, trust: "none" } });
    const { page } = ctx;
    assert.equal(await page.textContent(".update-row .title"), "This test build is updated by hand");
    assert.equal(await page.locator("#update-action").count(), 0);
    assert.equal(await page.locator('button[role="switch"]').count(), 0);
    assert.equal(await page.textContent(".trust-row .title"), "Development build");
    await done(ctx);
  });

  test("without an update status: no update rows and no version", async () => {
    const ctx = await openAt("about", { updates: null });
    const { page } = ctx;
    assert.equal(await page.locator(".update-row, .trust-row").count(), 0);
    assert.equal((await page.textContent(".app-row .title")).trim(), "Orvanel");
    await done(ctx);
  });
});

describe("problem report", () => {
  test("asks for a kind first, sends the fields, shows Sending… and then the code", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.click("#report-open");
    assert.deepEqual(await page.$$eval(".choice input", (els) => els.map((e) => e.value)), ["not_found", "pairing_fails", "connects_then_drops", "input_not_working", "other"]);
    assert.equal(await page.getAttribute("#report-email", "aria-describedby"), "report-email-help");
    await page.click("#report-send");
    assert.equal(await page.textContent("#report-error"), "Pick what went wrong.");
    assert.equal(await fake.count("send_report"), 0);

    await page.check('input[value="pairing_fails"]');
    await page.fill("#report-note", "It shows <b>no</b> code");
    await page.fill("#report-email", "  maya@example.com ");
    // A change arriving while the user types keeps the entries, the focus and the caret.
    await page.focus("#report-note");
    await page.keyboard.press("End");
    await fake.emit("changed");
    await settle(page);
    await page.keyboard.type("!");
    assert.equal(await page.inputValue("#report-note"), "It shows <b>no</b> code!");
    assert.equal(await page.isChecked('input[value="pairing_fails"]'), true);

    await fake.hold("send_report");
    await page.click("#report-send");
    assert.equal(await page.textContent("#report-send"), "Sending…");
    assert.equal(await page.getAttribute("#report-send", "aria-disabled"), "true");
    await page.click("#report-send", { force: true }); // sends nothing more while the first is on its way
    assert.deepEqual(await args(fake, "send_report"), [{ kind: "pairing_fails", note: "It shows <b>no</b> code!", replyEmail: "maya@example.com" }]);
    await fake.release("send_report", "3f9c2a1e");
    await settle(page);
    assert.equal(await page.textContent(".dialog h2"), "Report sent");
    assert.equal(await page.textContent(".dialog .body p"), "Thank you. If you write to support, mention code 3f9c2a1e.");
    assert.equal(await page.locator(".dialog .foot").count(), 0);

    await page.click(".dialog .x");
    await page.click("#report-open");
    assert.equal(await page.inputValue("#report-note"), "");
    assert.equal(await page.locator(".choice input:checked").count(), 0);
    await done(ctx);
  });

  test("an error shows as it came, the entries and the focus stay; an address of spaces is not sent", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.click("#report-open");
    await page.check('input[value="other"]');
    await page.fill("#report-email", "   ");
    await fake.fail("send_report", "Too many reports. Try again in a few minutes.");
    await page.focus("#report-send");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "report-send");
    assert.equal(await page.getAttribute("#report-send", "aria-describedby"), "report-error");
    assert.deepEqual(await args(fake, "send_report"), [{ kind: "other", note: "" }]);
    assert.equal(await page.textContent("#report-error"), "Too many reports. Try again in a few minutes.");
    assert.equal(await page.textContent("#report-send"), "Send Report");
    assert.equal(await page.isChecked('input[value="other"]'), true);
    await done(ctx);
  });
});
