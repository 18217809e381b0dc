// The user's keychain of generic passwords: the two operations the store key needs.
//
// Answers are the system's status codes, so that callers tell "no item" from "already there"
// from "not allowed" exactly as they would on a Mac. Backends: `FileKeychain` (the program's,
// a private folder outside the data folder; platform/keychain) and `MemoryKeychain` (tests).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ov::keychain {

// The status codes of the system's Security framework that callers look at.
enum KeychainStatus : std::int32_t {
  status_ok = 0,
  status_io = -36,                      // the store could not be read or written
  status_param = -50,                   // a parameter (or an answer) was not what it must be
  status_auth_failed = -25293,          // access to the item was denied
  status_duplicate_item = -25299,       // an add found the item already there
  status_item_not_found = -25300,       // no such item
  status_no_default_keychain = -25307,  // there is no keychain to add to
};

struct KeychainError {
  std::int32_t status = status_param;
  friend bool operator==(const KeychainError&, const KeychainError&) = default;
};

// "Keychain error -25300: the item could not be found".
std::string describe_status(std::int32_t status);

class Keychain {
 public:
  virtual ~Keychain() = default;

  // The data of the generic password with this service and account.
  [[nodiscard]] virtual Result<std::vector<std::uint8_t>, KeychainError> find_generic_password(
      std::string_view service, std::string_view account) = 0;

  // Adds a generic password. Fails with status_duplicate_item when one with this service and
  // account exists (its data is left as it was); two callers racing to add the same item see
  // exactly one success.
  [[nodiscard]] virtual Result<void, KeychainError> add_generic_password(
      std::string_view service, std::string_view account, std::span<const std::uint8_t> data) = 0;

  // Where the items are kept, as a person would look for them ("~/.config/…/keychain"); for
  // the texts that tell them which key a file needs.
  [[nodiscard]] virtual std::string place() const { return "this computer's keychain"; }
};

}  // namespace ov::keychain
