// What both pages derive from the view (`get_view`) and the update status (`update_status`),
// as pure functions (window global OVModel): the sidebar sections, the phone rows with their
// ways of connecting, the advice about mismatched Bluetooth pairings, relative times, the update
// card, the Add dialog's state and the Mac's icon places. Nothing here touches the document.
(function (global) {
  "use strict";

  const S =
    typeof module === "object" && module.exports ? require("./strings.js") : global.OVStrings;

  function isIphone(model) {
    return /iphone|ipad|ios/i.test(String(model || ""));
  }

  // A relative time; inSentence gives the form that follows other words ("Last used just now").
  function ago(secs, now, inSentence) {
    const d = Math.max(0, Math.floor(now / 1000) - Number(secs || 0));
    if (d < 90) return S.t(inSentence ? "ago.now.inline" : "ago.now");
    if (d < 3600) return S.count("ago.minutes", Math.round(d / 60));
    if (d < 86400) return S.count("ago.hours", Math.round(d / 3600));
    return S.count("ago.days", Math.round(d / 86400));
  }

  function date(secs) {
    if (!secs) return "";
    return new Date(secs * 1000).toLocaleDateString(undefined, {
      year: "numeric",
      month: "long",
      day: "numeric",
    });
  }

  function sections(view, updates) {
    const out = [];
    const add = (id, label, icon, badge, gap) =>
      out.push({ id, label: S.t(label), icon, badge: !!badge, gap: !!gap });
    add("phones", "nav.phones", "phone");
    if (view.preset_mirror) add("presets", "nav.presets", "grid");
    add("general", "nav.general", "sliders");
    if (view.permissions) {
      add("permissions", "nav.permissions", "shield", !view.input_allowed || !view.network_asked);
    } else {
      add("network", "nav.network", "wifi", view.network_public);
    }
    if (view.gamepad) add("gamepad", "nav.gamepad", "pad");
    add("input", "nav.input", "keyboard");
    add("help", "nav.help", "help", false, true);
    add("about", "nav.about", "info", !!(updates && updates.available));
    return out;
  }

  function phones(view, now) {
    const rows = (view.phones || []).map((p) =>
      Object.assign({}, p, {
        kind: "wifi",
        ios: isIphone(p.model),
        status: p.connected
          ? S.t("phones.connected")
          : S.t("phones.used", { ago: ago(p.last_seen, now, true) }),
      }),
    );
    return rows.sort(
      (a, b) =>
        Number(!!b.connected) - Number(!!a.connected) ||
        Number(b.last_seen || 0) - Number(a.last_seen || 0) ||
        String(a.name).localeCompare(String(b.name)),
    );
  }

  function btPhones(view) {
    const windows = view.platform === "windows";
    return (view.bt_phones || []).map((b) => {
      const linking = !!b.connected && !b.input;
      const reconnecting = view.bt_reconnecting === b.id || linking;
      const listed = b.name;
      let status = "phones.bt.paired";
      if (reconnecting || linking) status = "phones.bt.connecting";
      else if (b.connected) status = "phones.bt.detected";
      return Object.assign({}, b, {
        name: listed === "Orvanel" ? "iPhone" : listed,
        listed,
        kind: "bt",
        ios: isIphone(listed),
        reconnecting,
        linking,
        connected: !!b.connected && !!b.input,
        canReconnect:
          !!b.le && !b.connected && !b.ambiguous && !(windows && b.can_unpair === false),
        status: S.t(status),
      });
    });
  }

  function matches(w, b) {
    if (w.bt_name) return b.listed === w.bt_name || b.name === w.bt_name;
    return b.name === w.name || b.name === w.model;
  }

  function buildRow(view, now, w, b, match) {
    const windows = view.platform === "windows";
    const ways = [];
    if (w) ways.push({ kind: "wifi", state: w.connected ? "on" : "off" });
    let bt = null;
    if (match.nameMatch) {
      bt = { kind: "bt", state: "check", reconnect: null };
    } else if (b) {
      const stale = w != null && w.bt_bonded === false && !b.connected;
      let state = "off";
      if (b.connected) state = "on";
      else if (b.reconnecting) state = "busy";
      else if (stale) state = "stale";
      const reconnect = b.canReconnect && !b.reconnecting && !stale ? b.id : null;
      bt = { kind: "bt", state, reconnect };
    } else if (w && w.bt_bonded === true) {
      let state;
      if (windows) state = w.bt_here === false ? "none" : "reported";
      else state = !view.bt_visible || match.ambiguous ? "paired" : "lost";
      bt = { kind: "bt", state, reconnect: null };
    } else if (w && w.bt_bonded === false) {
      bt = { kind: "bt", state: "none", reconnect: null };
    }
    const carries = (w && w.bt_carries) || [];
    if (w && w.connected && carries.length > 0) bt = { kind: "bt", state: "on", reconnect: null };
    if (bt) ways.push(bt);
    if (!w && b) ways.unshift({ kind: "wifi", state: "none", reconnect: null });

    const firstNone = ways.find((way) => way.state === "none");
    let status;
    if (carries.includes("keys")) status = S.t("phones.on.both.keys");
    else if (carries.includes("pad")) status = S.t("phones.on.both.pad");
    else if (w && w.connected) {
      const backup = ways.some(
        (way) => way.kind === "bt" && ["paired", "off", "reported"].includes(way.state),
      );
      status = S.t(backup ? "phones.on.wifi.backup" : "phones.on.wifi");
    } else if (b && b.connected) status = S.t("phones.bt.detected");
    else if (b && b.reconnecting) status = S.t("phones.connecting.bt");
    else if (w) status = S.t("phones.last", { ago: ago(w.last_seen, now, true) });
    else status = S.t("phones.bt.idle");

    return Object.assign({}, w || b, {
      bt: b || null,
      btNameMatch: !!match.nameMatch,
      wifiConnected: !!(w && w.connected),
      connected: !!((w && w.connected) || (b && b.connected)),
      ways,
      status,
      recommend: firstNone ? firstNone.kind : null,
    });
  }

  function allPhones(view, now) {
    const windows = view.platform === "windows";
    const devices = btPhones(view);
    const saved = phones(view, now);
    const used = new Set();
    const rows = saved.map((w) => {
      const candidates = devices.filter((b) => matches(w, b));
      const b = candidates[0];
      if (!b) return buildRow(view, now, w, null, {});
      const ambiguous =
        candidates.length > 1 || !!b.ambiguous || saved.filter((o) => matches(o, b)).length > 1;
      if (ambiguous) return buildRow(view, now, w, null, { ambiguous: true });
      used.add(b);
      if (windows) return buildRow(view, now, w, null, { nameMatch: true });
      return buildRow(view, now, w, b, {});
    });
    for (const b of devices) if (!used.has(b)) rows.push(buildRow(view, now, null, b, {}));
    return rows.filter((r) => r.connected).concat(rows.filter((r) => !r.connected));
  }

  function advice(rows) {
    const out = [];
    for (const row of rows) {
      const bt = (row.ways || []).find((way) => way.kind === "bt");
      if (bt && bt.state === "lost") out.push({ kind: "lost", id: row.id, name: row.name });
      else if (bt && bt.state === "stale") {
        out.push({ kind: "stale", id: row.id, name: row.name, btId: row.bt && row.bt.id });
      } else if (row.btNameMatch && row.bt_bonded === false) {
        out.push({ kind: "check", id: row.id, name: row.name });
      }
    }
    if (rows.some((row) => row.kind === "bt")) {
      for (const row of rows) {
        if (
          row.kind === "wifi" &&
          !row.bt &&
          !row.btNameMatch &&
          !row.bt_name &&
          row.bt_bonded == null &&
          !row.bt_tells_link
        ) {
          out.push({ kind: "update", id: row.id, name: row.name });
        }
      }
    }
    return out;
  }

  function updateCard(updates) {
    if (!updates) return null;
    if (updates.channel === "direct") {
      if (updates.available) {
        return {
          title: S.t("about.available", { version: updates.available }),
          body: S.t("about.available.body"),
          action: "install",
          button: S.t("about.install"),
          accent: true,
        };
      }
      return {
        title: S.t("about.current"),
        body: S.t("about.current.body", { version: updates.current }),
        action: "check",
        button: S.t("about.check"),
        accent: false,
      };
    }
    const key =
      updates.channel === "store" ? "about.store" : updates.channel === "msix" ? "about.msix" : "about.local";
    return { title: S.t(key), body: S.t(key + ".body") };
  }

  function addDialog(view) {
    if (!view.add_open) return null;
    if (view.network_public) return { state: "blocked" };
    if (view.permissions && (!view.network_asked || !view.input_allowed)) {
      return { state: "permissions" };
    }
    if (!view.listening) return { state: "listener" };
    if (!view.addresses || view.addresses.length === 0) return { state: "offline" };
    if (view.pairing && view.qr_svg) {
      return { state: "code", qr: view.qr_svg, left: view.pairing_left };
    }
    return { state: "expired" };
  }

  function timer(left) {
    const s = Math.max(0, Math.floor(left));
    const time = Math.floor(s / 60) + ":" + String(s % 60).padStart(2, "0");
    return S.t("add.timer", { time });
  }

  const PLACES = {
    menubar: { menubar: true, dock: false },
    dock: { menubar: false, dock: true },
    both: { menubar: true, dock: true },
    hidden: { menubar: false, dock: false },
  };

  function macPlace(place) {
    return Object.assign({}, PLACES[place] || PLACES.menubar);
  }

  function macPlaceWith(place, which, on) {
    const pair = macPlace(place);
    pair[which] = !!on;
    return Object.keys(PLACES).find(
      (name) => PLACES[name].menubar === pair.menubar && PLACES[name].dock === pair.dock,
    );
  }

  const OVModel = {
    sections,
    phones,
    btPhones,
    allPhones,
    advice,
    ago,
    date,
    updateCard,
    addDialog,
    timer,
    isIphone,
    macPlace,
    macPlaceWith,
  };

  if (typeof module === "object" && module.exports) module.exports = OVModel;
  else global.OVModel = OVModel;
})(typeof window !== "undefined" ? window : globalThis);
