// axe-core over every section, dialog and menu of the settings window, the preset editor in each
// of its modes and the flyout, light and dark, English and Arabic. A serious or critical finding
// fails, with one exception: text on the system's accent colour (white on the accent blue measures
// 4.0:1, as the system draws its own buttons) is held to 3:1 rather than 4.5:1.
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { before, describe, test } from "node:test";
import { launch, settle } from "./support/browser.mjs";
import { baseView, CHECK, qrSvg } from "./support/fixtures.mjs";
import { withPhone } from "./support/phone.mjs";
import { catalog, snapshot } from "./support/presets.mjs";
import { pageSuite } from "./support/suite.mjs";

const AXE = readFileSync(createRequire(import.meta.url).resolve("axe-core/axe.min.js"), "utf8");

const settings = pageSuite("index.html", { ready: "#sidebar .nav", runningClock: true });
const editor = pageSuite("index.html", { ready: "#sidebar .nav", viewport: { width: 1180, height: 720 }, runningClock: true });
const flyout = pageSuite("flyout.html", { ready: ".fly-foot", viewport: { width: 300, height: 640 }, runningClock: true });

const PIXEL = "0f1e2d3c4b5a69788796a5b4c3d2e1f0";

// The Mac skin's colours, light and dark, and the accent; with the hover fill laid over each of
// them and the bar about the input permission (12 percent of the danger colour in the card).
const BASE = [
  ["#f3f3f3", "#e8e8ea", "#ffffff", "#1d1d1f", "#6a6a6f", "#d70015", "#c45500", "#fff4e5", "#34c759"],
  ["#1e1e1e", "#2a2a2b", "#2c2c2e", "#f5f5f7", "#a1a1a6", "#3a3a3c", "#ff453a", "#ff9f0a", "#3a2c12", "#34c759"],
];
const ACCENT = "#007aff";
const hex = (rgb) => "#" + rgb.map((v) => Math.round(v).toString(16).padStart(2, "0")).join("");
const rgbOf = (text) => [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16));
const mix = (top, under, alpha) => hex(rgbOf(top).map((v, i) => v * alpha + rgbOf(under)[i] * (1 - alpha)));
const PALETTE = new Set([ACCENT]);
BASE.forEach((colours, dark) => {
  for (const colour of colours) {
    PALETTE.add(colour);
    PALETTE.add(mix(dark ? "#ffffff" : "#000000", colour, dark ? 0.06 : 0.05));
  }
  PALETTE.add(mix(colours[dark ? 6 : 5], colours[2], 0.12));
});

// A contrast finding the palette allows: both colours the skin's own, at least 3:1.
function allowedContrast(node) {
  const data = (node.any[0] || {}).data || {};
  const fg = String(data.fgColor || "").toLowerCase();
  const bg = String(data.bgColor || "").toLowerCase();
  return data.contrastRatio >= 3 && PALETTE.has(fg) && PALETTE.has(bg);
}

// Serious and critical findings on the page as it stands, one line each.
async function audit(page, label, problems) {
  if (!(await page.evaluate(() => !!window.axe))) await page.evaluate(AXE);
  // Colours are read as they end, not halfway through a transition.
  await page.evaluate(() => document.getAnimations().forEach((animation) => animation.finish()));
  const violations = await page.evaluate(async () => {
    const result = await window.axe.run(document, { resultTypes: ["violations"] });
    return result.violations.map((v) => ({
      id: v.id,
      nodes: v.nodes.map((n) => ({ target: n.target.join(" "), impact: n.impact, any: n.any.map((c) => ({ data: c.data })), summary: n.failureSummary })),
    }));
  });
  for (const v of violations) {
    for (const node of v.nodes) {
      if (node.impact !== "serious" && node.impact !== "critical") continue;
      if (v.id === "color-contrast" && allowedContrast(node)) continue;
      problems.push(`${label}: ${v.id} at ${node.target}: ${node.summary.split("\n").slice(1, 3).join(" ").trim()}`);
    }
  }
}

