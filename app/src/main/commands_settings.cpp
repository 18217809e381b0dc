/*
 * Carries out the settings commands and answers each with JSON text or an error sentence. Handlers
 * in the table pick their arguments out of the JSON and pass them to a helper or act directly.
 * On/off choices persist as marker files in which a missing file means on, so switch_marker
 * deletes to enable. Commands whose result the pages show call emit_changed, and do so after the
 * work has succeeded, so an early return on failure announces nothing.
 */
#include "main/commands_settings.h"

#include "desktop_settings/settings_pane.h"
#include "i18n/language_settings.h"
#include "main/background.h"
#include "main/input_grant.h"
#include "main/pairing_rules.h"
#include "main/settings_files.h"
#include "main/window_helpers.h"
#include "telemetry/text.h"

#ifndef ORVANEL_WEBSITE_URL
// The build may define both addresses. They are used only when the run's options hold none, and an
// option that is set but empty still wins over them.
#define ORVANEL_WEBSITE_URL ""
#endif
#ifndef ORVANEL_IDEAS_URL
#define ORVANEL_IDEAS_URL ""
#endif

namespace ov::app {
namespace {

using Json = nlohmann::json;
using shell::CommandAnswer;

// The JSON text for a command that succeeded with nothing to report.
const std::string kNull = "null";

bool flag(const Json& args, const char* key) {
  return args.at(key).get<bool>();
}

// Switching a marker: on removes it (missing is fine), off writes `content` into it.
CommandAnswer switch_marker(AppHandle& handle, const std::filesystem::path& marker, bool on,
                            std::string_view content, bool emit) {
  auto done = on ? remove_file(marker) : write_whole_file(marker, content);
  if (!done)
    return fail(done.error().text);
  // Update checks pass false here, so that switch is stored without telling the pages.
  if (emit)
    emit_changed(handle);
  return kNull;
}

CommandAnswer open_link(AppHandle& handle, std::string_view id) {
  const auto& options = handle.options();
  auto address = link_address(id, options.website_url.value_or(ORVANEL_WEBSITE_URL),
                              options.ideas_url.value_or(ORVANEL_IDEAS_URL));
  // No value means the id is unknown, while an empty address means the id is known but has no
  // address configured. The two get different messages, so this test must come first.
  if (!address)
    return fail("Unknown link.");
  if (address->empty())
    return fail(i18n::translate("fallback.link"));
  if (auto opened = handle.shell().open_url(*address); !opened)
    return fail(opened.error().text);
  return kNull;
}

// A blank name, or one equal to the system's, counts as a reset: the file goes away and the system
// name applies again. Any other name is kept in the file.
CommandAnswer set_pc_name(AppHandle& handle, std::string_view given) {
  App& app = *handle.app();
  Server& server = *app.server;
  const std::string name(trim_unicode_space(given));
  std::string stored;
  if (!name.empty() && name != app.system_name) {
    // The server returns the name as it keeps it, which can be shorter than the one given. That
    // form goes into the file and the answer, so all three agree.
    stored = server.set_computer_name(name);
    if (auto written = write_whole_file(app.name_file, stored); !written)
      return fail(written.error().text);
  } else {
    // The file is removed before the server is told, so a failed removal leaves the current name
    // in use.
    if (auto removed = remove_file(app.name_file); !removed)
      return fail(removed.error().text);
    stored = server.set_computer_name(app.system_name);
  }
  schedule_tray_refresh(handle);
  emit_changed(handle);
  // Bytes that are not valid UTF-8 are replaced in the answer; with the default handler dump would
  // throw on them.
  return Json(stored).dump(-1, ' ', false, Json::error_handler_t::replace);
}

CommandAnswer set_update_checks(AppHandle& handle, bool enabled) {
  // A key of nothing but spaces counts as no key, and the marker is then left untouched.
  if (trim_unicode_space(handle.options().updater_key).empty())
    return fail(i18n::translate("error.update.channel"));
  return switch_marker(handle, handle.app()->data_folder / "automatic-updates-off", enabled, "",
                       false);
}

// Asks through the service when one is supplied, else through the system. The poll starts whatever
// the answer, since access may be granted after this call has returned.
CommandAnswer allow_input(AppHandle& handle) {
  auto& request = handle.services().request_input_access;
  const bool granted = request ? request() : request_system_input_access();
  // A desktop that asks in a dialog of its own is asking now: the pages say so.
  if (!granted && input_request_now(handle) == InputRequest::asking)
    emit_changed(handle);
  start_accessibility_poll(handle);
  return std::string(granted ? "true" : "false");
}

}  // namespace

CommandAnswer open_settings_pane_command(AppHandle& handle, std::string_view pane) {
  auto& open = handle.services().open_settings_pane;
  if (open && open(pane))
    return kNull;
  const Server& server = *handle.app()->server;
  // A bound port of 0 means none is bound yet, so the advice names the configured one: bound 0 and
  // configured 5000 give "5000".
  const auto port = [](std::uint16_t bound, std::uint16_t configured) {
    return std::to_string(bound != 0 ? bound : configured);
  };
  const std::string tcp = port(server.tcp_port.load(), server.config().tcp_port);
  const std::string udp = port(server.udp_port.load(), server.config().udp_port);
  return fail(i18n::translate(settings_pane_advice_key(pane), {{"tcp", tcp}, {"udp", udp}}));
}

std::optional<std::string> link_address(std::string_view id, std::string_view website_url,
                                        std::string_view ideas_url) {
  while (website_url.ends_with('/'))
    website_url.remove_suffix(1);
  auto site = [&](std::string_view path) -> std::string {
    if (website_url.empty())
      return "";
    return std::string(website_url) + std::string(path);
  };
  if (id == "website")
    return site("/");
  if (id == "privacy")
    return site("/privacy/");
  if (id == "support")
    return site("/support/");
  if (id == "guides")
    return site("/guides/");
  // The ideas address is returned as given, without trimming or a path.
  if (id == "ideas")
    return std::string(ideas_url);
  return std::nullopt;
}

std::map<std::string_view, SyncHandler> settings_command_handlers() {
  auto text = [](const Json& args, const char* key) { return args.at(key).get<std::string>(); };
  return {
      {"dismiss_notice",
       [](AppHandle& h, const Json&) -> CommandAnswer {
         h.app()->notice.set(std::nullopt);
         emit_changed(h);
         return kNull;
       }},
      {"set_notifications",
       [](AppHandle& h, const Json& args) {
         return switch_marker(h, h.app()->notifications_off_file, flag(args, "on"), "1", true);
       }},
      {"set_telemetry",
       [](AppHandle& h, const Json& args) {
         return switch_marker(h, h.app()->telemetry->off_marker(), flag(args, "on"), "1", true);
       }},
      {"set_update_checks",
       [](AppHandle& h, const Json& args) { return set_update_checks(h, flag(args, "enabled")); }},
      {"set_autostart",
       [](AppHandle& h, const Json& args) -> CommandAnswer {
         if (auto set = set_login_item(h, flag(args, "on")); !set)
           return fail(set.error().text);
         emit_changed(h);
         return kNull;
       }},
      {"open_network_settings", [](AppHandle& h, const Json&) { return open_settings_pane_command(h, "other"); }},
      {"open_firewall_settings",
       [](AppHandle& h, const Json&) { return open_settings_pane_command(h, "firewall"); }},
      {"open_link", [text](AppHandle& h, const Json& args) { return open_link(h, text(args, "id")); }},
      {"set_pc_name",
       [text](AppHandle& h, const Json& args) { return set_pc_name(h, text(args, "name")); }},
      {"allow_input", [](AppHandle& h, const Json&) { return allow_input(h); }},
  };
}

}  // namespace ov::app
