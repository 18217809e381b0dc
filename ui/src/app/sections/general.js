// General: how the program starts, where its icon lives, the name phones see, the language,
// notifications and usage data. Every control is one command; the next view redraws it.
const MAC_PLACES = ["menubar", "dock", "both", "hidden"];

function switchRow(icon, title, desc, on, command, args) {
  return row({ icon, title: S.t(title), desc: desc && S.t(desc), control: toggle(S.t(title), on, (value) => run(command, args(value))) });
}

function placeRows() {
  if (MAC_PLACES.includes(view.place) && view.permissions) {
    const pair = M.macPlace(view.place);
    const place = (which) => (on) => ({ place: M.macPlaceWith(view.place, which, on) });
    // Linux has no Dock: the tray icon is the only place, so its switch alone is shown.
    const dock = view.platform !== "linux";
    const visible = pair.menubar || (dock && pair.dock);
    // Nothing on this desktop shows tray icons: no switch can bring one, and closing the window
    // minimises it instead (the shell decides; the page says so).
    if (view.tray_host === false && !dock) {
      return row({
        icon: "menubar",
        title: S.t("general.menubar"),
        desc: S.t("general.menubar.nohost.body.linux"),
        control: h("span", { class: "value", id: "tray-nohost", text: S.t("general.menubar.nohost.linux") }),
      });
    }
    return [
      switchRow("menubar", "general.menubar", visible ? "general.menubar.body" : "general.icons.none", pair.menubar, "set_place", place("menubar")),
      dock && switchRow("dock", "general.dock", "general.dock.body", pair.dock, "set_place", place("dock")),
    ];
  }
  const tray = view.place === "tray";
  return switchRow("taskbar", "general.tray", tray ? "general.tray.body" : "general.tray.hidden", tray, "set_place", (on) => ({ place: on ? "tray" : "hidden" }));
}

function nameField() {
  return h("input", {
    id: "pc-name",
    class: "field",
    type: "text",
    value: view.name,
    placeholder: view.system_name,
    maxlength: 64,
    spellcheck: "false",
    autocomplete: "off",
    onkeydown: (event) => {
      if (event.key === "Enter") event.target.blur();
      if (event.key === "Escape") {
        event.target.value = view.name;
        event.target.blur();
      }
    },
    onchange: (event) => run("set_pc_name", { name: event.target.value }),
  });
}

function languageList() {
  const own = (code) => (view.languages.find((l) => l.code === code) || {}).name;
  const choice = view.lang_choice || "system";
  const option = (value, text) => h("option", { value, selected: value === choice, text });
  return h(
    "select",
    { id: "app-language", class: "field", onchange: (event) => run("set_language", { choice: event.target.value }) },
    option("system", S.t("general.language.system", { language: own(view.system_lang) || "English" })),
    view.languages.map((l) => option(l.code, l.name)),
  );
}

PAGES.general = () => [
  header("general"),
  switchRow("power", "general.autostart", "general.autostart.body", !!view.autostart, "set_autostart", (on) => ({ on })),
  placeRows(),
  row({ icon: "monitor", title: S.t("general.name"), desc: S.t("general.name.body"), control: nameField(), labelFor: "pc-name" }),
  view.languages &&
    view.languages.length > 0 &&
    row({ icon: "language", title: S.t("general.language"), desc: S.t("general.language.body"), control: languageList(), labelFor: "app-language" }),
  view.notifications != null &&
    switchRow("bell", "general.notifications", "general.notifications.body", !!view.notifications, "set_notifications", (on) => ({ on })),
  h("h2", { class: "group-title", text: S.t("general.group.privacy") }),
  switchRow("chart", "general.telemetry", "general.telemetry.body", !!view.telemetry, "set_telemetry", (on) => ({ on })),
];
