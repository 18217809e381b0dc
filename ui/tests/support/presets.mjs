// Preset fixtures: a realistic landscape preset ("Video Editing") as the phone mirrors it, with
// its layout picture, icons and editor catalog drawn at test time in the browser (WebP and PNG
// data addresses, as the phone sends them), and the large library near the 2 MiB limit.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { UI } from "./server.mjs";

export const PHONE = "a1b2c3d4e5f60718293a4b5c6d7e8f90";
export const PRESET = "video-editing";

// The line icons of the window, reused as the phone's own pictures.
const ICON_PATHS = Object.fromEntries(
  [...readFileSync(join(UI, "src/app/icons.js"), "utf8").matchAll(/^ {2}(\w+):\s*\n?\s*'([^']*)'/gm)].map((m) => [m[1], m[2]]),
);

export const WIDGETS = [
  { id: "trackpad", label: "Trackpad", type: "TRACKPAD", col: 0, row: 0, cols: 5, rows: 4, fill: 0x2c2f36, tools: [
    { id: "scroll", label: "Scroll", icon: "scroll", enabled: true, active: true },
    { id: "precision", label: "Precise", icon: "sliders", enabled: true, active: false },
  ] },
  { id: "left", label: "Left Click", type: "MOUSE_LEFT", col: 0, row: 4, cols: 3, rows: 2, fill: 0x3a3d45, can_delete: false },
  { id: "right", label: "Right Click", type: "MOUSE_RIGHT", col: 3, row: 4, cols: 2, rows: 2, fill: 0x3a3d45, can_delete: false },
  { id: "play", label: "Play / Pause", type: "KEY", col: 6, row: 0, cols: 2, rows: 2, fill: 0xe8ff3d, ink: 0x17191a, glyph: "seek", can_duplicate: true,
    key: { label: "Play", shortcut: "Space", usages: [44], consumer_usage: null, action: null, keyboard: true, icon: "play", fill: "lime", show_label: true } },
  { id: "blade", label: "Blade", type: "KEY", col: 8, row: 0, cols: 2, rows: 2, fill: 0x5ac8fa, ink: 0x0b1f33, glyph: "cancel", can_duplicate: true,
    key: { label: "Blade", shortcut: "B", usages: [5], consumer_usage: null, action: null, keyboard: true, icon: "", fill: "light-blue", show_label: true } },
  { id: "undo", label: "Undo", type: "KEY", col: 10, row: 0, cols: 2, rows: 2, fill: 0x3a3d45, glyph: "undo", can_duplicate: false,
    key: { label: "Undo", shortcut: "⌘Z", usages: [227, 29], consumer_usage: null, action: null, keyboard: true, icon: "undo", fill: "", show_label: true } },
  { id: "mark-in", label: "Mark In", type: "KEY", col: 6, row: 2, cols: 2, rows: 2, fill: 0x3a3d45, glyph: "pin", can_duplicate: true,
    key: { label: "Mark In", shortcut: "I", usages: [12], consumer_usage: null, action: null, keyboard: true, icon: "pin", fill: "", show_label: true } },
  { id: "mark-out", label: "Mark Out", type: "KEY", col: 8, row: 2, cols: 2, rows: 2, fill: 0x3a3d45, glyph: "pin", can_duplicate: true,
    key: { label: "Mark Out", shortcut: "O", usages: [18], consumer_usage: null, action: null, keyboard: true, icon: "pin", fill: "", show_label: false } },
  { id: "grade", label: "Color Grade", type: "KEY", col: 10, row: 2, cols: 2, rows: 2, fill: 0xff9f0a, ink: 0x17191a, glyph: "presetSwitch", can_duplicate: true,
    key: { label: "Grade", shortcut: "", usages: [], consumer_usage: null, action: { kind: "preset", target: "color-grade" }, keyboard: false, icon: "", fill: "orange", show_label: true } },
  { id: "timeline", label: "Timeline", type: "SLIDER_H", col: 6, row: 4, cols: 6, rows: 1, fill: 0x2c2f36, can_rotate: true },
  { id: "export", label: "Export", type: "KEY", col: 6, row: 5, cols: 3, rows: 1, fill: 0x137745, ink: 0xffffff, glyph: "download", can_duplicate: true,
    key: { label: "Export", shortcut: "⌘E", usages: [227, 8], consumer_usage: null, action: null, keyboard: true, icon: "download", fill: "green", show_label: true } },
];

