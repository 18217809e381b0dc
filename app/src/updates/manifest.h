// The update manifest ("latest.json") and the rules an offered update must meet.
//
//   {"version": "1.2.0", "notes": "...", "pub_date": "...", "protocol": 3,
//    "platforms": {"<platform key>": {"url": "https://...", "signature": "<Base64>"}}}
//
// "url" and "signature" may stand at the top level instead of under "platforms"; when
// "platforms" is there, the running platform's entry is the one that counts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/result.h"
#include "updates/version.h"

namespace ov::updates {

struct OfferedUpdate {
  Version version;
  std::string url;
  std::string signature;  // Base64 of the signature file
  std::string notes;
  std::string pub_date;
};

struct Manifest {
  OfferedUpdate offered;
  // The top-level "protocol" is a JSON number holding exactly the unsigned whole number
  // `protocol`: a missing member, 3.0, "3" or another number is not.
  bool protocol_matches = false;
};

// Fails for text that is not a usable manifest: not a JSON object, no valid version, no
// package address or signature for the platform, or a member of the wrong type.
[[nodiscard]] Result<Manifest> read_manifest(std::string_view text, std::string_view platform_key,
                                             std::uint64_t protocol);

// The package must come from the update folder: the address begins with the whole base
// address, byte for byte, and no "." or ".." segment after it (also percent-encoded, or behind
// an encoded slash) can lead a server out of that folder.
[[nodiscard]] bool in_update_folder(std::string_view url, std::string_view base_address);

}  // namespace ov::updates
