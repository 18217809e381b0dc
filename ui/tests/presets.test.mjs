// The preset editor in Chromium: a scripted phone behind the fake shell global, snapshot
// fixtures with real pictures, and the fake clock.
import assert from "node:assert/strict";
import { before, describe, test } from "node:test";
import { settle } from "./support/browser.mjs";
import { baseView } from "./support/fixtures.mjs";
import { withPhone } from "./support/phone.mjs";
import { PHONE, PRESET, catalog, drawnArtwork, largeSnapshot, snapshot } from "./support/presets.mjs";
import { pageSuite } from "./support/suite.mjs";

const { open, done } = pageSuite("index.html", { ready: "#sidebar .nav", viewport: { width: 1100, height: 700 } });

let art;
before(async () => {
  art = await drawnArtwork();
});

const OTHER = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// Opens the presets section on a phone holding `snap`; with `edit`, opens the editor too.
async function openEditor({ snap = snapshot(art), view = baseView(), edit = true, cat = catalog(art) } = {}) {
  const ctx = await open({ view });
  const phone = await withPhone(ctx, snap, cat);
  await ctx.page.evaluate(() => window.OVApp.go("presets"));
  await settle(ctx.page);
  await settle(ctx.page);
  if (snap && snap.document) await ctx.page.waitForSelector(".preset-canvas .preset-native-frame img");
  if (edit) {
    await ctx.page.click("#preset-preview-edit", { force: true });
    await settle(ctx.page);
    await ctx.page.waitForSelector('.preset-header[data-mode="editing"] .preset-save');
    await settle(ctx.page);
  }
  return { ctx, page: ctx.page, phone };
}

const text = (page, selector) => page.textContent(selector);
const attr = (page, selector, name) => page.getAttribute(selector, name);

async function box(page, selector) {
  return page.locator(selector).boundingBox();
}

describe("the editor in other languages", () => {
  test("in Arabic only the phone's screen and buttons read left to right; the stage's words read right to left", async () => {
    const direction = (page, selector) => page.$eval(selector, (el) => getComputedStyle(el).direction);
    const empty = await openEditor({ view: baseView({ lang: "ar", preset_phones: [] }), edit: false, snap: null });
    assert.equal(await empty.page.isVisible(".preset-connect"), true);
    for (const selector of [".preset-connect h2", ".preset-connect p", ".preset-preview-message"]) {
      assert.equal(await direction(empty.page, selector), "rtl", selector);
    }
    if (process.env.ORVANEL_PAGE_SCREENSHOTS) {
      await empty.page.screenshot({ path: `${process.env.ORVANEL_PAGE_SCREENSHOTS}/presets-connect-ar-light.png` });
    }
    await done(empty.ctx);

    const { ctx, page } = await openEditor({ view: baseView({ lang: "ar" }), edit: false });
    assert.equal(await direction(page, ".preset-canvas"), "ltr");
    assert.equal(await direction(page, ".preset-volume-controls"), "ltr");
    assert.equal(await direction(page, ".preset-edit-caption"), "rtl");
    // ORVANEL_PAGE_SCREENSHOTS=<folder>: the two pages as pictures to look at.
    if (process.env.ORVANEL_PAGE_SCREENSHOTS) {
      await page.screenshot({ path: `${process.env.ORVANEL_PAGE_SCREENSHOTS}/presets-editor-ar-light.png` });
    }
    await done(ctx);
  });

  test("the narrow sidebar beside the editor shows every label whole, on two lines where needed", async () => {
    for (const lang of ["ar", "ru", "tr", "pt", "es", "en"]) {
      const { ctx, page } = await openEditor({ view: baseView({ lang }), edit: false });
      const cut = await page.$$eval("#sidebar .nav .label", (labels) =>
        labels
          .filter((el) => el.scrollWidth > el.clientWidth + 1 || el.scrollHeight > el.clientHeight + 1 || el.title !== el.textContent)
          .map((el) => el.textContent),
      );
      assert.deepEqual(cut, [], lang);
      await done(ctx);
    }
  });
});