const PALETTE = [
  ["KEY", "Key", "keyboard", 2, 2],
  ["TEXT_FIELD", "Text", "textField", 4, 1],
  ["TRACKPAD", "Trackpad", "trackpad", 5, 4],
  ["STICK", "Stick", "stick", 3, 3],
  ["SCROLL_H", "Scroll", "scroll", 4, 1],
  ["NAV_PAD", "D-pad", "dpad", 3, 3],
  ["SLIDER_V", "Volume", "volume", 1, 3],
  ["SLIDER_H", "Seek", "seek", 4, 1],
];

// Runs in a blank page: rasterises the line icons to PNG and paints the layout as WebP.
async function drawArtwork({ paths, widgets, columns, rows, cell, dark }) {
  const icon = async (name, size, colour) => {
    const svgText =
      `<svg xmlns="http://www.w3.org/2000/svg" width="${size}" height="${size}" viewBox="0 0 24 24" fill="none" stroke="${colour}" ` +
      `stroke-width="1.8" stroke-linecap="round" stroke-linejoin="round">${paths[name] || ""}</svg>`;
    const image = new Image();
    image.src = "data:image/svg+xml;charset=utf-8," + encodeURIComponent(svgText);
    await image.decode();
    return image;
  };
  const png = async (name) => {
    const canvas = document.createElement("canvas");
    canvas.width = canvas.height = 48;
    canvas.getContext("2d").drawImage(await icon(name, 48, "#000"), 0, 0, 48, 48);
    return canvas.toDataURL("image/png");
  };
  const icons = {};
  for (const name of Object.keys(paths)) icons[name] = await png(name);

  const canvas = document.createElement("canvas");
  canvas.width = columns * cell;
  canvas.height = rows * cell;
  const g = canvas.getContext("2d");
  g.fillStyle = dark ? "#0a0a0b" : "#f4f5f7";
  g.fillRect(0, 0, canvas.width, canvas.height);
  const hex = (n) => "#" + n.toString(16).padStart(6, "0");
  const inset = cell * 0.12;
  for (const w of widgets) {
    const x = w.col * cell + inset;
    const y = w.row * cell + inset;
    const width = w.cols * cell - 2 * inset;
    const height = w.rows * cell - 2 * inset;
    g.fillStyle = dark || !["MOUSE_LEFT", "MOUSE_RIGHT", "TRACKPAD", "SLIDER_H"].includes(w.type) ? hex(w.fill) : "#dfe2e8";
    if (!dark && w.fill === 0x3a3d45) g.fillStyle = "#ffffff";
    g.beginPath();
    g.roundRect(x, y, width, height, cell * 0.2);
    g.fill();
    const ink = w.ink != null ? hex(w.ink) : dark ? "#f5f6f7" : "#17191a";
    if (w.type === "TRACKPAD") {
      g.strokeStyle = dark ? "#ffffff14" : "#0000000f";
      for (let i = 1; i < 6; i++) {
        g.beginPath();
        g.moveTo(x + (width * i) / 6, y + 10);
        g.lineTo(x + (width * i) / 6, y + height - 10);
        g.stroke();
      }
    }
    if (w.type === "SLIDER_H") {
      g.fillStyle = dark ? "#ffffff30" : "#00000020";
      g.beginPath();
      g.roundRect(x + 16, y + height / 2 - 3, width - 32, 6, 3);
      g.fill();
      g.fillStyle = "#e8ff3d";
      g.beginPath();
      g.arc(x + 16 + (width - 32) * 0.38, y + height / 2, 10, 0, Math.PI * 2);
      g.fill();
    }
    if (w.glyph) {
      const size = Math.min(width, height) * (w.rows > 1 ? 0.36 : 0.5);
      g.drawImage(await icon(w.glyph, size, ink), x + (width - size) / 2, y + height / 2 - size * (w.key && w.key.show_label ? 0.85 : 0.5), size, size);
    }
    const showLabel = w.key ? w.key.show_label : w.type !== "SLIDER_H";
    if (showLabel) {
      g.fillStyle = ink;
      g.font = `600 ${Math.round(cell * 0.17)}px system-ui, sans-serif`;
      g.textAlign = "center";
      g.textBaseline = "middle";
      const text = w.key ? w.key.label : w.label;
      g.fillText(text, x + width / 2, w.glyph ? y + height / 2 + (w.rows > 1 ? cell * 0.32 : cell * 0.1) : y + height / 2);
    }
  }
  // Noise does not compress: a preset picture close to the mirror-image limit of 24000.
  const noise = document.createElement("canvas");
  noise.width = noise.height = 72;
  const pixels = noise.getContext("2d").createImageData(72, 72);
  for (let i = 0; i < pixels.data.length; i++) pixels.data[i] = i % 4 === 3 ? 255 : Math.floor(Math.random() * 256);
  noise.getContext("2d").putImageData(pixels, 0, 0);
  return { icons, picture: canvas.toDataURL("image/webp", 0.92), bulk: noise.toDataURL("image/png"), dark };
}

