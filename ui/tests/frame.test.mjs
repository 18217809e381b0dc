// The settings window's frame in Chromium, with the fake shell global and a fake clock.
import assert from "node:assert/strict";
import { describe, test } from "node:test";
import { settle } from "./support/browser.mjs";
import { baseView } from "./support/fixtures.mjs";
import { pageSuite } from "./support/suite.mjs";

const { open, done } = pageSuite("index.html", { ready: "#sidebar .nav" });

const navIds = (page) => page.$$eval("#sidebar .nav[data-section]", (els) => els.map((e) => e.dataset.section));
const state = (page) => page.evaluate(() => window.OVApp.state());
const mark = (page) => page.evaluate(() => (document.querySelector(".page").dataset.mark = "1"));
const marked = (page) => page.evaluate(() => document.querySelector(".page").dataset.mark === "1");

describe("drawing", () => {
  test("sidebar, computer card and the phones page come from the view", async () => {
    const ctx = await open();
    const { page } = ctx;
    assert.deepEqual(await navIds(page), ["phones", "presets", "general", "permissions", "input", "help", "about"]);
    assert.equal(await page.getAttribute("#sidebar", "aria-label"), "Settings sections");
    assert.equal(await page.textContent("#sidebar .computer b"), "Studio Desktop");
    assert.equal(await page.textContent("#sidebar .computer span"), "This Computer");
    assert.equal(await page.getAttribute('.nav[data-section="phones"]', "aria-current"), "page");
    assert.equal(await page.getAttribute('.nav[data-section="presets"]', "data-preset-link"), "ready");
    assert.equal(await page.getAttribute(".page", "data-page"), "phones");
    assert.equal(await page.evaluate(() => document.body.className), "mac");
    assert.equal(await page.locator(".update-card").count(), 0);
    assert.ok((await ctx.fake.count("update_status")) >= 1);
    await done(ctx);
  });

  test("phone names are shown as text, never as markup", async () => {
    const view = baseView();
    view.phones[0].name = '<img src=x onerror="window.hit=1">Ann';
    view.name = "<b>PC</b>";
    const ctx = await open({ view });
    const { page } = ctx;
    assert.equal(await page.textContent('[data-phone="a1b2c3d4e5f60718293a4b5c6d7e8f90"] .name'), view.phones[0].name);
    assert.equal(await page.textContent("#sidebar .computer b"), "<b>PC</b>");
    assert.equal(await page.locator("#content img, #sidebar .computer b b").count(), 0);
    assert.equal(await page.evaluate(() => window.hit), undefined);
    await done(ctx);
  });

  test("an available update shows the card, the About badge and goes to About", async () => {
    const ctx = await open({ updates: { channel: "direct", current: "1.1.0", available: "1.2.0" } });
    const { page } = ctx;
    assert.equal(await page.textContent(".update-card"), "Update AvailableVersion 1.2.0");
    assert.equal(await page.locator('.nav[data-section="about"] .badge').count(), 1);
    await page.click(".update-card");
    assert.equal(await page.getAttribute(".page", "data-page"), "about");
    await done(ctx);
  });

  test("a missing permission makes a critical badge; a stopped listener an alert line", async () => {
    const ctx = await open({ view: baseView({ input_allowed: false, listening: false }) });
    const { page } = ctx;
    assert.equal(await page.getAttribute('.nav[data-section="permissions"] .badge', "class"), "badge critical");
    assert.equal(await page.getAttribute('.nav[data-section="permissions"] .badge', "aria-label"), "Needs attention");
    assert.match(await page.textContent('.page > .error[role="alert"]'), /retrying the connection/);
    await done(ctx);
  });

  test("Arabic turns the window right to left and a new language fetches its table", async () => {
    const ctx = await open({ view: baseView({ lang: "ar" }) });
    const { page, fake } = ctx;
    assert.equal(await page.getAttribute("html", "dir"), "rtl");
    const side = await page.locator("#sidebar").boundingBox();
    const content = await page.locator("#content").boundingBox();
    assert.ok(side.x > content.x, "the sidebar is on the right");
    assert.equal(await page.textContent('.nav[data-section="phones"] .label'), "الهواتف");
    await fake.setView({ lang: "ja" });
    await fake.emit("changed");
    await settle(page);
    assert.equal(await page.getAttribute("html", "dir"), "ltr");
    assert.equal(await page.textContent('.nav[data-section="help"] .label'), "ヘルプ");
    assert.equal(await fake.count("get_strings"), 2);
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
    assert.equal(await page.textContent("#sidebar .computer b"), "Desk 499");
    assert.equal(await fake.count("get_view"), 2);
    await done(ctx);
  });

  for (const colorScheme of ["light", "dark"]) {
    test(`the accent is the view's light colour in ${colorScheme} appearance`, async () => {
      const ctx = await open({ view: baseView({ accent: { light: "#ff2d55", dark: "#00ff00" } }), colorScheme });
      const colour = await ctx.page.$eval("#add-phone", (el) => getComputedStyle(el).backgroundColor);
      assert.equal(colour, "rgb(255, 45, 85)");
      await done(ctx);
    });
  }

  test("without an accent the Mac blue applies; a later view without one keeps the last", async () => {
    const ctx = await open({ view: baseView({ accent: null }), colorScheme: "dark" });
    const { page, fake } = ctx;
    const colour = () => page.$eval("#add-phone", (el) => getComputedStyle(el).backgroundColor);
    assert.equal(await colour(), "rgb(0, 122, 255)");
    await fake.setView({ accent: { light: "#34c759", dark: "#34c759" } });
    await fake.emit("changed");
    await settle(page);
    assert.equal(await colour(), "rgb(52, 199, 89)");
    await fake.setView({ accent: null });
    await fake.emit("changed");
    await settle(page);
    assert.equal(await colour(), "rgb(52, 199, 89)");
    await done(ctx);
  });
});

