/*
 * Maps a pane name to a macOS settings address and passes it to "open" as its single argument.
 * Unknown names are no error; they get the general network pane.
 */
#include "net/settings_pane.h"

namespace ov {

std::string settings_pane_address(std::string_view pane) {
  if (pane == "firewall")
    return "x-apple.systempreferences:com.apple.Network-Settings.extension?Firewall";
  if (pane == "local_network")
    return "x-apple.systempreferences:com.apple.preference.security?Privacy_LocalNetwork";
  return "x-apple.systempreferences:com.apple.Network-Settings.extension";
}

Status open_settings_pane(ProcessRunner& runner, std::string_view pane) {
  return runner.start({"open", settings_pane_address(pane)});
}

}  // namespace ov