describe("choosing a phone and a preset", () => {
  test("entering the section watches the phone, previews its active preset, and the editor drops previewOnly", async () => {
    const { ctx, page, phone } = await openEditor({ edit: false });
    const watches = await phone.watches();
    // The first drawing, on the Phones section, watches nothing.
    assert.deepEqual(watches.slice(0, 3), [
      { phoneId: null, presetId: null, dark: null },
      { phoneId: PHONE, presetId: null, dark: false },
      { phoneId: PHONE, presetId: PRESET, dark: false, previewOnly: true },
    ]);
    assert.equal(await attr(page, ".preset-header", "data-mode"), "preview");
    assert.equal(await text(page, ".preset-inspector-hint"), "Controls you can add and their settings show here while you edit a preset.");
    assert.equal(await text(page, "#preset-picker .preset-picker-name"), "Video Editing");
    assert.equal(await text(page, "#preset-phone-picker .preset-phone-name"), "Maya's iPhone");
    await page.click("#preset-preview-edit", { force: true });
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: PHONE, presetId: PRESET, dark: false });
    assert.equal(await attr(page, ".preset-header", "data-mode"), "editing");
    await page.evaluate(() => window.OVApp.go("general"));
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: null, presetId: null, dark: null });
    await done(ctx);
  });

  test("a hidden window or document stops the watch; coming back watches again and re-reads", async () => {
    const { ctx, page, phone } = await openEditor({ edit: false });
    await ctx.fake.setView({ window_visible: false });
    await ctx.fake.emit("changed");
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: null, presetId: null, dark: null });
    await ctx.fake.setView({ window_visible: true });
    await ctx.fake.emit("changed");
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: PHONE, presetId: PRESET, dark: false, previewOnly: true });
    await page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => true });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: null, presetId: null, dark: null });
    const reads = await ctx.fake.count("preset_snapshot");
    await page.evaluate(() => {
      Object.defineProperty(document, "hidden", { configurable: true, get: () => false });
      document.dispatchEvent(new Event("visibilitychange"));
    });
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: PHONE, presetId: PRESET, dark: false, previewOnly: true });
    assert.ok((await ctx.fake.count("preset_snapshot")) > reads);
    await done(ctx);
  });

  test("choosing a preset while browsing asks the phone to activate it and follows its answer", async () => {
    const { ctx, page, phone } = await openEditor({ edit: false });
    await page.click("#preset-picker");
    await settle(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-search");
    await page.fill("#preset-search", "grade");
    assert.deepEqual(await page.$$eval(".preset-picker .preset-option", (els) => els.map((e) => e.textContent)), ["Color Grade"]);
    await page.click(".preset-picker .preset-option");
    await settle(page);
    const [activate] = await phone.edits("activate");
    assert.deepEqual(activate, { kind: "activate", request: 1, revision: 7, value: "color-grade" });
    assert.equal(await text(page, "#preset-picker .preset-picker-name"), "Video Editing");
    await phone.answer({ active_id: "color-grade" }, "activated");
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: PHONE, presetId: "color-grade", dark: false, previewOnly: true });
    assert.equal(await text(page, "#preset-picker .preset-picker-name"), "Color Grade");
    await done(ctx);
  });

  test("another preset while the draft is dirty is refused; the phone's own draft of another preset opens", async () => {
    const { ctx, page, phone } = await openEditor({ snap: snapshot(art, { document: Object.assign(snapshot(art).document, { dirty: true }) }) });
    await page.click("#preset-picker");
    await page.click('.preset-picker .preset-option:has-text("Presentation")');
    await settle(page);
    assert.equal(await text(page, ".preset-status"), "Save or cancel this draft before opening another preset.");
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: PHONE, presetId: PRESET, dark: false });
    await phone.set({ snap: snapshot(art, { result: "unsaved", editing_id: "music", document: null }) });
    await ctx.fake.emit("presets-changed");
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: PHONE, presetId: "music", dark: false });
    assert.equal(await text(page, "#preset-picker .preset-picker-name"), "Music Mixing");
    await done(ctx);
  });

  test("the phone menu lists other phones; forgetting the chosen phone resets the editor onto the next", async () => {
    const view = baseView({ preset_phones: [PHONE, OTHER] });
    view.phones[1].connected = true;
    const { ctx, page, phone } = await openEditor({ view, edit: false });
    await page.click("#preset-phone-picker");
    await settle(page);
    assert.deepEqual(await page.$$eval("#preset-phone-options .preset-option", (els) => els.map((e) => e.textContent)), ["Maya's iPhone", "Pixel 8"]);
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-phone-active-option");
    await page.click('#preset-phone-options .preset-option:has-text("Pixel 8")');
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1).phoneId, OTHER);
    await page.click("#preset-phone-picker");
    await page.click('#preset-phone-options .preset-option:has-text("Maya")');
    await settle(page);
    await ctx.fake.setView({ phones: [view.phones[1]], preset_phones: [OTHER] });
    await ctx.fake.emit("changed");
    await settle(page);
    assert.equal((await phone.watches()).at(-1).phoneId, OTHER);
    assert.equal(await text(page, "#preset-phone-picker .preset-phone-name"), "Pixel 8");
    await done(ctx);
  });

  test("the phone going offline while editing: offline colours, waiting status, disabled toolbar; the menu still opens", async () => {
    const { ctx, page, phone } = await openEditor();
    await ctx.fake.setView({ preset_phones: [] });
    await ctx.fake.emit("changed");
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: null, presetId: null, dark: null });
    assert.equal(await attr(page, ".preset-header", "data-mode"), "offline");
    assert.equal(await page.isDisabled('.preset-actions .preset-bar-button:has-text("Save")'), true);
    assert.equal(await text(page, "#preset-tip-save"), "Reconnect the phone over Wi-Fi.");
    assert.equal(await text(page, ".preset-status"), "Wi‑Fi is connected. Waiting for the preset editor.");
    await page.click("#preset-phone-picker");
    await settle(page);
    assert.equal(await page.locator("#preset-phone-options").count(), 1);
    await done(ctx);
  });

  test("a change of the system's appearance sends a new watch with the new dark value", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.emulateMedia({ colorScheme: "dark" });
    // The media query's change event is a task of its own, queued when the browser gets to it.
    let last;
    for (let i = 0; i < 100; i++) {
      await settle(page);
      last = (await phone.watches()).at(-1);
      if (last?.dark === true) break;
      await new Promise((resolve) => setTimeout(resolve, 20));
    }
    assert.deepEqual(last, { phoneId: PHONE, presetId: PRESET, dark: true });
    await done(ctx);
  });

  test("a Bluetooth-only phone is listed as needing Wi-Fi; no connected phone shows the connect panel", async () => {
    const view = baseView({ preset_phones: [] });
    const { ctx, page } = await openEditor({ view, edit: false, snap: null });
    assert.equal(await page.isVisible(".preset-connect"), true);
    assert.equal(await text(page, "#preset-connect-title"), "Connect your phone to edit presets");
    assert.equal(await attr(page, '.nav[data-section="presets"]', "data-preset-link"), "offline");
    await done(ctx);
  });

  test("phone texts and pictures go in as text and data addresses, never as markup", async () => {
    const snap = snapshot(art);
    snap.library[0].name = '<img src=x onerror="window.hit=1">Video';
    snap.document.widgets[3].label = "<b>Play</b>";
    const { ctx, page } = await openEditor({ snap });
    assert.equal(await text(page, "#preset-picker .preset-picker-name"), snap.library[0].name);
    assert.equal(await attr(page, '[data-widget="play"] .preset-widget-label', "aria-label"), "<b>Play</b>");
    assert.equal(await page.evaluate(() => window.hit), undefined);
    assert.equal(await page.locator(".preset-header b, .preset-picker-name img").count(), 0);
    await done(ctx);
  });
});

