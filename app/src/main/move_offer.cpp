/*
 * Offers to copy the running bundle into the Applications folder and to start it from there.
 * run_move_offer first checks whether an offer applies, then asks; on consent move_to_applications
 * stops installed copies, copies with ditto and swaps by renaming. Success hands over to a
 * relaunch script, failure to a second alert. Processes, alerts, texts and the pause all come in
 * through MoveOffer, so the flow itself starts nothing directly.
 */
#include "main/move_offer.h"

#include <sstream>
#include <system_error>

#include "telemetry/text.h"

namespace ov::app {
namespace fs = std::filesystem;

namespace {

constexpr std::chrono::milliseconds kToolLimit{10'000};

bool has_app_extension(const fs::path& bundle) {
  const std::string name = bundle.filename().string();
  if (name.empty() || name == "..")
    return false;
  const auto dot = name.rfind('.');
  // "Orvanel.app" passes; ".app" does not, as its only dot comes first and leaves no name before
  // it. The comparison is case-sensitive.
  return dot != std::string::npos && dot != 0 && name.substr(dot + 1) == "app";
}

std::string output_text(const std::string& raw) {
  // Invalid bytes become U+FFFD before trimming, as the process list's names may hold any bytes.
  std::string text;
  for (std::size_t i = 0; i < raw.size();) {
    std::size_t len = 1;
    unsigned char c = static_cast<unsigned char>(raw[i]);
    // The lead byte only suggests a length; valid_utf8 decides. A rejected or cut-off sequence
    // uses up one byte, so in C3 28 the C3 is replaced and the "(" after it survives.
    if (c >= 0xF0)
      len = 4;
    else if (c >= 0xE0)
      len = 3;
    else if (c >= 0xC0)
      len = 2;
    if (i + len <= raw.size() && valid_utf8(std::string_view(raw).substr(i, len))) {
      text.append(raw, i, len);
      i += len;
    } else {
      text += "\xEF\xBF\xBD";
      i += 1;
    }
  }
  return std::string(trim_unicode_space(text));
}

void stop_installed_copies(const MoveOffer& offer) {
  auto listed = offer.processes->run({"/usr/bin/pgrep", "-x", std::string(kProcessName)}, kToolLimit);
  if (!listed)
    return;
  const std::string own = std::to_string(offer.own_pid);
  std::istringstream pids(listed->out);
  for (std::string pid; pids >> pid;) {
    // The running program may carry the same process name and must not stop itself.
    if (pid == own)
      continue;
    auto command = offer.processes->run({"/bin/ps", "-o", "comm=", "-p", pid}, kToolLimit);
    // A starts-with test on the executable's path: copies running from elsewhere, such as a disk
    // image, are left alone.
    if (command && output_text(command->out).rfind(offer.installed.string(), 0) == 0)
      (void)offer.processes->run({"/bin/kill", pid}, kToolLimit);
  }
  // kill only sends the signal, so the copies get a moment to exit before their bundle is
  // replaced. One pause serves the whole list.
  if (offer.sleep)
    offer.sleep(std::chrono::milliseconds(800));
}

}  // namespace

std::optional<fs::path> bundle_of_executable(const fs::path& executable) {
  fs::path folder = executable.parent_path();
  // At the root, parent_path returns the path itself, hence the equality test; a relative path
  // runs out into an empty one.
  if (folder.empty() || folder == executable)
    return std::nullopt;
  fs::path contents = folder.parent_path();
  if (contents.empty() || contents == folder)
    return std::nullopt;
  fs::path bundle = contents.parent_path();
  if (bundle.empty() || bundle == contents || !has_app_extension(bundle))
    return std::nullopt;
  return bundle;
}

bool path_inside(const fs::path& path, const fs::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (f->empty())
      continue;  // a trailing separator
    // Whole components are compared, so "/ApplicationsOld" is not inside "/Applications". Only the
    // text counts: links are not followed.
    if (p == path.end() || *p != *f)
      return false;
  }
  return true;
}

std::optional<fs::path> mounted_volume_of(const fs::path& bundle) {
  const fs::path volumes = "/Volumes";
  if (!path_inside(bundle, volumes))
    return std::nullopt;
  auto it = bundle.begin();
  // Steps over "/" and "Volumes" to the volume's name; path_inside has proved that both are there.
  for (auto v = volumes.begin(); v != volumes.end(); ++v)
    ++it;
  if (it == bundle.end() || it->empty() || *it == "." || *it == "..")
    return std::nullopt;
  return volumes / *it;
}

bool move_to_applications(const MoveOffer& offer, const fs::path& bundle) {
  stop_installed_copies(offer);
  std::error_code ignored;
  // Beside the installed bundle, so that putting it in place is a rename within one folder and not
  // another long copy.
  fs::path moving = offer.installed;
  moving += ".moving";
  // Leftovers of an interrupted move would otherwise mix with the new copy.
  fs::remove_all(moving, ignored);
  auto copied = offer.processes->run({"/usr/bin/ditto", bundle.string(), moving.string()},
                                     std::chrono::minutes(5));
  if (!copied || copied->exit_code != 0) {
    fs::remove_all(moving, ignored);
    return false;
  }
  // The old copy goes aside first and is removed only once the new one is in place, so a
  // failed rename never leaves the folder without an installed copy.
  fs::path old = offer.installed;
  old += ".old";
  fs::remove_all(old, ignored);
  const bool had_old = fs::exists(offer.installed, ignored);
  if (had_old) {
    std::error_code aside;
    fs::rename(offer.installed, old, aside);
    if (aside)
      return false;
  }
  std::error_code renamed;
  fs::rename(moving, offer.installed, renamed);
  if (renamed) {
    // Puts the old copy back under its own name before reporting the failure.
    if (had_old)
      fs::rename(old, offer.installed, ignored);
    return false;
  }
  if (had_old)
    fs::remove_all(old, ignored);
  return true;
}

std::optional<int> run_move_offer(const MoveOffer& offer) {
  // Every check up to the question returns none, so start-up goes on unasked; from the question
  // on, each path returns 0.
  if (trim_unicode_space(offer.updater_key).empty() || !offer.executable)
    return std::nullopt;
  auto bundle = bundle_of_executable(*offer.executable);
  if (!bundle || path_inside(*bundle, offer.applications))
    return std::nullopt;
  if (offer.home && path_inside(*bundle, fs::path(*offer.home) / "Applications"))
    return std::nullopt;
  if (!offer.on_main_thread)
    return std::nullopt;
  auto t = offer.translate;
  if (!offer.ask_alert(t("move.ask.title"), t("move.ask.body"), t("move.ask.ok"), t("move.quit")))
    return 0;
  if (move_to_applications(offer, *bundle)) {
    auto volume = mounted_volume_of(*bundle);
    (void)offer.processes->start({"/bin/sh", "-c", std::string(kRelaunchScript),
                                  offer.installed.string(), volume ? volume->string() : ""});
    return 0;
  }
  if (offer.ask_alert(t("move.failed.title"), t("move.failed.body"), t("move.failed.ok"),
                      t("move.quit")))
    (void)offer.processes->run({"/usr/bin/open", "-R", bundle->string()}, kToolLimit);
  return 0;
}

}  // namespace ov::app
