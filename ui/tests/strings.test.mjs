// Text lookup: the lookup order with ".mac" and ".linux" twins, this system's wording in every
// language, placeholders, plural forms of every language, the writing direction and the fallbacks.
import assert from "node:assert/strict";
import { createRequire } from "node:module";
import { describe, test } from "node:test";
import { CODES, loadTables } from "./support/fixtures.mjs";

const require = createRequire(import.meta.url);
const S = require("../js/strings.js");
const tables = loadTables();

function use(lang, platform = "macos") {
  S.load({ lang, strings: tables[lang], en: tables.en });
  S.setup(platform);
}

describe("lookup order", () => {
  const cases = [
    // [language, platform, key, expected]
    ["en", "macos", "phones.add.button", "Add Phone…"],
    ["en", "windows", "phones.add.button", "Add phone"],
    ["en", "macos", "general.autostart", "Open at Login"],
    ["en", "windows", "general.autostart", "Start with Windows"],
    // A twin only English has, for a key the language lacks entirely.
    ["ja", "macos", "airdrop.title", tables.en["airdrop.title"]],
    // A language's own twin wins over its plain text.
    ["tr", "macos", "flyout.access", tables.tr["flyout.access.mac"].replace("{device}", tables.tr["device.mac"])],
    ["en", "macos", "no.such.key", "no.such.key"],
    // Linux: its own twin first, then the Mac's wording.
    ["en", "linux", "permissions.access", "X11 Input"],
    ["en", "linux", "phones.add.button", "Add Phone…"],
    ["en", "linux", "sidebar.where", "This Computer"],
    ["ru", "linux", "presets.connect", tables.ru["presets.connect.linux"]],
    ["ja", "linux", "flyout.name", tables.ja["flyout.name"].replace("{device}", tables.ja["device.linux"])],
  ];
  for (const [lang, platform, key, expected] of cases) {
    test(`${lang} ${platform} ${key}`, () => {
      use(lang, platform);
      assert.equal(S.t(key), expected);
    });
  }

  test("on the Mac a translated plain text beats the English Mac wording", () => {
    const en = { "nav.input": "Input test", "nav.input.mac": "Input Test" };
    S.load({ lang: "es", strings: { "nav.input": "Prueba de entrada" }, en });
    S.setup("macos");
    assert.equal(S.t("nav.input"), "Prueba de entrada");
    S.load({ lang: "es", strings: {}, en });
    assert.equal(S.t("nav.input"), "Input Test");
  });

  test("an empty text exists and is shown empty", () => {
    S.load({ lang: "en", strings: { "x.y": "" }, en: { "x.y": "English" } });
    assert.equal(S.t("x.y"), "");
  });

  test("before any table: the key itself, and counted keys with .other", () => {
    S.load({ lang: "en", strings: {}, en: {} });
    assert.equal(S.t("about.title"), "about.title");
    assert.equal(S.count("ago.minutes", 3), "ago.minutes.other");
  });

  test("a result without en uses its strings as the English table too", () => {
    S.load({ lang: "es", strings: { "a.b": "uno" } });
    assert.deepEqual(S.keys(), ["a.b"]);
    assert.equal(S.lang(), "es");
    S.load({ lang: "", strings: { "a.b": "x" } });
    assert.equal(S.lang(), "en");
  });
});

// Keys whose texts this system never shows.
const NEVER_SHOWN = [
  /^general\.dock/, // Linux has no Dock: the switch is not drawn
  /^airdrop\./, // the view never reports AirDrop here
  /^(notice\.input_blocked|notify\.blocked)\.body$/, // no app blocks input here
  /^gamepad\./, // the view reports no gamepad here
];

// Every text a page, the tray or a notification can show here, as Linux resolves it.
function reachable(params) {
  const out = [];
  for (const key of S.keys()) {
    if (/\.(mac|win|linux)$/.test(key) || key.startsWith("device.") || NEVER_SHOWN.some((k) => k.test(key))) continue;
    out.push([key, S.t(key, params)]);
  }
  return out;
}

