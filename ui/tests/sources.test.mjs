// Checks of the page sources themselves: every text key they use is in the English table, the
// served scripts are the build of ui/src, and the pages load only their own files.
import assert from "node:assert/strict";
import { readdirSync, readFileSync } from "node:fs";
import { join, relative } from "node:path";
import { describe, test } from "node:test";
import { BUNDLES, bundle } from "../tools/build.mjs";
import { UI } from "./support/server.mjs";
import { loadTables } from "./support/fixtures.mjs";

const tables = loadTables();

function sources(folder) {
  const out = [];
  for (const entry of readdirSync(folder, { withFileTypes: true })) {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) out.push(...sources(path));
    else if (entry.name.endsWith(".js")) out.push(path);
  }
  return out;
}

const PAGE_SOURCES = [...sources(join(UI, "src")), ...["strings.js", "model.js", "devices.js"].map((f) => join(UI, "js", f))];

// Every quoted dotted lower-case word in the page code is a text key, but for file names.
const KEY = /["'`]((?:[a-z][a-z0-9_]*)(?:\.[a-z0-9_]+)+)["'`]/g;
const NOT_KEYS = /\.(png|js|css|html|json|svg)$/;
// Keys made at run time: the heads of the sections ("phones" + ".title"), the kinds of input,
// counted texts.
const SECTIONS_WITH_HEADS = ["phones", "general", "network", "permissions", "gamepad", "input", "help", "about"];

function usedKeys() {
  const keys = new Map();
  for (const file of PAGE_SOURCES) {
    const text = readFileSync(file, "utf8");
    for (const match of text.matchAll(KEY)) {
      if (!NOT_KEYS.test(match[1])) keys.set(match[1], relative(UI, file));
    }
    // Keys without a dot, as the first argument of a lookup: S.t("close"), S.t(on ? "on" : "off").
    for (const call of text.matchAll(/\bS\.t\(([^(),]*)/g)) {
      for (const word of call[1].matchAll(/"([a-z_]+)"/g)) keys.set(word[1], relative(UI, file));
    }
  }
  for (const kind of ["keyboard", "mouse", "media", "gamepad", "text"]) keys.set(`input.kind.${kind}`, "input list");
  for (const id of SECTIONS_WITH_HEADS) {
    keys.set(`${id}.title`, "header()");
    keys.set(`${id}.subtitle`, "header()");
  }
  return keys;
}

describe("text keys", () => {
  test("every key the pages use is in the English table", () => {
    const missing = [];
    for (const [key, file] of usedKeys()) {
      const counted = `${key}.other` in tables.en;
      if (!(key in tables.en) && !counted) missing.push(`${key} (${file})`);
    }
    assert.deepEqual(missing, []);
  });

  test("the scan finds the keys it should", () => {
    const keys = usedKeys();
    for (const key of ["flyout.name", "sidebar.where", "ago.minutes", "phones.add.button", "on", "close"]) {
      assert.ok(keys.has(key), key);
    }
  });
});

describe("served files", () => {
  for (const target of Object.keys(BUNDLES)) {
    test(`${target} is the build of its sources`, () => {
      assert.equal(readFileSync(join(UI, target), "utf8"), bundle(target), "run node ui/tools/build.mjs");
    });
  }

  const pages = {
    "index.html": {
      styles: ["css/base.css", "css/windows.css", "css/mac.css"],
      scripts: ["js/strings.js", "js/model.js", "js/devices.js", "js/app.js"],
    },
    "flyout.html": {
      styles: ["css/base.css", "css/windows.css", "css/mac.css", "css/flyout.css"],
      scripts: ["js/strings.js", "js/model.js", "js/flyout.js"],
    },
  };
  for (const [page, expected] of Object.entries(pages)) {
    test(`${page} loads its styles and scripts in order, and no inline script`, () => {
      const html = readFileSync(join(UI, page), "utf8");
      assert.deepEqual([...html.matchAll(/<link rel="stylesheet" href="([^"]+)">/g)].map((m) => m[1]), expected.styles);
      const scripts = [...html.matchAll(/<script([^>]*)>([\s\S]*?)<\/script>/g)];
      assert.deepEqual(scripts.map((m) => (m[1].match(/src="([^"]+)"/) || [])[1]), expected.scripts);
      assert.ok(scripts.every((m) => m[2].trim() === ""), "inline script");
      assert.doesNotMatch(html, /\son[a-z]+=/i, "inline handler");
    });
  }

  test("only the bridge reaches the shell's global", () => {
    const reaching = PAGE_SOURCES.filter((file) => readFileSync(file, "utf8").includes("__ORVANEL__"));
    assert.deepEqual(reaching.map((f) => relative(UI, f)), ["src/bridge.js"]);
  });

  test("the application picture is a 128 x 128 RGBA PNG", () => {
    const png = readFileSync(join(UI, "icon.png"));
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    assert.equal(png.readUInt32BE(16), 128);
    assert.equal(png.readUInt32BE(20), 128);
    assert.equal(png[24], 8); // bit depth
    assert.equal(png[25], 6); // colour type: RGBA
  });
});