describe("canvas", () => {
  test("the phone's picture and the tiles lie on the grid at the stage's scale", async () => {
    const { ctx, page } = await openEditor();
    const stage = await page.evaluate(() => {
      const s = document.querySelector(".preset-stage");
      const st = getComputedStyle(s);
      return {
        w: s.clientWidth - parseFloat(st.paddingLeft) - parseFloat(st.paddingRight),
        h: s.clientHeight - parseFloat(st.paddingTop) - parseFloat(st.paddingBottom),
        orientation: s.dataset.orientation,
      };
    });
    assert.equal(stage.orientation, "landscape");
    const cell = Math.min(stage.w / 12, stage.h / 6);
    const canvas = await box(page, ".preset-canvas");
    assert.ok(Math.abs(canvas.width - 12 * cell) < 1 && Math.abs(canvas.height - 6 * cell) < 1, JSON.stringify({ canvas, cell }));
    const frame = await box(page, ".preset-native-frame img");
    assert.ok(Math.abs(frame.width - canvas.width) < 1);
    const tile = await box(page, '[data-widget="timeline"]');
    const inset = cell * 0.12;
    assert.ok(Math.abs(tile.x - (canvas.x + 6 * cell + inset)) < 1.5, JSON.stringify({ tile, canvas, cell }));
    assert.ok(Math.abs(tile.width - (6 * cell - 2 * inset)) < 1.5);
    assert.equal(await page.locator(".preset-widget").count(), 11);
    assert.equal(await attr(page, '[data-widget="timeline"]', "data-type"), "SLIDER_H");
    await done(ctx);
  });

  test("pictures the window must not show: PNG without artwork version, the other appearance, over the size limit", async () => {
    for (const [patch, shown] of [
      [{ canvas_preview: art.icons.grid }, false],
      [{ canvas_preview: art.icons.grid, canvas_artwork_version: 1 }, true],
      [{ canvas_dark: true }, false],
      [{ canvas_preview: "data:image/webp;base64," + "A".repeat(1400000) }, false],
    ]) {
      const snap = snapshot(art);
      Object.assign(snap.document, patch);
      const ctx = await open();
      await withPhone(ctx, snap);
      await ctx.page.evaluate(() => window.OVApp.go("presets"));
      await settle(ctx.page);
      await settle(ctx.page);
      // A picture it shows is decoded first, which takes the browser its own time; one it must
      // not show is given the same chance to appear wrongly.
      if (shown) await ctx.page.waitForSelector(".preset-canvas");
      else await ctx.page.waitForTimeout(50);
      await settle(ctx.page);
      assert.equal(await ctx.page.locator(".preset-canvas").count(), shown ? 1 : 0, JSON.stringify(Object.keys(patch)));
      if (!shown) assert.equal(await ctx.page.textContent(".preset-preview-message"), "Loading preset preview…");
      await done(ctx);
    }
  });

  test("the phone's highlight look, background and toolbar zones, with the fallbacks for values out of range", async () => {
    const snap = snapshot(art);
    Object.assign(snap.document, {
      blocked: [{ col: 5, row: 0, cols: 1, rows: 2 }],
      canvas_background: 16777216,
      feedback: { radius_dp: 40, selection_opacity: 1.5, selection_stroke: 0x2f6bff, invalid: -1, ghost_border_dp: 3 },
    });
    const { ctx, page } = await openEditor({ snap });
    const vars = await page.evaluate(() => {
      const stage = document.querySelector(".preset-stage");
      const get = (name) => stage.style.getPropertyValue(name);
      return [get("--editor-radius"), get("--editor-ghost-width"), get("--editor-selection"), get("--editor-selection-fill"), get("--editor-invalid-stroke"), stage.style.backgroundColor];
    });
    assert.deepEqual(vars, ["14px", "3px", "rgb(47, 107, 255)", "rgba(232, 255, 61, 0.12)", "rgb(255, 77, 79)", ""]);
    assert.equal(await text(page, ".preset-blocked-zone"), "Phone toolbar");
    const zone = await box(page, ".preset-blocked-zone");
    const canvas = await box(page, ".preset-canvas");
    assert.ok(Math.abs(zone.x - (canvas.x + (5 + 0.12) * (canvas.width / 12))) < 1.5);
    // Drawn above the phone's picture, not hidden beneath it.
    const seen = await page.evaluate(([x, y]) => !!document.elementFromPoint(x, y).closest(".preset-blocked-zone"), [zone.x + zone.width / 2, zone.y + 4]);
    assert.equal(seen, true);
    await done(ctx);
  });

  test("dragging a control sends coalesced previews and one transform at the document's revision", async () => {
    const { ctx, page, phone } = await openEditor();
    const tile = await box(page, '[data-widget="export"]');
    const cell = (await box(page, ".preset-canvas")).width / 12;
    await ctx.fake.clear();
    await page.mouse.move(tile.x + 10, tile.y + 10);
    await page.mouse.down();
    await settle(page);
    assert.deepEqual(await phone.edits("select"), [{ kind: "select", request: 0, revision: 7, widget_id: "export" }]);
    for (let step = 1; step <= 6; step++) await page.mouse.move(tile.x + 10 + (step * cell * 3) / 6, tile.y + 10);
    assert.equal((await phone.edits("preview")).length, 0, "previews wait for the 50 ms timer");
    await page.clock.runFor(60);
    const previews = await phone.edits("preview");
    assert.deepEqual(previews, [{ kind: "preview", request: 0, revision: 7, widget_id: "export", col: 9, row: 5, cols: 3, rows: 1 }]);
    assert.equal(await attr(page, '[data-widget="export"]', "data-drag-valid"), "true");
    assert.equal(await page.locator(".preset-canvas[data-lift] .preset-lifted-face img").count(), 1);
    await page.mouse.up();
    await settle(page);
    const ops = (await phone.edits()).filter((op) => op.kind !== "hover");
    assert.deepEqual(ops.slice(-2), [
      { kind: "preview", request: 0, revision: 7, widget_id: "export" },
      { kind: "transform", request: 1, revision: 7, widget_id: "export", col: 9, row: 5, cols: 3, rows: 1 },
    ]);
    // The face waits on its new cell until the phone's picture for the new revision arrives.
    const moved = snapshot(art).document.widgets.map((w) => (w.id === "export" ? Object.assign({}, w, { col: 9 }) : w));
    await phone.answer({ document: { widgets: moved, canvas_preview: null } });
    assert.ok(await page.locator('[data-widget="export"][data-drag-valid]').count() === 1);
    await phone.answer({ document: { widgets: moved, canvas_preview: art.picture } });
    await page.waitForFunction(() => !document.querySelector('[data-widget="export"][data-drag-valid]'));
    const after = await box(page, '[data-widget="export"]');
    assert.ok(Math.abs(after.x - tile.x - 3 * cell) < 1.5);
    await done(ctx);
  });

  test("a drag onto another control shows the invalid place and sends only the ending preview; a short drag is a click", async () => {
    const { ctx, page, phone } = await openEditor();
    const tile = await box(page, '[data-widget="export"]');
    const cell = (await box(page, ".preset-canvas")).width / 12;
    await page.mouse.move(tile.x + 10, tile.y + 10);
    await page.mouse.down();
    await page.mouse.move(tile.x + 10, tile.y + 10 - cell);
    assert.equal(await attr(page, '[data-widget="export"]', "data-drag-valid"), "false");
    assert.equal(await attr(page, ".preset-ghost", "data-valid"), "false");
    await page.mouse.up();
    await page.clock.runFor(60);
    await settle(page);
    assert.deepEqual((await phone.edits("transform")).length, 0);
    assert.deepEqual((await phone.edits("preview")).at(-1), { kind: "preview", request: 0, revision: 7, widget_id: "export" });
    await ctx.fake.clear();
    const play = await box(page, '[data-widget="play"]');
    await page.mouse.move(play.x + 20, play.y + 20);
    await page.mouse.down();
    await page.mouse.move(play.x + 22, play.y + 21);
    await page.mouse.up();
    await page.clock.runFor(60);
    await settle(page);
    assert.deepEqual((await phone.edits()).map((op) => op.kind).filter((k) => k !== "hover"), ["select"]);
    assert.equal(await attr(page, '[data-widget="play"]', "data-selected"), "true");
    await done(ctx);
  });

  test("resizing keeps the minimum span; arrow keys move and resize through transform", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.focus('[data-widget="mark-in"] .preset-widget-label');
    await page.keyboard.press("ArrowLeft");
    await settle(page);
    assert.deepEqual((await phone.edits("transform")).at(-1), { kind: "transform", request: 1, revision: 7, widget_id: "mark-in", col: 5, row: 2, cols: 2, rows: 2 });
    await phone.answer();
    await page.click('[data-widget="mark-in"] .preset-widget-label');
    await settle(page);
    await page.focus('[data-widget="mark-in"] .preset-widget-resize');
    await page.keyboard.press("ArrowUp");
    await settle(page);
    assert.deepEqual((await phone.edits("transform")).at(-1), { kind: "transform", request: 2, revision: 8, widget_id: "mark-in", col: 6, row: 2, cols: 2, rows: 1 });
    await phone.answer();
    await page.focus('[data-widget="export"] .preset-widget-resize');
    await page.keyboard.press("ArrowUp");
    await settle(page);
    assert.deepEqual((await phone.edits("transform")).at(-1).rows, 1, "never below one row");
    await done(ctx);
  });

  test("a palette button dragged onto free space adds the control there; onto a taken place it says so", async () => {
    const { ctx, page, phone } = await openEditor();
    const canvas = await box(page, ".preset-canvas");
    const cell = canvas.width / 12;
    const drag = async (selector, x, y) => {
      const button = await box(page, selector);
      await page.mouse.move(button.x + 10, button.y + 10);
      await page.mouse.down();
      await page.mouse.move(x, y, { steps: 5 });
    };
    // Pulled inside the grid: a 2 by 2 key on the last column starts at columns - 2.
    await drag("#preset-palette-key", canvas.x + canvas.width - 2, canvas.y + 5.5 * cell);
    assert.equal(await page.textContent(".preset-ghost-size"), "2 × 2");
    assert.equal(await page.evaluate(() => document.querySelector(".preset-ghost").style.getPropertyValue("--ghost-col")), "10");
    assert.equal(await attr(page, ".preset-ghost", "data-valid"), "false");
    await page.mouse.up();
    await settle(page);
    assert.equal(await page.textContent(".preset-placement-notice"), "Drop Key on a clear area 2 × 2 cells.");
    assert.deepEqual(await phone.edits("add"), []);
    await page.clock.runFor(6600);
    assert.equal(await page.isVisible(".preset-placement-notice"), false);
    // The free column between the trackpad and the keys takes a 1 by 3 slider.
    await drag("#preset-palette-slider_v", canvas.x + 5.5 * cell, canvas.y + 2.5 * cell);
    assert.equal(await attr(page, ".preset-ghost", "data-valid"), "true");
    await page.mouse.up();
    await settle(page);
    assert.deepEqual(await phone.edits("add"), [{ kind: "add", request: 1, revision: 7, widget_type: "SLIDER_V", col: 5, row: 1 }]);
    // A drop outside the canvas sends nothing.
    await phone.answer();
    await drag("#preset-palette-slider_v", canvas.x - 40, canvas.y + 10);
    await page.mouse.up();
    await settle(page);
    assert.equal((await phone.edits("add")).length, 1);
    await done(ctx);
  });
});

