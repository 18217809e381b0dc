// About: the update card and switch, where updates come from, the version, the links and Quit.
async function updateAction(action) {
  updateBusy = true;
  const note = action === "install" ? "about.downloading" : "about.checking";
  updateNote = S.t(note);
  render();
  try {
    if (action === "install") await invoke("install_update", { version: updates.available });
    else await invoke("check_update", {});
    updateNote = "";
  } catch (failure) {
    updateNote = String(failure);
  }
  updateBusy = false;
  await refreshUpdates();
}

async function setAutomatic(enabled) {
  try {
    await invoke("set_update_checks", { enabled });
  } catch (failure) {
    updateNote = String(failure);
  }
  await refreshUpdates();
}

function updateRow() {
  const card = M.updateCard(updates);
  if (!card) return null;
  const button =
    card.action &&
    h("button", {
      type: "button",
      id: "update-action",
      class: card.accent ? "accent" : null,
      disabled: updateBusy,
      onclick: () => updateAction(card.action),
      text: card.button,
    });
  return row({ icon: "update", title: card.title, desc: updateNote || card.body, control: button, cls: "update-row" });
}

function appRow() {
  return h(
    "div",
    { class: "card row app-row" },
    h("img", { src: "icon.png", alt: "", width: 22, height: 22, class: "app-icon", draggable: "false" }),
    h(
      "div",
      { class: "text" },
      h("div", { class: "title", text: S.t("about.app", { version: updates ? updates.current : "" }) }),
      h("div", { class: "desc", text: S.t("about.copyright") }),
    ),
    h(
      "div",
      { class: "links" },
      h("button", { type: "button", class: "link-text", id: "about-website", onclick: () => run("open_link", { id: "website" }), text: S.t("about.website") }),
      h("button", { type: "button", class: "link-text", id: "about-privacy", onclick: () => run("open_link", { id: "privacy" }), text: S.t("about.privacy") }),
    ),
  );
}

PAGES.about = () => [
  header("about"),
  updateRow(),
  updates &&
    updates.channel === "direct" &&
    row({
      icon: "download",
      title: S.t("about.automatic"),
      desc: S.t("about.automatic.body"),
      control: toggle(S.t("about.automatic"), !!updates.automatic, setAutomatic),
    }),
  updates &&
    updates.trust &&
    row({
      icon: "lock",
      title: S.t("about.trust." + updates.trust, { publisher: updates.publisher || "" }),
      desc: S.t("about.trust." + updates.trust + ".body"),
      cls: "trust-row",
    }),
  appRow(),
  h(
    "div",
    { class: "page-actions" },
    // The program quits; there is no answer to wait for.
    h("button", { type: "button", id: "quit", onclick: () => invoke("quit_app", {}).catch(() => {}), text: S.t("about.quit") }),
  ),
];
