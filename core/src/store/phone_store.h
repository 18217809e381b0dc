// The saved phones: the list in memory and its sealed copy "phones.bin" in the data folder.
//
// Every change is written to the file at once; when the write fails the change is undone in
// memory, so the list always equals the last list saved. PhoneStore has no lock of its own:
// it lives in the server's state and every call is made with the server's lock held, which
// also keeps saves in the order of the changes.
//
// Once save_in_background() was called, every save is written, with its fsyncs, on the thread
// "ov-store", one after the other in the order of the changes, so that a slow disk holds up
// neither the server's lock nor its network thread. The changes that report their outcome wait
// for their own save (behind those queued before it); a session's last_seen
// (note_phone_last_seen) does not wait, and its undo after a failed save is applied at the
// next call on the store, which then saves the list again. Saves that do not wait and find one
// still waiting to start are written together with it, as the newer list.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "async/worker_thread.h"
#include "common/result.h"
#include "store/key_sealer.h"
#include "store/phone.h"

namespace ov {

class PhoneStore {
 public:
  static constexpr std::string_view file_name = "phones.bin";

  PhoneStore(std::filesystem::path folder, std::unique_ptr<KeySealer> sealer,
             std::vector<Phone> phones = {});
  PhoneStore(PhoneStore&& other) noexcept;
  PhoneStore& operator=(PhoneStore&& other) noexcept;
  // Writes the saves still queued first.
  ~PhoneStore();

  // Setup: reads "phones.bin" from `folder`. No file: an empty list. A file that cannot be
  // read, unsealed or parsed is an error, and the file is left as it is.
  [[nodiscard]] static Result<PhoneStore> load(std::filesystem::path folder,
                                               std::unique_ptr<KeySealer> sealer);

  const std::vector<Phone>& phones() const {
    apply_failed_saves();
    return phones_;
  }
  const std::filesystem::path& folder() const { return folder_; }
  std::filesystem::path file_path() const { return folder_ / file_name; }
  // Also seals "identity.bin".
  KeySealer& sealer() { return *sealer_; }

  // Writes the whole list to "phones.bin".
  [[nodiscard]] Status save_phones();

  // From now on saves are written on the thread "ov-store" (see above). Once only.
  void save_in_background();
  // Blocks until every save queued so far has been written or has failed.
  void wait_for_saves();

  // As set_phone_last_seen, without waiting for the save: the change is in the list at once,
  // and undone if its save fails.
  void note_phone_last_seen(std::string_view id, std::uint64_t unix_seconds);

  // Each change below touches the first phone with the id; an unknown id changes nothing and
  // is no error. A value equal to the stored one saves nothing. A failed save restores the
  // old value and returns the error. `true` means changed and saved.
  [[nodiscard]] Status set_phone_last_seen(std::string_view id, std::uint64_t unix_seconds);
  // Sets both; an unset `bonded` clears a stored one.
  [[nodiscard]] Result<bool> set_phone_bt(std::string_view id, std::string name,
                                          std::optional<bool> bonded);
  // Once set, never saved again and never cleared.
  [[nodiscard]] Result<bool> mark_bt_tells_link(std::string_view id);

  // Pairing: drops every phone with the same id, appends `phone`, saves; on failure the whole
  // list is as it was.
  [[nodiscard]] Status add_phone(Phone phone);

  // Forgetting: removes the first phone with the id and saves; on failure it is back at the
  // same place. `false` when no phone had the id (nothing saved).
  [[nodiscard]] Result<bool> remove_phone(std::string_view id);

 private:
  using Undo = std::function<void(std::vector<Phone>&)>;
  struct Background;

  // Writes the list as it is now: at once, or queued behind the saves before it.
  [[nodiscard]] Status save_now();
  // Queues a save of the list as it is now; `undo` (if any) is applied after a failure.
  void queue_save(Undo undo);
  // Undoes the changes whose background save failed, and saves the list again.
  void apply_failed_saves() const;

  std::filesystem::path folder_;
  std::unique_ptr<KeySealer> sealer_;
  mutable std::vector<Phone> phones_;  // also changed by the undo of a failed background save
  std::shared_ptr<Background> background_;
  std::unique_ptr<WorkerThread> writer_;  // last: its queued saves use the members above
};

// Whole Unix seconds of `when`; 0 before 1970.
std::uint64_t unix_seconds(std::chrono::system_clock::time_point when);
// Whole Unix seconds now.
std::uint64_t unix_now();

}  // namespace ov
