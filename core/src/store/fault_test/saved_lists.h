// The lists of phones the save loop writes one after another: list k is told apart from every
// other by its content, and its first phone's last_seen is k.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/phone.h"

namespace ov::store_fault {

inline std::vector<Phone> saved_list(std::uint64_t k) {
  std::vector<Phone> phones;
  const std::size_t count = 1 + k % 3;
  for (std::size_t i = 0; i < count; ++i) {
    std::string id = std::to_string(i);
    id.insert(0, 32 - id.size(), '0');
    phones.push_back(Phone{.id = id,
                           .name = "Phone " + std::to_string(i) + " of list " + std::to_string(k),
                           .model = "Model " + std::to_string(i),
                           .token = std::string(64, static_cast<char>('a' + i)),
                           .paired_at = 1'700'000'000 + i,
                           .last_seen = k,
                           .bt_name = k % 2 ? "Phone BT" : "",
                           .bt_bonded = k % 3 == 0 ? std::optional<bool>(true) : std::nullopt,
                           .bt_tells_link = k % 2 == 1});
  }
  return phones;
}

}  // namespace ov::store_fault
