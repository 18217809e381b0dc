/*
 * Exercises the phone list and its sealed file in a real folder under the system's temporary
 * directory. The store tests change a store and compare up to three views: the list in memory, the
 * bytes of "phones.bin", and what a second store loads from that file with the same key. Sealers
 * that fail or block on demand bring about broken and slow saves without a keychain. A table of
 * texts covers the JSON rules by themselves.
 */
#include "store/phone_store.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <ostream>
#include <thread>

#include <gtest/gtest.h>

#include "crypto/random.h"
#include "store/sealed_file.h"

namespace ov {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

// An absent file gives no bytes, as the stream that failed to open is at its end from the start.
std::vector<std::uint8_t> file_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

Phone phone(std::string id, std::uint64_t last_seen = 100) {
  return Phone{.id = std::move(id),
               .name = "Pixel",
               .model = "Pixel 8",
               .token = std::string(64, 'a'),
               .paired_at = 50,
               .last_seen = last_seen};
}

// Seals with a fixed key and fails on demand, as a keychain that stops answering would.
class SwitchableSealer final : public KeySealer {
 public:
  explicit SwitchableSealer(std::span<const std::uint8_t> key) : inner_(key) {}
  Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> plaintext) override {
    if (failing)
      return fail("seal failed");
    return inner_.seal(plaintext);
  }
  Result<std::vector<std::uint8_t>, UnsealError> unseal(std::span<const std::uint8_t> blob) override {
    return inner_.unseal(blob);
  }
  // Read on the writer thread as well and not atomic, so tests switch it only while no save is
  // queued or running.
  bool failing = false;

 private:
  FixedKeySealer inner_;
};

class PhoneStoreTest : public ::testing::Test {
 protected:
  PhoneStoreTest() {
    // mkdtemp overwrites the X characters in place, so it needs a writable string; the result is a
    // fresh folder for this test.
    std::string pattern = (fs::temp_directory_path() / "ov-phones-XXXXXX").string();
    folder_ = ::mkdtemp(pattern.data());
  }
  ~PhoneStoreTest() override { fs::remove_all(folder_); }

  fs::path bin() const { return folder_ / "phones.bin"; }

  // A new sealer each time but under the fixture's key, so it opens what another one sealed.
  std::unique_ptr<SwitchableSealer> sealer() { return std::make_unique<SwitchableSealer>(key_); }

  // A store holding `phones`, already saved, whose sealer the test can switch to failing.
  PhoneStore saved_store(std::vector<Phone> phones) {
    auto s = sealer();
    // Kept as a plain pointer before the ownership moves into the store: it is usable while that
    // store lives, and a further call of saved_store points it at the newer sealer.
    sealer_ = s.get();
    PhoneStore store(folder_, std::move(s), std::move(phones));
    EXPECT_TRUE(store.save_phones().ok());
    return store;
  }

  // Seals any text as the file, so a test can give load() content that write_phones_file would not
  // produce.
  void write_plain(std::string_view text) {
    FixedKeySealer s(key_);
    ASSERT_TRUE(write_sealed_file(s, bin(), bytes(text)).ok());
  }

  std::string read_plain() {
    FixedKeySealer s(key_);
    auto r = read_sealed_file(s, bin());
    EXPECT_TRUE(r.ok() && r->has_value());
    // A failed EXPECT does not end the function, so a missing result is caught here before it is
    // dereferenced.
    if (!r || !r->has_value())
      return {};
    return std::string((*r)->begin(), (*r)->end());
  }

  fs::path folder_;
  std::vector<std::uint8_t> key_ = random_vector(32);
  SwitchableSealer* sealer_ = nullptr;
};

TEST_F(PhoneStoreTest, WritesCompactJsonInFieldOrder) {
  Phone a = phone("0123456789abcdef0123456789abcdef");
  a.name = "Ana's \"phone\" ✓";
  // The largest 64-bit value has to come out with all its digits, not as a negative or floating
  // number.
  Phone b = phone("ffffffffffffffffffffffffffffffff", 18446744073709551615u);
  b.bt_name = "Ana BT";
  // False here and unset in the first phone: the text must keep the two apart, as false and null.
  b.bt_bonded = false;
  b.bt_tells_link = true;
  const Phone list[] = {a, b};
  EXPECT_EQ(write_phones_file(list),
            R"({"phones":[{"id":"0123456789abcdef0123456789abcdef","name":"Ana's \"phone\" ✓",)"
            R"("model":"Pixel 8","token":")" +
                std::string(64, 'a') +
                R"(","paired_at":50,"last_seen":100,"bt_name":"","bt_bonded":null,)"
                R"("bt_tells_link":false},{"id":"ffffffffffffffffffffffffffffffff","name":"Pixel",)"
                R"("model":"Pixel 8","token":")" +
                std::string(64, 'a') +
                R"(","paired_at":50,"last_seen":18446744073709551615,"bt_name":"Ana BT",)"
                R"("bt_bonded":false,"bt_tells_link":true}]})");
  EXPECT_EQ(write_phones_file({}), R"({"phones":[]})");
}