describe("tools and pickers", () => {
  test("palette clicks, the action editor and the control's bar send their operations", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.click("#preset-palette-text_field");
    await settle(page);
    assert.deepEqual((await phone.edits("add"))[0], { kind: "add", request: 1, revision: 7, widget_type: "TEXT_FIELD" });
    await phone.answer();
    await page.click('[data-widget="play"] .preset-widget-label');
    await page.click(".preset-control-back");
    await settle(page);
    await page.click("#preset-palette-description");
    await settle(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-action-input");
    assert.equal(await page.isDisabled(".preset-key-apply"), true);
    await page.fill("#preset-action-input", "Shortcuts");
    await page.fill(".preset-action-fields textarea", "J K L shuttle the timeline.");
    await page.click(".preset-key-apply");
    await settle(page);
    assert.deepEqual((await phone.edits("add"))[1], {
      kind: "add",
      request: 2,
      revision: 8,
      widget_type: "KEY",
      action: { kind: "description", title: "Shortcuts", text: "J K L shuttle the timeline." },
    });
    await phone.answer();
    const cases = [
      ['[data-widget="play"]', "Duplicate", { kind: "duplicate_widget", widget_id: "play" }],
      ['[data-widget="play"]', "Delete", { kind: "delete", widget_id: "play" }],
      ['[data-widget="timeline"]', "Vertical", { kind: "rotate_widget", widget_id: "timeline" }],
      ['[data-widget="trackpad"]', "Precise", { kind: "trackpad_tool", widget_id: "trackpad", field: "precision" }],
    ];
    for (const [tile, label, expected] of cases) {
      await page.click(`${tile} .preset-widget-label`);
      await settle(page);
      await page.click(`.preset-inspector .preset-bar-button:has-text("${label}")`);
      await settle(page);
      const last = (await phone.edits()).filter((op) => op.request > 0).at(-1);
      assert.deepEqual(Object.assign({}, last, { request: 0, revision: 0 }), Object.assign({ request: 0, revision: 0 }, expected));
      await phone.answer();
    }
    await page.click('[data-widget="undo"] .preset-widget-label');
    await settle(page);
    assert.equal(await page.isDisabled('.preset-inspector .preset-bar-button:has-text("Duplicate")'), true);
    assert.equal(await page.textContent("#preset-tip-duplicate"), "No free space for a control this size.");
    await page.click('[data-widget="left"] .preset-widget-label');
    await settle(page);
    assert.equal(await page.locator('.preset-inspector .preset-bar-button:has-text("Duplicate")').count(), 0);
    assert.equal(await page.isDisabled('.preset-inspector .preset-bar-button:has-text("Delete")'), true);
    assert.equal(await page.textContent("#preset-tip-delete"), "This mouse button belongs to the trackpad.");
    await done(ctx);
  });

  test("tooltips stay inside their group; a click on the free canvas clears the selection", async () => {
    const { ctx, page, phone } = await openEditor();
    // The palette's right column, on its first hover.
    const palette = await box(page, ".preset-palette");
    const rightmost = await page.$$eval(".preset-palette .preset-tooltip-target", (els) => {
      const ends = els.map((e) => e.getBoundingClientRect().right);
      return els.indexOf(els[ends.indexOf(Math.max(...ends))]);
    });
    await page.locator(".preset-palette .preset-tooltip-target").nth(rightmost).hover();
    const first = await page.locator(".preset-palette .preset-tooltip-target").nth(rightmost).locator(".preset-tooltip").boundingBox();
    assert.ok(first.x + first.width <= palette.x + palette.width + 0.5, JSON.stringify({ palette, first }));
    await page.click('[data-widget="play"] .preset-widget-label');
    await settle(page);
    await page.hover('.preset-tool-actions .preset-bar-button:has-text("Delete")');
    const bar = await box(page, ".preset-tool-actions");
    const tip = await box(page, "#preset-tip-delete");
    assert.ok(tip.x >= bar.x - 0.5 && tip.x + tip.width <= bar.x + bar.width + 0.5, JSON.stringify({ bar, tip }));
    const canvas = await box(page, ".preset-canvas");
    const cell = canvas.width / 12;
    await page.mouse.click(canvas.x + 5.5 * cell, canvas.y + 1.5 * cell);
    await settle(page);
    assert.deepEqual((await phone.edits("select")).at(-1), { kind: "select", request: 0, revision: 7, widget_id: null });
    assert.equal(await page.locator("#preset-add-heading").count(), 1);
    await done(ctx);
  });

  test("hover over a tile is sent coalesced, leaving sends none; without the phone's palette the built-in one is disabled", async () => {
    const { ctx, page, phone } = await openEditor({ snap: snapshot(art, { palette: [], action_palette: [] }) });
    const blade = await box(page, '[data-widget="blade"]');
    const undo = await box(page, '[data-widget="undo"]');
    await page.mouse.move(blade.x + 20, blade.y + 20);
    await page.mouse.move(undo.x + 20, undo.y + 20, { steps: 3 });
    await page.mouse.move(undo.x - 5, undo.y + undo.height + 20);
    assert.deepEqual(await phone.edits("hover"), []);
    await page.clock.runFor(60);
    assert.deepEqual(await phone.edits("hover"), [{ kind: "hover", request: 0, revision: 7, widget_id: null }], "only the newest hover is sent");
    const palette = await page.$$eval(".preset-palette .preset-palette-button", (els) => els.map((e) => [e.textContent, e.disabled]));
    assert.equal(palette.length, 11);
    assert.ok(palette.every(([, disabled]) => disabled));
    assert.deepEqual(palette.slice(-3).map(([label]) => label), ["Preset", "Info", "Macro"]);
    await done(ctx);
  });

  test("the key editor sends label, show_label, fill, icon, keys and action", async () => {
    const { ctx, page, phone } = await openEditor();
    const last = async () => (await phone.edits("update_key")).at(-1);
    await page.click('[data-widget="play"] .preset-widget-label');
    await settle(page);
    assert.equal(await text(page, "#preset-value-shortcut"), "Space");
    await page.fill(".preset-properties [data-preset-field]", "Play All");
    await page.press(".preset-properties [data-preset-field]", "Enter");
    await settle(page);
    assert.deepEqual(await last(), { kind: "update_key", request: 1, revision: 7, widget_id: "play", field: "label", value: "Play All" });
    await phone.answer();
    await page.click("#preset-show-label");
    await settle(page);
    assert.deepEqual(await last(), { kind: "update_key", request: 2, revision: 8, widget_id: "play", field: "show_label", value: "false" });
    assert.equal(await page.isDisabled(".preset-save"), false, "a label switch does not make the editor wait");
    await phone.answer();
    await page.click("#preset-field-fill");
    await settle(page);
    assert.deepEqual(await page.$$eval("#preset-choice-grid .preset-choice", (els) => els.map((e) => e.getAttribute("aria-label"))), [
      "Default",
      "Lime",
      "Light Blue",
      "Orange",
      "Green",
    ]);
    await page.click('#preset-choice-grid [aria-label="Light Blue"]');
    await settle(page);
    assert.deepEqual(await last(), { kind: "update_key", request: 3, revision: 9, widget_id: "play", field: "fill", value: "light-blue" });
    await phone.answer();
    await page.click("#preset-field-icon");
    await settle(page);
    await page.click('#preset-choice-grid [aria-label="Arrow Up"]');
    await settle(page);
    assert.deepEqual(await last(), { kind: "update_key", request: 4, revision: 10, widget_id: "play", field: "icon", value: "arrow-up" });
    assert.equal(await page.evaluate(() => document.getElementById("content").scrollLeft), 0, "the editor never scrolls sideways");
    await phone.answer();
    await page.click("#preset-field-shortcut");
    await settle(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-key-search");
    await page.click('#preset-choice-grid [aria-label="Space"]');
    await page.click('#preset-choice-grid [aria-label="Control"]');
    await page.click('#preset-choice-grid [aria-label="A"]');
    await page.click('#preset-choice-grid [aria-label="Command"]');
    assert.equal(await page.isDisabled('#preset-choice-grid [aria-label="B"]'), true, "max_keys reached");
    assert.equal(await page.isDisabled('#preset-choice-grid [aria-label="Volume Up"]'), false);
    await page.click('.preset-key-chip[aria-label="Remove Command"]');
    await page.fill("#preset-key-search", "comm");
    assert.deepEqual(await page.$$eval("#preset-choice-grid .preset-choice", (els) => els.map((e) => e.getAttribute("aria-label"))), ["Command"]);
    await page.click(".preset-key-apply");
    await settle(page);
    assert.deepEqual(await last(), { kind: "update_key", request: 5, revision: 11, widget_id: "play", field: "shortcut_usages", value: "224,4" });
    await phone.answer();
    await page.click('[data-widget="grade"] .preset-widget-label');
    await settle(page);
    assert.equal(await text(page, "#preset-value-shortcut"), "Color Grade");
    await page.click("#preset-field-shortcut");
    await settle(page);
    const options = await page.$$eval("#preset-action-input option", (els) => els.map((e) => e.textContent));
    assert.deepEqual(options, ["Choose…", "Color Grade", "Presentation", "Music Mixing", "Racing Wheel"]);
    await page.selectOption("#preset-action-input", "slides");
    await page.click(".preset-key-apply");
    await settle(page);
    assert.deepEqual(await last(), { kind: "update_key", request: 6, revision: 12, widget_id: "grade", field: "action", action: { kind: "preset", target: "slides" } });
    await done(ctx);
  });

  test("a media key replaces the keys; a key picture is scaled and sent; the volume buttons map keys", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.click('[data-widget="export"] .preset-widget-label');
    await page.click("#preset-field-shortcut");
    await settle(page);
    await page.click('#preset-choice-grid [aria-label="Volume Up"]');
    assert.equal(await page.locator(".preset-key-chip").count(), 1);
    await page.click(".preset-key-apply");
    await settle(page);
    assert.equal((await phone.edits("update_key")).at(-1).value, "consumer:233");
    await phone.answer();
    await page.click('[data-widget="export"] .preset-widget-label');
    await page.click("#preset-field-icon");
    await settle(page);
    const png = await page.evaluate(async () => {
      const c = document.createElement("canvas");
      c.width = 1200;
      c.height = 900;
      const g = c.getContext("2d");
      g.fillStyle = "#137745";
      g.fillRect(0, 0, 1200, 900);
      return c.toDataURL("image/png").split(",")[1];
    });
    await page.setInputFiles('.preset-upload-row input[type="file"]', { name: "key.png", mimeType: "image/png", buffer: Buffer.from(png, "base64") });
    await page.waitForFunction(() => window.__fake.calls.some((c) => c.name === "edit_preset" && c.args.operation.field === "picture"));
    const picture = (await phone.edits("update_key")).at(-1);
    assert.equal(picture.widget_id, "export");
    assert.match(picture.picture, /^data:image\/(webp|png);base64,/);
    assert.ok(picture.picture.length <= 48000);
    const size = await page.evaluate(async (src) => {
      const i = new Image();
      i.src = src;
      await i.decode();
      return [i.width, i.height];
    }, picture.picture);
    assert.deepEqual(size, [256, 192]);
    await phone.answer();
    await page.click(".preset-control-back");
    await settle(page);
    await page.click("#preset-volume-up");
    await settle(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-field-shortcut");
    await page.click("#preset-field-shortcut");
    await settle(page);
    await page.click('.preset-key-chip[aria-label="Remove Right Arrow"]');
    await page.click('#preset-choice-grid [aria-label="Space"]');
    await page.click(".preset-key-apply");
    await settle(page);
    assert.deepEqual((await phone.edits("update_volume")).at(-1), { kind: "update_volume", request: 3, revision: 9, field: "up", value: "44" });
    await done(ctx);
  });

  test("copy, reset and discard dialogs send their edits; Escape closes without sending", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.click('.preset-actions .preset-bar-button:has-text("Copy")');
    await settle(page);
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-copy-name");
    assert.equal(await page.inputValue("#preset-copy-name"), "Video Editing Copy");
    await page.fill("#preset-copy-name", "   ");
    assert.equal(await page.isDisabled('.dialog button.accent'), true);
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await page.locator(".dialog").count(), 0);
    await page.click('.preset-actions .preset-bar-button:has-text("Copy")');
    await page.fill("#preset-copy-name", "Cutting");
    // A snapshot arriving meanwhile redraws the layer: the typed name and the focus stay.
    await ctx.fake.emit("presets-changed");
    await settle(page);
    assert.equal(await page.inputValue("#preset-copy-name"), "Cutting");
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-copy-name");
    await page.press("#preset-copy-name", "Enter");
    await settle(page);
    assert.deepEqual((await phone.edits("copy"))[0], { kind: "copy", request: 1, revision: 7, value: "Cutting" });
    await phone.answer({ copied_id: "cutting", library: snapshot(art).library.concat([{ id: "cutting", name: "Cutting", icon: null, picture: null }]) }, "copied");
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: PHONE, presetId: "cutting", dark: false });
    await done(ctx);
  });

  test("reset and cancel go through their dialogs; cancel without changes is sent at once", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.click('.preset-actions .preset-bar-button:has-text("Reset")');
    await settle(page);
    assert.equal(await text(page, ".dialog h2"), "Reset layout?");
    await page.click(".dialog button.accent");
    await settle(page);
    assert.deepEqual((await phone.edits("reset"))[0], { kind: "reset", request: 1, revision: 7 });
    await phone.answer({ document: { dirty: true } });
    await page.click('.preset-actions .preset-bar-button:has-text("Cancel")');
    await settle(page);
    assert.equal(await text(page, ".dialog h2"), "Discard changes?");
    await page.click(".dialog .preset-destructive");
    await settle(page);
    assert.deepEqual((await phone.edits("cancel"))[0], { kind: "cancel", request: 2, revision: 8 });
    await phone.answer({}, "cancelled");
    assert.equal(await attr(page, ".preset-header", "data-mode"), "preview");
    assert.equal(await text(page, ".preset-status"), "Changes discarded.");
    await done(ctx);
  });
});

