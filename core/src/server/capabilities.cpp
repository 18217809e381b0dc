/*
 * Collects the facts for `capabilities` from the server's config and options and the caller's
 * three flags, asking again on each call.
 */
#include "server/capabilities.h"

namespace ov {

std::vector<std::string> session_capabilities(const Server& server, bool link_probe,
                                              bool preset_mirror, bool motion) {
  const auto& config = server.config();
  CapabilityFacts facts;
  facts.platform_is_mac = config.platform == "mac";
  facts.input_allowed = facts.platform_is_mac ? server.options().input_allowed() : true;
  facts.hooks_present = config.hooks.has_value();
  // The order matters: the optional is tested before it is dereferenced, and the callback before
  // it is called.
  facts.gamepad_available =
      facts.hooks_present && config.hooks->gamepad_available && config.hooks->gamepad_available();
  facts.link_probe = link_probe;
  facts.preset_mirror = preset_mirror;
  facts.motion = motion;
  return capabilities(facts);
}

}  // namespace ov
