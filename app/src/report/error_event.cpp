/*
 * Builds the JSON body of an error event, wraps it in an envelope and posts it over HTTPS.
 * report_context collects the facts about the installation, and build_error_event joins them with
 * the caller's tags and extra data and the breadcrumbs. The caller may still add members such as
 * "type" or "level" to the returned object before passing it to send_error_event. That function
 * derives the address from the DSN, serialises the event through make_envelope and turns the HTTP
 * status into success or a ReportCode.
 */
#include "report/error_event.h"

#include <sys/utsname.h>

#include <fstream>

#include "telemetry/telemetry.h"

#ifndef ORVANEL_REPORT_DSN
#define ORVANEL_REPORT_DSN ""
#endif

namespace ov {
namespace {

// Gives an empty string for a missing key, a value of another type or a document that is no
// object. get<std::string>() would throw on a number, so the type is tested first.
std::string text_member(const nlohmann::json& object, const char* key) {
  if (object.is_object()) {
    const auto it = object.find(key);
    if (it != object.end() && it->is_string())
      return it->get<std::string>();
  }
  return {};
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point t) {
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which the unsigned cast would wrap to a huge
  // number.
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// A value of an os-release line, its shell quotes taken off ("Debian GNU/Linux").
std::string os_release_value(std::string value) {
  // The length test keeps a lone quote from matching itself as both opening and closing quote,
  // where size() - 2 would wrap.
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  std::string out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    // A backslash is dropped and the character after it is kept as it stands, so \" becomes ". A
    // backslash at the very end has nothing to escape and stays.
    if (value[i] == '\\' && i + 1 < value.size())
      ++i;
    out += value[i];
  }
  return out;
}

std::string kernel_text() {
  utsname names{};
  if (uname(&names) != 0)
    return "Linux";
  return std::string("Linux ") + names.release;
}

}  // namespace

std::optional<std::string> distribution_text(const std::filesystem::path& os_release) {
  std::ifstream in(os_release);
  std::string name, version, pretty;
  std::string line;
  // A file that cannot be opened fails the first getline, so the loop is skipped and all three
  // strings stay empty.
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    if (equals == std::string::npos)
      continue;
    const std::string key = line.substr(0, equals);
    std::string value = os_release_value(line.substr(equals + 1));
    if (key == "NAME")
      name = std::move(value);
    else if (key == "VERSION_ID")
      version = std::move(value);
    else if (key == "PRETTY_NAME")
      pretty = std::move(value);
  }
  // Chosen only after the whole file is read, so the order of its lines does not matter.
  // VERSION_ID alone names nothing.
  if (!name.empty())
    return version.empty() ? name : name + " " + version;
  if (!pretty.empty())
    return pretty;
  return std::nullopt;
}

ReportContext report_context(const Telemetry& telemetry, const std::filesystem::path& os_release) {
  const auto& base = telemetry.base_properties();
  // The values are matched to ReportContext by position, so they must keep the order of its
  // fields.
  return {text_member(base, "app_version"), text_member(base, "release_channel"),
          distribution_text(os_release).value_or(kernel_text()), telemetry.distinct_id()};
}

std::string_view report_code_text(ReportCode code) {
  switch (code) {
    case ReportCode::no_dsn:
      return "no_dsn";
    case ReportCode::no_connection:
      return "no_connection";
    case ReportCode::rate_limited:
      return "rate_limited";
    case ReportCode::rejected:
      return "rejected";
  }
  return "rejected";
}

ReportError report_error(ReportCode code) {
  switch (code) {
    case ReportCode::no_dsn:
      return {code, "This build does not send reports."};
    case ReportCode::no_connection:
      return {code, "No connection to send the report. Check the internet and try again."};
    // Both codes share the text below, but the returned error keeps its own code for callers to
    // tell them apart.
    case ReportCode::rate_limited:
    case ReportCode::rejected:
      break;
  }
  return {code, "The report was not accepted. Try again later."};
}