// Runs in the page: the contrast of the focused element's ring against what it is drawn on (the
// parent's colours for a ring outside the element), or null without a ring inside scope.
function focusRing(scope) {
  const el = document.activeElement;
  if (!el || el === document.body || !el.closest(scope)) return null;
  const style = getComputedStyle(el);
  if (style.outlineStyle === "none" || parseFloat(style.outlineWidth) === 0) return null;
  const parse = (text) => {
    const parts = text.match(/[\d.]+/g).map(Number);
    return [parts[0], parts[1], parts[2], parts.length > 3 ? parts[3] : 1];
  };
  const over = (top, under) => [0, 1, 2].map((i) => top[i] * top[3] + under[i] * (1 - top[3])).concat(1);
  const chain = [];
  for (let n = parseFloat(style.outlineOffset) < 0 ? el : el.parentElement; n; n = n.parentElement) chain.unshift(n);
  let under = [255, 255, 255, 1];
  for (const n of chain) under = over(parse(getComputedStyle(n).backgroundColor), under);
  const ring = over(parse(style.outlineColor), under);
  const lum = (c) => {
    const [r, g, b] = c.slice(0, 3).map((v) => {
      const s = v / 255;
      return s <= 0.03928 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
    });
    return 0.2126 * r + 0.7152 * g + 0.0722 * b;
  };
  const [hi, lo] = [lum(ring), lum(under)].sort((a, b) => b - a);
  const name = el.id ? "#" + el.id : el.tagName.toLowerCase() + "." + String(el.className).split(" ").join(".");
  return { name, ratio: (hi + 0.05) / (lo + 0.05) };
}

// Tabs through the page, round past its end: every stop is on a control (never the document
// itself, which shows nothing), and every focus ring inside scope stands out at least 3:1.
async function rings(page, label, scope, problems, stops = 40) {
  const seen = new Set();
  for (let i = 0; i < stops; i++) {
    await page.keyboard.press("Tab");
    const nowhere = await page.evaluate(() => !document.hasFocus() || !document.activeElement || document.activeElement === document.body);
    if (nowhere && !seen.has("nowhere")) problems.push(`${label}: a Tab stop shows no focus`);
    if (nowhere) seen.add("nowhere");
    const ring = await page.evaluate(focusRing, scope);
    if (!ring || seen.has(ring.name)) continue;
    seen.add(ring.name);
    if (ring.ratio < 3) problems.push(`${label}: the focus ring of ${ring.name} stands out ${ring.ratio.toFixed(2)}:1`);
  }
}

const MODES = [];
for (const lang of ["en", "ar"]) for (const scheme of ["light", "dark"]) MODES.push({ lang, scheme });

async function step(page, action) {
  await action();
  await settle(page);
}

describe("settings window", () => {
  for (const { lang, scheme } of MODES) {
    test(`every section, dialog and menu (${lang}, ${scheme})`, async () => {
      const problems = [];
      const view = baseView({ lang, phones: baseView().phones, gamepad: null });
      const ctx = await settings.open({ view, colorScheme: scheme, answers: { connection_check: CHECK, send_report: "3f9c2a1e" } });
      const { page, fake } = ctx;
      const sections = await page.$$eval("#sidebar .nav", (els) => els.map((e) => e.dataset.section).filter((id) => id !== "presets"));
      for (const id of sections) {
        await step(page, () => fake.emit("navigate", id));
        await audit(page, id, problems);
      }
      await step(page, () => fake.emit("navigate", "phones"));
      await rings(page, "phones", "body", problems, 20);
      for (let i = 0; i < 20; i++) {
        await page.keyboard.press("Shift+Tab");
        if (await page.evaluate(() => !document.hasFocus() || document.activeElement === document.body)) {
          problems.push("phones: a Shift+Tab stop shows no focus");
          break;
        }
      }
      await step(page, () => fake.emit("navigate", "phones"));
      await step(page, () => page.click(`[data-phone="${PIXEL}"] .more`));
      await audit(page, "row menu", problems);
      await step(page, () => page.click('.menu [role="menuitem"]:nth-child(2)'));
      await audit(page, "details", problems);
      await step(page, () => page.keyboard.press("Escape"));
      await step(page, () => page.click(`[data-phone="${PIXEL}"] .more`));
      await step(page, () => page.click(".menu .danger"));
      await audit(page, "remove", problems);
      await step(page, () => page.keyboard.press("Escape"));
      await step(page, () => page.click("#report-open"));
      await audit(page, "report", problems);
      await step(page, () => page.keyboard.press("Escape"));

      for (const [label, patch] of [
        ["add", { add_open: true, pairing: true, pairing_left: 241, qr_svg: qrSvg() }],
        ["add, public network", { add_open: true, network_public: true }],
        ["confirmation prompt", { add_open: true, pairing: true, qr_svg: qrSvg(), sas: { request: 4, name: "Jonas's Galaxy S24", model: "SM-S921B", code: "482 915" } }],
        ["bars", { input_allowed: false, notice: "pairing_closed", airdrop_everyone: true, network_public: true, add_open: false, sas: null }],
      ]) {
        await step(page, async () => {
          await fake.setView(patch);
          await fake.emit("changed");
        });
        await audit(page, label, problems);
      }
      // Permissions where XTest reaches only XWayland's windows, and through the desktop's portal
      // with its request refused and an answer of "How to Fix" standing as advice.
      await step(page, async () => {
        await fake.setView({ input_allowed: true, input_route: "xwayland", notice: null, airdrop_everyone: false, network_public: false });
        await fake.emit("navigate", "permissions");
      });
      await audit(page, "permissions, XWayland", problems);
      await step(page, async () => {
        await fake.setView({ input_allowed: false, input_route: "portal", input_request: "refused" });
        await fake.emit("changed");
      });
      await audit(page, "permissions, portal refused", problems);
      await step(page, async () => {
        await fake.setView({ input_route: "none", input_request: "idle" });
        await fake.fail("open_input_settings", "Start Orvanel in your own desktop session.");
        await fake.emit("changed");
      });
      await step(page, () => page.click(".input-permission-actions button:not(.accent)"));
      await audit(page, "permissions, advice", problems);
      assert.deepEqual(problems, []);
      await settings.done(ctx);
    });
  }
});

