// The Add a Phone dialog and the confirmation-code prompt. Both follow the shell's state
// (view.add_open, view.sas): the page never keeps them open on its own.
function muted(key, params) {
  return h("p", { class: "muted", text: S.t(key, params) });
}

// The steps before pairing, as this session takes them: through the desktop's portal the
// desktop asks the person; a Wayland session with neither way in has nothing to allow.
function addPermissionsKey() {
  if (view.input_allowed === false && view.input_route === "portal") return "add.permissions.portal";
  if (view.input_allowed === false && view.input_wayland) return "add.permissions.wayland";
  return "add.permissions";
}

function addSheet(add) {
  let body = [];
  let foot = [];
  switch (add.state) {
    case "blocked":
      body = [publicBar()];
      break;
    case "permissions":
      body = [muted(addPermissionsKey())];
      foot = [
        h("button", {
          type: "button",
          class: "accent",
          text: S.t("add.permissions.button"),
          onclick: async () => {
            await closeAdd();
            returnToAdd = true;
            go("permissions");
          },
        }),
      ];
      break;
    case "listener":
      body = [muted("check.listening.retry")];
      break;
    case "offline":
      body = [muted("check.network.unknown.body")];
      break;
    case "code":
      body = [
        muted("add.body"),
        // The program's own drawing of the pairing link.
        h("div", { class: "qr", role: "img", "aria-label": S.t("add.qr"), html: add.qr }),
        h("p", { class: "muted timer", id: "add-timer", text: M.timer(left) }),
        view.permissions &&
          !view.network_reached &&
          h("button", { type: "button", class: "link-text", onclick: () => openSettings("allow_network"), text: S.t("add.network.settings") }),
      ];
      break;
    default:
      body = [
        muted("add.body"),
        h("div", { class: "qr expired" }, h("span", { text: S.t("add.expired") })),
        h("p", { class: "muted timer", text: "\u00a0" }),
      ];
      foot = [h("button", { type: "button", class: "accent", id: "add-again", onclick: () => run("open_pairing"), text: S.t("add.again") })];
  }
  return dialog(S.t("add.title"), body, foot, "add", closeAdd);
}

function sasSheet(sas) {
  const answer = (allow) => run("answer_sas", { request: sas.request, allow });
  return dialog(
    S.t("sas.title", { name: isolated(sas.name) }),
    [h("div", { class: "code", id: "sas-code", text: sas.code }), muted("sas.body")],
    [
      // The prompt arrives unasked: a key pressed for something else must not let a phone in.
      h("button", { type: "button", id: "deny", "data-autofocus": true, onclick: () => answer(false), text: S.t("sas.deny") }),
      h("button", { type: "button", class: "accent", id: "allow", onclick: () => answer(true), text: S.t("sas.allow") }),
    ],
    "sas",
  );
}

DIALOGS.add = addSheet;
DIALOGS.sas = sasSheet;