describe("toolbar, keys and the edit cycle", () => {
  test("undo and redo follow the document's flags", async () => {
    const { ctx, page, phone } = await openEditor();
    assert.equal(await page.isDisabled('.preset-actions .preset-bar-button:has-text("Redo")'), true);
    assert.equal(await text(page, "#preset-tip-redo"), "No changes to redo.");
    await page.click('.preset-actions .preset-bar-button:has-text("Undo")');
    await settle(page);
    assert.deepEqual((await phone.edits("undo"))[0], { kind: "undo", request: 1, revision: 7 });
    assert.equal(await page.isDisabled('.preset-actions .preset-bar-button:has-text("Undo")'), true);
    assert.equal(await text(page, "#preset-tip-undo"), "Waiting for the phone to apply the last change.");
    await phone.answer({ document: { can_undo: false, can_redo: true } });
    await page.click('.preset-actions .preset-bar-button:has-text("Redo")');
    await settle(page);
    assert.deepEqual((await phone.edits("redo"))[0], { kind: "redo", request: 2, revision: 8 });
    await done(ctx);
  });

  test("save sends the changed settings as details; an empty name is refused on the page", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.fill("#preset-settings-name", "");
    await page.click(".preset-save");
    await settle(page);
    assert.equal(await text(page, ".preset-status"), "Enter a preset name.");
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-settings-name");
    assert.deepEqual(await phone.edits("save"), []);
    await page.type("#preset-settings-name", "Cut  ");
    await settle(page);
    assert.equal(await page.isVisible(".preset-status"), false);
    await page.fill("#preset-settings-description", " Blade and marks. ");
    await page.click("#preset-settings-icon");
    await settle(page);
    await page.click('#preset-choice-grid [aria-label="Grid"]');
    await settle(page);
    await page.press("#preset-settings-name", "Enter");
    await settle(page);
    assert.deepEqual((await phone.edits("save"))[0], {
      kind: "save",
      request: 1,
      revision: 7,
      details: { name: "Cut", description: "Blade and marks.", glyph: "grid" },
    });
    await phone.answer({}, "saved");
    assert.equal(await attr(page, ".preset-header", "data-mode"), "preview");
    assert.equal(await text(page, ".preset-status"), "Saved on your phone.");
    await done(ctx);
  });

  test("typing the saved settings back leaves nothing to save; save then goes without details", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.fill("#preset-settings-name", "Video");
    await page.fill("#preset-settings-name", "Video Editing");
    await page.click(".preset-save");
    await settle(page);
    assert.deepEqual((await phone.edits("save"))[0], { kind: "save", request: 1, revision: 7 });
    await done(ctx);
  });

  test("Escape closes the dialog, the menus and the picker in turn; the divider follows the arrow keys", async () => {
    const { ctx, page } = await openEditor();
    await page.click('[data-widget="play"] .preset-widget-label');
    await page.click("#preset-field-fill");
    await settle(page);
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await page.locator("#preset-choice-grid").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-field-fill");
    await page.click("#preset-phone-picker");
    await settle(page);
    await page.keyboard.press("Escape");
    await settle(page);
    assert.equal(await page.locator("#preset-phone-options").count(), 0);
    assert.equal(await page.evaluate(() => document.activeElement.id), "preset-phone-picker");
    const before = (await box(page, ".preset-inspector")).width;
    await page.focus(".preset-inspector-divider");
    await page.keyboard.press("ArrowLeft");
    await settle(page);
    const wider = (await box(page, ".preset-inspector")).width;
    assert.equal(Math.round(wider - before), 16);
    assert.equal(await page.evaluate(() => localStorage.getItem("preset-inspector-width")), String(Math.round(before + 16)));
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    await page.keyboard.press("ArrowRight");
    assert.equal(Math.round((await box(page, ".preset-inspector")).width), 228, "never below 228 px");
    await done(ctx);
  });

  test("a refused edit is out of date: the status says so and the snapshot is read again", async () => {
    for (const refusal of [false, "invalid args `operation` for command `edit_preset`"]) {
      const { ctx, page, phone } = await openEditor();
      await phone.set({ accept: refusal });
      const reads = await ctx.fake.count("preset_snapshot");
      await page.click('.preset-actions .preset-bar-button:has-text("Undo")');
      await settle(page);
      assert.equal(await text(page, ".preset-status"), "The layout changed on your phone. Try the edit again.");
      assert.ok((await ctx.fake.count("preset_snapshot")) > reads);
      assert.equal(await page.isDisabled('.preset-actions .preset-bar-button:has-text("Undo")'), false, "the user may try again at once");
      await done(ctx);
    }
  });

  test("an edit without an answer times out after 3500 ms; a late answer is not taken as its own", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.click('.preset-actions .preset-bar-button:has-text("Undo")');
    await settle(page);
    await page.click('.preset-actions .preset-bar-button:has-text("Undo")', { force: true });
    assert.equal((await phone.edits("undo")).length, 1, "a second edit while one is pending sends nothing");
    // The controls are off while it waits, and the status says why.
    assert.equal(await text(page, ".preset-status"), "Waiting for the phone to apply the last change.");
    await page.clock.runFor(3499);
    await page.clock.runFor(2);
    await settle(page);
    assert.equal(await text(page, ".preset-status"), "The edit could not be confirmed. Check the connection and try again.");
    await phone.answer({}, "no_room");
    assert.equal(await text(page, ".preset-status"), "The edit could not be confirmed. Check the connection and try again.");
    assert.equal(await page.isVisible(".preset-placement-notice"), false);
    await done(ctx);
  });

  test("the phone's answers: no_room becomes a placement notice, a new control is selected, phone_busy shows above", async () => {
    const { ctx, page, phone } = await openEditor();
    await page.click("#preset-palette-stick");
    await settle(page);
    await phone.answer({}, "no_room");
    assert.equal(await text(page, ".preset-placement-notice"), "Stick needs a clear area 3 × 3 cells. Move or remove a control to make room.");
    assert.equal(await page.isVisible(".preset-status"), false);
    await page.click("#preset-palette-scroll_h");
    await settle(page);
    const widgets = snapshot(art).document.widgets.concat([Object.assign({}, snapshot(art).document.widgets[9], { id: "scroll-1", label: "Scroll", type: "SCROLL_H", col: 9, row: 5, cols: 3, rows: 1 })]);
    await phone.answer({ document: { widgets } });
    assert.equal(await attr(page, '[data-widget="scroll-1"]', "data-selected"), "true");
    await page.click('.preset-actions .preset-bar-button:has-text("Undo")');
    await settle(page);
    await phone.answer({}, "phone_busy");
    assert.equal(await text(page, ".preset-edit-notice"), "Close the layout editor on your phone and try again.");
    assert.equal(await attr(page, ".preset-header", "data-mode"), "preview");
    await done(ctx);
  });
});

