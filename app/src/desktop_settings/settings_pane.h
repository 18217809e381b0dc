// Opening the panel of this desktop's own settings program that fixes what a page points at:
// GNOME Settings ("gnome-control-center PANEL") in a GNOME session, KDE's System Settings
// ("systemsettings MODULE") in a KDE session. Other desktops, and panels a desktop does not
// have, get no program: the caller tells the person what to do instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "process/process_runner.h"

namespace ov {

// The session the settings program would open in.
struct DesktopSession {
  std::string desktops;     // XDG_CURRENT_DESKTOP: names separated by ':' ("ubuntu:GNOME")
  std::string search_path;  // PATH
  // Where the kernel lists the network devices; GNOME's Wi-Fi panel is only offered when one
  // of them is a wireless device.
  std::string net_devices = "/sys/class/net";
};

// Whether a device in `net_devices` (a "/sys/class/net"-like folder) is a Wi-Fi device.
[[nodiscard]] bool has_wifi_device(const std::string& net_devices);

// The pane names the commands use: "other" (the network settings), "local_network" (the
// network this computer shares with the phone: the Wi-Fi panel, or the network one on a
// computer without Wi-Fi), "firewall", "bluetooth" and "input" (what
// lets the program post input). Another name is the network settings.
//
// The program and arguments that open `pane` in the session's own settings, the program by
// its absolute path on the search path; none where that desktop has no such panel, its
// settings program is not installed, or the session is another desktop's. GNOME Settings
// leaves at once outside a GNOME session, so it is never started in one.
[[nodiscard]] std::optional<std::vector<std::string>> settings_pane_argv(
    std::string_view pane, const DesktopSession& session);

// Starts the panel's program without waiting for it. An error when nothing was started.
[[nodiscard]] Status open_settings_pane(ProcessRunner& runner, std::string_view pane,
                                        const DesktopSession& session);

// The text key of the sentence that says what a person does where no panel opens; its
// placeholders are {tcp} and {udp}, the link's ports.
[[nodiscard]] std::string settings_pane_advice_key(std::string_view pane);

}  // namespace ov
