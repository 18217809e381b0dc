// Problem reports from the Help section: what went wrong, the user's note, an optional reply
// address, a snapshot of the connection check and the breadcrumb trail, sent as one "feedback"
// event. The report code (the event id's first 8 hex digits) is what the user quotes to
// support. Reports go out whether or not "telemetry-off" exists, because the user asked for
// them; only the usage events about them follow that switch.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "net/connection_check.h"
#include "report/error_event.h"

namespace ov {

class Telemetry;

inline constexpr std::string_view kPickWhatWentWrong = "Pick what went wrong.";

// The title of a report kind ("not_found", "pairing_fails", "connects_then_drops",
// "input_not_working", "other"); none for any other text.
[[nodiscard]] std::optional<std::string_view> problem_kind_title(std::string_view kind);

// The note as it goes out: trimmed, without control characters other than the line feed, at
// most its first 2000 code points.
[[nodiscard]] std::string clean_report_note(std::string_view note);

// What a report says of a connection check: no address, adapter, VPN or phone name.
// `now_unix`: the wall clock in Unix seconds, none when it cannot be read.
[[nodiscard]] nlohmann::json check_snapshot(const ConnectionCheck& check,
                                            std::optional<std::uint64_t> now_unix);

struct ProblemReportOptions {
  ReportService service = report_service_from_build();
  EventOptions event;
  // 32 lower-case hex digits; default: 16 random bytes.
  std::function<std::string()> new_event_id;
  std::filesystem::path os_release = kOsRelease;  // the distribution the report names
  // A failure's text in the person's language, from its key (`report_error_key`). Default: the
  // English text.
  std::function<std::string(std::string_view key)> translate;
};

// The string-table key of a failure's text: "report.error." + "no_dsn", "no_connection",
// "rejected" (also for rate_limited) or "email", or "report.pick" for a report without a kind.
[[nodiscard]] std::string_view report_error_key(const ReportError& error);

// Builds and sends the report; the report code, or the failure. Blocking (one HTTPS POST).
[[nodiscard]] Result<std::string, ReportError> send_problem_report(
    const ReportContext& context, std::string_view kind, std::string_view note,
    std::optional<std::string_view> reply_email, nlohmann::json check_snapshot,
    const ProblemReportOptions& options = {});

struct SendReportArgs {
  std::string kind;
  std::string note;
  std::optional<std::string> reply_email;  // "replyEmail"
};

// The `send_report` page command: runs the check, sends the report and queues
// "desktop_report_sent" or "desktop_report_failed" (only for failures with a code). The report
// code, or the error text the page shows unchanged (in the person's language through
// `options.translate`). Blocking: the program runs it on a worker.
[[nodiscard]] Result<std::string> send_report(const SendReportArgs& args, Telemetry& telemetry,
                                              const std::function<ConnectionCheck()>& run_check,
                                              const ProblemReportOptions& options = {});

}  // namespace ov
