#include "store/phone_store.h"

#include <algorithm>

#include "store/sealed_file.h"

namespace ov {
namespace {

std::vector<Phone>::iterator first_with_id(std::vector<Phone>& phones, std::string_view id) {
  return std::find_if(phones.begin(), phones.end(), [&](const Phone& p) { return p.id == id; });
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

PhoneStore::PhoneStore(std::filesystem::path folder, std::unique_ptr<KeySealer> sealer,
                       std::vector<Phone> phones)
    : folder_(std::move(folder)), sealer_(std::move(sealer)), phones_(std::move(phones)) {}

Result<PhoneStore> PhoneStore::load(std::filesystem::path folder,
                                    std::unique_ptr<KeySealer> sealer) {
  auto plain = read_sealed_file(*sealer, folder / file_name);
  if (!plain) {
    return plain.error();
  }
  std::vector<Phone> phones;
  if (plain->has_value()) {
    const auto& bytes = **plain;
    auto read = read_phones_file(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!read) {
      return read.error();
    }
    phones = std::move(*read);
  }
  return PhoneStore(std::move(folder), std::move(sealer), std::move(phones));
}

Status PhoneStore::save_phones() {
  const std::string text = write_phones_file(phones_);
  return write_sealed_file(*sealer_, file_path(), as_bytes(text));
}

Status PhoneStore::set_phone_last_seen(std::string_view id, std::uint64_t unix_seconds) {
  auto it = first_with_id(phones_, id);
  if (it == phones_.end() || it->last_seen == unix_seconds) {
    return {};
  }
  const std::uint64_t old = it->last_seen;
  it->last_seen = unix_seconds;
  if (auto saved = save_phones(); !saved) {
    it->last_seen = old;
    return saved;
  }
  return {};
}

Result<bool> PhoneStore::set_phone_bt(std::string_view id, std::string name,
                                      std::optional<bool> bonded) {
  auto it = first_with_id(phones_, id);
  if (it == phones_.end() || (it->bt_name == name && it->bt_bonded == bonded)) {
    return false;
  }
  std::string old_name = std::exchange(it->bt_name, std::move(name));
  const std::optional<bool> old_bonded = std::exchange(it->bt_bonded, bonded);
  if (auto saved = save_phones(); !saved) {
    it->bt_name = std::move(old_name);
    it->bt_bonded = old_bonded;
    return saved.error();
  }
  return true;
}

Result<bool> PhoneStore::mark_bt_tells_link(std::string_view id) {
  auto it = first_with_id(phones_, id);
  if (it == phones_.end() || it->bt_tells_link) {
    return false;
  }
  it->bt_tells_link = true;
  if (auto saved = save_phones(); !saved) {
    it->bt_tells_link = false;
    return saved.error();
  }
  return true;
}

Status PhoneStore::add_phone(Phone phone) {
  std::vector<Phone> before = phones_;
  std::erase_if(phones_, [&](const Phone& p) { return p.id == phone.id; });
  phones_.push_back(std::move(phone));
  if (auto saved = save_phones(); !saved) {
    phones_ = std::move(before);
    return saved;
  }
  return {};
}

Result<bool> PhoneStore::remove_phone(std::string_view id) {
  auto it = first_with_id(phones_, id);
  if (it == phones_.end()) {
    return false;
  }
  const auto index = it - phones_.begin();
  Phone removed = std::move(*it);
  phones_.erase(it);
  if (auto saved = save_phones(); !saved) {
    phones_.insert(phones_.begin() + index, std::move(removed));
    return saved.error();
  }
  return true;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point when) {
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::uint64_t unix_now() {
  return unix_seconds(std::chrono::system_clock::now());
}

}  // namespace ov
