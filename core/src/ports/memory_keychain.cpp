/*
 * Keeps items in a map keyed by service and account, with all state behind one mutex. Look-ups and
 * adds are counted first, then answer the forced status if one is set, and only then touch the
 * map. The direct calls put, erase and item are not counted and ignore forced statuses.
 */
#include "ports/memory_keychain.h"

namespace ov::keychain {

Result<std::vector<std::uint8_t>, KeychainError> MemoryKeychain::find_generic_password(
    std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  ++find_calls_;
  if (find_status_) {
    return KeychainError{*find_status_};
  }
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) {
    return KeychainError{status_item_not_found};
  }
  return it->second;
}

Result<void, KeychainError> MemoryKeychain::add_generic_password(
    std::string_view service, std::string_view account, std::span<const std::uint8_t> data) {
  std::function<void()> hook;
  {
    std::lock_guard lock(mutex_);
    ++add_calls_;
    // Copied under the lock but run after its release, since the hook may call put, which takes
    // the same mutex.
    hook = before_add_;
  }
  if (hook) {
    hook();
  }
  std::lock_guard lock(mutex_);
  // Read after the hook, so what the hook does decides this very add: if it puts the same key and
  // no status is forced, the answer is status_duplicate_item.
  if (add_status_) {
    return KeychainError{*add_status_};
  }
  auto [it, inserted] = items_.try_emplace(Key(service, account),
                                           std::vector<std::uint8_t>(data.begin(), data.end()));
  if (!inserted) {
    return KeychainError{status_duplicate_item};
  }
  return {};
}

void MemoryKeychain::put(std::string_view service, std::string_view account,
                         std::vector<std::uint8_t> data) {
  std::lock_guard lock(mutex_);
  items_[Key(service, account)] = std::move(data);
}

void MemoryKeychain::erase(std::string_view service, std::string_view account) {
  std::lock_guard lock(mutex_);
  items_.erase(Key(service, account));
}

std::optional<std::vector<std::uint8_t>> MemoryKeychain::item(std::string_view service,
                                                              std::string_view account) const {
  std::lock_guard lock(mutex_);
  auto it = items_.find(Key(service, account));
  if (it == items_.end()) {
    return std::nullopt;
  }
  // A copy made under the lock, so a later put or erase does not reach the caller's data.
  return it->second;
}

void MemoryKeychain::fail_find_with(std::optional<std::int32_t> status) {
  std::lock_guard lock(mutex_);
  find_status_ = status;
}

void MemoryKeychain::fail_add_with(std::optional<std::int32_t> status) {
  std::lock_guard lock(mutex_);
  add_status_ = status;
}

void MemoryKeychain::before_add(std::function<void()> hook) {
  std::lock_guard lock(mutex_);
  before_add_ = std::move(hook);
}

int MemoryKeychain::find_calls() const {
  std::lock_guard lock(mutex_);
  return find_calls_;
}

int MemoryKeychain::add_calls() const {
  std::lock_guard lock(mutex_);
  return add_calls_;
}

}  // namespace ov::keychain
