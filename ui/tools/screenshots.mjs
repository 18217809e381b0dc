// Renders the settings window and the flyout with a realistic view (two saved phones, one
// connected, an update available) and the fake shell global, in English light and dark and in
// Arabic, and saves the pictures under docs/screenshots/. The settings window is shown with the
// three window buttons the desktop draws over it (at 18, 26), so the pictures read as on screen.
//
//   node ui/tools/screenshots.mjs            Chromium, headless
//   node ui/tools/screenshots.mjs --webkit   WebKitGTK, the program's web view (needs a display
//                                            large enough for the editor's 1180 x 720 at scale 2:
//                                            xvfb-run -a -s "-screen 0 2600x1700x24" \
//                                              node ui/tools/screenshots.mjs --webkit)
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../tests/support/browser.mjs";
import { fakeShell } from "../tests/support/fake-shell.mjs";
import { baseView, loadTables, NOW, UPDATES } from "../tests/support/fixtures.mjs";
import { startServer } from "../tests/support/server.mjs";
import { installPhone } from "../tests/support/phone.mjs";
import { catalog, makeArtwork, snapshot } from "../tests/support/presets.mjs";

const webkit = process.argv.includes("--webkit");
const folder = fileURLToPath(new URL("../../docs/screenshots", import.meta.url));
const out = webkit ? join(folder, "webkit") : folder;
mkdirSync(out, { recursive: true });

const SHOTS = [
  { name: "en-light", lang: "en", scheme: "light" },
  { name: "en-dark", lang: "en", scheme: "dark" },
  { name: "ar-light", lang: "ar", scheme: "light" },
];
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

// The window buttons the desktop draws over the settings window; not part of the page.
function windowButtons(dark) {
  const add = () => {
    const lights = document.createElement("div");
    lights.style.cssText = "position:fixed;left:18px;top:20px;direction:ltr;display:flex;gap:8px;z-index:99;pointer-events:none";
    for (const colour of ["#ff5f57", "#febc2e", "#28c840"]) {
      const dot = document.createElement("span");
      dot.style.cssText = `width:12px;height:12px;border-radius:50%;background:${colour};box-shadow:inset 0 0 0 0.5px rgba(0,0,0,${dark ? 0.35 : 0.18})`;
      lights.appendChild(dot);
    }
    document.body.appendChild(lights);
  };
  if (document.body) add();
  else document.addEventListener("DOMContentLoaded", add);
}

function fixture(shot) {
  return {
    view: baseView({ lang: shot.lang }),
    updates: Object.assign({}, UPDATES, { available: "1.2.0" }),
    tables: loadTables(),
  };
}

