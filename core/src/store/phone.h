// A saved phone and the text of "phones.bin" ({"phones":[...]}).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"

namespace ov {

// Field order is the key order of the file.
struct Phone {
  std::string id;                 // from the phone's hello, 32 hex digits
  std::string name;               // from the phone's hello
  std::string model;              // from the phone's hello
  std::string token;              // 64 lower-case hex digits, issued at pairing
  std::uint64_t paired_at = 0;    // Unix seconds
  std::uint64_t last_seen = 0;    // Unix seconds of the last session start or end
  std::string bt_name;            // the Bluetooth name last reported; empty when unknown
  std::optional<bool> bt_bonded;  // bonded with this Mac over Bluetooth; unset when unknown
  bool bt_tells_link = false;     // has reported its Bluetooth link state at least once

  friend bool operator==(const Phone&, const Phone&) = default;
};

// Compact JSON, keys of each phone in field order, bt_bonded null when unset.
std::string write_phones_file(std::span<const Phone> phones);

// Reads the file text. Errors name the key at fault: "missing field `token`", "duplicate field
// `id`", "invalid type: string, expected u64 at `paired_at`", and "... expected struct
// PhonesFile" / "... expected struct Phone" for a top level or phone that is not an object.
[[nodiscard]] Result<std::vector<Phone>> read_phones_file(std::string_view text);

// The first phone with this id.
std::optional<Phone> find_phone(std::span<const Phone> phones, std::string_view id);

}  // namespace ov
