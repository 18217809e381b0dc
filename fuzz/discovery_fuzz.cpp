// The discovery service: any datagram is tested for the request, and the answer, whatever the
// computer's name, is JSON shorter than 128 bytes. The first byte chooses whether pairing is
// open; the rest is both the datagram and the name.
#include "fuzz_check.h"
#include "json/strict_json.h"
#include "server/discovery.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const bool request = ov::is_discovery_request(bytes);
  FUZZ_CHECK(!request || size == ov::discovery_request_size);
  if (size == 0)
    return 0;

  ov::DiscoveryFacts facts{.host_id = "0123456789abcdef0123456789abcdef",
                           .platform = "mac",
                           .tcp_port = static_cast<std::uint16_t>(47820 + data[0]),
                           .pairing_open = (data[0] & 1) != 0,
                           .name = std::string(ov::fuzz::as_text(bytes.subspan(1)))};
  const std::string answer = ov::discovery_answer(facts);
  FUZZ_CHECK(answer.size() <= ov::max_discovery_answer);
  auto json = ov::json::read_strict(answer);
  FUZZ_CHECK(json.ok());
  FUZZ_CHECK(json->is_object() && json->contains("id") && json->contains("port"));
  return 0;
}
