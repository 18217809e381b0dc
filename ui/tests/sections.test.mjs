// General, Permissions, the Windows edition's Network and Gamepad pages, and the Input test in
// Chromium, with the fake shell global and a fake clock.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { settle } from "./support/browser.mjs";
import { baseView, loadTables } from "./support/fixtures.mjs";
import { pageSuite } from "./support/suite.mjs";

const { open, done } = pageSuite("index.html", { ready: "#sidebar .nav" });

const tables = loadTables();
const args = async (fake, name) => (await fake.calls(name)).map((c) => c.args);

async function openAt(section, options) {
  const ctx = await open(options);
  await ctx.fake.emit("navigate", section);
  await settle(ctx.page);
  return ctx;
}

async function changeView(ctx, patch) {
  await ctx.fake.setView(patch);
  await ctx.fake.emit("changed");
  await settle(ctx.page);
}

const switchOf = (page, title) => page.locator(`.card.row:has(.title:text-is("${title}")) button[role="switch"]`);

describe("General", () => {
  test("on Linux the tray switch alone places the icon; there is no Dock", async () => {
    const ctx = await openAt("general", { view: baseView({ place: "both" }) });
    const { page, fake } = ctx;
    assert.deepEqual(await page.$$eval('.card.row button[role="switch"]', (els) => els.length), 4);
    assert.equal(await page.locator('.card.row:has-text("Dock")').count(), 0);
    assert.equal(await switchOf(page, "Show in System Tray").getAttribute("aria-checked"), "true");
    await switchOf(page, "Show in System Tray").click();
    await settle(page);
    // The Dock half of the place stays as it was: the tray icon hides.
    await changeView(ctx, { place: "dock" });
    assert.equal(await switchOf(page, "Show in System Tray").getAttribute("aria-checked"), "false");
    assert.equal(
      await page.textContent('.card.row:has(.title:text-is("Show in System Tray")) .desc'),
      "No icon: start Orvanel again from your applications to return here.",
    );
    await switchOf(page, "Show in System Tray").click();
    await settle(page);
    assert.deepEqual(await args(fake, "set_place"), [{ place: "dock" }, { place: "both" }]);
    await done(ctx);
  });

  test("where nothing shows tray icons, the tray row says so and offers no switch; a tray host brings the switch back", async () => {
    const ctx = await openAt("general", { view: baseView({ tray_host: false }) });
    const { page } = ctx;
    const trayRow = '.card.row:has(.title:text-is("Show in System Tray"))';
    assert.equal(await page.locator(`${trayRow} button[role="switch"]`).count(), 0);
    assert.equal(await page.textContent(`${trayRow} .desc`), tables.en["general.menubar.nohost.body.linux"]);
    assert.equal(await page.textContent(`${trayRow} #tray-nohost`), "Not available");
    // Not known yet counts as a host: the switch shows as before.
    await changeView(ctx, { tray_host: null });
    assert.equal(await switchOf(page, "Show in System Tray").getAttribute("aria-checked"), "true");
    await changeView(ctx, { tray_host: false });
    assert.equal(await page.locator("#tray-nohost").count(), 1);
    await changeView(ctx, { tray_host: true });
    assert.equal(await page.locator("#tray-nohost").count(), 0);
    assert.equal(await switchOf(page, "Show in System Tray").getAttribute("aria-checked"), "true");
    await done(ctx);
  });

  test("the Mac edition's icon switches send the place that matches both", async () => {
    const ctx = await openAt("general", { view: baseView({ platform: "macos" }) });
    const { page, fake } = ctx;
    assert.equal(await switchOf(page, "Show in Menu Bar").getAttribute("aria-checked"), "true");
    await switchOf(page, "Show in Menu Bar").click();
    await settle(page);
    await changeView(ctx, { place: "dock" });
    await switchOf(page, "Show in Dock").click();
    await settle(page);
    await changeView(ctx, { place: "hidden" });
    assert.equal(
      await page.textContent('.card.row:has(.title:text-is("Show in Menu Bar")) .desc'),
      "No icon: open Orvanel from Applications or Spotlight to return here.",
    );
    await switchOf(page, "Show in Menu Bar").click();
    await settle(page);
    assert.deepEqual(await args(fake, "set_place"), [{ place: "dock" }, { place: "hidden" }, { place: "menubar" }]);

    await switchOf(page, "Open at Login").click();
    await switchOf(page, "Notifications").click();
    await switchOf(page, "Share usage data").click();
    await settle(page);
    assert.deepEqual(await args(fake, "set_autostart"), [{ on: false }]);
    assert.deepEqual(await args(fake, "set_notifications"), [{ on: false }]);
    assert.deepEqual(await args(fake, "set_telemetry"), [{ on: false }]);
    await done(ctx);
  });

  test("renaming the computer: typing is not disturbed, Enter sends, Escape restores", async () => {
    const ctx = await openAt("general");
    const { page, fake } = ctx;
    assert.equal(await page.getAttribute("#pc-name", "maxlength"), "64");
    assert.equal(await page.getAttribute("#pc-name", "placeholder"), "Studio Desktop");
    await page.fill("#pc-name", "Studio");
    await changeView(ctx, { telemetry: false });
    assert.equal(await page.inputValue("#pc-name"), "Studio");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.deepEqual(await args(fake, "set_pc_name"), [{ name: "Studio" }]);

    await page.fill("#pc-name", "Something else");
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await page.inputValue("#pc-name"), "Studio Desktop");
    assert.equal(await fake.count("set_pc_name"), 1);
    await done(ctx);
  });

  test("the language list names the system's language first and sends the choice", async () => {
    const ctx = await openAt("general");
    const { page, fake } = ctx;
    const options = await page.$$eval("#app-language option", (els) => els.map((e) => `${e.value}:${e.textContent}`));
    assert.equal(options[0], "system:System (English)");
    assert.equal(options.length, 9);
    assert.equal(await page.inputValue("#app-language"), "system");
    await page.selectOption("#app-language", "ja");
    await settle(page);
    assert.deepEqual(await args(fake, "set_language"), [{ choice: "ja" }]);
    await done(ctx);
  });

  test("a refused change shows its text and the control follows the view", async () => {
    const ctx = await openAt("general");
    const { page, fake } = ctx;
    await fake.fail("set_autostart", "The login item could not be changed.");
    await switchOf(page, "Open at Login").click();
    await settle(page);
    assert.equal(await page.textContent("#error"), "The login item could not be changed.");
    assert.equal(await switchOf(page, "Open at Login").getAttribute("aria-checked"), "true");
    await done(ctx);
  });
});