// What a person reads on this system: no text a page, the tray or a notification can show names
// the Mac or its places, in any language. The keys left out are never shown here.
describe("this system's wording", () => {
  const NAMES = [
    /\bMac\b/, /macOS/, /⌘/, /\bDock\b/, /Finder/, /Spotlight/, /System Settings/, /Privacy & Security/,
    /Ajustes del Sistema/, /Privacidad y seguridad/, /Ajustes do Sistema/, /Privacidade e Segurança/,
    /Sistem Ayarları/, /Gizlilik ve Güvenlik/, /Системные настройки/, /Конфиденциальность и безопасность/,
    /إعدادات النظام/, /الخصوصية والأمن/, /システム設定/, /プライバシーとセキュリティ/, /시스템 설정/, /개인정보 보호 및 보안/,
    /barra de menús/i, /Barra de Menus/i, /Menü çubuğu/i, /строке меню/, /شريط القائمة/, /メニューバー/, /메뉴 막대/,
  ];
  for (const lang of CODES) {
    test(lang, () => {
      use(lang, "linux");
      const named = reachable().filter(([, text]) => NAMES.some((name) => name.test(text)));
      assert.deepEqual(named, []);
    });
  }
});

// What the texts claim is true of this program: the phone lists this computer by its name, the
// link needs both of its ports, nothing opens a panel for X11 input, and the network step lets
// phones find this computer. Each language also keeps its table's own terms.
describe("what the texts say here is true", () => {
  const PARAMS = { name: "Phone-N", pc: "Desk-P", tcp: "50123", udp: "50124" };
  // Each language's words for what its table calls otherwise (and a sentence that starts with
  // a small letter, for any language).
  const WRONG_TERMS = {
    en: [/\bAdd phone\b/, /\bInput test\b/],
    es: [/\bequipo\b/i, /cortafuegos/i, /configuración del?\b/i, /Abrir Configuración/, /pantalla de inicio(?! de sesión)/i],
    pt: [/configurações (de|do|da)\b/i, /Abrir Configurações/, /\bem este\b/i],
    tr: [/\bX11 girişi/i, /kontrol edin/i, /aramalarına yanıt/i],
  };
  // Their plain and Mac wording is not true here, so each language has its own.
  const OWN_TEXT = ["check.localnet.off.body", "addbt.step1", "advice.lost.body", "details.bt.lost.body", "details.bt.stale.body", "check.network.unknown.body"];
  // A computer on a cable is on the phone's network too: these say "the same network", not "the same Wi‑Fi".
  const SAME_NETWORK = ["permissions.network.where", "add.network.recovery", "fallback.local_network", "fallback.network", "check.network.unknown.body"];

  for (const lang of CODES) {
    test(lang, () => {
      use(lang, "linux");
      const t = (key) => S.t(key, PARAMS);
      for (const key of ["advice.lost.body", "details.bt.lost.body"]) {
        assert.ok(t(key).includes("Desk-P"), `${key} names the computer as the phone lists it: ${t(key)}`);
      }
      for (const key of ["permissions.network.where", "fallback.local_network", "fallback.firewall"]) {
        assert.ok(t(key).includes("50123") && t(key).includes("50124"), `${key} names both ports: ${t(key)}`);
      }
      // The button only explains: no "…" promises a window.
      assert.ok(!t("permissions.access.button").endsWith("…"), t("permissions.access.button"));
      assert.ok(t("check.localnet.off.body").toLowerCase().includes(tables[lang]["device.linux"].toLowerCase()), t("check.localnet.off.body"));
      for (const key of OWN_TEXT) assert.ok(`${key}.linux` in tables[lang], `${lang} lacks ${key}.linux`);
      const sameWifi = /(same|misma|mismo|mesma|mesmo|aynı|одной|той же|同じ|같은)( red| rede| сети)? ?Wi|Wi‑Fi نفسها/;
      for (const key of SAME_NETWORK) assert.ok(!sameWifi.test(t(key)), `${key} asks for the same Wi‑Fi: ${t(key)}`);

      const wrong = [];
      for (const [key, text] of reachable(PARAMS)) {
        if ((WRONG_TERMS[lang] || []).some((term) => term.test(text))) wrong.push(`${key}: ${text}`);
        const first = text.trimStart()[0] || "";
        const english = tables.en[key] || "";
        if (!key.startsWith("ago.") && first !== first.toUpperCase() && english[0] === english[0]?.toUpperCase()) {
          wrong.push(`${key} starts with a small letter: ${text}`);
        }
      }
      assert.deepEqual(wrong, []);
    });
  }

  test("English says what happens and what did not", () => {
    use("en", "linux");
    assert.equal(S.t("fallback.bluetooth"), "Open your desktop's Bluetooth settings. If Bluetooth is off, turn it on (in a terminal: bluetoothctl power on).");
    assert.equal(S.t("check.access.off.body"), "Orvanel types and clicks through X11's XTest extension, which this session's X server doesn't offer.");
    assert.equal(S.t("addbt.step1"), "Keep Bluetooth settings open on this computer while you pair.");
    assert.equal(S.t("tray.add"), "Add Phone…");
  });
});

