/*
 * Checks KeychainSealer against a keychain held in memory, whose items, call counts and failures
 * the tests can set and read. Each test starts with an empty keychain and a sealer that has not
 * loaded its key, so the first call that needs the key decides what happens to it. FixedKeySealer
 * is the outside witness: given the raw 32 bytes, it opens a blob only if the blob was sealed
 * under those same bytes.
 */
#include "store/key_sealer.h"

#include <thread>

#include <gtest/gtest.h>

#include "crypto/random.h"
#include "ports/memory_keychain.h"

namespace ov {
namespace {

using keychain::MemoryKeychain;

constexpr auto service = KeychainSealer::service;
constexpr auto account = KeychainSealer::account;

std::vector<std::uint8_t> bytes(std::string_view s) {
  return {s.begin(), s.end()};
}

class KeychainSealerTest : public ::testing::Test {
 protected:
  // Declared before sealer_, whose initialiser takes a copy of this pointer; test and sealer then
  // share one keychain.
  std::shared_ptr<MemoryKeychain> keychain_ = std::make_shared<MemoryKeychain>();
  KeychainSealer sealer_{keychain_};
};

TEST_F(KeychainSealerTest, SealsWithNewNonceEveryTime) {
  const auto plain = bytes("{\"phones\":[]}");
  auto a = sealer_.seal(plain);
  auto b = sealer_.seal(plain);
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE(*a, *b);
  EXPECT_EQ(a->size(), plain.size() + 32);
  EXPECT_EQ(std::string(a->begin(), a->begin() + 4), "OVK1");
  EXPECT_EQ(*sealer_.unseal(*a), plain);
  EXPECT_EQ(*sealer_.unseal(*b), plain);
  // The empty plaintext seals to the shortest valid blob.
  auto empty = sealer_.seal({});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->size(), 32u);
  EXPECT_TRUE(sealer_.unseal(*empty)->empty());
}

TEST_F(KeychainSealerTest, RefusesEveryBlobThatIsNotOurs) {
  auto blob = sealer_.seal(bytes("a token"));
  ASSERT_TRUE(blob.ok());
  std::vector<std::vector<std::uint8_t>> refused;
  // Starts after the magic, which has its own case below. For the 7-byte text the blob is 39
  // bytes, so 35 blobs with one flipped bit cover nonce, ciphertext and tag.
  for (std::size_t i = 4; i < blob->size(); ++i) {
    auto changed = *blob;
    changed[i] ^= 0x80;
    refused.push_back(changed);
  }
  // Cuts of 0 to 31 bytes, each shorter than the blob of an empty plaintext.
  for (std::size_t n = 0; n < 32; ++n) {
    refused.emplace_back(blob->begin(), blob->begin() + static_cast<std::ptrdiff_t>(n));
  }
  auto wrong_magic = *blob;
  wrong_magic[3] = '2';
  refused.push_back(wrong_magic);
  refused.push_back(*FixedKeySealer().seal(bytes("a token")));  // another key

  for (const auto& r : refused) {
    auto out = sealer_.unseal(r);
    ASSERT_FALSE(out.ok()) << "size " << r.size();
    EXPECT_EQ(out.error(), (UnsealError{UnsealFault::not_sealed, not_sealed_text("this computer's keychain")}));
  }
}

TEST_F(KeychainSealerTest, WithoutItemUnsealFailsWithStatusAndSealCreatesIt) {
  // Well formed but under another key, so the format alone gives no reason to refuse it and the
  // missing item is what gets reported.
  const auto foreign = *FixedKeySealer().seal(bytes("x"));
  auto r = sealer_.unseal(foreign);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), (UnsealError{UnsealFault::key_unavailable,
                                    keychain::describe_status(keychain::status_item_not_found)}));
  EXPECT_EQ(keychain_->add_calls(), 0);
  EXPECT_FALSE(keychain_->item(service, account).has_value());

  auto sealed = sealer_.seal(bytes("x"));
  ASSERT_TRUE(sealed.ok());
  auto key = keychain_->item(service, account);
  ASSERT_TRUE(key.has_value());
  ASSERT_EQ(key->size(), 32u);
  // The blob is sealed under exactly the key in the keychain.
  EXPECT_EQ(*FixedKeySealer(*key).unseal(*sealed), bytes("x"));
}