describe("policy", () => {
  test("is in force: an inline script is refused and the refusal is seen", async () => {
    const ctx = await open();
    const { page } = ctx;
    await page.evaluate(() => {
      const script = document.createElement("script");
      script.textContent = "window.ran = true";
      document.body.appendChild(script);
    });
    await page.waitForFunction(() => window.__fake.violations.length > 0);
    assert.equal(await page.evaluate(() => window.ran), undefined);
    const troubles = (await ctx.troubles()).join("\n");
    assert.match(troubles, /^policy: script-src/m);
    assert.match(troubles, /^console: .*Content Security Policy/m);
    await ctx.context.close();
  });
});

describe("navigation and keys", () => {
  test("clicking a section shows it and focuses the content", async () => {
    const ctx = await open();
    const { page } = ctx;
    await page.click('.nav[data-section="general"]');
    assert.equal(await page.getAttribute(".page", "data-page"), "general");
    assert.equal(await page.textContent(".page-head h1"), "General");
    assert.equal(await page.evaluate(() => document.activeElement.id), "content");
    await done(ctx);
  });

  test("arrow keys move through the sections and wrap at both ends", async () => {
    const ctx = await open();
    const { page } = ctx;
    await page.focus('.nav[data-section="about"]');
    await page.keyboard.press("ArrowDown");
    assert.equal((await state(page)).section, "phones");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.section), "phones");
    await page.keyboard.press("ArrowUp");
    assert.equal((await state(page)).section, "about");
    await page.keyboard.press("ArrowUp");
    assert.equal((await state(page)).section, "help");
    assert.equal(await page.evaluate(() => document.activeElement.dataset.section), "help");
    await done(ctx);
  });

  test("navigate events show the section, or phones for one the list lacks", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await fake.emit("navigate", "help");
    assert.equal(await page.getAttribute(".page", "data-page"), "help");
    await fake.emit("navigate", "network");
    assert.equal(await page.getAttribute(".page", "data-page"), "phones");
    await fake.emit("navigate", "presets");
    assert.equal(await page.getAttribute(".page", "data-page"), "presets");
    assert.equal(await page.evaluate(() => document.body.classList.contains("preset-workspace")), true);
    await fake.setView({ preset_mirror: false });
    await fake.emit("changed");
    await settle(page);
    assert.equal(await page.getAttribute(".page", "data-page"), "phones");
    assert.equal(await page.evaluate(() => document.body.classList.contains("preset-workspace")), false);
    await done(ctx);
  });

  test("leaving the Add dialog by navigation closes it directly", async () => {
    const ctx = await open({ view: baseView({ add_open: true }) });
    const { page, fake } = ctx;
    await fake.clear();
    await fake.emit("navigate", "general");
    await settle(page);
    assert.deepEqual(await fake.calls("set_add_open"), [{ name: "set_add_open", args: { open: false } }]);
    await done(ctx);
  });

  test("Escape answers the code prompt first, then closes Add, then the page's own dialog", async () => {
    const ctx = await open({ view: baseView({ add_open: true, sas: { request: 7, name: "Ann", model: "Pixel", code: "123 456" } }) });
    const { page, fake } = ctx;
    await fake.clear();
    await page.keyboard.press("Escape");
    await settle(page);
    assert.deepEqual(await fake.calls("answer_sas"), [{ name: "answer_sas", args: { request: 7, allow: false } }]);
    assert.equal(await fake.count("set_add_open"), 0);

    await fake.setView({ sas: null });
    await fake.emit("changed");
    await settle(page);
    await page.keyboard.press("Escape");
    await settle(page);
    assert.deepEqual(await fake.calls("set_add_open"), [{ name: "set_add_open", args: { open: false } }]);

    await fake.setView({ add_open: false });
    await fake.emit("changed");
    await settle(page);
    await page.click("#report-open");
    assert.equal((await state(page)).sheet.kind, "report");
    await page.keyboard.press("Escape");
    assert.equal((await state(page)).sheet, null);
    await done(ctx);
  });

  test("a failed action's sentence stands beside its control until the next action", async () => {
    const ctx = await open({ view: baseView({ input_allowed: false }) });
    const { page, fake } = ctx;
    const cases = [
      // [section, failing command, the control, its text]
      ["phones", "open_link", "#ideas-open", "This build has no address for this link."],
      ["about", "open_link", "#about-privacy", "This build has no address for this link."],
      ["permissions", "open_input_settings", ".input-permission-actions button:not(.accent)", "Orvanel types and clicks through X11 input…"],
    ];
    for (const [section, command, control, text] of cases) {
      await fake.emit("navigate", section);
      await settle(page);
      await fake.fail(command, text);
      await page.click(control);
      await settle(page);
      assert.equal(await page.textContent("#error"), text, control);
      assert.equal((await state(page)).error, text);
      // Right after the row or line that holds the control, not at the page's end.
      assert.ok(await page.evaluate((sel) => document.getElementById("error").previousElementSibling.contains(document.querySelector(sel)), control), control);
      // A redraw keeps it there.
      await fake.emit("changed");
      await settle(page);
      assert.ok(await page.evaluate((sel) => document.getElementById("error").previousElementSibling.contains(document.querySelector(sel)), control), control);
      // The next action, whatever it is, takes it away.
      await page.click("#report-open");
      assert.equal(await page.locator("#error").count(), 0, control);
      assert.equal((await state(page)).error, "");
      await page.keyboard.press("Escape");
      await fake.succeed(command);
    }
    await fake.emit("navigate", "about");
    await settle(page);
    await page.click("#about-privacy");
    await settle(page);
    assert.equal(await page.locator("#error").count(), 0);
    assert.deepEqual((await fake.calls("open_link")).map((c) => c.args), [{ id: "ideas" }, { id: "privacy" }, { id: "privacy" }]);
    await done(ctx);
  });

  test("the context menu is suppressed", async () => {
    const ctx = await open();
    const prevented = await ctx.page.evaluate(() => {
      const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
      return !document.querySelector("#content").dispatchEvent(event);
    });
    assert.equal(prevented, true);
    await done(ctx);
  });
});

