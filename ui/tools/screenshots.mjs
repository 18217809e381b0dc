// Renders every section and dialog of the settings window, and the flyout, with a realistic view
// (two saved phones, one connected, an update available) and the fake shell global, and saves the
// pictures under docs/screenshots/: each in English light and dark, some in Arabic and Japanese.
// The settings window is shown with the window buttons the desktop draws over it, at the corner
// the view's window_buttons gives them, so the pictures read as on screen.
//
//   node ui/tools/screenshots.mjs            Chromium, headless
//   node ui/tools/screenshots.mjs --webkit   WebKitGTK, the program's web view; each page is drawn
//                                            in its own Xvfb screen, large enough for the window at
//                                            twice its size (needs xvfb-run)
//   ... --only NAME                          only the shots whose name contains NAME
//   ... --routes DIR                         Permissions and Help for every way input reaches the
//                                            desktop, in English and Arabic, light and dark, into DIR
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../tests/support/browser.mjs";
import { fakeShell } from "../tests/support/fake-shell.mjs";
import { baseView, CHECK, loadTables, NOW, qrSvg, UPDATES } from "../tests/support/fixtures.mjs";
import { startServer } from "../tests/support/server.mjs";
import { installPhone } from "../tests/support/phone.mjs";
import { catalog, makeArtwork, snapshot } from "../tests/support/presets.mjs";

const webkit = process.argv.includes("--webkit");
const only = process.argv.includes("--only") ? process.argv[process.argv.indexOf("--only") + 1] : "";
const routes = process.argv.includes("--routes") ? process.argv[process.argv.indexOf("--routes") + 1] : "";
const folder = fileURLToPath(new URL("../../docs/screenshots", import.meta.url));
const out = routes || (webkit ? join(folder, "webkit") : folder);
mkdirSync(out, { recursive: true });

const MAIN = { width: 820, height: 640 };
const EDITOR = { width: 1180, height: 720 };
// The editor with a key selected (its properties in the inspector), and with nothing selected
// (the palette and the preset's settings).
const EDITOR_SHOTS = [
  { name: "editor-light", scheme: "light", widget: "play" },
  { name: "editor-dark", scheme: "dark", widget: "play" },
  { name: "palette-light", scheme: "light", widget: null },
  { name: "palette-dark", scheme: "dark", widget: null },
];

// Runs in the page: opens the presets section, the editor, and selects a key, as a user would.
function stagePresetEditor(widget) {
  const until = (test) =>
    new Promise((resolve) => {
      const poll = () => (test() ? resolve() : setTimeout(poll, 40));
      poll();
    });
  const start = async () => {
    await until(() => window.OVApp && document.querySelector("#sidebar .nav"));
    window.OVApp.go("presets");
    await until(() => document.querySelector(".preset-canvas .preset-native-frame img"));
    document.querySelector("#preset-preview-edit").click();
    await until(() => document.querySelector('.preset-header[data-mode="editing"] .preset-save') && document.querySelector(".preset-palette"));
    if (!widget) return;
    document.querySelector(`[data-widget="${widget}"] .preset-widget-label`).click();
    await until(() => document.querySelector(".preset-properties"));
  };
  return start();
}

// The phone behind the fake shell, with artwork of the appearance shown.
function editorFixture(art) {
  return { snap: snapshot(art), catalog: catalog(art) };
}
const FLYOUT = { width: 300, height: 640 };
// A tablet that has Wi-Fi and says it holds no Bluetooth pairing: the row recommends adding one.
const TABLET = {
  id: "9a8b7c6d5e4f30211203f4e5d6c7b8a9",
  name: "Galaxy Tab S9",
  model: "SM-X710",
  connected: false,
  paired_at: NOW / 1000 - 86400 * 3,
  last_seen: NOW / 1000 - 86400 * 2,
  bt_name: "",
  bt_bonded: false,
  bt_carries: [],
  bt_here: null,
  bt_tells_link: false,
};
const SAS = { request: 4, name: "Jonas's Galaxy S24", model: "SM-S921B", code: "482 915" };

