/*
 * Recognizes discovery datagrams and builds the JSON answer, adding the computer name only while
 * pairing is open.
 */
#include "server/discovery.h"

#include <cstring>

#include <nlohmann/json.hpp>

#include "server/text.h"

namespace ov {

bool is_discovery_request(std::span<const std::uint8_t> datagram) {
  // The length test comes first, so the comparison cannot read past a short datagram.
  return datagram.size() == discovery_request_size &&
         std::memcmp(datagram.data(), discovery_magic.data(), discovery_magic.size()) == 0;
}

std::string discovery_answer(const DiscoveryFacts& facts) {
  nlohmann::json object = {{"app", "orvanel"},       {"v", 3},
                           {"kind", facts.platform}, {"id", facts.host_id},
                           {"port", facts.tcp_port}, {"pair", facts.pairing_open}};
  // Invalid UTF-8 is replaced, where the default handler would throw.
  auto dump = [&] { return object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace); };
  if (facts.pairing_open) {
    std::string name = first_characters(facts.name, 64);
    // The whole text is measured each time because escaping changes its length: a quote in the
    // name takes two bytes.
    for (;;) {
      object["name"] = name;
      if (name.empty() || dump().size() <= max_discovery_answer)
        break;
      drop_last_character(name);
    }
  }
  std::string text = dump();
  if (text.size() > max_discovery_answer) {
    object.erase("name");
    text = dump();
  }
  return text;
}

}  // namespace ov
