// Input test: what reaches this computer from the phone, newest first. The frame fills the rows
// from "input" events and swaps this list in place.
function inputList(rows) {
  if (rows.length === 0) {
    return h(
      "div",
      { id: "input-list", class: "card row short input-empty" },
      svg("keyboard"),
      h("div", { class: "text" }, h("div", { class: "title", text: S.t("input.empty") }), h("div", { class: "desc", text: S.t("input.empty.body") })),
    );
  }
  return h(
    "ul",
    { id: "input-list", class: "card phones" },
    rows.map(([kind, value], at) =>
      h(
        "li",
        { class: "phone input-row" + (at === 0 ? " on" : ""), "data-kind": kind },
        h("span", { class: "kind", text: S.t("input.kind." + kind) }),
        h("span", { class: "name", text: value }),
      ),
    ),
  );
}

inputListBuilder = inputList;

PAGES.input = () => [header("input"), inputList(inputs), h("p", { class: "muted small note", text: S.t("input.note") })];
