// One browser and one file server per test file; `open` loads a page with the fake shell and
// waits for its first drawing, `done` asserts that nothing broke in the page and closes it.
import assert from "node:assert/strict";
import { after, before } from "node:test";
import { launch, openPage, settle } from "./browser.mjs";
import { baseView, UPDATES } from "./fixtures.mjs";
import { startServer } from "./server.mjs";

export function pageSuite(file, { ready, viewport, runningClock }) {
  let server;
  let browser;

  before(async () => {
    server = await startServer();
    browser = await launch();
  });

  after(async () => {
    await browser.close();
    await server.close();
  });

  async function open(options = {}) {
    const ctx = await openPage(browser, server.url, file, {
      view: options.view || baseView(),
      updates: options.updates === undefined ? UPDATES : options.updates,
      colorScheme: options.colorScheme,
      answers: options.answers,
      viewport,
      runningClock,
    });
    await ctx.page.waitForSelector(ready);
    await settle(ctx.page);
    return ctx;
  }

  async function done(ctx) {
    assert.deepEqual(await ctx.troubles(), []);
    await ctx.context.close();
  }

  return { open, done };
}
