// An in-memory keychain for tests: holds items, counts calls, and can be told to answer with
// a given status (not found, duplicate, access denied, ...).
#pragma once

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <utility>

#include "ports/keychain.h"

namespace ov::keychain {

class MemoryKeychain final : public Keychain {
 public:
  Result<std::vector<std::uint8_t>, KeychainError> find_generic_password(
      std::string_view service, std::string_view account) override;
  Result<void, KeychainError> add_generic_password(std::string_view service,
                                                   std::string_view account,
                                                   std::span<const std::uint8_t> data) override;

  // Puts or replaces an item directly, as another program would.
  void put(std::string_view service, std::string_view account, std::vector<std::uint8_t> data);
  void erase(std::string_view service, std::string_view account);
  std::optional<std::vector<std::uint8_t>> item(std::string_view service,
                                                std::string_view account) const;

  // While set, every look-up (or add) answers this status and changes nothing.
  void fail_find_with(std::optional<std::int32_t> status);
  void fail_add_with(std::optional<std::int32_t> status);
  // Runs at the start of every add, outside the keychain's lock (to let "another process"
  // add the item first).
  void before_add(std::function<void()> hook);

  int find_calls() const;
  int add_calls() const;

 private:
  using Key = std::pair<std::string, std::string>;
  mutable std::mutex mutex_;
  std::map<Key, std::vector<std::uint8_t>> items_;
  std::optional<std::int32_t> find_status_;
  std::optional<std::int32_t> add_status_;
  std::function<void()> before_add_;
  int find_calls_ = 0;
  int add_calls_ = 0;
};

}  // namespace ov::keychain
