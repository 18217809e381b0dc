// The sidebar: the computer card, the update card, the sections and the foot.
function presetLinkReady() {
  const connected = new Set((view.phones || []).filter((p) => p.connected).map((p) => p.id));
  return (view.preset_phones || []).some((id) => connected.has(id));
}

// The sections are one stop in the Tab order, the current one's, as in GNOME's own sidebars: the
// arrows move between them, and the next Tab reaches the page.
function navButton(entry) {
  let badge = null;
  if (entry.badge) {
    const critical = entry.id === "permissions" && view.input_allowed === false;
    badge = h("span", { class: critical ? "badge critical" : "badge", role: "img", "aria-label": S.t("sidebar.badge") });
  }
  return h(
    "button",
    {
      type: "button",
      class: entry.gap ? "nav gap" : "nav",
      "data-section": entry.id,
      "aria-current": entry.id === section && "page",
      tabindex: entry.id === section ? "0" : "-1",
      "data-preset-link": entry.id === "presets" && (presetLinkReady() ? "ready" : "offline"),
      onclick: () => go(entry.id),
    },
    h("span", { class: "plate" }, svg(entry.icon, 18)),
    // The narrow sidebar beside the preset editor may still cut a long label: the whole one
    // shows on hover.
    h("span", { class: "label", title: entry.label, text: entry.label }),
    badge,
  );
}

// The sidebar is rebuilt at every draw; a button that had the keyboard focus gets it back, so a
// re-read that lands while the user moves through the sections does not drop the focus.
function focusedSidebarButton(nav) {
  const focused = document.activeElement;
  if (!focused || !nav.contains(focused)) return null;
  if (focused.dataset.section) return `.nav[data-section="${focused.dataset.section}"]`;
  return focused.id ? "#" + focused.id : null;
}

function renderSidebar() {
  const nav = byId("sidebar");
  const refocus = focusedSidebarButton(nav);
  nav.setAttribute("aria-label", S.t("sidebar.label"));
  const card = updates && updates.available ? M.updateCard(updates) : null;
  fill(
    nav,
    h(
      "div",
      { class: "computer", "data-drag-region": true },
      h("img", { src: "icon.png", alt: "", width: 40, height: 40, draggable: "false" }),
      h("div", { class: "who" }, h("b", { dir: "auto", text: view.name }), h("span", { text: S.t("sidebar.where") })),
    ),
    card &&
      h(
        "button",
        { type: "button", class: "update-card", onclick: () => go("about") },
        svg("update", 18),
        h(
          "span",
          { class: "text" },
          h("b", { text: S.t("sidebar.update") }),
          h("span", { text: S.t("sidebar.update.version", { version: updates.available }) }),
        ),
      ),
    h("div", { class: "nav-list" }, M.sections(view, updates).map(navButton)),
    h(
      "div",
      { class: "side-foot" },
      h(
        "button",
        { type: "button", class: "nav foot", id: "report-open", "data-foot": "report", onclick: openReport },
        h("span", { class: "plate" }, svg("bug", 18)),
        h("span", { class: "label", title: S.t("report.title"), text: S.t("report.title") }),
      ),
      h(
        "button",
        { type: "button", class: "nav foot", id: "ideas-open", "data-foot": "ideas", onclick: () => run("open_link", { id: "ideas" }) },
        h("span", { class: "plate" }, svg("bulb", 18)),
        h("span", { class: "label", title: S.t("sidebar.ideas"), text: S.t("sidebar.ideas") }),
      ),
    ),
  );
  const again = refocus && nav.querySelector(refocus);
  if (again) again.focus();
}
