// Whether a downloaded package is the one the holder of the updater key signed for this
// version.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.h"
#include "updates/minisign_format.h"

namespace ov::updates {

// The version a trusted comment names: its tab-separated field "version:<text>", if any.
[[nodiscard]] std::optional<std::string> trusted_version(std::string_view trusted_comment);

// Succeeds only when the signature's key id is the key's, the package signature verifies (in
// either form), the global signature covers the signature and the trusted comment, and a
// version named by the trusted comment is `version`: the manifest's version is not signed, so
// an old signed package offered under a newer number is refused here.
[[nodiscard]] Status verify_package(const PublicKey& key, const Signature& signature,
                                    std::span<const std::uint8_t> package,
                                    std::string_view version);

// The same, from the updater key and the manifest's signature texts.
[[nodiscard]] Status verify_package(std::string_view key_base64, std::string_view signature_base64,
                                    std::span<const std::uint8_t> package,
                                    std::string_view version);

}  // namespace ov::updates