describe("Permissions", () => {
  test("the local-network step: Turn On, then settings until a phone got in, then Allowed", async () => {
    const ctx = await openAt("permissions", { view: baseView({ network_asked: false, network_reached: false, connected: null, input_allowed: false }) });
    const { page, fake } = ctx;
    assert.equal(await page.textContent("#allow-network"), "Turn On");
    assert.equal(
      await page.textContent(".permission:has(#allow-network) .desc"),
      "Lets phones on your Wi‑Fi find this computer: Orvanel answers their search and sends one probe to your network.",
    );
    await page.click("#allow-network");
    await settle(page);
    await changeView(ctx, { network_asked: true });
    assert.match(await page.textContent(".permission:has(#network-settings) .desc"), /lets TCP port 47820 and UDP port 47821 in\.$/);
    // The ports the program is bound to, not the usual ones.
    await changeView(ctx, { ports: { tcp: 50001, udp: 50002 } });
    assert.match(await page.textContent(".permission:has(#network-settings) .desc"), /lets TCP port 50001 and UDP port 50002 in\.$/);
    await page.click("#network-settings");
    await settle(page);
    assert.equal(await fake.count("allow_network"), 2);
    const inputRow = ".permission:has(.input-permission-actions)";
    assert.equal(await page.textContent(`${inputRow} .title`), "X11 Input");
    assert.equal(await page.textContent(`${inputRow} .desc`), "Lets the phone type and click on this computer. Allowed when the display offers XTest.");
    await page.click(".input-permission-actions >> text=Check Again");
    await page.click(".input-permission-actions >> text=How to Fix");
    await settle(page);
    assert.equal(await fake.count("allow_input"), 1);
    assert.equal(await fake.count("open_input_settings"), 1);
    // A Wayland session with neither X11 nor the portal is told so plainly.
    await changeView(ctx, { input_wayland: true, input_route: "none" });
    assert.match(await page.textContent(`${inputRow} .desc`), /^This Wayland session offers neither X11 input nor the RemoteDesktop portal/);
    await changeView(ctx, { network_reached: true, input_allowed: true });
    assert.deepEqual(await page.$$eval(".permission .value", (els) => els.map((e) => e.textContent)), ["Allowed", "Allowed"]);
    await done(ctx);
  });
});

