/*
 * Keeps the list of phones in memory and its sealed file in step. A change first applies the undos
 * of failed background saves, then alters the list, then saves, and is taken back if the save
 * fails. Saves go out directly until a writer thread exists; after that they are posted to it, and
 * the caller either waits for the result or leaves an undo behind. The writer gets finished text
 * and never touches the list, which belongs to the calling side.
 */
#include "store/phone_store.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "store/sealed_file.h"

namespace ov {
namespace {

// Gives end() when there is none. The iterator is good until the list grows or shrinks.
std::vector<Phone>::iterator first_with_id(std::vector<Phone>& phones, std::string_view id) {
  return std::find_if(phones.begin(), phones.end(), [&](const Phone& p) { return p.id == id; });
}

std::span<const std::uint8_t> as_bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

}  // namespace

// Shared by the store and its writer thread: the background save waiting to be written (a
// newer list replaces the one of a save that has not started, which keeps every undo, so a
// burst of session starts costs one write), and the undos of saves that failed, handed to the
// next call on the store (which the server's lock serialises).
struct PhoneStore::Background {
  std::mutex mutex;
  // Set from the moment a save is posted until the writer takes it; while it is set, a new change
  // replaces the text and posts nothing.
  std::optional<std::string> queued_text;
  std::vector<Undo> queued_undos;
  std::vector<Undo> failed_undos;
  std::atomic<bool> any_failed{false};
};

PhoneStore::PhoneStore(std::filesystem::path folder, std::unique_ptr<KeySealer> sealer,
                       std::vector<Phone> phones)
    : folder_(std::move(folder)),
      sealer_(std::move(sealer)),
      phones_(std::move(phones)),
      background_(std::make_shared<Background>()) {}

// Posted background saves hold the sealer's address and a share of `background_`, not the store's
// address, so they go on working after the move. The emptied store has no `background_`, which
// apply_failed_saves checks for.
PhoneStore::PhoneStore(PhoneStore&& other) noexcept
    : folder_(std::move(other.folder_)),
      sealer_(std::move(other.sealer_)),
      phones_(std::move(other.phones_)),
      background_(std::move(other.background_)),
      writer_(std::move(other.writer_)) {}

PhoneStore& PhoneStore::operator=(PhoneStore&& other) noexcept {
  if (this != &other) {
    writer_.reset();  // its queued saves still use this store's sealer
    folder_ = std::move(other.folder_);
    sealer_ = std::move(other.sealer_);
    phones_ = std::move(other.phones_);
    background_ = std::move(other.background_);
    writer_ = std::move(other.writer_);
  }
  return *this;
}

PhoneStore::~PhoneStore() = default;

Result<PhoneStore> PhoneStore::load(std::filesystem::path folder,
                                    std::unique_ptr<KeySealer> sealer) {
  auto plain = read_sealed_file(*sealer, folder / file_name);
  if (!plain) {
    return plain.error();
  }
  std::vector<Phone> phones;
  // No value means there is no file, which leaves the list empty.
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
  apply_failed_saves();
  return save_now();
}

// Leaves `phones_` alone and applies no undos, because callers hold an iterator into the list
// across this call and use it to roll back.
Status PhoneStore::save_now() {
  const std::string text = write_phones_file(phones_);
  if (!writer_)
    return write_sealed_file(*sealer_, file_path(), as_bytes(text));
  // Behind the saves already queued, so that the file never goes back to an older list.
  std::optional<Status> saved;
  // May capture locals by reference only because wait_idle() below does not return before the task
  // has run and filled `saved`.
  writer_->post([&] { saved = write_sealed_file(*sealer_, file_path(), as_bytes(text)); });
  writer_->wait_idle();
  return *saved;
}

void PhoneStore::save_in_background() {
  if (!writer_)
    writer_ = std::make_unique<WorkerThread>("ov-store");
}

void PhoneStore::wait_for_saves() {
  if (writer_)
    writer_->wait_idle();
}

void PhoneStore::queue_save(Undo undo) {
  std::string text = write_phones_file(phones_);
  if (!writer_) {
    // Without a writer the save is done here and the undo runs at once.
    if (!write_sealed_file(*sealer_, file_path(), as_bytes(text)) && undo)
      undo(phones_);
    return;
  }
  bool start = false;
  {
    std::lock_guard lock(background_->mutex);
    // Text and undo go in under one lock, so the writer takes a list together with the undos of
    // the changes waiting in it.
    start = !background_->queued_text;
    background_->queued_text = std::move(text);
    if (undo)
      background_->queued_undos.push_back(std::move(undo));
  }
  if (!start)
    return;  // the save already waiting writes this list instead of its own
  writer_->post([sealer = sealer_.get(), path = file_path(), background = background_] {
    std::string latest;
    std::vector<Undo> undos;
    {
      // Taken and cleared in one step: a change made from here on posts a new save. The lock is
      // let go before the slow write, so callers are not held up by the disk.
      std::lock_guard lock(background->mutex);
      latest = std::move(*background->queued_text);
      background->queued_text.reset();
      undos.swap(background->queued_undos);
    }
    if (write_sealed_file(*sealer, path, as_bytes(latest)) || undos.empty())
      return;
    std::lock_guard lock(background->mutex);
    for (Undo& failed : undos)
      background->failed_undos.push_back(std::move(failed));
    background->any_failed = true;
  });
}

void PhoneStore::apply_failed_saves() const {
  if (!background_ || !background_->any_failed.load())
    return;
  // Moved out under the lock and run after it is released: the undos work on the list, which the
  // mutex does not guard.
  std::vector<Undo> undos;
  {
    std::lock_guard lock(background_->mutex);
    undos.swap(background_->failed_undos);
    background_->any_failed = false;
  }
  for (const Undo& undo : undos)
    undo(phones_);
  // A later save may have written the undone change along with its own; this one puts the
  // file back in step with the list. Its own failure undoes nothing.
  const_cast<PhoneStore*>(this)->queue_save(nullptr);
}

void PhoneStore::note_phone_last_seen(std::string_view id, std::uint64_t unix_seconds) {
  apply_failed_saves();
  auto it = first_with_id(phones_, id);
  if (it == phones_.end() || it->last_seen == unix_seconds)
    return;
  const std::uint64_t old = it->last_seen;
  it->last_seen = unix_seconds;
  // Undone only while no later change has set it again.
  queue_save([id = std::string(id), old, unix_seconds](std::vector<Phone>& phones) {
    // Looked up again by id, since phones may have been added or removed in the meantime. With 300
    // changed to 500, a failed save brings back 300 only if 500 is still there.
    auto at = first_with_id(phones, id);
    if (at != phones.end() && at->last_seen == unix_seconds)
      at->last_seen = old;
  });
}

Status PhoneStore::set_phone_last_seen(std::string_view id, std::uint64_t unix_seconds) {
  apply_failed_saves();
  auto it = first_with_id(phones_, id);
  if (it == phones_.end() || it->last_seen == unix_seconds) {
    return {};
  }
  const std::uint64_t old = it->last_seen;
  it->last_seen = unix_seconds;
  if (auto saved = save_now(); !saved) {
    it->last_seen = old;
    return saved;
  }
  return {};
}

Result<bool> PhoneStore::set_phone_bt(std::string_view id, std::string name,
                                      std::optional<bool> bonded) {
  apply_failed_saves();
  auto it = first_with_id(phones_, id);
  if (it == phones_.end() || (it->bt_name == name && it->bt_bonded == bonded)) {
    return false;
  }
  std::string old_name = std::exchange(it->bt_name, std::move(name));
  const std::optional<bool> old_bonded = std::exchange(it->bt_bonded, bonded);
  if (auto saved = save_now(); !saved) {
    it->bt_name = std::move(old_name);
    it->bt_bonded = old_bonded;
    return saved.error();
  }
  return true;
}

Result<bool> PhoneStore::mark_bt_tells_link(std::string_view id) {
  apply_failed_saves();
  auto it = first_with_id(phones_, id);
  if (it == phones_.end() || it->bt_tells_link) {
    return false;
  }
  it->bt_tells_link = true;
  if (auto saved = save_now(); !saved) {
    it->bt_tells_link = false;
    return saved.error();
  }
  return true;
}

Status PhoneStore::add_phone(Phone phone) {
  apply_failed_saves();
  // A full copy, because the next step may drop several phones from different places.
  std::vector<Phone> before = phones_;
  // Must come before the push_back: afterwards `phone.id` is moved from, and the new entry itself
  // could match.
  std::erase_if(phones_, [&](const Phone& p) { return p.id == phone.id; });
  phones_.push_back(std::move(phone));
  if (auto saved = save_now(); !saved) {
    phones_ = std::move(before);
    return saved;
  }
  return {};
}

Result<bool> PhoneStore::remove_phone(std::string_view id) {
  apply_failed_saves();
  auto it = first_with_id(phones_, id);
  if (it == phones_.end()) {
    return false;
  }
  // Erasing invalidates `it`, so the place is kept as a number: removing b from a, b, c gives 1,
  // and the failure path inserts it at 1 again.
  const auto index = it - phones_.begin();
  Phone removed = std::move(*it);
  phones_.erase(it);
  if (auto saved = save_now(); !saved) {
    phones_.insert(phones_.begin() + index, std::move(removed));
    return saved.error();
  }
  return true;
}

std::uint64_t unix_seconds(std::chrono::system_clock::time_point when) {
  // The cast drops the fraction, so 1700000000.999 s gives 1700000000. A time before 1970 is
  // negative and would become a huge number as unsigned, hence the 0.
  const auto since = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch());
  return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

std::uint64_t unix_now() {
  return unix_seconds(std::chrono::system_clock::now());
}

}  // namespace ov
