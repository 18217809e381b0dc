// Device pictures: the kind a model and name suggest, and the drawing of each kind.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { describe, test } from "node:test";

const require = createRequire(import.meta.url);
const D = require("../js/devices.js");

describe("kind", () => {
  const cases = [
    ["iPhone16,2", "", "iphone"],
    ["iPad13,1", "", "ipad"],
    ["", "Maya's iPad", "ipad"],
    ["", "my ios phone", "iphone"],
    ["Biosphere", "", "android"], // "ios" only as a whole word
    ["SM-F956B", "", "fold"],
    ["Pixel 9 Pro Fold", "", "fold"],
    ["SM-F731B", "Galaxy Z Flip5", "android"],
    ["SM-X710", "", "tablet"],
    ["SM-T220", "", "tablet"],
    ["SM-Xa", "", "android"],
    ["", "Galaxy Tab S9", "tablet"],
    ["", "Lenovo Tablet", "tablet"],
    ["", "Table", "android"],
    ["Pixel 8", "Pixel 8", "android"],
    [undefined, undefined, "android"],
  ];
  for (const [model, name, expected] of cases) {
    test(`${model} / ${name}`, () => assert.equal(D.kind(model, name), expected));
  }
});

describe("svg", () => {
  const bodies = {
    iphone: ['x="8" y="1" width="24" height="46" rx="6.5"', '<rect x="16.4" y="4.2" width="7.2" height="2.3" rx="1.15" fill="#000"/>'],
    android: ['x="8" y="1" width="24" height="46" rx="5"', '<circle cx="20" cy="5.1" r="1.15" fill="#000"/>'],
    ipad: ['x="3" y="1" width="34" height="46" rx="4.5"', '<circle cx="20" cy="2.3" r="0.7"'],
    tablet: ['x="3" y="1" width="34" height="46" rx="3.5"', 'x="6" y="4" width="28" height="40" rx="1.5"'],
    fold: ['x="2" y="2" width="36" height="44" rx="4"', '<line x1="20" y1="3.6" x2="20" y2="44.4"'],
  };
  for (const [kind, parts] of Object.entries(bodies)) {
    test(kind, () => {
      const markup = D.svg(kind, false);
      assert.match(markup, new RegExp(`class="device ${kind}"`));
      assert.match(markup, /width="40" height="48" viewBox="0 0 40 48" aria-hidden="true"/);
      for (const part of parts) assert.ok(markup.includes(part), `${kind} lacks ${part}`);
    });
  }

  test("lit pictures take the accent, unlit ones the dark screen", () => {
    assert.match(D.svg("iphone", true), /class="device iphone on"/);
    assert.match(D.svg("iphone", true), /stop-color:var\(--accent\);stop-opacity:0.72/);
    assert.match(D.svg("iphone", false), /#26272b/);
    assert.match(D.svg("unknown", false), /class="device android"/);
  });

  test("every picture names its own gradients", () => {
    const ids = (markup) => [...markup.matchAll(/id="(dev\d+[fsg])"/g)].map((m) => m[1]);
    const a = ids(D.svg("iphone", true));
    const b = ids(D.svg("iphone", true));
    assert.equal(a.length, 3);
    assert.equal(new Set([...a, ...b]).size, 6);
  });

  test("kinds", () => assert.deepEqual(D.kinds, ["iphone", "android", "ipad", "tablet", "fold"]));
});
