// Renders the settings window and the flyout with a realistic view (two saved phones, one
// connected, an update available) and the fake shell global, in English light and dark and in
// Arabic, and saves the pictures under docs/screenshots/. The settings window is shown with the
// three window buttons the desktop draws over it (at 18, 26), so the pictures read as on screen.
//
//   node ui/tools/screenshots.mjs            Chromium, headless
//   node ui/tools/screenshots.mjs --webkit   WebKitGTK, the program's web view (needs a display:
//                                            xvfb-run -a node ui/tools/screenshots.mjs --webkit)
import { spawn } from "node:child_process";
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../tests/support/browser.mjs";
import { fakeShell } from "../tests/support/fake-shell.mjs";
import { baseView, loadTables, NOW, UPDATES } from "../tests/support/fixtures.mjs";
import { startServer } from "../tests/support/server.mjs";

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
  try {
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