// What each picture shows: a view patch, and steps run in the page once it drew (a section to
// go to, buttons to click, events to send).
const SCENES = {
  phones: {},
  "phones-bars": {
    view: {
      input_allowed: false,
      notice: "pairing_closed",
      phones: baseView().phones.concat([TABLET]),
    },
  },
  menu: { view: { phones: baseView().phones.concat([TABLET]) }, steps: [["click", '[data-phone="0f1e2d3c4b5a69788796a5b4c3d2e1f0"] .more']] },
  general: { steps: [["navigate", "general"]] },
  // Stock GNOME: no tray host, and the close button alone at the top right ("appmenu:close").
  "general-notray": { view: { tray_host: false, window_buttons: { start: [], end: ["close"] } }, steps: [["navigate", "general"]] },
  permissions: { view: { network_reached: false, connected: null, phones: [] }, steps: [["navigate", "permissions"]] },
  input: {
    steps: [
      ["navigate", "input"],
      ["input", [["keyboard", "Shift + H"], ["text", "Hello from the phone"]]],
      ["input", [["mouse", "left click"], ["mouse", "move"], ["mouse", "scroll -3"], ["media", "volume up"], ["gamepad", "A + RB"]]],
    ],
  },
  help: { steps: [["navigate", "help"]] },
  // The ways phone input reaches the desktop, and where the desktop's request stands.
  ...routeScenes(),
  about: { steps: [["navigate", "about"]] },
  add: { view: { add_open: true, pairing: true, pairing_left: 287, qr_svg: qrSvg() } },
  sas: { view: { add_open: true, pairing: true, pairing_left: 241, qr_svg: qrSvg(), sas: SAS } },
  report: { steps: [["click", "#report-open"], ["click", 'input[value="connects_then_drops"]']] },
  details: { steps: [["click", '[data-phone="0f1e2d3c4b5a69788796a5b4c3d2e1f0"] .more'], ["click", '.menu [role="menuitem"]:nth-child(2)']] },
  remove: { steps: [["click", '[data-phone="0f1e2d3c4b5a69788796a5b4c3d2e1f0"] .more'], ["click", ".menu .danger"]] },
};

function routeScenes() {
  const ROUTES = {
    x11: { input_route: "x11", input_allowed: true },
    xwayland: { input_route: "xwayland", input_allowed: true },
    "portal-asking": { input_route: "portal", input_request: "asking", input_allowed: false },
    "portal-refused": { input_route: "portal", input_request: "refused", input_allowed: false },
    "portal-allowed": { input_route: "portal", input_request: "idle", input_allowed: true },
  };
  const scenes = {};
  for (const [route, view] of Object.entries(ROUTES)) {
    scenes[`permissions-${route}`] = { view: Object.assign({ network_reached: false, connected: null, phones: [] }, view), steps: [["navigate", "permissions"]] };
    scenes[`help-${route}`] = { view, check: { input: view.input_allowed, network: true }, steps: [["navigate", "help"]] };
  }
  return scenes;
}
const ROUTE_SCENES = Object.keys(routeScenes());

const SHOTS = [];
for (const scene of Object.keys(SCENES)) {
  if (ROUTE_SCENES.includes(scene)) continue;
  for (const scheme of ["light", "dark"]) SHOTS.push({ name: `settings-${scene}-en-${scheme}`, scene, lang: "en", scheme });
}
// Where XTest reaches only XWayland's windows, and the desktop's portal asking.
for (const scene of ["permissions-xwayland", "help-xwayland", "permissions-portal-asking"]) {
  for (const scheme of ["light", "dark"]) SHOTS.push({ name: `settings-${scene}-en-${scheme}`, scene, lang: "en", scheme });
}
SHOTS.push({ name: "settings-permissions-xwayland-ar-light", scene: "permissions-xwayland", lang: "ar", scheme: "light" });
SHOTS.push({ name: "settings-help-xwayland-ar-light", scene: "help-xwayland", lang: "ar", scheme: "light" });
SHOTS.push({ name: "settings-phones-ar-light", scene: "phones-bars", lang: "ar", scheme: "light" });
SHOTS.push({ name: "settings-add-ar-light", scene: "add", lang: "ar", scheme: "light" });
SHOTS.push({ name: "settings-general-ja-light", scene: "general", lang: "ja", scheme: "light" });
SHOTS.push({ name: "settings-general-ar-light", scene: "general", lang: "ar", scheme: "light" });
SHOTS.push({ name: "settings-general-notray-ar-light", scene: "general-notray", lang: "ar", scheme: "light" });
SHOTS.push({ name: "settings-help-ja-dark", scene: "help", lang: "ja", scheme: "dark" });
for (const [lang, scheme] of [["en", "light"], ["en", "dark"], ["ar", "light"]]) {
  SHOTS.push({ name: `flyout-${lang}-${scheme}`, flyout: true, lang, scheme });
}

