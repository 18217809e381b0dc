// A realistic view of this system: two saved phones, one of them connected, and the tables.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { UI } from "./server.mjs";

export const CODES = ["en", "es", "pt", "tr", "ru", "ar", "ja", "ko"];

// 2026-03-14 09:30:00 UTC, the pages' "now" in every test.
export const NOW = Date.UTC(2026, 2, 14, 9, 30, 0);
const NOW_S = NOW / 1000;

export function loadTables() {
  const tables = {};
  for (const code of CODES) tables[code] = JSON.parse(readFileSync(join(UI, "i18n", `${code}.json`), "utf8"));
  return tables;
}

export function baseView(overrides = {}) {
  return Object.assign(
    {
      name: "Studio Desktop",
      preset_mirror: true,
      preset_phones: ["a1b2c3d4e5f60718293a4b5c6d7e8f90"],
      system_name: "Studio Desktop",
      addresses: ["192.168.1.24"],
      listening: true,
      network: { profile: "none", medium: "other", adapter: "wlan0" },
      pairing: false,
      window_visible: true,
      add_open: false,
      pairing_left: 0,
      qr_svg: null,
      phones: [
        {
          id: "a1b2c3d4e5f60718293a4b5c6d7e8f90",
          name: "Maya's iPhone",
          model: "iPhone16,2",
          connected: true,
          paired_at: NOW_S - 86400 * 40,
          last_seen: NOW_S - 30,
          bt_name: "",
          bt_bonded: null,
          bt_carries: [],
          bt_here: null,
          bt_tells_link: true,
        },
        {
          id: "0f1e2d3c4b5a69788796a5b4c3d2e1f0",
          name: "Pixel 8",
          model: "Pixel 8",
          connected: false,
          paired_at: NOW_S - 86400 * 12,
          last_seen: NOW_S - 3 * 3600,
          bt_name: "Pixel 8",
          bt_bonded: true,
          bt_carries: [],
          bt_here: true,
          bt_tells_link: false,
        },
      ],
      connected: "Maya's iPhone",
      sas: null,
      autostart: true,
      network_public: false,
      airdrop_everyone: false,
      platform: "linux",
      permissions: true,
      input_allowed: true,
      input_wayland: false,
      input_route: "x11",
      input_request: "idle",
      network_asked: true,
      network_reached: true,
      ports: { tcp: 47820, udp: 47821 },
      place: "both",
      tray_host: true,
      // The window buttons at the top left, as the program's own layout had them.
      window_buttons: { start: ["close", "minimize", "maximize"], end: [] },
      accent: { light: "#007aff", dark: "#007aff" },
      notice: null,
      gamepad: null,
      pad_dropped: false,
      notifications: true,
      blocked_app: null,
      telemetry: true,
      bt_visible: true,
      bt_manage: false,
      bt_phones: [
        { id: "A4C3F0851B22", name: "Pixel 8", ambiguous: false, can_unpair: false, le: "A4:C3:F0:85:1B:22", classic: null, connected: false, input: false },
      ],
      bt_reconnecting: null,
      lang: "en",
      lang_choice: "system",
      system_lang: "en",
      languages: [
        { code: "en", name: "English" },
        { code: "es", name: "Español" },
        { code: "pt", name: "Português" },
        { code: "tr", name: "Türkçe" },
        { code: "ru", name: "Русский" },
        { code: "ar", name: "العربية" },
        { code: "ja", name: "日本語" },
        { code: "ko", name: "한국어" },
      ],
    },
    overrides,
  );
}

export const UPDATES = { channel: "direct", current: "1.1.0", available: null };

// A connection check as the program answers it on a healthy network with one phone connected.
export const CHECK = {
  listening: true,
  address: "192.168.1.24",
  network: { profile: "none", medium: "other", adapter: "wlan0" },
  firewall: "allows",
  permissions: { input: true, network: true },
  vpn: null,
  airdrop_everyone: false,
  last: ["Maya's iPhone", NOW_S - 30, true],
};

// The pairing picture stands in for the program's QR drawing (a fixed pattern of modules).
export function qrSvg() {
  const n = 25;
  let seed = 7;
  const cells = [];
  const finder = (x, y) => {
    for (const [ox, oy] of [[0, 0], [n - 7, 0], [0, n - 7]]) {
      const dx = x - ox;
      const dy = y - oy;
      if (dx >= 0 && dx < 7 && dy >= 0 && dy < 7) {
        return dx === 0 || dy === 0 || dx === 6 || dy === 6 || (dx >= 2 && dx <= 4 && dy >= 2 && dy <= 4) ? 1 : 0;
      }
    }
    return -1;
  };
  for (let y = 0; y < n; y++) {
    for (let x = 0; x < n; x++) {
      let on = finder(x, y);
      if (on < 0) {
        seed = (seed * 1103515245 + 12345) % 2147483648;
        on = seed % 7 < 3 ? 1 : 0;
      }
      if (on) cells.push(`M${x} ${y}h1v1h-1z`);
    }
  }
  return `<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 ${n} ${n}" shape-rendering="crispEdges"><path fill="#000" d="${cells.join("")}"/></svg>`;
}
