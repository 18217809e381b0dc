/*
 * Tests the crypto helpers and the hex conversion against published answers, by round trips and
 * with inputs they must refuse. Fixed bytes are written as hex text and pass through `hex`, so
 * those tests also rest on from_hex. The AES tests go on to alter sealed messages, reuse one key
 * object and share it between threads, under random keys where no fixed answer is needed.
 */
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "crypto/aes_gcm.h"
#include "crypto/constant_time.h"
#include "common/hex.h"
#include "crypto/hmac.h"
#include "crypto/random.h"
#include "crypto/sha256.h"

namespace ov {
namespace {

// A malformed literal fails the test but gives an empty vector, so the test goes on without
// reading an empty optional.
std::vector<std::uint8_t> hex(std::string_view text) {
  auto v = from_hex(text);
  EXPECT_TRUE(v.has_value()) << text;
  return v.value_or(std::vector<std::uint8_t>{});
}

std::vector<std::uint8_t> bytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// Takes at most 24 digits, since the copy has no bound of its own; a shorter text leaves zeros at
// the end.
std::array<std::uint8_t, 12> nonce_of(std::string_view hex_text) {
  std::array<std::uint8_t, 12> n{};
  auto v = hex(hex_text);
  std::copy(v.begin(), v.end(), n.begin());
  return n;
}

TEST(Digest, KnownAnswers) {
  EXPECT_EQ(to_hex(sha256("abc")),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(to_hex(sha256(std::string_view{})),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // RFC 4231, test case 2.
  EXPECT_EQ(to_hex(hmac_sha256(bytes("Jefe"), bytes("what do ya want for nothing?"))),
            "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
}

TEST(Hex, RoundTripAndRefusals) {
  EXPECT_EQ(to_hex(hex("00ff10Ab")), "00ff10ab");
  EXPECT_EQ(from_hex("")->size(), 0u);
  // "0" and "abc" have odd lengths; the others are even, so they are refused for a character: g,
  // space, x or the minus sign.
  for (std::string_view bad : {"0", "abc", "0g", "  ", "0x00", "-1"}) {
    EXPECT_FALSE(from_hex(bad).has_value()) << bad;
  }
}

TEST(ConstantTimeEqual, ComparesContentAndLength) {
  auto a = hex("0102030405");
  EXPECT_TRUE(constant_time_equal(a, hex("0102030405")));
  EXPECT_FALSE(constant_time_equal(a, hex("0102030406")));
  // A matching prefix is not enough: 5 bytes against 4.
  EXPECT_FALSE(constant_time_equal(a, hex("01020304")));
  EXPECT_TRUE(constant_time_equal({}, {}));
}

TEST(Random, FillsAndDiffers) {
  auto a = random_vector(32);
  auto b = random_vector(32);
  EXPECT_EQ(a.size(), 32u);
  // Two 32-byte draws from a uniform source agree with probability 2^-256.
  EXPECT_NE(a, b);
}

// Every field but the name is hex text. The last one is 16 bytes longer than the plaintext: 16
// bytes for "empty", 32 for "one_block" and 76 for "with_aad".
struct GcmVector {
  const char* name;
  const char* key;
  const char* nonce;
  const char* aad;
  const char* plaintext;
  const char* ciphertext_and_tag;
};

// The AES-256 cases of the GCM paper (McGrew and Viega, test cases 13, 14 and 16).
const GcmVector gcm_vectors[] = {
    {"empty", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "", "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one_block", "0000000000000000000000000000000000000000000000000000000000000000",
     "000000000000000000000000", "", "00000000000000000000000000000000",
     "cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919"},
    {"with_aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888", "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449"
     "a6b525b16aedf5aa0de657ba637b39",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056"
     "828838c5f61e6393ba7a0abcc9f66276fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(Aes256Gcm, KnownAnswersSealAndOpen) {
  for (const auto& v : gcm_vectors) {
    SCOPED_TRACE(v.name);
    auto gcm = Aes256Gcm::make(hex(v.key));
    ASSERT_TRUE(gcm.ok());
    const auto nonce = nonce_of(v.nonce);
    // Twice each: the prepared context must start afresh on every call.
    for (int round = 0; round < 2; ++round) {
      auto sealed = gcm->seal(nonce, hex(v.aad), hex(v.plaintext));
      ASSERT_TRUE(sealed.ok());
      EXPECT_EQ(to_hex(*sealed), v.ciphertext_and_tag);
      auto opened = gcm->open(nonce, hex(v.aad), hex(v.ciphertext_and_tag));
      ASSERT_TRUE(opened.ok());
      EXPECT_EQ(to_hex(*opened), v.plaintext);
    }
  }
}

TEST(Aes256Gcm, RefusesEveryAlteration) {
  auto gcm = Aes256Gcm::make(random_vector(32));
  ASSERT_TRUE(gcm.ok());
  const auto nonce = nonce_of("0102030405060708090a0b0c");
  const auto aad = bytes("OVK1");
  auto sealed = gcm->seal(nonce, aad, bytes("a secret token"));
  ASSERT_TRUE(sealed.ok());

  // 14 bytes of text and 16 of tag make 30 positions, so this flips one bit in each ciphertext
  // byte and each tag byte in turn.
  for (std::size_t i = 0; i < sealed->size(); ++i) {
    auto bad = *sealed;
    bad[i] ^= 0x01;
    auto r = gcm->open(nonce, aad, bad);
    ASSERT_FALSE(r.ok()) << "byte " << i;
    EXPECT_EQ(r.error().text, "open failed");
  }
  EXPECT_FALSE(gcm->open(nonce, bytes("OVK2"), *sealed).ok());
  // Only the last nonce byte differs, 0d for 0c.
  EXPECT_FALSE(gcm->open(nonce_of("0102030405060708090a0b0d"), aad, *sealed).ok());
  // One byte short of a tag, so it is refused before any decryption.
  EXPECT_FALSE(gcm->open(nonce, aad, std::span(*sealed).first(15)).ok());
  auto other = Aes256Gcm::make(random_vector(32));
  EXPECT_FALSE(other->open(nonce, aad, *sealed).ok());
  // A failure leaves the key object usable.
  EXPECT_EQ(*gcm->open(nonce, aad, *sealed), bytes("a secret token"));
}

TEST(Aes256Gcm, OpenIntoACallersBuffer) {
  auto gcm = Aes256Gcm::make(random_vector(32));
  ASSERT_TRUE(gcm.ok());
  std::array<std::uint8_t, 12> nonce{};
  random_bytes(nonce);
  const auto message = bytes("twenty-one bytes long");
  auto sealed = gcm->seal(nonce, bytes("aad"), message);
  ASSERT_TRUE(sealed.ok());

  std::vector<std::uint8_t> out(message.size(), 0xee);
  EXPECT_TRUE(gcm->open_into(nonce, bytes("aad"), *sealed, out).ok());
  EXPECT_EQ(out, message);

  // A buffer of another length is refused before anything is decrypted.
  for (std::size_t n : {message.size() - 1, message.size() + 1}) {
    // The message has 21 bytes, so buffers of 20 and 22 are tried.
    std::vector<std::uint8_t> wrong(n);
    EXPECT_FALSE(gcm->open_into(nonce, bytes("aad"), *sealed, wrong).ok()) << n;
  }
  // A failed tag leaves no plaintext behind.
  auto tampered = *sealed;
  tampered.back() ^= 1;
  // Overwrites the message left by the earlier success, so the zeros expected below can only come
  // from the wipe.
  std::fill(out.begin(), out.end(), 0xee);
  EXPECT_FALSE(gcm->open_into(nonce, bytes("aad"), tampered, out).ok());
  EXPECT_EQ(out, std::vector<std::uint8_t>(message.size(), 0));
}

TEST(Aes256Gcm, RefusesKeysOfWrongLength) {
  // 16 bytes would do for AES-128, but this class takes 32 only; 31 and 33 are the nearest misses.
  for (std::size_t n : {0u, 16u, 31u, 33u}) {
    auto r = Aes256Gcm::make(random_vector(n));
    ASSERT_FALSE(r.ok()) << n;
    EXPECT_EQ(r.error().text, "bad key");
  }
}

TEST(Aes256Gcm, ManyThreadsShareOneKey) {
  auto made = Aes256Gcm::make(random_vector(32));
  ASSERT_TRUE(made.ok());
  const Aes256Gcm& gcm = *made;
  std::vector<std::thread> threads;
  // One counter for each thread, so no lock is needed; they are read after the joins.
  std::vector<int> failures(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::array<std::uint8_t, 12> nonce{};
      for (int i = 0; i < 500; ++i) {
        random_bytes(nonce);
        // Lengths run from 0 to 69, covering empty, partial and several whole blocks. The bytes
        // hold the thread's number, so text mixed up between threads would differ.
        const std::vector<std::uint8_t> msg(static_cast<std::size_t>(i % 70), std::uint8_t(t));
        auto sealed = gcm.seal(nonce, {}, msg);
        // When sealing failed, its error takes the place of the opened result and the round counts
        // as a failure.
        auto opened = sealed ? gcm.open(nonce, {}, *sealed) : sealed;
        if (!opened || *opened != msg)
          ++failures[static_cast<std::size_t>(t)];
      }
    });
  }
  for (auto& th : threads)
    th.join();
  for (int f : failures)
    EXPECT_EQ(f, 0);
}

}  // namespace
}  // namespace ov