// The artwork drawn once in a browser of its own, for a test file's `before`.
export async function drawnArtwork(dark = false) {
  const { launch } = await import("./browser.mjs");
  const browser = await launch();
  try {
    return await makeArtwork(browser, dark);
  } finally {
    await browser.close();
  }
}

export async function makeArtwork(browser, dark = false) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const art = await page.evaluate(drawArtwork, { paths: ICON_PATHS, widgets: WIDGETS, columns: 12, rows: 6, cell: 96, dark });
  await context.close();
  return art;
}

export function presetDocument(art, overrides = {}) {
  const widgets = WIDGETS.map((w) => ({
    id: w.id,
    label: w.label,
    col: w.col,
    row: w.row,
    cols: w.cols,
    rows: w.rows,
    type: w.type,
    caption: null,
    icon: w.glyph ? art.icons[w.glyph] : null,
    picture: null,
    glyphs: [],
    fill_rgb: w.fill,
    ink_rgb: w.ink == null ? null : w.ink,
    mouse_buttons: null,
    can_delete: w.can_delete == null ? null : w.can_delete,
    can_duplicate: w.can_duplicate == null ? null : w.can_duplicate,
    can_rotate: w.can_rotate == null ? null : w.can_rotate,
    key: w.key ? JSON.parse(JSON.stringify(w.key)) : null,
    min_cols: null,
    min_rows: null,
    tools: (w.tools || []).map((t) => Object.assign({}, t, { icon: art.icons[t.icon] })),
  }));
  return Object.assign(
    {
      id: PRESET,
      revision: 7,
      columns: 12,
      rows: 6,
      widgets,
      canvas_preview: art.picture,
      canvas_background: null,
      canvas_dark: !!art.dark,
      canvas_artwork_version: null,
      preset_settings: {
        name: "Video Editing",
        description: "Timeline control for cutting and grading.",
        glyph: "film-strip",
        icon: art.icons.grid,
        default_icon: art.icons.grid,
        glyphs: ["film-strip", "grid", "keyboard"],
        volume: {
          up: { label: "Next Frame", icon: art.icons.chevron, usages: [79], consumer_usage: null, is_default: false },
          down: { label: "Volume Down", icon: art.icons.volume, usages: [], consumer_usage: 234, is_default: true },
        },
      },
      can_undo: true,
      can_redo: false,
      can_reset: true,
      blocked: [],
      // The phone's own highlight colours: its accent for the selection, its ink for hover.
      feedback: {
        radius_dp: 12,
        selection_stroke: 0x2f6bff,
        selection_fill: 0x2f6bff,
        selection_opacity: 0.14,
        selection_border_dp: 2.5,
        ink: art.dark ? 0xf5f6f7 : 0x17191a,
        ghost_opacity: 0.06,
        ghost_border_opacity: 0.45,
      },
      dirty: false,
    },
    overrides,
  );
}