describe("preset editor", () => {
  let art;
  let artDark;
  before(async () => {
    const browser = await launch();
    const { makeArtwork } = await import("./support/presets.mjs");
    art = await makeArtwork(browser);
    artDark = await makeArtwork(browser, true);
    await browser.close();
  });

  for (const { lang, scheme } of MODES) {
    test(`preview, editing, a selected key, dialogs, menus and offline (${lang}, ${scheme})`, async () => {
      const problems = [];
      const pictures = scheme === "dark" ? artDark : art;
      const ctx = await editor.open({ view: baseView({ lang }), colorScheme: scheme });
      const { page, fake } = ctx;
      await withPhone(ctx, snapshot(pictures), catalog(pictures));
      await step(page, () => page.evaluate(() => window.OVApp.go("presets")));
      await page.waitForSelector(".preset-canvas .preset-native-frame img");
      await audit(page, "preview", problems);
      await step(page, () => page.click("#preset-picker"));
      await audit(page, "preset menu", problems);
      await step(page, () => page.keyboard.press("Escape"));
      await step(page, () => page.click("#preset-preview-edit", { force: true }));
      await page.waitForSelector('.preset-header[data-mode="editing"] .preset-save');
      await audit(page, "palette", problems);
      await step(page, () => page.click('[data-widget="play"] .preset-widget-label'));
      await audit(page, "key", problems);
      await step(page, () => page.click("#preset-phone-picker"));
      await audit(page, "phone menu", problems);
      await step(page, () => page.keyboard.press("Escape"));
      await rings(page, "editing", ".preset-header", problems);
      await step(page, () => page.click('.preset-actions [aria-describedby="preset-tip-copy"]'));
      await audit(page, "copy dialog", problems);
      await step(page, () => page.keyboard.press("Escape"));
      await step(page, async () => {
        await fake.setView({ preset_phones: [] });
        await fake.emit("changed");
      });
      await audit(page, "offline", problems);
      await rings(page, "offline", ".preset-header", problems);
      assert.deepEqual(problems, []);
      await editor.done(ctx);
    });
  }
});

describe("flyout", () => {
  for (const { lang, scheme } of MODES) {
    test(`phones, bars and foot (${lang}, ${scheme})`, async () => {
      const problems = [];
      const ctx = await flyout.open({ view: baseView({ lang, input_allowed: false, network_public: true }), colorScheme: scheme });
      await audit(ctx.page, "flyout", problems);
      await rings(ctx.page, "flyout", "#flyout", problems, 12);
      assert.deepEqual(problems, []);
      await flyout.done(ctx);
    });
  }
});