describe("re-reads", () => {
  test("while the name field has focus, changes redraw the sidebar but not the page", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.evaluate(() => {
      const field = document.createElement("input");
      field.id = "pc-name";
      document.querySelector(".page").appendChild(field);
      field.focus();
    });
    await page.keyboard.type("Studio");
    await fake.setView({ name: "Renamed Mac" });
    await fake.emit("changed");
    await settle(page);
    assert.equal(await page.textContent("#sidebar .computer b"), "Renamed Mac");
    assert.equal(await page.inputValue("#pc-name"), "Studio");
    assert.equal(await page.evaluate(() => document.activeElement.id), "pc-name");
    await page.evaluate(() => document.activeElement.blur());
    await fake.emit("changed");
    await settle(page);
    assert.equal(await page.locator("#pc-name").count(), 0);
    await done(ctx);
  });

  test("the quiet re-read draws only a changed view, or after a minute", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await mark(page);
    await fake.clear();
    await page.clock.runFor(15000); // first quiet read: nothing drawn by it yet
    await settle(page);
    assert.equal(await fake.count("get_view"), 1);
    assert.equal(await marked(page), false);
    await mark(page);
    await page.clock.runFor(45000); // same view, under a minute since it drew
    await settle(page);
    assert.equal(await fake.count("get_view"), 4);
    assert.equal(await marked(page), true);
    await page.clock.runFor(15000); // a minute since it drew
    await settle(page);
    assert.equal(await marked(page), false);
    await mark(page);
    await fake.setView({ name: "Other Mac" });
    await page.clock.runFor(15000);
    await settle(page);
    assert.equal(await marked(page), false);
    assert.equal(await page.textContent("#sidebar .computer b"), "Other Mac");
    await done(ctx);
  });

  test("the quiet re-read waits while a dialog is open", async () => {
    const ctx = await open({ view: baseView({ add_open: true }) });
    const { page, fake } = ctx;
    await fake.clear();
    await page.clock.runFor(30000);
    await settle(page);
    assert.equal(await fake.count("get_view"), 0);
    await fake.setView({ add_open: false });
    await fake.emit("changed");
    await settle(page);
    await page.click("#report-open");
    await fake.clear();
    await page.clock.runFor(30000);
    assert.equal(await fake.count("get_view"), 0);
    await done(ctx);
  });

  test("the pairing countdown ticks the timer and re-reads every second at zero", async () => {
    const ctx = await open({ view: baseView({ add_open: true, pairing: true, pairing_left: 2, qr_svg: "<svg/>" }) });
    const { page, fake } = ctx;
    // The count is read again from the shell: from here on exactly one tick falls in each second.
    await fake.emit("changed");
    await settle(page);
    await page.evaluate(() => {
      const timer = document.createElement("span");
      timer.id = "add-timer";
      document.body.appendChild(timer);
    });
    await fake.clear();
    await page.clock.runFor(1000);
    assert.match(await page.textContent("#add-timer"), /0:01/);
    assert.equal(await fake.count("get_view"), 0);
    await fake.setView({ pairing_left: 0 });
    await page.clock.runFor(1000);
    await settle(page);
    assert.match(await page.textContent("#add-timer"), /0:00/);
    assert.equal(await fake.count("get_view"), 1);
    await page.clock.runFor(1000);
    await settle(page);
    assert.equal(await fake.count("get_view"), 2);
    await fake.setView({ pairing: false });
    await fake.emit("changed");
    await settle(page);
    await fake.clear();
    await page.clock.runFor(3000);
    assert.equal(await fake.count("get_view"), 0);
    await done(ctx);
  });
});

