// Keyboard use and right-to-left pages in Chromium: focus moves into each dialog and stays there
// while it is open and goes back when it closes; the row menus work from the keyboard; the window
// buttons never cover the page's controls; names and key texts keep their own direction; the
// inspector's divider follows the pointer and the arrow keys in both directions.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { settle } from "./support/browser.mjs";
import { baseView, qrSvg } from "./support/fixtures.mjs";
import { withPhone } from "./support/phone.mjs";
import { catalog, drawnArtwork, snapshot } from "./support/presets.mjs";
import { pageSuite } from "./support/suite.mjs";

const { open, done } = pageSuite("index.html", { ready: "#sidebar .nav", viewport: { width: 1180, height: 720 } });

const PIXEL = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";
const SAS = { request: 4, name: "Jonas's Galaxy S24", model: "SM-S921B", code: "482 915" };
// The window buttons sit over a top corner of the page, where the desktop's layout puts them:
// the start side is the left, mirrored in a right-to-left page (the shell lays them so), each side
// 20-pixel buttons from 8 pixels in, 5 pixels down. The corner they take in a window this wide:
const WIDTH = 1180;
function buttonsCorner(names, atStart, rtl) {
  const width = 16 + 20 * names.length;
  const left = atStart !== rtl;
  return { x: left ? 0 : WIDTH - width, y: 0, width, height: 30 };
}
const LAYOUTS = {
  "close,minimize,maximize:": { start: ["close", "minimize", "maximize"], end: [] },
  "appmenu:minimize,maximize,close": { start: [], end: ["minimize", "maximize", "close"] },
};

const focused = (page) =>
  page.evaluate(() => {
    const el = document.activeElement;
    return el.id ? "#" + el.id : el.tagName.toLowerCase() + "." + String(el.className).split(" ").join(".") + (el.textContent ? ":" + el.textContent : "");
  });
const inDialog = (page) => page.evaluate(() => !!document.activeElement.closest('#layer [role="dialog"]'));

async function changeView(ctx, patch) {
  await ctx.fake.setView(patch);
  await ctx.fake.emit("changed");
  await settle(ctx.page);
}

// Every control of the page the pointer could reach under the window buttons.
function underButtons(rect) {
  const hits = [];
  for (const el of document.querySelectorAll("#window button, #window input, #window select, #window textarea, #window [tabindex]")) {
    if (el.id === "content") continue;
    const box = el.getBoundingClientRect();
    if (box.width === 0 || box.height === 0 || getComputedStyle(el).visibility === "hidden") continue;
    if (box.left < rect.x + rect.width && box.right > rect.x && box.top < rect.y + rect.height && box.bottom > rect.y) {
      hits.push((el.id ? "#" + el.id : el.className) + " " + (el.textContent || el.getAttribute("aria-label") || "").trim().slice(0, 20));
    }
  }
  return hits;
}

describe("focus on the page", () => {
  test("an action that replaces its button leaves the focus in its row; the sections are one Tab stop", async () => {
    const ctx = await open({ view: baseView({ network_asked: false, network_reached: false, connected: null, input_allowed: false }) });
    const { page } = ctx;
    await ctx.fake.emit("navigate", "permissions");
    await settle(page);
    await page.focus("#allow-network");
    await page.keyboard.press("Enter");
    await settle(page);
    // "Turn On" becomes "Network Settings…", then "Allowed" (no control): the focus stays there,
    // then goes on to the next control of the page, never back to the document.
    await changeView(ctx, { network_asked: true });
    assert.equal(await focused(page), "#network-settings");
    await changeView(ctx, { network_reached: true });
    assert.equal(await page.evaluate(() => document.activeElement.closest(".input-permission-actions") !== null), true, await focused(page));

    // From the current section, Tab passes over the other sections on its way to the page.
    await page.focus('#sidebar .nav[data-section="permissions"]');
    const visited = [];
    for (let i = 0; i < 6 && !(await page.evaluate(() => !!document.activeElement.closest("#content"))); i++) {
      await page.keyboard.press("Tab");
      visited.push(await page.evaluate(() => document.activeElement.dataset.section || document.activeElement.id || ""));
    }
    assert.equal(await page.evaluate(() => !!document.activeElement.closest("#content")), true, visited.join(" "));
    assert.deepEqual(visited.slice(0, -1), ["report-open", "ideas-open"]);
    // The arrows still move between the sections, and the section reached is the Tab stop.
    await page.focus('#sidebar .nav[data-section="permissions"]');
    await page.keyboard.press("ArrowUp");
    await settle(page);
    assert.deepEqual(
      await page.$$eval("#sidebar .nav[data-section]", (all) => all.filter((el) => el.tabIndex === 0).map((el) => el.dataset.section)),
      [await page.evaluate(() => document.activeElement.dataset.section)],
    );
    await done(ctx);
  });
});

