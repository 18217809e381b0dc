/*
 * Turns a user's description of a problem into a feedback event, sends it and reports the outcome.
 * send_report runs the connection check, reduces it to a snapshot, gathers the context and calls
 * send_problem_report. That function checks the kind and the reply address before any network use,
 * then relies on build_error_event and send_error_event. Back in send_report, the outcome is
 * queued as a usage event, and a failure becomes a text through its string-table key.
 */
#include "report/problem_report.h"

#include <array>
#include <chrono>

#include "common/hex.h"
#include "common/utf8.h"
#include "crypto/random.h"
#include "report/reply_email.h"
#include "telemetry/telemetry.h"
#include "telemetry/text.h"

namespace ov {
namespace {

// Counted in code points, not bytes, so a full note can take up to 8000 bytes of UTF-8.
constexpr std::size_t kNoteLimit = 2000;

std::string random_event_id() {
  std::array<std::uint8_t, 16> bytes{};
  random_bytes(bytes);
  return to_hex(bytes);
}

std::optional<std::uint64_t> wall_clock_seconds() {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(
                     std::chrono::system_clock::now().time_since_epoch())
                     .count();
  // None stands for a clock before 1970, and check_snapshot then writes 0 for the time since the
  // last connection.
  if (s < 0)
    return std::nullopt;
  return static_cast<std::uint64_t>(s);
}

}  // namespace

// Also serves as the test for a valid kind: send_problem_report refuses a kind without a title. A
// new kind therefore has to be added here before it can be sent.
std::optional<std::string_view> problem_kind_title(std::string_view kind) {
  if (kind == "not_found")
    return "The phone doesn't find this computer";
  if (kind == "pairing_fails")
    return "Pairing doesn't work";
  if (kind == "connects_then_drops")
    return "It connects, then drops";
  if (kind == "input_not_working")
    return "Connected, but nothing moves or types";
  if (kind == "other")
    return "Something else";
  return std::nullopt;
}

std::string clean_report_note(std::string_view note) {
  const std::string_view trimmed = trim_unicode_space(note);
  std::string out;
  std::size_t kept = 0;
  // Only characters that are kept count towards the limit. The bytes 'a', 0x07, 'b', 0xff, 'c'
  // give "abc" with kept at 3.
  for (std::size_t pos = 0; pos < trimmed.size() && kept < kNoteLimit;) {
    const auto c = decode_utf8_at(trimmed, pos);
    if (!c) {  // not text: skipped, as a control character would be
      // Moves on by a single byte, so decoding can pick up again at the next valid character.
      ++pos;
      continue;
    }
    pos += c->length;
    // Tabs and carriage returns are dropped too, so a CR LF line end becomes a plain line feed.
    const bool dropped = (c->code <= 0x1f && c->code != '\n') || (c->code >= 0x7f && c->code <= 0x9f);
    if (dropped)
      continue;
    append_utf8(out, c->code);
    ++kept;
  }
  return out;
}

nlohmann::json check_snapshot(const ConnectionCheck& check, std::optional<std::uint64_t> now_unix) {
  nlohmann::json snapshot = nlohmann::json::object();
  snapshot["listening"] = check.listening;
  // Null means there was no adapter, which keeps it apart from an adapter with a profile and
  // medium.
  snapshot["network"] = check.adapter ? nlohmann::json{{"profile", check.profile}, {"medium", check.medium}}
                                      : nlohmann::json(nullptr);
  snapshot["firewall"] = check.firewall;
  snapshot["permissions"] =
      check.input == InputPermission::not_applicable
          ? nlohmann::json(nullptr)
          : nlohmann::json{{"input", check.input == InputPermission::allowed}, {"network", check.network}};
  snapshot["vpn"] = check.vpn.has_value();
  snapshot["airdrop_everyone"] = check.airdrop_everyone;
  if (check.last) {
    // The subtraction is unsigned, so a last_seen ahead of the clock would wrap. With now at 160
    // and last_seen at 100 the result is 60; with the two swapped it is 0.
    const std::uint64_t ago =
        now_unix && *now_unix > check.last->last_seen ? *now_unix - check.last->last_seen : 0;
    snapshot["last"] = {{"seconds_ago", ago}, {"connected", check.last->connected}};
  } else {
    snapshot["last"] = nullptr;
  }
  snapshot["failed"] = list_failed_checks(check);
  return snapshot;
}

Result<std::string, ReportError> send_problem_report(const ReportContext& context,
                                                     std::string_view kind, std::string_view note,
                                                     std::optional<std::string_view> reply_email,
                                                     nlohmann::json check_snapshot,
                                                     const ProblemReportOptions& options) {
  const auto title = problem_kind_title(kind);
  if (!title)
    return fail_with(ReportError{std::nullopt, std::string(kPickWhatWentWrong)});
  const std::string event_id = options.new_event_id ? options.new_event_id() : random_event_id();
  const std::string code = event_id.substr(0, 8);

  // With the id "aaaabbbbccccdddd..." and the kind "other" this reads "Something else. Report code
  // aaaabbbb."
  std::string message = std::string(*title) + ". Report code " + code + ".";
  if (const std::string cleaned = clean_report_note(note); !cleaned.empty())
    message += "\n\n" + cleaned;
  nlohmann::json feedback = {{"message", std::move(message)}, {"source", "custom"}};
  if (reply_email) {
    auto checked = check_reply_email(*reply_email);
    // Two levels are tested: a failed check ends the report before anything is sent, while a
    // passed check without an address only leaves out contact_email.
    if (!checked)
      return fail_with(checked.error());
    if (*checked)
      feedback["contact_email"] = std::move(**checked);
  }

  nlohmann::json tags = {{"area", "problem_report"}, {"kind", std::string(kind)}, {"report_code", code}};
  nlohmann::json extra = {{"check", std::move(check_snapshot)}};
  nlohmann::json event = build_error_event(context, event_id, std::move(tags), std::move(extra), options.event);
  // Has to be set before sending, because make_envelope copies it into the item header and would
  // otherwise write "event".
  event["type"] = "feedback";
  // Adds to the "contexts" object that already holds "os"; assigning a new object to "contexts"
  // would lose the system version.
  event["contexts"]["feedback"] = std::move(feedback);

  if (auto sent = send_error_event(event, options.service); !sent)
    return fail_with(sent.error());
  return code;
}

std::string_view report_error_key(const ReportError& error) {
  if (!error.code)
    return error.message == kPickWhatWentWrong ? "report.pick" : "report.error.email";
  switch (*error.code) {
    case ReportCode::no_dsn:
      return "report.error.no_dsn";
    case ReportCode::no_connection:
      return "report.error.no_connection";
    case ReportCode::rate_limited:
    case ReportCode::rejected:
      break;
  }
  return "report.error.rejected";
}

Result<std::string> send_report(const SendReportArgs& args, Telemetry& telemetry,
                                const std::function<ConnectionCheck()>& run_check,
                                const ProblemReportOptions& options) {
  const ConnectionCheck check = run_check();
  nlohmann::json snapshot = check_snapshot(check, wall_clock_seconds());
  const ReportContext context = report_context(telemetry, options.os_release);
  // The usage event says only whether there was a note, not what it said.
  const bool has_note = !trim_unicode_space(args.note).empty();
  std::optional<std::string_view> reply;
  // reply is a view into args, which outlives the call below.
  if (args.reply_email)
    reply = *args.reply_email;
  auto sent = send_problem_report(context, args.kind, args.note, reply, std::move(snapshot), options);
  if (sent) {
    track_event(telemetry, "desktop_report_sent", {{"kind", args.kind}, {"has_note", has_note}});
    return std::move(*sent);
  }
  const ReportError& error = sent.error();
  if (error.code)
    track_event(telemetry, "desktop_report_failed", {{"reason", report_code_text(*error.code)}});
  // Without a translate function the page gets the English message of the error itself.
  return fail(options.translate ? options.translate(report_error_key(error)) : error.message);
}

}  // namespace ov
