// Small pictures of phones and tablets (window global OVDevices): which kind of device a model
// and name suggest, and the SVG markup of that device, its screen lit while it is connected.
(function (global) {
  "use strict";

  const KINDS = ["iphone", "android", "ipad", "tablet", "fold"];

  const BODIES = {
    iphone: { w: 24, h: 46, r: 6.5, bezel: 1.6, mark: "island" },
    android: { w: 24, h: 46, r: 5, bezel: 1.5, mark: "hole" },
    ipad: { w: 34, h: 46, r: 4.5, bezel: 2.6, mark: "camera" },
    tablet: { w: 34, h: 46, r: 3.5, bezel: 3, mark: "camera" },
    fold: { w: 36, h: 44, r: 4, bezel: 1.6, mark: "fold" },
  };

  // Gradient ids must differ between pictures on one page, for the life of the page.
  let serial = 0;

  function kind(model, name) {
    const m = String(model || "");
    const all = m + " " + String(name || "");
    if (/ipad/i.test(all)) return "ipad";
    if (/iphone/i.test(all) || /\bios\b/i.test(all)) return "iphone";
    if (/^SM-F9/i.test(m) || /\bfold\b/i.test(all)) return "fold";
    if (/^SM-[TX][0-9]/i.test(m) || /\b(tab|tablet)\b/i.test(all)) return "tablet";
    return "android";
  }

  // Keeps the markup short and free of floating-point noise such as 0.30000000000000004.
  function num(v) {
    return String(Math.round(v * 1000) / 1000);
  }

  function attrs(record) {
    return Object.entries(record)
      .map(([k, v]) => `${k}="${typeof v === "number" ? num(v) : v}"`)
      .join(" ");
  }

  // Colours from style variables go in style attributes: SVG presentation attributes take no
  // var().
  function svg(pictureKind, on) {
    const body = BODIES[pictureKind] || BODIES.android;
    const n = ++serial;
    const id = (suffix) => `dev${n}${suffix}`;
    const x = (40 - body.w) / 2;
    const y = (48 - body.h) / 2;
    const cx = x + body.w / 2;
    const sx = x + body.bezel;
    const sy = y + body.bezel;
    const sw = body.w - 2 * body.bezel;
    const sh = body.h - 2 * body.bezel;
    const sr = Math.max(1.5, body.r - 0.8 * body.bezel);

    const screenStops = on
      ? `<stop offset="0" style="stop-color:var(--accent);stop-opacity:0.72"/>` +
        `<stop offset="1" style="stop-color:var(--accent)"/>`
      : `<stop offset="0" stop-color="#26272b"/><stop offset="0.55" stop-color="#0c0c0e"/>` +
        `<stop offset="1" stop-color="#050506"/>`;
    const screenDir = on ? `x1="0" y1="0" x2="0" y2="1"` : `x1="0" y1="0" x2="1" y2="1"`;

    let mark = "";
    if (body.mark === "island") {
      mark = `<rect ${attrs({ x: cx - 3.6, y: sy + 1.6, width: 7.2, height: 2.3, rx: 1.15 })} fill="#000"/>`;
    } else if (body.mark === "hole") {
      mark = `<circle ${attrs({ cx, cy: sy + 2.6, r: 1.15 })} fill="#000"/>`;
    } else if (body.mark === "camera") {
      mark = `<circle ${attrs({ cx, cy: y + body.bezel / 2, r: 0.7 })} fill="#0a0a0b" fill-opacity="0.9"/>`;
    } else {
      mark =
        `<line ${attrs({ x1: cx, y1: sy, x2: cx, y2: sy + sh })} stroke="#fff" stroke-opacity="0.14" stroke-width="0.6"/>` +
        `<circle ${attrs({ cx: cx + sw / 4, cy: sy + 2.4, r: 1 })} fill="#000"/>`;
    }

    const cls = "device " + (KINDS.includes(pictureKind) ? pictureKind : "android") + (on ? " on" : "");
    return (
      `<svg xmlns="http://www.w3.org/2000/svg" class="${cls}" width="40" height="48" viewBox="0 0 40 48" aria-hidden="true">` +
      `<defs>` +
      `<linearGradient id="${id("f")}" x1="0" y1="0" x2="1" y2="1">` +
      `<stop offset="0" style="stop-color:var(--device-a)"/><stop offset="1" style="stop-color:var(--device-b)"/></linearGradient>` +
      `<linearGradient id="${id("s")}" ${screenDir}>${screenStops}</linearGradient>` +
      `<linearGradient id="${id("g")}" x1="0" y1="0" x2="1" y2="1">` +
      `<stop offset="0" stop-color="#fff" stop-opacity="0.16"/><stop offset="0.45" stop-color="#fff" stop-opacity="0"/></linearGradient>` +
      `</defs>` +
      `<rect ${attrs({ x, y, width: body.w, height: body.h, rx: body.r })} fill="url(#${id("f")})"/>` +
      `<rect ${attrs({ x: x + 0.35, y: y + 0.35, width: body.w - 0.7, height: body.h - 0.7, rx: body.r - 0.3 })} fill="none" style="stroke:var(--device-edge)" stroke-width="0.7"/>` +
      `<rect ${attrs({ x: sx, y: sy, width: sw, height: sh, rx: sr })} fill="url(#${id("s")})"/>` +
      `<rect ${attrs({ x: sx, y: sy, width: sw, height: sh, rx: sr })} fill="url(#${id("g")})"/>` +
      mark +
      `</svg>`
    );
  }

  const OVDevices = { kind, svg, kinds: KINDS.slice() };

  if (typeof module === "object" && module.exports) module.exports = OVDevices;
  else global.OVDevices = OVDevices;
})(typeof window !== "undefined" ? window : globalThis);
