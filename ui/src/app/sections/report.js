// The problem report: what went wrong, a note and an optional reply address; the answer is a
// short code the user can quote to support. The entries live in the sheet record, so redraws
// keep them and closing the dialog discards them.
const REPORT_KINDS = ["not_found", "pairing_fails", "connects_then_drops", "input_not_working", "other"];

function openReport() {
  menuFor = null;
  clearError();
  sheet = { kind: "report", state: "form", pick: null, note: "", replyEmail: "", error: "", code: "" };
  render();
}

async function sendReport(record) {
  if (!record.pick) {
    record.error = S.t("report.pick");
    render();
    return;
  }
  record.state = "sending";
  record.error = "";
  render();
  const args = { kind: record.pick, note: record.note };
  const email = record.replyEmail.trim();
  if (email) args.replyEmail = email;
  try {
    record.code = String(await invoke("send_report", args));
    record.state = "sent";
  } catch (failure) {
    record.state = "form";
    record.error = String(failure);
  }
  if (sheet === record) render();
}

function reportSheet(record) {
  if (record.state === "sent") {
    return dialog(S.t("report.sent"), [h("p", { class: "muted", text: S.t("report.sent.body", { code: record.code }) })], [], "report sent", closeSheet);
  }
  const sending = record.state === "sending";
  const title = S.t("report.title");
  return dialog(
    title,
    [
      h(
        "div",
        { class: "choices", role: "radiogroup", "aria-label": title },
        REPORT_KINDS.map((kind) =>
          h(
            "label",
            { class: "choice" },
            h("input", {
              type: "radio",
              name: "report-kind",
              value: kind,
              checked: record.pick === kind,
              onchange: () => (record.pick = kind),
            }),
            h("span", { text: S.t("report.kind." + kind) }),
          ),
        ),
      ),
      h("textarea", {
        id: "report-note",
        class: "field note",
        rows: 3,
        maxlength: 2000,
        placeholder: S.t("report.note"),
        text: record.note,
        oninput: (event) => (record.note = event.target.value),
      }),
      h(
        "div",
        { class: "report-contact" },
        h("label", { for: "report-email", text: S.t("report.email") }),
        h("p", { class: "muted small", id: "report-email-help", text: S.t("report.email.help") }),
        h("input", {
          id: "report-email",
          class: "field",
          type: "email",
          maxlength: 254,
          autocomplete: "off",
          spellcheck: "false",
          "aria-describedby": "report-email-help",
          value: record.replyEmail,
          oninput: (event) => (record.replyEmail = event.target.value),
        }),
      ),
      h("p", { class: "muted small", text: S.t("report.what") }),
      record.error && h("div", { class: "error", role: "alert", id: "report-error", text: record.error }),
    ],
    [
      // Unavailable while sending, but never disabled: a disabled button drops the focus, and
      // after an error the person is to find it where it was.
      h("button", {
        type: "button",
        class: "accent",
        id: "report-send",
        "aria-disabled": sending ? "true" : null,
        "aria-describedby": record.error ? "report-error" : null,
        onclick: () => {
          if (record.state !== "sending") sendReport(record);
        },
        text: S.t(sending ? "report.sending" : "report.send"),
      }),
    ],
    "report",
    closeSheet,
  );
}

DIALOGS.report = reportSheet;
