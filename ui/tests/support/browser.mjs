// Opens the pages in Debian's Chromium (never a downloaded browser) with the fake shell global
// and a fake clock, and collects everything that would show a broken page: policy violations,
// script errors and console errors.
import { chromium } from "playwright-core";
import { fakeShell } from "./fake-shell.mjs";
import { NOW, loadTables } from "./fixtures.mjs";

export const CHROMIUM = process.env.ORVANEL_CHROMIUM || "/usr/bin/chromium";

export function launch() {
  return chromium.launch({ executablePath: CHROMIUM, headless: true, args: ["--no-sandbox"] });
}

const tables = loadTables();

export async function openPage(browser, base, file, options = {}) {
  const context = await browser.newContext({
    viewport: options.viewport || { width: 820, height: 640 },
    colorScheme: options.colorScheme || "light",
    locale: "en-US",
    timezoneId: "UTC",
    deviceScaleFactor: options.scale || 1,
  });
  const page = await context.newPage();
  const problems = [];
  page.on("pageerror", (err) => problems.push(`page error: ${err.message}`));
  page.on("console", (msg) => {
    if (msg.type() === "error") problems.push(`console: ${msg.text()}`);
  });
  // Time in the page moves only when a test moves it: a test that runs the clock to just before a
  // deadline must not find the deadline passed because the machine was slow between two steps.
  // The clock starts a minute early on the blank page, so that pausing it at the test's time is
  // always a step forward; the page then opens at exactly that time, paused. With `runningClock`
  // (the accessibility audit, whose axe-core paces its work with timers, and the screenshots)
  // the page's time starts at the test's time and goes on with the real one.
  const time = options.time || NOW;
  if (options.runningClock) {
    await page.clock.install({ time });
  } else {
    await page.clock.install({ time: time - 60000 });
    await page.clock.pauseAt(time);
  }
  await page.addInitScript(fakeShell, { view: options.view, updates: options.updates || null, tables, answers: options.answers });
  await page.goto(`${base}/${file}`);
  const fake = {
    calls: (name) => page.evaluate((n) => window.__fake.calls.filter((c) => !n || c.name === n), name),
    count: (name) => page.evaluate((n) => window.__fake.count(n), name),
    clear: () => page.evaluate(() => (window.__fake.calls = [])),
    emit: (event, payload) => page.evaluate(([e, p]) => window.__fake.emit(e, p), [event, payload]),
    setView: (patch) => page.evaluate((p) => Object.assign(window.__fake.view, p), patch),
    fail: (name, text) => page.evaluate(([n, t]) => (window.__fake.failures[n] = t), [name, text]),
    succeed: (name) => page.evaluate((n) => delete window.__fake.failures[n], name),
    setUpdates: (u) => page.evaluate((v) => (window.__fake.updates = v), u),
    answer: (name, value) => page.evaluate(([n, v]) => (window.__fake.answers[n] = v), [name, value]),
    // Holds a command's answer until release(name, value) or reject(name, text) is called.
    hold: (name) =>
      page.evaluate((n) => {
        const fake = window.__fake;
        const invoke = window.__ORVANEL__.invoke;
        fake.held = fake.held || {};
        window.__ORVANEL__.invoke = (command, args) => {
          if (command !== n) return invoke(command, args);
          fake.calls.push({ name: command, args: JSON.parse(JSON.stringify(args)) });
          return new Promise((resolve, reject) => (fake.held[n] = { resolve, reject }));
        };
      }, name),
    release: (name, value) => page.evaluate(([n, v]) => window.__fake.held[n].resolve(v), [name, value]),
    reject: (name, text) => page.evaluate(([n, t]) => window.__fake.held[n].reject(t), [name, text]),
  };
  // Every test ends by asserting that nothing went wrong in the page.
  const troubles = async () =>
    problems.concat(await page.evaluate(() => window.__fake.violations.map((v) => `policy: ${v}`)));
  return { page, context, fake, troubles };
}

// Lets pending promise chains (invoke answers, re-reads) run without moving the clock.
export async function settle(page) {
  for (let i = 0; i < 5; i++) await page.evaluate(() => new Promise((r) => queueMicrotask(r)));
  await page.clock.runFor(0);
}