describe("focus in dialogs", () => {
  test("Add Phone, the confirmation prompt and the report take the focus, keep Tab inside and give it back", async () => {
    const ctx = await open();
    const { page } = ctx;
    await page.focus("#add-phone");
    await page.keyboard.press("Enter");
    await changeView(ctx, { add_open: true, pairing: true, pairing_left: 200, qr_svg: qrSvg() });
    assert.equal(await inDialog(page), true, await focused(page));
    for (let i = 0; i < 4; i++) {
      await page.keyboard.press("Tab");
      assert.equal(await inDialog(page), true, `Tab ${i + 1} left the dialog for ${await focused(page)}`);
      await page.keyboard.press("Shift+Tab");
      assert.equal(await inDialog(page), true, `Shift+Tab left the dialog for ${await focused(page)}`);
    }

    // The prompt arrives unasked: the focus goes to Deny, never to Allow.
    await changeView(ctx, { sas: SAS });
    assert.equal(await focused(page), "#deny");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "#allow");
    await page.keyboard.press("Tab");
    assert.equal(await focused(page), "#deny");
    // A re-read while the prompt is open leaves the focus where it is.
    await page.keyboard.press("Tab");
    await changeView(ctx, {});
    assert.equal(await focused(page), "#allow");

    await changeView(ctx, { sas: null, add_open: false, pairing: false });
    assert.equal(await focused(page), "#add-phone");

    await page.focus("#report-open");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal(await inDialog(page), true, await focused(page));
    assert.equal(await page.evaluate(() => document.activeElement.type), "radio");
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await focused(page), "#report-open");
    await done(ctx);
  });

  test("the row menu: Enter on ⋯ focuses its first item, the arrows move, Escape goes back to ⋯, a dialog from it returns there", async () => {
    const ctx = await open();
    const { page } = ctx;
    const more = `[data-phone="${PIXEL}"] .more`;
    await page.focus(more);
    await page.keyboard.press("Enter");
    await settle(page);
    const items = await page.$$eval('.menu [role="menuitem"]', (els) => els.map((e) => e.textContent));
    assert.ok(items.length >= 2, JSON.stringify(items));
    assert.equal(await page.evaluate(() => document.activeElement.textContent), items[0]);
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), items[1]);
    await page.keyboard.press("ArrowUp");
    await page.keyboard.press("ArrowUp");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), items.at(-1));
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await page.locator(".menu").count(), 0);
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), more), true);

    // ArrowDown on ⋯ opens the menu too; Details opens its dialog, whose close gives ⋯ the focus.
    await page.keyboard.press("ArrowDown");
    await settle(page);
    await page.keyboard.press("ArrowDown");
    assert.equal(await page.evaluate(() => document.activeElement.textContent), "Details");
    await page.keyboard.press("Enter");
    await settle(page);
    assert.equal(await inDialog(page), true, await focused(page));
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await page.evaluate((s) => document.activeElement === document.querySelector(s), more), true, await focused(page));
    await done(ctx);
  });
});

