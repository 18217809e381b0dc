// Renders the settings window and the flyout with Chromium (headless, the fake shell global and
// a realistic view: two saved phones, one connected) in English light and dark and in Arabic,
// and saves the pictures under docs/screenshots/. The window is shown in a frame like the one the
// desktop draws around it (its three window buttons at 18, 26), so the pictures read as they
// will on screen.
//   node ui/tools/screenshots.mjs [output folder]
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { launch, openPage } from "../tests/support/browser.mjs";
import { baseView, UPDATES } from "../tests/support/fixtures.mjs";
import { startServer } from "../tests/support/server.mjs";

const out = process.argv[2] || fileURLToPath(new URL("../../docs/screenshots", import.meta.url));
mkdirSync(out, { recursive: true });

const SHOTS = [
  { name: "en-light", lang: "en", scheme: "light" },
  { name: "en-dark", lang: "en", scheme: "dark" },
  { name: "ar-light", lang: "ar", scheme: "light" },
];

// The desktop's frame around the settings window: rounded corners, shadow, window buttons.
async function frameWindow(page, scheme) {
  await page.evaluate(
    (dark) => {
      const lights = document.createElement("div");
      lights.setAttribute("data-shot", "");
      lights.style.cssText = "position:fixed;left:18px;top:20px;direction:ltr;display:flex;gap:8px;z-index:99;pointer-events:none";
      for (const colour of ["#ff5f57", "#febc2e", "#28c840"]) {
        const dot = document.createElement("span");
        dot.style.cssText = `width:12px;height:12px;border-radius:50%;background:${colour};box-shadow:inset 0 0 0 0.5px rgba(0,0,0,${dark ? 0.35 : 0.18})`;
        lights.appendChild(dot);
      }
      document.body.appendChild(lights);
    },
    scheme === "dark",
  );
}

const server = await startServer();
const browser = await launch();
try {
  for (const shot of SHOTS) {
    const view = baseView({ lang: shot.lang });
    const updates = Object.assign({}, UPDATES, { available: "1.2.0" });
    const main = await openPage(browser, server.url, "index.html", { view, updates, colorScheme: shot.scheme, scale: 2 });
    await main.page.waitForSelector("#sidebar .nav");
    await main.page.clock.runFor(100);
    await frameWindow(main.page, shot.scheme);
    await main.page.screenshot({ path: join(out, `settings-${shot.name}.png`) });
    const troubles = await main.troubles();
    await main.context.close();

    const fly = await openPage(browser, server.url, "flyout.html", {
      view,
      updates,
      colorScheme: shot.scheme,
      scale: 2,
      viewport: { width: 300, height: 640 },
    });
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
  await server.close();
}
