// Text lookup shared by both pages (window global OVStrings). The program hands the pages the
// current language's table and the English one through `get_strings`; every text a page shows
// is looked up here by key. The plain keys hold a Windows edition's wording; where the Mac's
// wording differs the table holds a twin key ending in ".mac", which wins while "mac" is set.
// On Linux the pages keep the Mac's wording (title case, "…" buttons) except where it names
// the Mac or its places: there a twin ending in ".linux" wins over both.
(function (global) {
  "use strict";

  // Integer plural categories of the eight languages (CLDR cardinal rules, whole numbers only:
  // the pages count minutes, hours and days).
  const PLURAL_RULES = {
    en: (n) => (n === 1 ? "one" : "other"),
    tr: (n) => (n === 1 ? "one" : "other"),
    es: (n) => (n === 1 ? "one" : n !== 0 && n % 1000000 === 0 ? "many" : "other"),
    pt: (n) => (n === 0 || n === 1 ? "one" : n % 1000000 === 0 ? "many" : "other"),
    ru: (n) => {
      const d = n % 10;
      const h = n % 100;
      if (d === 1 && h !== 11) return "one";
      if (d >= 2 && d <= 4 && (h < 12 || h > 14)) return "few";
      return "many";
    },
    ar: (n) => {
      const h = n % 100;
      if (n === 0) return "zero";
      if (n === 1) return "one";
      if (n === 2) return "two";
      if (h >= 3 && h <= 10) return "few";
      if (h >= 11 && h <= 99) return "many";
      return "other";
    },
    ja: () => "other",
    ko: () => "other",
  };

  const PLACEHOLDER = /\{([A-Za-z0-9_]+)\}/g;

  let english = {};
  let current = {};
  let code = "en";
  // Words every text may use without the caller passing them.
  let words = { mac: true, linux: false };

  function has(table, key) {
    return Object.prototype.hasOwnProperty.call(table, key) && typeof table[key] === "string";
  }

  // The twins tried, best first: a language's own text always beats an English twin, so a
  // language without a twin shows its own plain text rather than English.
  function twins() {
    if (words.linux) return [".linux", ".mac"];
    return words.mac ? [".mac"] : [];
  }

  function lookup(key) {
    const endings = twins();
    if (endings.length > 0) {
      const order = [...endings.map((e) => [current, key + e]), [current, key], ...endings.map((e) => [english, key + e])];
      for (const [table, k] of order) {
        if (has(table, k)) return table[k];
      }
    }
    if (has(current, key)) return current[key];
    if (has(english, key)) return english[key];
    return key;
  }

  function plain(key) {
    if (has(current, key)) return current[key];
    if (has(english, key)) return english[key];
    return key;
  }

  function fillIn(text, params) {
    return text.replace(PLACEHOLDER, (group, name) => {
      for (const source of [params, words]) {
        if (source && Object.prototype.hasOwnProperty.call(source, name) && source[name] != null) {
          return String(source[name]);
        }
      }
      return group;
    });
  }

  function pluralCategory(lang, n) {
    const rule = PLURAL_RULES[lang] || PLURAL_RULES.en;
    return rule(Math.abs(Math.trunc(Number(n) || 0)));
  }

  const OVStrings = {
    load(payload) {
      const p = payload || {};
      code = p.lang || "en";
      english = p.en || p.strings || {};
      current = p.strings || english;
      if (typeof document !== "undefined" && document.documentElement) {
        document.documentElement.lang = code;
        document.documentElement.dir = code === "ar" ? "rtl" : "ltr";
      }
    },

    async ensure(invoke, wanted) {
      const want = wanted || "en";
      if (Object.keys(english).length > 0 && code === want) return;
      OVStrings.load(await invoke("get_strings", {}));
    },

    lang() {
      return code;
    },

    // "linux" reads like the Mac edition, with its own twins and device words on top.
    setup(platform) {
      const linux = platform === "linux";
      const mac = linux || platform === "macos";
      const device = linux ? "linux" : mac ? "mac" : "win";
      words = {
        mac,
        linux,
        device: plain(`device.${device}`),
        Device: plain(`device.title.${device}`),
      };
    },

    t(key, params) {
      return fillIn(lookup(key), params);
    },

    count(key, n, params) {
      const form = key + "." + pluralCategory(code, n);
      const chosen = has(current, form) || has(english, form) ? form : key + ".other";
      return OVStrings.t(chosen, Object.assign({}, params, { count: n }));
    },

    keys() {
      return Object.keys(english);
    },

    pluralCategory,
  };

  if (typeof module === "object" && module.exports) module.exports = OVStrings;
  else global.OVStrings = OVStrings;
})(typeof window !== "undefined" ? window : globalThis);