ReportService report_service_from_build() {
  return {ORVANEL_REPORT_DSN, {}};
}

nlohmann::json build_error_event(const ReportContext& context, std::string_view event_id,
                                 nlohmann::json tags, nlohmann::json extra,
                                 const EventOptions& options) {
  // A string key on an array would throw, and on null it would turn the value into an object, so
  // other kinds of tags pass through unchanged.
  if (tags.is_object()) {
    const bool has_key = options.has_updater_key.value_or(build_carries_updater_key());
    tags["install_channel"] = has_key ? "direct" : "local";
  }
  const BreadcrumbTrail& trail = options.trail ? *options.trail : breadcrumb_trail();
  nlohmann::json lines = nlohmann::json::array();
  if (options.trail_wait) {
    // When the lock is not obtained in time, lines stays the empty array made above and the event
    // still goes out.
    if (auto taken = trail.try_values(*options.trail_wait))
      lines = std::move(*taken);
  } else {
    lines = trail.values();
  }
  // The double braces matter: a list of key and value pairs becomes a JSON object, while a single
  // {"id", x} would become an array.
  return {
      {"event_id", std::string(event_id)},
      {"timestamp", unix_seconds(options.now())},
      {"platform", "native"},
      {"logger", "orvanel-desktop"},
      {"release", "orvanel-desktop@" + context.version},
      {"environment", context.environment},
      {"tags", std::move(tags)},
      {"extra", std::move(extra)},
      {"user", {{"id", context.user_id}}},
      {"contexts", {{"os", {{"name", "Linux"}, {"version", context.os_version}}}}},
      {"breadcrumbs", {{"values", std::move(lines)}}},
  };
}

std::string make_envelope(const nlohmann::json& event) {
  std::string type = "event";
  if (event.is_object()) {
    const auto it = event.find("type");
    if (it != event.end() && it->is_string())
      type = it->get<std::string>();
  }
  // Line feeds separate the parts of the envelope. Those inside a string value, such as a user's
  // note, are escaped by JSON and cannot split a line.
  std::string body = compact_json({{"event_id", text_member(event, "event_id")}});
  body += '\n';
  body += compact_json({{"type", type}});
  body += '\n';
  body += compact_json(event);
  body += '\n';
  return body;
}

std::optional<std::string> envelope_url(std::string_view dsn) {
  constexpr std::string_view scheme = "https://";
  if (!dsn.starts_with(scheme))
    return std::nullopt;
  const std::string_view rest = dsn.substr(scheme.size());
  const auto at = rest.find('@');
  if (at == std::string_view::npos)
    return std::nullopt;
  const std::string_view key = rest.substr(0, at);
  const std::string_view place = rest.substr(at + 1);
  const auto slash = place.find('/');
  if (slash == std::string_view::npos)
    return std::nullopt;
  const std::string_view host = place.substr(0, slash);
  const std::string_view project = place.substr(slash + 1);
  return std::string(scheme) + std::string(host) + "/api/" + std::string(project) +
         "/envelope/?sentry_key=" + std::string(key) +
         "&sentry_version=7&sentry_client=orvanel-desktop%2F1.0";
}

ReportResult send_error_event(const nlohmann::json& event, const ReportService& service) {
  const auto url = envelope_url(service.dsn);
  if (!url)
    return fail_with(report_error(ReportCode::no_dsn));
  const auto status = http::post_blocking(*url, "application/x-sentry-envelope",
                                          make_envelope(event), service.http);
  // No status means no HTTP answer came back, so this must be tested before the status is read.
  if (!status)
    return fail_with(report_error(ReportCode::no_connection));
  if (*status >= 200 && *status <= 299)
    return {};
  if (*status == 429)
    return fail_with(report_error(ReportCode::rate_limited));
  return fail_with(report_error(ReportCode::rejected));
}

}  // namespace ov