describe("input monitor", () => {
  const monitor = async (fake) => (await fake.calls("set_input_monitor")).map((c) => c.args.enabled);

  test("on exactly while the input test is in sight", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await fake.clear();
    await page.click('.nav[data-section="input"]');
    await settle(page);
    assert.deepEqual(await monitor(fake), [true]);
    await page.click('.nav[data-section="phones"]');
    await settle(page);
    assert.deepEqual(await monitor(fake), [true, false]);

    await fake.setView({ input_allowed: false });
    await fake.emit("changed");
    await settle(page);
    await page.click('.nav[data-section="input"]');
    await settle(page);
    assert.deepEqual(await monitor(fake), [true, false]);

    await fake.setView({ input_allowed: true });
    await fake.emit("changed");
    await settle(page);
    assert.deepEqual(await monitor(fake), [true, false, true]);

    await fake.setView({ window_visible: false });
    await fake.emit("changed");
    await settle(page);
    assert.deepEqual(await monitor(fake), [true, false, true, false]);

    await fake.setView({ window_visible: true });
    await fake.emit("changed");
    await settle(page);
    await page.click("#report-open");
    await settle(page);
    assert.deepEqual(await monitor(fake), [true, false, true, false, true, false]);
    await done(ctx);
  });

  test("input-hidden stops monitoring without asking the shell again", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.click('.nav[data-section="input"]');
    await settle(page);
    await fake.clear();
    await fake.emit("input-hidden");
    await settle(page);
    assert.deepEqual(await monitor(fake), []);
    await done(ctx);
  });

  const rows = (page) => page.$$eval("#input-list li", (els) => els.map((e) => `${e.dataset.kind}:${e.querySelector(".name").textContent}`));

  test("input events build the list: text within 2 s joins, at most 60 units and 12 rows", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.click('.nav[data-section="input"]');
    await settle(page);
    await mark(page);
    await page.evaluate(() => (document.querySelector("#input-list").dataset.mark = "1"));
    await fake.emit("input", [["keyboard", "KeyA"], ["text", "Hel"]]);
    await page.clock.runFor(1500);
    await fake.emit("input", [["text", "lo"]]);
    await page.clock.runFor(1500);
    await fake.emit("input", [["text", " there"]]);
    assert.deepEqual(await rows(page), ["text:Hello there", "keyboard:KeyA"]);
    // The list is swapped in place; the page around it stays.
    assert.equal(await page.evaluate(() => document.querySelector("#input-list").dataset.mark), undefined);
    assert.equal(await marked(page), true);
    await page.clock.runFor(2000);
    await fake.emit("input", [["text", "x".repeat(50)]]);
    assert.deepEqual((await rows(page)).slice(0, 2), [`text:${"x".repeat(50)}`, "text:Hello there"]);
    await fake.emit("input", [["text", "y".repeat(20)]]);
    assert.equal((await rows(page))[0], `text:${"x".repeat(40)}${"y".repeat(20)}`);
    const many = Array.from({ length: 13 }, (_, i) => ["mouse", `move ${i}`]);
    await fake.emit("input", many);
    const list = await rows(page);
    assert.equal(list.length, 12);
    assert.deepEqual([list[0], list[11]], ["mouse:move 12", "mouse:move 1"]);
    assert.equal(await page.textContent("#input-list li .kind"), "Mouse");
    await fake.emit("input-reset");
    assert.deepEqual(await rows(page), []);
    await done(ctx);
  });

  test("input events are ignored while not monitoring", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await page.click('.nav[data-section="input"]');
    await settle(page);
    await fake.emit("input-hidden");
    await fake.emit("input", [["keyboard", "KeyA"]]);
    assert.deepEqual(await rows(page), []);
    await done(ctx);
  });

  test("a hidden document stops the monitor and closes the Add dialog; shown again, it re-reads", async () => {
    const ctx = await open({ view: baseView({ add_open: true }) });
    const { page, fake } = ctx;
    const setHidden = (hidden) =>
      page.evaluate((value) => {
        Object.defineProperty(document, "hidden", { configurable: true, get: () => value });
        document.dispatchEvent(new Event("visibilitychange"));
      }, hidden);
    await fake.clear();
    await setHidden(true);
    await settle(page);
    assert.deepEqual((await fake.calls()).map((c) => [c.name, c.args]), [["set_add_open", { open: false }]]);
    await fake.setView({ add_open: false });
    await setHidden(false);
    await settle(page);
    assert.ok((await fake.count("get_view")) >= 1);
    await page.click('.nav[data-section="input"]');
    await settle(page);
    await fake.clear();
    await setHidden(true);
    await settle(page);
    assert.deepEqual(await monitor(fake), [false]);
    await done(ctx);
  });

  test("window focus re-reads the view", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await fake.clear();
    await page.evaluate(() => window.dispatchEvent(new Event("focus")));
    await settle(page);
    assert.equal(await fake.count("get_view"), 2); // the full re-read and the quiet one
    await done(ctx);
  });

  test("a failed switch is ignored", async () => {
    const ctx = await open();
    const { page, fake } = ctx;
    await fake.fail("set_input_monitor", "no");
    await page.click('.nav[data-section="input"]');
    await settle(page);
    assert.equal((await state(page)).error, "");
    await done(ctx);
  });
});
