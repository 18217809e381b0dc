// The keychain of this machine: one file per item in a private folder.
//
// The folder lies outside the data folder on purpose: the sealed files there would be stored
// in the clear if their key lay beside them. Folders made here get mode 0700, items 0600. An
// item appears complete or not at all (it is written under a temporary name and published
// with link(), which refuses to replace), so two processes can never both create it.
#pragma once

#include <filesystem>
#include <optional>

#include "ports/keychain.h"

namespace ov::keychain {

// "$HOME/.config/app.orvanel.desktop/keychain"; none when HOME is unset or empty.
std::optional<std::filesystem::path> default_keychain_folder();

class FileKeychain final : public Keychain {
 public:
  // With no folder (no HOME), every call answers status_no_default_keychain, or
  // status_item_not_found for a look-up.
  explicit FileKeychain(std::optional<std::filesystem::path> folder = default_keychain_folder());

  Result<std::vector<std::uint8_t>, KeychainError> find_generic_password(
      std::string_view service, std::string_view account) override;
  Result<void, KeychainError> add_generic_password(std::string_view service,
                                                   std::string_view account,
                                                   std::span<const std::uint8_t> data) override;

  // The folder, written from "~" when it lies in the home; "no keychain folder" without one.
  std::string place() const override;

  // The file that holds the item (tests look at its mode); none for names that cannot be one.
  std::optional<std::filesystem::path> item_path(std::string_view service,
                                                 std::string_view account) const;

 private:
  std::optional<std::filesystem::path> folder_;
};

}  // namespace ov::keychain
