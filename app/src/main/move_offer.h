// The offer, before anything else starts, to move the program into the Applications folder.
//
// Only a build that carries an updater key makes it (this machine's builds carry none), only
// for a bundle outside the Applications folders, and only on the main thread. Every outcome of
// the offer ends the process with code 0.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "process/process_runner.h"

namespace ov::app {

inline constexpr std::string_view kInstalledBundle = "/Applications/Orvanel.app";
inline constexpr std::string_view kProcessName = "orvanel";

// The script that opens the moved copy after a second and detaches the disk image it came from.
inline constexpr std::string_view kRelaunchScript =
    "sleep 1; /usr/bin/open \"$0\"; [ -n \"$1\" ] && /usr/bin/hdiutil detach \"$1\" -quiet";

// A modal alert with two buttons; true when the first was chosen.
using AskAlert = std::function<bool(const std::string& title, const std::string& text,
                                    const std::string& first, const std::string& second)>;

struct MoveOffer {
  std::string updater_key;                   // trimmed
  std::optional<std::filesystem::path> executable;
  std::optional<std::string> home;           // HOME, when set
  bool on_main_thread = true;
  AskAlert ask_alert;
  std::function<std::string(std::string_view key)> translate;
  ProcessRunner* processes = nullptr;
  std::filesystem::path applications = "/Applications";
  std::filesystem::path installed{std::string(kInstalledBundle)};
  int own_pid = 0;
  std::function<void(std::chrono::milliseconds)> sleep;
};

// The bundle three levels above the executable when its name has the extension "app".
[[nodiscard]] std::optional<std::filesystem::path> bundle_of_executable(
    const std::filesystem::path& executable);

// `path` is `folder` or lies below it, compared component by component.
[[nodiscard]] bool path_inside(const std::filesystem::path& path,
                               const std::filesystem::path& folder);

// "/Volumes/<name>" for a bundle below "/Volumes"; none otherwise.
[[nodiscard]] std::optional<std::filesystem::path> mounted_volume_of(
    const std::filesystem::path& bundle);

// Stops running copies started from the installed bundle, copies the bundle beside the
// installed one under ".moving" and puts it in place. An installed copy is only removed once
// the new one is in its place.
[[nodiscard]] bool move_to_applications(const MoveOffer& offer,
                                        const std::filesystem::path& bundle);

// Runs the offer; the exit code when the process is to end now, none when start-up goes on.
[[nodiscard]] std::optional<int> run_move_offer(const MoveOffer& offer);

}  // namespace ov::app