describe("right to left", () => {
  let art;
  before(async () => {
    art = await drawnArtwork();
  });

  test("the window buttons cover no control in any section, at either corner, either direction, the preset editor's header included", async () => {
    for (const [layoutText, layout] of Object.entries(LAYOUTS)) {
      for (const lang of ["en", "ar"]) {
        const ctx = await open({ view: baseView({ lang, window_buttons: layout }) });
        const { page, fake } = ctx;
        const corners = [];
        if (layout.start.length > 0) corners.push(buttonsCorner(layout.start, true, lang === "ar"));
        if (layout.end.length > 0) corners.push(buttonsCorner(layout.end, false, lang === "ar"));
        const covered = async (where) => {
          const hits = [];
          for (const corner of corners) hits.push(...(await page.evaluate(underButtons, corner)).map((hit) => `${layoutText} ${lang} ${where}: ${hit}`));
          return hits;
        };
        await withPhone(ctx, snapshot(art), catalog(art));
        const hits = [];
        const sections = await page.$$eval("#sidebar .nav", (els) => els.map((e) => e.dataset.section));
        for (const id of sections) {
          await fake.emit("navigate", id);
          await settle(page);
          hits.push(...(await covered(id)));
        }
        await page.evaluate(() => window.OVApp.go("presets"));
        await page.waitForSelector(".preset-canvas .preset-native-frame img");
        await page.click("#preset-preview-edit", { force: true });
        await page.waitForSelector('.preset-header[data-mode="editing"] .preset-save');
        hits.push(...(await covered("editing")));
        // Without a phone the editor has no header: the page starts below the buttons.
        await changeView(ctx, { preset_phones: [], phones: [] });
        hits.push(...(await covered("no phone")));
        assert.deepEqual(hits, []);
        await done(ctx);
      }
    }
  });

  test("Latin names and key texts keep their own direction in Arabic; the divider follows the pointer and the arrows", async () => {
    const view = baseView({ lang: "ar", name: "Workshop Desktop" });
    const ctx = await open({ view });
    const { page, fake } = ctx;
    const direction = (selector) => page.$eval(selector, (el) => getComputedStyle(el).direction);
    assert.equal(await page.evaluate(() => document.documentElement.dir), "rtl");
    assert.equal(await direction("#sidebar .computer b"), "ltr");
    assert.equal(await direction(`[data-phone="${PIXEL}"] .name`), "ltr");
    // Inside a sentence a name is isolated from the words around it.
    await changeView(ctx, { add_open: true, pairing: true, qr_svg: qrSvg(), sas: SAS });
    assert.match(await page.textContent(".dialog.sas h2"), /\u2068Jonas's Galaxy S24\u2069/);
    await changeView(ctx, { add_open: false, pairing: false, sas: null });

    const snap = snapshot(art);
    const play = snap.document.widgets.find((w) => w.id === "play");
    Object.assign(play.key, { shortcut: "⌘Z", usages: [], consumer_usage: null, keyboard: false, action: null });
    await withPhone(ctx, snap, catalog(art));
    await page.evaluate(() => window.OVApp.go("presets"));
    await page.waitForSelector(".preset-canvas .preset-native-frame img");
    assert.equal(await direction("#preset-picker .preset-picker-name"), "ltr");
    await page.click("#preset-preview-edit", { force: true });
    await page.waitForSelector('.preset-header[data-mode="editing"] .preset-save');
    await page.click('[data-widget="play"] .preset-widget-label');
    await settle(page);
    assert.equal(await direction("#preset-value-shortcut"), "ltr");
    assert.equal(await page.textContent("#preset-value-shortcut"), "⌘Z");

    // The inspector lies left of the divider: moving right widens it, ArrowRight too.
    const inspector = () => page.locator(".preset-inspector").boundingBox();
    const divider = await page.locator(".preset-inspector-divider").boundingBox();
    const before = await inspector();
    assert.ok(before.x < divider.x, JSON.stringify({ before, divider }));
    await page.mouse.move(divider.x + divider.width / 2, divider.y + 200);
    await page.mouse.down();
    await page.mouse.move(divider.x + divider.width / 2 + 40, divider.y + 200, { steps: 4 });
    await page.mouse.up();
    const dragged = await inspector();
    assert.ok(Math.abs(dragged.width - before.width - 40) < 2, `${before.width} → ${dragged.width}`);
    await page.focus(".preset-inspector-divider");
    await page.keyboard.press("ArrowRight");
    assert.equal(Math.round((await inspector()).width - dragged.width), 16);
    await page.keyboard.press("ArrowLeft");
    assert.equal(Math.round((await inspector()).width), Math.round(dragged.width));
    await fake.clear();
    await done(ctx);
  });
});
