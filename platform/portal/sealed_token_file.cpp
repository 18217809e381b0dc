/*
 * Reads, writes and removes one sealed file under a single mutex, so calls from several threads on
 * one object take turns and a load never overlaps a save.
 */
#include "portal/sealed_token_file.h"

#include "store/sealed_file.h"

namespace ov::portal {

std::optional<std::string> SealedTokenFile::load() {
  std::lock_guard lock(mutex_);
  auto bytes = read_sealed_file(sealer_, path_);
  if (!bytes || !*bytes)
    return std::nullopt;
  return std::string((*bytes)->begin(), (*bytes)->end());
}

void SealedTokenFile::save(const std::string& token) {
  std::lock_guard lock(mutex_);
  const auto* data = reinterpret_cast<const std::uint8_t*>(token.data());
  (void)write_sealed_file(sealer_, path_, std::span<const std::uint8_t>(data, token.size()));
}

void SealedTokenFile::clear() {
  std::lock_guard lock(mutex_);
  // With an error code given, remove reports failure there instead of throwing.
  std::error_code error;
  std::filesystem::remove(path_, error);
}

}  // namespace ov::portal