TEST_F(PhoneStoreTest, SavedListLoadsBackEqual) {
  Phone b = phone("b");
  b.bt_bonded = true;
  b.bt_name = "B";
  auto store = saved_store({phone("a"), b});
  auto loaded = PhoneStore::load(folder_, sealer());
  ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  EXPECT_EQ(loaded->phones(), store.phones());
  struct stat st {};
  ASSERT_EQ(::stat(bin().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_FALSE(fs::exists(folder_ / "phones.tmp"));
}

TEST_F(PhoneStoreTest, OldFileWithoutBluetoothKeysLoadsWithDefaults) {
  // Lacks the three Bluetooth keys and holds two unknown ones, "extra" and "version".
  write_plain(R"({"phones":[{"id":"a","name":"n","model":"m","token":"t","paired_at":1,)"
              R"("last_seen":2,"extra":{"x":[1]}}],"version":7})");
  auto store = PhoneStore::load(folder_, sealer());
  ASSERT_TRUE(store.ok()) << store.error().text;
  ASSERT_EQ(store->phones().size(), 1u);
  const Phone& p = store->phones()[0];
  EXPECT_EQ(p.bt_name, "");
  EXPECT_FALSE(p.bt_bonded.has_value());
  EXPECT_FALSE(p.bt_tells_link);

  ASSERT_TRUE(store->set_phone_last_seen("a", 3).ok());
  // The save rewrites the file from the list, so the unknown keys are gone and the Bluetooth keys
  // appear with their defaults.
  EXPECT_EQ(read_plain(),
            R"({"phones":[{"id":"a","name":"n","model":"m","token":"t","paired_at":1,)"
            R"("last_seen":3,"bt_name":"","bt_bonded":null,"bt_tells_link":false}]})");
}

struct ReadCase {
  const char* name;
  std::string text;
  std::string error;  // empty: loads
  // Has the test framework print a case by its name instead of dumping its bytes.
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.name; }
};

// Supplies the four text keys and leaves the rest to the case: given only "paired_at", the object
// is whole except for "last_seen", which is then the first fault met.
std::string with_phone(std::string_view fields) {
  return R"({"phones":[{"id":"a","name":"n","model":"m","token":"t",)" + std::string(fields) +
         "}]}";
}

class ReadingRules : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadingRules, AcceptOrNameTheFault) {
  const ReadCase& c = GetParam();
  auto r = read_phones_file(c.text);
  if (c.error.empty()) {
    // The message part runs only when the check fails, so error() is not called on a good result.
    EXPECT_TRUE(r.ok()) << r.error().text;
  } else {
    ASSERT_FALSE(r.ok());
    // A search for part of the text: many cases give only the key at fault and leave the wording
    // open.
    EXPECT_NE(r.error().text.find(c.error), std::string::npos) << r.error().text;
  }
}

