#include "desktop_settings/settings_pane.h"

#include <array>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "process/program_path.h"

namespace ov {
namespace {

enum class Pane { network, local_network, firewall, bluetooth, input };

Pane pane_named(std::string_view name) {
  if (name == "local_network")
    return Pane::local_network;
  if (name == "firewall")
    return Pane::firewall;
  if (name == "bluetooth")
    return Pane::bluetooth;
  if (name == "input")
    return Pane::input;
  return Pane::network;
}

// A desktop's settings program: the names it is installed under, and the argument that opens
// each pane (empty: the program has no such panel).
struct SettingsProgram {
  std::string_view desktop;  // as XDG_CURRENT_DESKTOP names it
  std::array<std::string_view, 2> names;
  std::string_view network, local_network, bluetooth;
  // GNOME's Wi-Fi panel on a computer without Wi-Fi shows nothing to set: the network one
  // holds its wired connections.
  bool local_network_needs_wifi = false;
};

// Neither desktop has a panel for a firewall (none runs by default) nor one that grants X11
// input (a display either offers XTest or does not).
constexpr std::array<SettingsProgram, 3> kPrograms{{
    {"GNOME", {"gnome-control-center", ""}, "network", "wifi", "bluetooth", true},
    {"Unity", {"gnome-control-center", ""}, "network", "wifi", "bluetooth", true},
    {"KDE", {"systemsettings", "systemsettings5"}, "kcm_networkmanagement",
     "kcm_networkmanagement", "kcm_bluetooth"},
}};

std::string_view panel_of(const SettingsProgram& program, Pane pane) {
  switch (pane) {
    case Pane::network:
      return program.network;
    case Pane::local_network:
      return program.local_network;
    case Pane::bluetooth:
      return program.bluetooth;
    case Pane::firewall:
    case Pane::input:
      return {};
  }
  return {};
}

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

bool session_is(std::string_view desktops, std::string_view desktop) {
  while (true) {
    const auto colon = desktops.find(':');
    if (same_name(desktops.substr(0, colon), desktop))
      return true;
    if (colon == std::string_view::npos)
      return false;
    desktops.remove_prefix(colon + 1);
  }
}

}  // namespace

bool has_wifi_device(const std::string& net_devices) {
  namespace fs = std::filesystem;
  std::error_code error;
  for (fs::directory_iterator it(net_devices, error), end; !error && it != end; it.increment(error)) {
    // Wireless drivers give their device a "wireless" folder (wireless extensions) or a
    // "phy80211" link (cfg80211); either names a Wi-Fi device.
    std::error_code ignored;
    if (fs::exists(it->path() / "wireless", ignored) || fs::exists(it->path() / "phy80211", ignored))
      return true;
  }
  return false;
}

std::optional<std::vector<std::string>> settings_pane_argv(std::string_view pane,
                                                           const DesktopSession& session) {
  const Pane wanted = pane_named(pane);
  for (const auto& program : kPrograms) {
    if (!session_is(session.desktops, program.desktop))
      continue;
    auto panel = panel_of(program, wanted);
    if (wanted == Pane::local_network && program.local_network_needs_wifi &&
        !has_wifi_device(session.net_devices))
      panel = program.network;
    if (panel.empty())
      return std::nullopt;
    for (auto name : program.names) {
      if (auto path = find_program(name, session.search_path))
        return std::vector<std::string>{*path, std::string(panel)};
    }
    return std::nullopt;
  }
  return std::nullopt;
}

Status open_settings_pane(ProcessRunner& runner, std::string_view pane,
                          const DesktopSession& session) {
  auto argv = settings_pane_argv(pane, session);
  if (!argv)
    return fail("no settings panel for " + std::string(pane));
  return runner.start(*argv);
}

std::string settings_pane_advice_key(std::string_view pane) {
  switch (pane_named(pane)) {
    case Pane::network:
      return "fallback.network";
    case Pane::local_network:
      return "fallback.local_network";
    case Pane::firewall:
      return "fallback.firewall";
    case Pane::bluetooth:
      return "fallback.bluetooth";
    case Pane::input:
      return "fallback.input";
  }
  return "fallback.network";
}

}  // namespace ov