export function library(art) {
  return [
    { id: PRESET, name: "Video Editing", icon: art.icons.seek, picture: null },
    { id: "color-grade", name: "Color Grade", icon: art.icons.sliders, picture: null },
    { id: "slides", name: "Presentation", icon: art.icons.monitor, picture: null },
    { id: "music", name: "Music Mixing", icon: art.icons.volume, picture: null },
    { id: "gaming", name: "Racing Wheel", icon: art.icons.pad, picture: null },
  ];
}

export function snapshot(art, overrides = {}) {
  const item = ([type, label, name, cols, rows], action = null) => ({ type, label, icon: art.icons[name], cols, rows, action });
  return Object.assign(
    {
      action_icons: {},
      action_palette: [item(["KEY", "Preset", "presetSwitch", 2, 2], "preset"), item(["KEY", "Info", "info", 2, 2], "description"), item(["KEY", "Macro", "macro", 2, 2], "macro")],
      active_id: PRESET,
      browse_supported: true,
      copied_id: null,
      document: presetDocument(art),
      editing_id: null,
      error: null,
      fills: [],
      interaction: null,
      library: library(art),
      macros: [
        { id: "render-proxy", name: "Render Proxies" },
        { id: "sync-audio", name: "Sync Audio" },
      ],
      palette: PALETTE.map((entry) => item(entry)),
      response: 0,
      result: null,
    },
    overrides,
  );
}

export function catalog(art) {
  return {
    keys: [
      { usage: 4, label: "A", image: null, group: "Letters" },
      { usage: 5, label: "B", image: null, group: "Letters" },
      { usage: 8, label: "E", image: null, group: "Letters" },
      { usage: 12, label: "I", image: null, group: "Letters" },
      { usage: 29, label: "Z", image: null, group: "Letters" },
      { usage: 44, label: "Space", image: null, group: "Special" },
      { usage: 79, label: "Right Arrow", image: null, group: "Special" },
      { usage: 224, label: "Control", image: null, group: "Modifiers" },
      { usage: 227, label: "Command", image: null, group: "Modifiers" },
    ],
    consumer_keys: [
      { usage: 233, label: "Volume Up", image: art.icons.volume, group: "Media" },
      { usage: 234, label: "Volume Down", image: art.icons.volume, group: "Media" },
    ],
    icons: [
      { id: "play", image: art.icons.seek, group: "Media" },
      { id: "arrow-up", image: art.icons.chevron, group: "Arrows" },
      { id: "pin", image: art.icons.pin, group: "Marks" },
    ],
    preset_icons: [
      { id: "film-strip", image: art.icons.seek, group: "" },
      { id: "grid", image: art.icons.grid, group: "" },
    ],
    fills: [
      { id: "lime", rgb: 0xe8ff3d },
      { id: "light-blue", rgb: 0x5ac8fa },
      { id: "orange", rgb: 0xff9f0a },
      { id: "green", rgb: 0x137745 },
    ],
    max_keys: 3,
    key_picture_upload: true,
  };
}

// A library near the 2 MiB limit of an assembled snapshot: many presets, each with a picture
// just under the mirror-image limit. Made at test time; nothing this big is committed.
export function largeSnapshot(art) {
  const entries = [];
  let size = JSON.stringify(snapshot(art)).length;
  for (let n = 0; size < 2 * 1024 * 1024 - 30000; n++) {
    const entry = { id: `bulk-${n}`, name: `Bulk Preset ${n + 1}`, icon: null, picture: art.bulk };
    entries.push(entry);
    size += JSON.stringify(entry).length + 1;
  }
  const snap = snapshot(art);
  snap.library = snap.library.concat(entries);
  return snap;
}
