// Error-report events (problem and crash reports) and their delivery as one envelope in one
// HTTPS POST to the error-report service named by the build's DSN.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "common/result.h"
#include "http/https_post.h"
#include "report/breadcrumbs.h"

namespace ov {

class Telemetry;

// What every event says about this installation; taken from the usage telemetry, the system's
// version from the distribution's os-release file.
struct ReportContext {
  std::string version;      // "app_version"
  std::string environment;  // "release_channel"
  std::string os_version;   // the distribution and its version ("Debian GNU/Linux 12")
  std::string user_id;      // the telemetry distinct id
};

inline const std::filesystem::path kOsRelease = "/etc/os-release";

// The distribution as an os-release file names it: NAME and VERSION_ID ("Debian GNU/Linux 12"),
// else PRETTY_NAME; none when the file cannot be read or names no distribution.
[[nodiscard]] std::optional<std::string> distribution_text(const std::filesystem::path& os_release);

// The system's version is the distribution's; where no os-release names one, the kernel's
// ("Linux 6.1.0-18-amd64").
[[nodiscard]] ReportContext report_context(const Telemetry& telemetry,
                                           const std::filesystem::path& os_release = kOsRelease);

enum class ReportCode { no_dsn, no_connection, rate_limited, rejected };

[[nodiscard]] std::string_view report_code_text(ReportCode code);

struct ReportError {
  std::optional<ReportCode> code;  // none for failures of the user's input
  std::string message;             // shown to the user unchanged
  friend bool operator==(const ReportError&, const ReportError&) = default;
};

[[nodiscard]] ReportError report_error(ReportCode code);

using ReportResult = Result<void, ReportError>;

// "https://<public key>@<host>/<project>". A build setting, empty unless the build names one;
// an empty or malformed DSN fails every report with no_dsn.
struct ReportService {
  std::string dsn;
  http::PostOptions http;
};

[[nodiscard]] ReportService report_service_from_build();

struct EventOptions {
  const BreadcrumbTrail* trail = nullptr;  // none: the process-wide trail
  // None: wait for the trail's lock. Otherwise give up after this long and send no lines.
  std::optional<std::chrono::milliseconds> trail_wait;
  std::optional<bool> has_updater_key;  // none: what the build carries
  std::function<std::chrono::system_clock::time_point()> now = &std::chrono::system_clock::now;
};

// The common body of an event, with the breadcrumb trail. Never fails.
[[nodiscard]] nlohmann::json build_error_event(const ReportContext& context,
                                               std::string_view event_id, nlohmann::json tags,
                                               nlohmann::json extra,
                                               const EventOptions& options = {});

// Three lines of compact JSON, each ended by a line feed: envelope header, item header, event.
[[nodiscard]] std::string make_envelope(const nlohmann::json& event);

// The envelope address for a DSN; none when the DSN lacks its parts.
[[nodiscard]] std::optional<std::string> envelope_url(std::string_view dsn);

// Posts the event and waits for the outcome (at most the request limit).
ReportResult send_error_event(const nlohmann::json& event,
                              const ReportService& service = report_service_from_build());

}  // namespace ov
