// Until a section's own file provides its page, the frame shows the section's head over an
// empty body that the section fills later.
function placeholderPage(id) {
  const head =
    id === "presets"
      ? h("header", { class: "page-head", "data-section": id }, h("span", { class: "plate" }, svg("grid", 24)), h("div", { class: "heading" }, h("h1", { text: S.t("nav.presets") })))
      : header(id);
  return [head, h("section", { class: "section-body", "data-slot": id })];
}

// The phones at a glance: picture, name and state, and the way to add one.
PAGES.phones = () => {
  const rows = M.allPhones(view, Date.now());
  return [
    header("phones"),
    h(
      "section",
      { class: "section-body", "data-slot": "phones" },
      rows.length > 0 && h("h2", { class: "group-title", text: S.t("phones.mine") }),
      h(
        "div",
        { class: "group" },
        rows.map((phone) =>
          h(
            "div",
            { class: "card row phone" + (phone.connected ? " on" : ""), "data-phone": phone.id },
            phonePicture(phone),
            h("div", { class: "text" }, h("div", { class: "title", text: phone.name }), h("div", { class: "desc", text: phone.status })),
          ),
        ),
        h(
          "div",
          { class: "card row add-row" },
          h("div", { class: "text" }, h("div", { class: "title", text: S.t("phones.add.title") }), h("div", { class: "desc", text: S.t("phones.add.body") })),
          h("button", { type: "button", class: "accent", id: "add-phone", onclick: openAdd, text: S.t("phones.add.button") }),
        ),
      ),
    ),
  ];
};

// The input test: what reaches this computer, newest first.
inputListBuilder = (rows) =>
  h(
    "ul",
    { id: "input-list", class: "card input-list" },
    rows.map(([kind, value]) =>
      h("li", { class: "row input-row", "data-kind": kind }, h("span", { class: "kind", text: S.t("input.kind." + kind) }), h("span", { class: "value", text: value })),
    ),
  );

PAGES.input = () => [header("input"), h("section", { class: "section-body", "data-slot": "input" }, inputListBuilder(inputs))];