// A time must be a whole unsigned number, so -1, 1.0 and 18446744073709551616, one above the
// 64-bit maximum, are refused. Of the Bluetooth keys, null is accepted for bt_bonded alone. In
// "text_after" the object fills bytes 0 to 12 and a space byte 13, which puts the stray x at byte
// 14.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadingRules,
    ::testing::Values(
        ReadCase{"empty_list",
                 R"({"phones":[]} )"
                 "\n",
                 ""},
        ReadCase{"all_keys",
                 with_phone(R"("paired_at":1,"last_seen":2,"bt_name":"x",)"
                            R"("bt_bonded":null,"bt_tells_link":true)"),
                 ""},
        ReadCase{"no_phones", R"({"other":[]})", "missing field `phones`"},
        ReadCase{"phones_twice", R"({"phones":[],"phones":[]})", "duplicate field `phones`"},
        ReadCase{"top_is_array", R"([])", "expected struct PhonesFile"},
        ReadCase{"phones_not_list", R"({"phones":{}})", "`phones`"},
        ReadCase{"phone_not_object", R"({"phones":[7]})", "expected struct Phone"},
        ReadCase{"no_token",
                 R"({"phones":[{"id":"a","name":"n","model":"m","paired_at":1,)"
                 R"("last_seen":2}]})",
                 "missing field `token`"},
        ReadCase{"no_last_seen", with_phone(R"("paired_at":1)"), "missing field `last_seen`"},
        ReadCase{"id_twice", with_phone(R"("paired_at":1,"last_seen":2,"id":"b")"),
                 "duplicate field `id`"},
        // Unknown keys are skipped with their values, repeated or holding repeated keys.
        ReadCase{"unknown_value_repeats_a_key",
                 with_phone(R"("paired_at":1,"last_seen":2,"extra":{"a":1,"a":[{"b":1,"b":2}]})"),
                 ""},
        ReadCase{"unknown_key_twice", with_phone(R"("paired_at":1,"last_seen":2,"x":1,"x":2)"),
                 ""},
        ReadCase{"unknown_top_key_twice", R"({"phones":[],"x":{"y":1,"y":2},"x":3})", ""},
        ReadCase{"name_not_text",
                 R"({"phones":[{"id":"a","name":5,"model":"m","token":"t",)"
                 R"("paired_at":1,"last_seen":2}]})",
                 "`name`"},
        ReadCase{"negative_time", with_phone(R"("paired_at":-1,"last_seen":2)"), "`paired_at`"},
        ReadCase{"fraction_time", with_phone(R"("paired_at":1.0,"last_seen":2)"), "`paired_at`"},
        ReadCase{"time_as_text", with_phone(R"("paired_at":1,"last_seen":"2")"), "`last_seen`"},
        ReadCase{"time_over_64_bits",
                 with_phone(R"("paired_at":1,"last_seen":18446744073709551616)"), "`last_seen`"},
        ReadCase{"bonded_not_bool", with_phone(R"("paired_at":1,"last_seen":2,"bt_bonded":1)"),
                 "`bt_bonded`"},
        ReadCase{"tells_link_null",
                 with_phone(R"("paired_at":1,"last_seen":2,"bt_tells_link":null)"),
                 "`bt_tells_link`"},
        ReadCase{"bt_name_null", with_phone(R"("paired_at":1,"last_seen":2,"bt_name":null)"),
                 "`bt_name`"},
        ReadCase{"text_after", R"({"phones":[]} x)", "unexpected 'x' after the value at byte 14"},
        ReadCase{"not_json", "OVK1", "unexpected 'O' at byte 0"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(PhoneStoreTest, AbsentFileLoadsEmptyAndWritesNothing) {
  auto store = PhoneStore::load(folder_, sealer());
  ASSERT_TRUE(store.ok());
  EXPECT_TRUE(store->phones().empty());
  EXPECT_FALSE(fs::exists(bin()));
}

// A file that exists but cannot be used stops setup with the error and stays exactly as it is.
TEST_F(PhoneStoreTest, UnusableFileIsAnErrorAndUntouched) {
  struct Bad {
    const char* name;
    std::function<void()> make;
    std::string error;
  };
  // The lambdas run later, in the loop, after the previous file was removed. The last case reports
  // `name` although it is called no_token, because name is read before token.
  const std::vector<Bad> cases = {
      {"other_key",
       [&] { ASSERT_TRUE(write_file_whole(bin(), *FixedKeySealer().seal(bytes("{}"))).ok()); },
       "phones.bin " + not_sealed_text(FixedKeySealer::key_place)},
      {"damaged",
       [&] {
         saved_store({phone("a")});
         auto b = file_bytes(bin());
         // Magic and nonce take bytes 0 to 15, so byte 20 is ciphertext; one flipped bit there is
         // enough to make the tag fail.
         b[20] ^= 1;
         ASSERT_TRUE(write_file_whole(bin(), b).ok());
       },
       "phones.bin " + not_sealed_text(FixedKeySealer::key_place)},
      {"truncated",
       [&] {
         saved_store({phone("a")});
         auto b = file_bytes(bin());
         // Half of this blob is still longer than 32 bytes, so it is long enough to be a blob and
         // fails on the tag.
         b.resize(b.size() / 2);
         ASSERT_TRUE(write_file_whole(bin(), b).ok());
       },
       "phones.bin " + not_sealed_text(FixedKeySealer::key_place)},
      {"no_token", [&] { write_plain(R"({"phones":[{"id":"a"}]})"); }, "missing field `name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove(bin());
    c.make();
    const auto before = file_bytes(bin());
    auto store = PhoneStore::load(folder_, sealer());
    ASSERT_FALSE(store.ok());
    EXPECT_NE(store.error().text.find(c.error), std::string::npos) << store.error().text;
    EXPECT_EQ(file_bytes(bin()), before);
  }
  fs::remove(bin());
  // A folder under the file's name exists but cannot be read as a file, so it must not count as
  // absent.
  fs::create_directory(bin());
  EXPECT_FALSE(PhoneStore::load(folder_, sealer()).ok());
}

TEST_F(PhoneStoreTest, EqualValuesWriteNothing) {
  Phone p = phone("a", 100);
  p.bt_name = "A";
  p.bt_bonded = true;
  p.bt_tells_link = true;
  auto store = saved_store({p});
  const auto before = file_bytes(bin());  // every save draws a new nonce

  // Each call from here on either repeats the stored values or names an id the list lacks.
  EXPECT_TRUE(store.set_phone_last_seen("a", 100).ok());
  EXPECT_EQ(*store.set_phone_bt("a", "A", true), false);
  EXPECT_EQ(*store.mark_bt_tells_link("a"), false);
  EXPECT_TRUE(store.set_phone_last_seen("unknown", 5).ok());
  EXPECT_EQ(*store.set_phone_bt("unknown", "x", false), false);
  EXPECT_EQ(*store.remove_phone("unknown"), false);
  EXPECT_EQ(file_bytes(bin()), before);
  EXPECT_EQ(store.phones(), std::vector<Phone>{p});
}

TEST_F(PhoneStoreTest, ChangesAreSavedAtOnce) {
  auto store = saved_store({phone("a"), phone("b")});

  ASSERT_TRUE(store.set_phone_last_seen("b", 200).ok());
  EXPECT_EQ(store.phones()[1].last_seen, 200u);

  EXPECT_EQ(*store.set_phone_bt("a", "A", true), true);
  EXPECT_EQ(*store.set_phone_bt("a", "A", std::nullopt), true);  // unset clears a stored bonded
  EXPECT_FALSE(store.phones()[0].bt_bonded.has_value());

  EXPECT_EQ(*store.mark_bt_tells_link("a"), true);
  EXPECT_EQ(*store.mark_bt_tells_link("a"), false);

  auto loaded = PhoneStore::load(folder_, sealer());
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ(loaded->phones(), store.phones());
  EXPECT_NE(read_plain().find(R"("bt_name":"A","bt_bonded":null,"bt_tells_link":true)"),
            std::string::npos);
}

TEST_F(PhoneStoreTest, AddReplacesEverySameIdAndAppends) {
  auto store = saved_store({phone("a", 1), phone("b"), phone("a", 2)});
  // Both old entries go, from the front and the back, and the new one lands at the end, after b.
  ASSERT_TRUE(store.add_phone(phone("a", 3)).ok());
  ASSERT_EQ(store.phones().size(), 2u);
  EXPECT_EQ(store.phones()[0].id, "b");
  EXPECT_EQ(store.phones()[1], phone("a", 3));
  EXPECT_EQ(PhoneStore::load(folder_, sealer())->phones(), store.phones());
}

TEST_F(PhoneStoreTest, RemoveTakesTheFirstMatch) {
  auto store = saved_store({phone("a", 1), phone("b"), phone("a", 2)});
  // Unlike adding, removing takes one entry: the second phone with id a stays.
  EXPECT_EQ(*store.remove_phone("a"), true);
  EXPECT_EQ(store.phones(), (std::vector<Phone>{phone("b"), phone("a", 2)}));
  EXPECT_EQ(PhoneStore::load(folder_, sealer())->phones(), store.phones());
}

// Every change whose save fails leaves the list in memory and "phones.bin" exactly as they
// were, whether the sealing fails or the file system refuses "phones.tmp".
enum class SaveFault { sealer, temp_is_folder };
struct FailedChange {
  const char* name;
  std::function<bool(PhoneStore&)> change;  // true when it reported the failure
};

enum class Saving { here, background };

class FailedSave
    : public PhoneStoreTest,
      public ::testing::WithParamInterface<std::tuple<SaveFault, FailedChange, Saving>> {};

TEST_P(FailedSave, LeavesFileAndListUnchanged) {
  const auto& [fault, change, saving] = GetParam();
  Phone b = phone("b");
  b.bt_bonded = true;
  auto store = saved_store({phone("a"), b, phone("c")});
  if (saving == Saving::background)
    store.save_in_background();
  const auto list_before = store.phones();
  const auto file_before = file_bytes(bin());

  if (fault == SaveFault::sealer) {
    sealer_->failing = true;
  } else {
    // A folder under the temporary name keeps a file from being opened there, so the write fails
    // although the sealer works.
    fs::create_directory(folder_ / "phones.tmp");
  }
  EXPECT_TRUE(change.change(store));
  EXPECT_EQ(store.phones(), list_before);
  EXPECT_EQ(file_bytes(bin()), file_before);

  // The store keeps working once the fault is gone, and the next save is whole.
  sealer_->failing = false;
  fs::remove_all(folder_ / "phones.tmp");
  // 999 differs from the stored 100, so this really saves.
  ASSERT_TRUE(store.set_phone_last_seen("a", 999).ok());
  EXPECT_EQ(PhoneStore::load(folder_, sealer())->phones(), store.phones());
}

// 2 faults, 6 changes and 2 ways of saving make 24 tests, with names such as
// temp_add_new_background. The values differ from the stored ones, as an equal value would save
// nothing and so could not fail. Adding b again and removing it both disturb the middle of the
// list, so a rollback has to restore the order too.
INSTANTIATE_TEST_SUITE_P(
    Table, FailedSave,
    ::testing::Combine(
        ::testing::Values(SaveFault::sealer, SaveFault::temp_is_folder),
        ::testing::Values(
            FailedChange{"last_seen", [](PhoneStore& s) { return !s.set_phone_last_seen("b", 7); }},
            FailedChange{"bt", [](PhoneStore& s) { return !s.set_phone_bt("b", "B", false); }},
            FailedChange{"tells_link", [](PhoneStore& s) { return !s.mark_bt_tells_link("b"); }},
            FailedChange{"add_new", [](PhoneStore& s) { return !s.add_phone(phone("d")); }},
            FailedChange{"add_again", [](PhoneStore& s) { return !s.add_phone(phone("b", 9)); }},
            FailedChange{"remove_middle", [](PhoneStore& s) { return !s.remove_phone("b"); }}),
        ::testing::Values(Saving::here, Saving::background)),
    [](const auto& p) {
      return std::string(std::get<0>(p.param) == SaveFault::sealer ? "sealer_" : "temp_") +
             std::get<1>(p.param).name +
             (std::get<2>(p.param) == Saving::background ? "_background" : "");
    });

// Seals with a fixed key; while held, the first seal waits until released.
class GatedSealer final : public KeySealer {
 public:
  explicit GatedSealer(std::span<const std::uint8_t> key) : inner_(key) {}
  Result<std::vector<std::uint8_t>> seal(std::span<const std::uint8_t> plaintext) override {
    // Counted on entry, before the wait: a test that sees 1 knows the first write has begun. Later
    // seals pass without looking at the gate.
    if (seals++ == 0) {
      std::unique_lock lock(mutex_);
      // The condition covers a release that came before the wait, which would otherwise sleep for
      // good.
      released_.wait(lock, [&] { return open_; });
    }
    return inner_.seal(plaintext);
  }
  Result<std::vector<std::uint8_t>, UnsealError> unseal(std::span<const std::uint8_t> blob) override {
    return inner_.unseal(blob);
  }
  void release() {
    {
      // Set under the mutex so the change cannot fall between the waiter's check and its sleep.
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    released_.notify_all();
  }
  std::atomic<int> seals{0};

 private:
  FixedKeySealer inner_;
  std::mutex mutex_;
  std::condition_variable released_;
  bool open_ = false;
};

// Session starts that queue up behind a slow write are written as one: the newest list.
TEST_F(PhoneStoreTest, BackgroundSavesWaitingTogetherAreWrittenOnce) {
  // Hides the fixture's sealer(), which is why the load below says this->sealer().
  auto sealer = std::make_unique<GatedSealer>(key_);
  GatedSealer& gate = *sealer;
  // Built without an initial save: that would be the first seal and would block this thread at the
  // gate, with nobody left to release it.
  PhoneStore store(folder_, std::move(sealer), {phone("a"), phone("b")});
  store.save_in_background();
  store.note_phone_last_seen("a", 300);
  // Without this wait the first change could still be queued and be merged with the later ones,
  // giving one seal instead of two.
  while (gate.seals == 0)  // its write has started and waits at the gate
    std::this_thread::yield();
  // Ten changes behind the blocked write: the first posts a save and the other nine replace its
  // text, so the list with 310 is the second and last seal.
  for (std::uint64_t t = 301; t <= 310; ++t)
    store.note_phone_last_seen("b", t);
  gate.release();
  store.wait_for_saves();
  EXPECT_EQ(gate.seals, 2);
  EXPECT_EQ(PhoneStore::load(folder_, this->sealer())->phones(), store.phones());
  EXPECT_EQ(store.phones()[1].last_seen, 310u);
}

// Saves in the background are written in the order of the changes, and a session's last_seen
// whose save failed is undone (unless a later change set it again) and saved back.
TEST_F(PhoneStoreTest, BackgroundSavesKeepTheirOrderAndUndoWhatFailed) {
  auto store = saved_store({phone("a"), phone("b")});
  store.save_in_background();
  // Waits before loading, because a save may still be queued, even one started by phones() after
  // an undo.
  auto on_disk = [&] {
    store.wait_for_saves();
    return PhoneStore::load(folder_, sealer())->phones();
  };
  store.note_phone_last_seen("a", 300);
  store.note_phone_last_seen("b", 400);
  ASSERT_TRUE(store.add_phone(phone("c")).ok());  // written behind the two before it
  EXPECT_EQ(store.phones()[1].last_seen, 400u);
  EXPECT_EQ(on_disk(), store.phones());

  sealer_->failing = true;
  // Changes 300 to 500 in memory; the save fails on the writer thread and leaves its undo for the
  // next call.
  store.note_phone_last_seen("a", 500);
  store.wait_for_saves();
  sealer_->failing = false;
  EXPECT_EQ(store.phones()[0].last_seen, 300u);  // undone at the next look
  EXPECT_EQ(on_disk(), store.phones());

  // A failed save behind a later change of the same phone leaves the later value.
  sealer_->failing = true;
  store.note_phone_last_seen("b", 600);
  store.wait_for_saves();
  sealer_->failing = false;
  // This call first undoes 600, back to 400, and only then sets 700, so the undo has nothing left
  // to take away from the new value.
  store.note_phone_last_seen("b", 700);
  EXPECT_EQ(store.phones()[1].last_seen, 700u);
  EXPECT_EQ(on_disk(), store.phones());
}

TEST_F(PhoneStoreTest, LeftoverTempIsReplacedAndLinksAreNotFollowed) {
  { std::ofstream(folder_ / "phones.tmp") << "left by a crash"; }
  auto store = saved_store({phone("a")});
  EXPECT_FALSE(fs::exists(folder_ / "phones.tmp"));

  // A link planted under the temporary name must not redirect the write elsewhere.
  const fs::path elsewhere = folder_ / "elsewhere";
  { std::ofstream(elsewhere) << "keep"; }
  fs::create_symlink(elsewhere, folder_ / "phones.tmp");
  const auto before = file_bytes(bin());
  // The add fails instead of writing through the link, so neither the link's target nor the old
  // file changes.
  EXPECT_FALSE(store.add_phone(phone("b")).ok());
  EXPECT_EQ(file_bytes(elsewhere), bytes("keep"));
  EXPECT_EQ(file_bytes(bin()), before);
}

TEST(SealedFile, TempSiblingAndAbsentFile) {
  EXPECT_EQ(temp_path_for("/d/phones.bin"), fs::path("/d/phones.tmp"));
  EXPECT_EQ(temp_path_for("/d/identity.bin"), fs::path("/d/identity.tmp"));
  // An absent file is a success without a value, even when its folder is absent too.
  auto r = read_file_if_exists("/nonexistent-folder/phones.bin");
  ASSERT_TRUE(r.ok());
  EXPECT_FALSE(r->has_value());
}

TEST(UnixTime, WholeSecondsAndZeroBefore1970) {
  using namespace std::chrono;
  // The 999 ms are cut off, not rounded up to the next second.
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(1700000000) + milliseconds(999))),
            1700000000u);
  EXPECT_EQ(unix_seconds(system_clock::time_point(seconds(-5))), 0u);
  EXPECT_GT(unix_now(), 1700000000u);
}

}  // namespace
}  // namespace ov