// The window buttons GTK draws over the settings window where the desktop's layout puts them
// (the view's window_buttons: the start side is the left, mirrored in a right-to-left page); not
// part of the page.
function windowButtons({ dark, layout, rtl }) {
  const glyphs = {
    close: '<path d="M4 4l8 8M12 4l-8 8"/>',
    minimize: '<path d="M4 11h8"/>',
    maximize: '<rect x="4.5" y="4.5" width="7" height="7"/>',
  };
  const ink = dark ? "#e8e8e8" : "#2e3436";
  const side = (names, left) => {
    const buttons = document.createElement("div");
    const order = rtl ? names.slice().reverse() : names;
    buttons.style.cssText = `position:fixed;${left ? "left" : "right"}:14px;top:12px;direction:ltr;display:flex;gap:6px;z-index:99;pointer-events:none`;
    for (const name of order) {
      const button = document.createElement("span");
      button.style.cssText = "width:24px;height:24px;display:flex;align-items:center;justify-content:center";
      button.innerHTML = `<svg width="16" height="16" viewBox="0 0 16 16" fill="none" stroke="${ink}" stroke-width="1.6">${glyphs[name]}</svg>`;
      buttons.appendChild(button);
    }
    document.body.appendChild(buttons);
  };
  const add = () => {
    if (layout.start.length > 0) side(layout.start, !rtl);
    if (layout.end.length > 0) side(layout.end, rtl);
  };
  if (document.body) add();
  else document.addEventListener("DOMContentLoaded", add);
}

// Runs the scene's steps in the page, one every 150 ms, after its first drawing.
function playSteps(steps) {
  let at = 0;
  const next = () => {
    if (at >= steps.length) return;
    const [kind, value] = steps[at++];
    if (kind === "navigate") window.__fake.emit("navigate", value);
    else if (kind === "input") window.__fake.emit("input", value);
    else if (kind === "click") {
      const target = document.querySelector(value);
      if (target) target.click();
    }
    setTimeout(next, 150);
  };
  const start = () => setTimeout(next, 200);
  if (document.readyState === "complete") start();
  else window.addEventListener("load", start);
}

function fixture(shot) {
  const scene = SCENES[shot.scene] || {};
  return {
    view: baseView(Object.assign({ lang: shot.lang }, scene.view || {})),
    updates: Object.assign({}, UPDATES, { available: "1.2.0", automatic: true, publisher: null, trust: "updater" }),
    tables: loadTables(),
    answers: { connection_check: scene.check ? Object.assign({}, CHECK, { permissions: scene.check }) : CHECK, send_report: "3f9c2a1e" },
  };
}

// With --routes, only Permissions and Help on every route, in English and Arabic, light and dark.
if (routes) {
  SHOTS.length = 0;
  EDITOR_SHOTS.length = 0;
  for (const scene of ROUTE_SCENES) {
    for (const [lang, scheme] of [["en", "light"], ["en", "dark"], ["ar", "light"], ["ar", "dark"]]) {
      SHOTS.push({ name: `settings-${scene}-${lang}-${scheme}`, scene, lang, scheme });
    }
  }
}

async function withChromium(server) {
  const browser = await launch();
  try {
    for (const shot of EDITOR_SHOTS) {
      const art = await makeArtwork(browser, shot.scheme === "dark");
      const { view, updates } = fixture({ lang: "en" });
      const main = await openPage(browser, server.url, "index.html", { view, updates, colorScheme: shot.scheme, scale: 2, runningClock: true, viewport: EDITOR });
      await main.page.waitForSelector("#sidebar .nav");
      await main.page.evaluate(installPhone, editorFixture(art));
      await main.page.evaluate(stagePresetEditor, shot.widget);
      await main.page.clock.runFor(100);
      await main.page.evaluate(windowButtons, { dark: shot.scheme === "dark", layout: view.window_buttons, rtl: false });
      await main.page.screenshot({ path: join(out, `presets-${shot.name}.png`) });
      const troubles = await main.troubles();
      await main.context.close();
      if (troubles.length > 0) throw new Error(`presets ${shot.name}: ${troubles.join("; ")}`);
      console.log(`presets-${shot.name}: written`);
    }
    for (const shot of SHOTS) {
      const { view, updates, answers } = fixture(shot);
      const file = shot.flyout ? "flyout.html" : "index.html";
      const ctx = await openPage(browser, server.url, file, { view, updates, answers, colorScheme: shot.scheme, scale: 2, runningClock: true, viewport: shot.flyout ? FLYOUT : MAIN });
      if (shot.flyout) {
        await ctx.page.waitForSelector(".fly-foot");
        const box = await ctx.page.locator("#flyout").boundingBox();
        await ctx.page.screenshot({ path: join(out, `${shot.name}.png`), clip: box });
      } else {
        await ctx.page.waitForSelector("#sidebar .nav");
        await ctx.page.evaluate(playSteps, (SCENES[shot.scene] || {}).steps || []);
        await ctx.page.clock.runFor(2000);
        await ctx.page.evaluate(windowButtons, { dark: shot.scheme === "dark", layout: view.window_buttons, rtl: shot.lang === "ar" });
        await ctx.page.screenshot({ path: join(out, `${shot.name}.png`) });
      }
      const troubles = await ctx.troubles();
      await ctx.context.close();
      if (troubles.length > 0) throw new Error(`${shot.name}: ${troubles.join("; ")}`);
      console.log(`${shot.name} written`);
    }
  } finally {
    await browser.close();
  }
}