async function withChromium(server) {
  const browser = await launch();
  try {
    for (const shot of EDITOR_SHOTS) {
      const art = await makeArtwork(browser, shot.scheme === "dark");
      const { view, updates } = fixture({ lang: "en" });
      const main = await openPage(browser, server.url, "index.html", { view, updates, colorScheme: shot.scheme, scale: 2, viewport: EDITOR });
      await main.page.waitForSelector("#sidebar .nav");
      await main.page.evaluate(installPhone, editorFixture(art));
      await main.page.evaluate(stagePresetEditor, shot.widget);
      await main.page.clock.runFor(100);
      await main.page.evaluate(windowButtons, shot.scheme === "dark");
      await main.page.screenshot({ path: join(out, `presets-${shot.name}.png`) });
      const troubles = await main.troubles();
      await main.context.close();
      if (troubles.length > 0) throw new Error(`presets ${shot.name}: ${troubles.join("; ")}`);
      console.log(`presets-${shot.name}: written`);
    }
    for (const shot of SHOTS) {
      const { view, updates } = fixture(shot);
      const main = await openPage(browser, server.url, "index.html", { view, updates, colorScheme: shot.scheme, scale: 2, viewport: MAIN });
      await main.page.waitForSelector("#sidebar .nav");
      await main.page.clock.runFor(100);
      await main.page.evaluate(windowButtons, shot.scheme === "dark");
      await main.page.screenshot({ path: join(out, `settings-${shot.name}.png`) });
      const troubles = await main.troubles();
      await main.context.close();

      const fly = await openPage(browser, server.url, "flyout.html", { view, updates, colorScheme: shot.scheme, scale: 2, viewport: FLYOUT });
      await fly.page.waitForSelector(".fly-foot");
      const box = await fly.page.locator("#flyout").boundingBox();
      await fly.page.screenshot({ path: join(out, `flyout-${shot.name}.png`), clip: box });
      troubles.push(...(await fly.troubles()));
      await fly.context.close();
      if (troubles.length > 0) throw new Error(`${shot.name}: ${troubles.join("; ")}`);
      console.log(`${shot.name}: settings and flyout written`);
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
  try {
    for (const shot of EDITOR_SHOTS) {
      const clock = `(() => { const offset = ${NOW} - Date.now(); const now = Date.now; Date.now = () => now() + offset; })();`;
      const shell = `(${fakeShell.toString()})(${JSON.stringify(fixture({ lang: "en" }))});`;
      const phone = `(${installPhone.toString()})(${JSON.stringify(editorFixture(arts[shot.scheme]))});`;
      const init = join(work, `presets-${shot.name}.js`);
      writeFileSync(
        init,
        `${clock}\n${shell}\ndocument.addEventListener("DOMContentLoaded", () => {\n${phone}\n(${stagePresetEditor.toString()})(${JSON.stringify(shot.widget)});\n(${windowButtons.toString()})(${shot.scheme === "dark"});\n});`,
      );
      await new Promise((resolve, reject) => {
        const args = [`${server.url}/index.html`, init, join(out, `presets-${shot.name}.png`), EDITOR.width, EDITOR.height, shot.scheme].map(String);
        const child = spawn("/usr/bin/python3", [shooter, ...args], {
          stdio: "inherit",
          env: { ...process.env, GDK_SCALE: "2", WEBKIT_DISABLE_COMPOSITING_MODE: "1", ORVANEL_SHOT_DELAY_MS: "3000" },
        });
        child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`webkit_shot.py ended with ${code}`))));
      });
      console.log(`presets-${shot.name}: written (WebKitGTK)`);
    }
    for (const shot of SHOTS) {
      // The pages read the time only through Date.now: pin it to the fixture's "now".
      const clock = `(() => { const offset = ${NOW} - Date.now(); const now = Date.now; Date.now = () => now() + offset; })();`;
      const shell = `(${fakeShell.toString()})(${JSON.stringify(fixture(shot))});`;
      const mainInit = join(work, `main-${shot.name}.js`);
      writeFileSync(mainInit, `${clock}\n${shell}\n(${windowButtons.toString()})(${shot.scheme === "dark"});`);
      const flyInit = join(work, `fly-${shot.name}.js`);
      writeFileSync(flyInit, `${clock}\n${shell}`);
      // Spawned, not run synchronously: the file server lives in this process.
      const run = (args) =>
        new Promise((resolve, reject) => {
          const child = spawn("/usr/bin/python3", [shooter, ...args], { stdio: "inherit", env: { ...process.env, GDK_SCALE: "2", WEBKIT_DISABLE_COMPOSITING_MODE: "1" } });
          child.on("exit", (code) => (code === 0 ? resolve() : reject(new Error(`webkit_shot.py ended with ${code}`))));
        });
      await run([`${server.url}/index.html`, mainInit, join(out, `settings-${shot.name}.png`), MAIN.width, MAIN.height, shot.scheme].map(String));
      await run([`${server.url}/flyout.html`, flyInit, join(out, `flyout-${shot.name}.png`), FLYOUT.width, FLYOUT.height, shot.scheme, "#flyout"].map(String));
      console.log(`${shot.name}: settings and flyout written (WebKitGTK)`);
    }
  } finally {
    rmSync(work, { recursive: true, force: true });
  }
}

const server = await startServer();
try {
  if (webkit) await withWebKit(server);
  else await withChromium(server);
} finally {
  await server.close();
}
