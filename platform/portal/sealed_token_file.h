// The portal's restore token, kept sealed in the data folder as the other secrets are
// ("portal-token.bin"): whoever holds it may start a session without asking the person.
#pragma once

#include <filesystem>
#include <mutex>

#include "portal/remote_desktop.h"
#include "store/key_sealer.h"

namespace ov::portal {

class SealedTokenFile final : public TokenStore {
 public:
  static constexpr const char* kFileName = "portal-token.bin";

  // `sealer` must outlive this object.
  SealedTokenFile(KeySealer& sealer, std::filesystem::path folder)
      : sealer_(sealer), path_(std::move(folder) / kFileName) {}

  // None when there is no token or it cannot be read or unsealed.
  std::optional<std::string> load() override;
  // A token that cannot be written is not kept; the person is asked again next time.
  void save(const std::string& token) override;
  void clear() override;

 private:
  KeySealer& sealer_;
  const std::filesystem::path path_;
  std::mutex mutex_;
};

}  // namespace ov::portal