describe("placeholders", () => {
  test("missing parameters stay as written", () => {
    use("en");
    assert.equal(S.t("about.available"), "Orvanel {version} is available");
  });

  test("device words come from the platform, parameters win over them", () => {
    use("en");
    assert.equal(S.t("flyout.name", { name: "Studio" }), "Phones see this Mac as Studio");
    assert.equal(S.t("flyout.name", { name: "Studio", device: "it" }), "Phones see it as Studio");
    assert.equal(S.t("sidebar.where"), "This Mac");
    use("en", "windows");
    assert.equal(S.t("sidebar.where"), "This PC");
  });

  test("values are shown as text, markup included, and only word-named groups are filled", () => {
    S.load({ lang: "en", strings: {}, en: { k: "{a}-{a}-{b c}-{count}-{x}" } });
    S.setup("macos");
    assert.equal(S.t("k", { a: "<b>", count: 0 }), "<b>-<b>-{b c}-0-{x}");
  });
});

describe("counted texts", () => {
  const cases = [
    // [language, n, expected]
    ["en", 1, "1 minute ago"],
    ["en", 5, "5 minutes ago"],
    ["en", 0, "0 minutes ago"],
    ["ru", 1, "1 минуту назад"],
    ["ru", 2, "2 минуты назад"],
    ["ru", 5, "5 минут назад"],
    ["ru", 21, "21 минуту назад"],
    ["ru", 11, "11 минут назад"],
    ["ar", 0, "منذ 0 دقيقة"],
    ["ar", 1, "منذ دقيقة"],
    ["ar", 2, "منذ دقيقتين"],
    ["ar", 3, "منذ 3 دقائق"],
    ["ar", 11, "منذ 11 دقيقة"],
    ["ar", 100, "منذ 100 دقيقة"],
    ["ja", 1, "1分前"],
    ["ko", 1, tables.ko["ago.minutes.other"].replace("{count}", "1")],
    ["es", 1, "hace 1 minuto"],
    ["pt", 0, "há 0 minuto"],
  ];
  for (const [lang, n, expected] of cases) {
    test(`${lang} ${n}`, () => {
      use(lang);
      assert.equal(S.count("ago.minutes", n), expected);
    });
  }

  test("every language's categories agree with the platform's plural rules", () => {
    for (const lang of CODES) {
      const rules = new Intl.PluralRules(lang);
      for (let n = 0; n <= 1200; n++) {
        assert.equal(S.pluralCategory(lang, n), rules.select(n), `${lang} ${n}`);
      }
      assert.equal(S.pluralCategory(lang, 1000000), rules.select(1000000), `${lang} 1000000`);
    }
  });

  test("every category a language uses has its counted keys in the table or in English", () => {
    for (const lang of CODES) {
      const forms = new Intl.PluralRules(lang).resolvedOptions().pluralCategories;
      for (const base of ["ago.minutes", "ago.hours", "ago.days"]) {
        for (const form of forms) {
          const key = `${base}.${form}`;
          const present = key in tables[lang] || key in tables.en || form === "other";
          assert.ok(present || `${base}.other` in tables[lang], `${lang} ${key}`);
        }
      }
    }
  });
});

describe("document language and direction", () => {
  test("Arabic is right to left, and English after it left to right", () => {
    const root = { lang: "", dir: "" };
    globalThis.document = { documentElement: root };
    try {
      S.load({ lang: "ar", strings: tables.ar, en: tables.en });
      assert.deepEqual(root, { lang: "ar", dir: "rtl" });
      S.load({ lang: "en", strings: tables.en, en: tables.en });
      assert.deepEqual(root, { lang: "en", dir: "ltr" });
    } finally {
      delete globalThis.document;
    }
  });

  test("ensure fetches only when the language differs or nothing is loaded", async () => {
    const asked = [];
    let native = "en";
    const invoke = async (name) => {
      asked.push(name);
      return { lang: native, strings: tables[native], en: tables.en };
    };
    S.load({ lang: "en", strings: {}, en: {} });
    await S.ensure(invoke, "en");
    await S.ensure(invoke, "en");
    native = "ko";
    await S.ensure(invoke, "ko");
    await S.ensure(invoke, "ko");
    assert.deepEqual(asked, ["get_strings", "get_strings"]);
    assert.equal(S.lang(), "ko");
  });
});