async function withWebKit(server) {
  const work = mkdtempSync(join(tmpdir(), "orvanel-shots-"));
  const shooter = fileURLToPath(new URL("webkit_shot.py", import.meta.url));
  // The phone's artwork is drawn once in Chromium, as the phone would send it.
  const artBrowser = await launch();
  const arts = {};
  for (const scheme of ["light", "dark"]) arts[scheme] = await makeArtwork(artBrowser, scheme === "dark");
  await artBrowser.close();
  // Spawned, not run synchronously: the file server lives in this process.
  const run = (args, extraEnv = {}) =>
    new Promise((resolve, reject) => {
      const child = spawn("xvfb-run", ["-a", "-s", "-screen 0 2600x1700x24", "/usr/bin/python3", shooter, ...args.map(String)], {
        stdio: "inherit",
        env: { ...process.env, GDK_SCALE: "2", WEBKIT_DISABLE_COMPOSITING_MODE: "1", ...extraEnv },
      });
      child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`webkit_shot.py ended with ${code}`))));
    });
  try {
    for (const shot of EDITOR_SHOTS) {
      const clock = `(() => { const offset = ${NOW} - Date.now(); const now = Date.now; Date.now = () => now() + offset; })();`;
      const shell = `(${fakeShell.toString()})(${JSON.stringify(fixture({ lang: "en" }))});`;
      const phone = `(${installPhone.toString()})(${JSON.stringify(editorFixture(arts[shot.scheme]))});`;
      const init = join(work, `presets-${shot.name}.js`);
      writeFileSync(
        init,
        `${clock}\n${shell}\ndocument.addEventListener("DOMContentLoaded", () => {\n${phone}\n(${stagePresetEditor.toString()})(${JSON.stringify(shot.widget)});\n(${windowButtons.toString()})(${JSON.stringify({ dark: shot.scheme === "dark", layout: fixture({ lang: "en" }).view.window_buttons, rtl: false })});\n});`,
      );
      await run([`${server.url}/index.html`, init, join(out, `presets-${shot.name}.png`), EDITOR.width, EDITOR.height, shot.scheme], {
        ORVANEL_SHOT_DELAY_MS: "3000",
      });
      console.log(`presets-${shot.name}: written (WebKitGTK)`);
    }
    for (const shot of SHOTS) {
      // The pages read the time only through Date.now: pin it to the fixture's "now".
      const clock = `(() => { const offset = ${NOW} - Date.now(); const now = Date.now; Date.now = () => now() + offset; })();`;
      const shell = `(${fakeShell.toString()})(${JSON.stringify(fixture(shot))});`;
      const init = join(work, `${shot.name}.js`);
      const target = join(out, `${shot.name}.png`);
      if (shot.flyout) {
        writeFileSync(init, `${clock}\n${shell}`);
        await run([`${server.url}/flyout.html`, init, target, FLYOUT.width, FLYOUT.height, shot.scheme, "#flyout"]);
      } else {
        const steps = JSON.stringify((SCENES[shot.scene] || {}).steps || []);
        const buttons = JSON.stringify({ dark: shot.scheme === "dark", layout: fixture(shot).view.window_buttons, rtl: shot.lang === "ar" });
        writeFileSync(init, `${clock}\n${shell}\n(${windowButtons.toString()})(${buttons});\n(${playSteps.toString()})(${steps});`);
        await run([`${server.url}/index.html`, init, target, MAIN.width, MAIN.height, shot.scheme]);
      }
      console.log(`${shot.name} written (WebKitGTK)`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

for (let i = SHOTS.length - 1; i >= 0; i--) if (!SHOTS[i].name.includes(only)) SHOTS.splice(i, 1);
for (let i = EDITOR_SHOTS.length - 1; i >= 0; i--) if (!`presets-${EDITOR_SHOTS[i].name}`.includes(only)) EDITOR_SHOTS.splice(i, 1);
const server = await startServer();
try {
  if (webkit) await withWebKit(server);
  else await withChromium(server);
} finally {
  await server.close();
}
