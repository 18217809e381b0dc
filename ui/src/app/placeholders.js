// Until a section's own file provides its page, the frame shows the section's head over an
// empty body that the section fills later.
function placeholderPage(id) {
  const head =
    id === "presets"
      ? h("header", { class: "page-head", "data-section": id }, h("span", { class: "plate" }, svg("grid", 24)), h("div", { class: "heading" }, h("h1", { text: S.t("nav.presets") })))
      : header(id);
  return [head, h("section", { class: "section-body", "data-slot": id })];
}
