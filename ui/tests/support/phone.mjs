// A scripted phone behind the fake shell: answers the preset commands from the snapshot it holds
// (the document only while the watch names its preset, as the desktop's mirror does), records
// the watch and every edit, and answers edits when a test tells it to.
import { settle } from "./browser.mjs";

export function installPhone(initial) {
  const clone = (value) => (value == null ? value : JSON.parse(JSON.stringify(value)));
  const shell = window.__ORVANEL__;
  const record = shell.invoke;
  const phone = {
    snap: initial.snap,
    interaction: null,
    catalog: initial.catalog,
    watch: null,
    accept: true, // edit_preset's answer; a text makes the command fail with it
    answer(name) {
      if (name === "preset_snapshot") {
        if (phone.snap == null) return null;
        const snap = clone(phone.snap);
        const w = phone.watch;
        if (!w || w.presetId == null || (snap.document && snap.document.id !== w.presetId)) {
          snap.document = null;
          snap.interaction = null;
        }
        return snap;
      }
      if (name === "preset_interaction") return clone(phone.interaction);
      if (name === "preset_editor_catalog") return clone(phone.catalog);
      return undefined;
    },
  };
  window.__phone = phone;
  shell.invoke = (name, args) => {
    const recorded = record(name, args);
    if (name === "watch_presets") {
      phone.watch = JSON.parse(JSON.stringify(args));
      return recorded;
    }
    if (name === "edit_preset") {
      if (typeof phone.accept === "string") return Promise.reject(phone.accept);
      return recorded.then(() => phone.accept);
    }
    const answer = phone.answer(name);
    return answer === undefined ? recorded : recorded.then(() => answer);
  };
}

export async function withPhone(ctx, snap, catalog = null) {
  await ctx.page.evaluate(installPhone, { snap, catalog });
  const page = ctx.page;
  const phone = {
    set: (patch) => page.evaluate((p) => Object.assign(window.__phone, p), patch),
    snap: () => page.evaluate(() => window.__phone.snap),
    edits: async (kind) => (await ctx.fake.calls("edit_preset")).map((c) => c.args.operation).filter((op) => !kind || op.kind === kind),
    watches: async () => (await ctx.fake.calls("watch_presets")).map((c) => c.args),
    // The phone applies the last edit: a new snapshot answering it, and the event.
    answer: async (change = {}, result = "applied") => {
      await page.evaluate(
        ([c, r]) => {
          const p = window.__phone;
          const edits = window.__fake.calls.filter((call) => call.name === "edit_preset" && call.args.operation.request > 0);
          const last = edits[edits.length - 1].args.operation;
          const doc = Object.assign({}, p.snap.document, c.document || {}, { revision: p.snap.document.revision + 1 });
          p.snap = Object.assign({}, p.snap, c, { document: doc, response: last.request, result: r });
        },
        [change, result],
      );
      await ctx.fake.emit("presets-changed");
      await settle(page);
    },
  };
  return phone;
}