describe("events from the phone", () => {
  test("presets-changed redraws the canvas; a switch on the phone while browsing follows it", async () => {
    const { ctx, page, phone } = await openEditor({ edit: false });
    const moved = snapshot(art).document.widgets.map((w) => (w.id === "export" ? Object.assign({}, w, { col: 9 }) : w));
    const before = await box(page, '[data-widget="export"]');
    await phone.set({ snap: snapshot(art, { document: Object.assign(snapshot(art).document, { widgets: moved, revision: 8 }) }) });
    await ctx.fake.emit("presets-changed");
    await settle(page);
    await page.waitForFunction((x) => document.querySelector('[data-widget="export"]').getBoundingClientRect().x > x + 10, before.x);
    await phone.set({ snap: snapshot(art, { active_id: "music" }) });
    await ctx.fake.emit("presets-changed");
    await settle(page);
    assert.deepEqual((await phone.watches()).at(-1), { phoneId: PHONE, presetId: "music", dark: false, previewOnly: true });
    await done(ctx);
  });

  test("preset-interaction paints the phone's hover and ghost, and takes the phone's selection", async () => {
    const { ctx, page, phone } = await openEditor();
    await phone.set({ interaction: { revision: 7, selected: null, hovered: "blade", ghost: { col: 9, row: 5, cols: 3, rows: 1 }, valid: true, from_mac: false } });
    await ctx.fake.emit("preset-interaction");
    await settle(page);
    assert.equal(await attr(page, '[data-widget="blade"]', "data-hovered"), "true");
    assert.equal(await page.isVisible(".preset-ghost"), true);
    await phone.set({ interaction: { revision: 7, selected: "blade", hovered: null, ghost: null, valid: true, from_mac: false } });
    await ctx.fake.emit("preset-interaction");
    await settle(page);
    assert.equal(await attr(page, '[data-widget="blade"]', "data-selected"), "true");
    assert.equal(await text(page, "#preset-value-shortcut"), "B");
    await phone.set({ interaction: { revision: 6, selected: "undo", hovered: null, ghost: null, valid: true, from_mac: false } });
    await ctx.fake.emit("preset-interaction");
    await settle(page);
    assert.equal(await attr(page, '[data-widget="blade"]', "data-selected"), "true", "an interaction of another revision is dropped");
    await done(ctx);
  });

  test("a library near the 2 MiB limit loads, lists and searches", async () => {
    const snap = largeSnapshot(art);
    const size = Buffer.byteLength(JSON.stringify(snap));
    assert.ok(size > 2 * 1024 * 1024 - 40000 && size <= 2 * 1024 * 1024, String(size));
    const { ctx, page } = await openEditor({ snap, edit: false });
    await page.click("#preset-picker");
    await settle(page);
    assert.equal(await page.locator(".preset-picker .preset-option").count(), snap.library.length);
    await page.fill("#preset-search", "bulk preset 7");
    assert.deepEqual(
      await page.$$eval(".preset-picker .preset-option", (els) => els.map((e) => e.textContent)),
      snap.library.filter((e) => e.name.toLowerCase().includes("bulk preset 7")).map((e) => e.name),
    );
    await done(ctx);
  });
});