TEST_F(KeychainSealerTest, ShortItemIsRefusedAndKept) {
  const std::vector<std::uint8_t> short_key(16, 0x42);
  keychain_->put(service, account, short_key);
  auto sealed = sealer_.seal(bytes("x"));
  ASSERT_FALSE(sealed.ok());
  EXPECT_EQ(sealed.error().text, "Invalid Keychain key length");
  // A well-formed blob, so that unsealing gets as far as loading the key and reports the 16-byte
  // item.
  auto unsealed = sealer_.unseal(*FixedKeySealer().seal(bytes("x")));
  ASSERT_FALSE(unsealed.ok());
  EXPECT_EQ(unsealed.error().text, "Invalid Keychain key length");
  EXPECT_EQ(keychain_->item(service, account), short_key);
  EXPECT_EQ(keychain_->add_calls(), 0);
}

TEST_F(KeychainSealerTest, KeychainStatusesComeBackUnchanged) {
  keychain_->fail_find_with(keychain::status_auth_failed);
  auto r = sealer_.seal(bytes("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, keychain::describe_status(keychain::status_auth_failed));
  EXPECT_NE(r.error().text.find("-25293"), std::string::npos);

  // Lets the lookup through again, so the empty keychain leads the sealer on to adding a key,
  // where the second failure waits.
  keychain_->fail_find_with(std::nullopt);
  keychain_->fail_add_with(keychain::status_no_default_keychain);
  r = sealer_.seal(bytes("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, keychain::describe_status(keychain::status_no_default_keychain));

  // Nothing is kept from failed attempts: once the keychain answers, sealing works.
  keychain_->fail_add_with(std::nullopt);
  EXPECT_TRUE(sealer_.seal(bytes("x")).ok());
}

TEST_F(KeychainSealerTest, UsesTheKeyAnotherProcessAddedFirst) {
  const auto theirs = random_vector(32);
  // The hook puts a key in place between the sealer's lookup and its add, so the add meets an item
  // that was not there a moment before. The blob must then be sealed under the stored key.
  keychain_->before_add([&] { keychain_->put(service, account, theirs); });
  auto sealed = sealer_.seal(bytes("x"));
  ASSERT_TRUE(sealed.ok());
  EXPECT_EQ(keychain_->item(service, account), theirs);
  EXPECT_EQ(*FixedKeySealer(theirs).unseal(*sealed), bytes("x"));
}

TEST_F(KeychainSealerTest, DuplicateWithoutItemIsAnError) {
  // The add claims a duplicate while the keychain stays empty, so looking for the other key finds
  // nothing.
  keychain_->fail_add_with(keychain::status_duplicate_item);
  auto r = sealer_.seal(bytes("x"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().text, "Keychain key disappeared");
}

TEST_F(KeychainSealerTest, KeyIsLoadedOnceAndKept) {
  const auto first = random_vector(32);
  keychain_->put(service, account, first);
  auto a = sealer_.seal(bytes("x"));
  ASSERT_TRUE(a.ok());
  // Replaces the item after the key was loaded; the second seal still uses `first`, and the lookup
  // count stays at 1.
  keychain_->put(service, account, random_vector(32));
  auto b = sealer_.seal(bytes("y"));
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(keychain_->find_calls(), 1);
  EXPECT_EQ(*FixedKeySealer(first).unseal(*b), bytes("y"));
}

TEST_F(KeychainSealerTest, ThreadsSealAtOnceUnderOneNewKey) {
  std::vector<std::thread> threads;
  // One slot per thread, sized beforehand: each thread writes only its own element, so the vector
  // needs no lock.
  std::vector<std::vector<std::uint8_t>> blobs(8);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    threads.emplace_back([&, i] {
      auto r = sealer_.seal(bytes("phone " + std::to_string(i)));
      if (r)
        blobs[i] = std::move(*r);
    });
  }
  for (auto& t : threads)
    t.join();
  EXPECT_EQ(keychain_->add_calls(), 1);
  for (std::size_t i = 0; i < blobs.size(); ++i) {
    EXPECT_EQ(*sealer_.unseal(blobs[i]), bytes("phone " + std::to_string(i)));
  }
}

}  // namespace
}  // namespace ov