// The input row says which way the phone's input goes and what the person can do about it.
describe("Permissions by the way input reaches the desktop", () => {
  const inputRow = '.permission:has(.title:text-matches("^(X11 Input|Remote Control)$"))';
  const rowOf = async (page) => ({
    title: await page.textContent(`${inputRow} .title`),
    desc: await page.textContent(`${inputRow} .desc`),
    value: (await page.locator(`${inputRow} .value`).count()) ? await page.textContent(`${inputRow} .value`) : null,
    buttons: await page.$$eval(`${inputRow} button`, (els) => els.map((e) => e.textContent)),
  });
  const cases = [
    ["x11, allowed", { input_route: "x11", input_allowed: true }, "X11 Input", /^Lets the phone type and click on this computer\. Allowed when/, "Allowed", []],
    ["xwayland", { input_route: "xwayland", input_allowed: true }, "X11 Input", /^In this Wayland session the phone types and clicks only in X11 \(XWayland\) windows\. To control every window, log in to an X11 \(Xorg\) session, or to a desktop with the RemoteDesktop portal/, "X11 windows only", []],
    ["portal, not asked", { input_route: "portal", input_request: "idle", input_allowed: false }, "Remote Control", /Your desktop asks you first: click Allow/, null, ["Allow"]],
    ["portal, asking", { input_route: "portal", input_request: "asking", input_allowed: false }, "Remote Control", /^Your desktop is asking whether Orvanel may control this computer\. Answer its dialog/, "Waiting for your answer…", []],
    ["portal, refused", { input_route: "portal", input_request: "refused", input_allowed: false }, "Remote Control", /declined or cancelled.*Click Ask Again/, null, ["Ask Again"]],
    ["portal, withdrawn", { input_route: "portal", input_request: "withdrawn", input_allowed: false }, "Remote Control", /^Remote control was stopped on this desktop/, null, ["Ask Again"]],
    ["portal, allowed", { input_route: "portal", input_request: "idle", input_allowed: true }, "Remote Control", /You allowed it in your desktop's remote-control dialog\.$/, "Allowed", []],
    ["X server without XTest", { input_route: "none", input_allowed: false }, "X11 Input", /^Lets the phone type and click/, null, ["Check Again", "How to Fix"]],
  ];
  for (const [name, patch, title, desc, value, buttons] of cases) {
    test(name, async () => {
      const ctx = await openAt("permissions", { view: baseView(patch) });
      const row = await rowOf(ctx.page);
      assert.equal(row.title, title);
      assert.match(row.desc, desc);
      assert.equal(row.value, value);
      assert.deepEqual(row.buttons, buttons);
      await done(ctx);
    });
  }

  test("XWayland: the row warns instead of saying Allowed", async () => {
    const ctx = await openAt("permissions", { view: baseView({ input_route: "xwayland", input_allowed: true }) });
    const { page } = ctx;
    assert.equal(await page.locator(`${inputRow} .value.warn`).count(), 1);
    assert.equal(await page.locator(`${inputRow} .value.ok`).count(), 0);
    await done(ctx);
  });

  test("through the portal, Allow and Ask Again start the desktop's request", async () => {
    const ctx = await openAt("permissions", { view: baseView({ input_route: "portal", input_request: "idle", input_allowed: false }) });
    const { page, fake } = ctx;
    await page.click("#allow-input");
    await settle(page);
    await changeView(ctx, { input_request: "refused" });
    await page.click("#allow-input");
    await settle(page);
    assert.equal(await fake.count("allow_input"), 2);
    assert.equal(await fake.count("open_input_settings"), 0);
    await done(ctx);
  });

  test("How to Fix and Network Settings… answer as advice, not as an error", async () => {
    const ctx = await openAt("permissions", { view: baseView({ input_route: "none", input_allowed: false, network_reached: false, connected: null }) });
    const { page, fake } = ctx;
    const advice = tables.en["fallback.input.xtest"];
    await fake.fail("open_input_settings", advice);
    await page.click("text=How to Fix");
    await settle(page);
    assert.equal(await page.textContent("#error"), advice);
    assert.deepEqual(await page.$eval("#error", (e) => [e.className, e.getAttribute("role")]), ["advice", "status"]);
    await fake.fail("allow_network", "Orvanel can't open the network settings on this desktop.");
    await page.click("#network-settings");
    await settle(page);
    assert.deepEqual(await page.$eval("#error", (e) => [e.className, e.getAttribute("role"), e.textContent]), ["advice", "status", "Orvanel can't open the network settings on this desktop."]);
    // A step that fails is still an error.
    await fake.fail("allow_input", "The check failed.");
    await page.click("text=Check Again");
    await settle(page);
    assert.deepEqual(await page.$eval("#error", (e) => [e.className, e.getAttribute("role")]), ["error", "alert"]);
    await done(ctx);
  });
});

describe("Windows edition pages", () => {
  const windows = () =>
    baseView({ platform: "windows", permissions: false, network_public: true, network: { profile: "public", medium: "wifi", adapter: "Wi-Fi" }, place: "tray", gamepad: { driver: false, installable: true, installing: false } });

  test("Network shows the profile and address under the public-network bar", async () => {
    const ctx = await openAt("network", { view: windows() });
    const { page } = ctx;
    const profile = tables.en["network.profile.public"];
    assert.equal(await page.evaluate(() => document.body.className), "win");
    assert.equal(await page.locator('.page [role="alert"].infobar').count(), 1);
    assert.deepEqual(await page.$$eval(".page .value", (els) => els.map((e) => e.textContent)), [`Wi-Fi · ${profile}`, "192.168.1.24"]);
    assert.equal(await page.locator(".page .value.warn").count(), 1);
    await done(ctx);
  });

  test("Gamepad installs the driver; the phones page nudges a Wi‑Fi phone without Bluetooth", async () => {
    const ctx = await openAt("gamepad", { view: windows() });
    const { page, fake } = ctx;
    await page.click("#install-gamepad");
    await settle(page);
    assert.equal(await fake.count("install_gamepad_driver"), 1);
    await changeView(ctx, { gamepad: { driver: false, installable: true, installing: true } });
    assert.equal(await page.locator("#install-gamepad").count(), 0);
    await fake.emit("navigate", "phones");
    await settle(page);
    assert.equal(await page.locator('[data-advice="gamepad"] button:disabled').count(), 1);
    assert.equal(await page.locator("#nudge-add-bt").count(), 1);
    await done(ctx);
  });
});

describe("Input test", () => {
  const rows = (page) => page.$$eval("#input-list li", (els) => els.map((e) => `${e.querySelector(".kind").textContent}:${e.querySelector(".name").textContent}`));

  test("lists input events newest first and clears on input-hidden", async () => {
    const ctx = await openAt("input");
    const { page, fake } = ctx;
    assert.equal(await page.textContent("#input-list .title"), "Nothing yet");
    assert.match(await page.textContent(".page .note"), /US keyboard/);
    await fake.emit("input", [["keyboard", "<b>A</b>"], ["mouse", "left click"]]);
    assert.deepEqual(await rows(page), ["Mouse:left click", "Key:<b>A</b>"]);
    assert.equal(await page.getAttribute("#input-list li:first-child", "class"), "phone input-row on");
    await fake.emit("input-hidden");
    assert.equal(await page.textContent("#input-list .title"), "Nothing yet");
    await fake.emit("input", [["text", "late"]]);
    assert.deepEqual(await rows(page), []);
    await done(ctx);
  });
});
