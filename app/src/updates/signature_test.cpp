// Keys, signatures and the package check, with key pairs made at test time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "updates/base64.h"
#include "updates/minisign_format.h"
#include "updates/package_verifier.h"
#include "updates/testing/minisign_signer.h"

namespace ov::updates {
namespace {

using testing::SignOptions;
using testing::TestSigner;

// The span only views the string's bytes. A temporary argument lives until the end of the full
// expression, so the result may be passed straight on but not kept from a temporary.
std::span<const std::uint8_t> bytes_of(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

TEST(Base64Test, DecodesOnlyCanonicalPaddedText) {
  // Lengths 0 to 6 meet each padding case at least twice: none for 0, 3 and 6, two signs for 1 and
  // 4, one for 2 and 5.
  for (const std::string text : {"", "f", "fo", "foo", "foob", "fooba", "foobar"}) {
    const auto decoded = base64_decode(base64_encode(bytes_of(text)));
    ASSERT_TRUE(decoded) << text;
    EXPECT_EQ(std::string(decoded->begin(), decoded->end()), text);
  }
  EXPECT_EQ(base64_encode(bytes_of("foob")), "Zm9vYg==");
  // In order: one padding sign short, no padding, leftover bits that are not zero, padding in the
  // middle, a line break, three padding signs, a character after the padding, and a space.
  // "Zm9vYh==" differs from the accepted "Zm9vYg==" only in the bits that decoding drops, so a lax
  // decoder would read both as "foob".
  for (const char* bad : {"Zm9vYg=", "Zm9vYg", "Zm9vYh==", "Zm9=vYg=", "Zm9v\nYg==", "Zm9vY===",
                          "Zm9vYg=a", "Zm 9"}) {
    EXPECT_FALSE(base64_decode(bad)) << bad;
  }
}

TEST(MinisignFormatTest, KeysReadBackAsWrittenAndTheUpdaterKeyIs152Characters) {
  TestSigner signer;
  const auto text = signer.public_key_text();
  // The comment line is 57 bytes with its line break (40 of fixed text, 16 hex digits). The key
  // line is 42 bytes, so 56 Base64 characters and a line break. Together that is 114 bytes, or 38
  // groups of three, which encode to 152 characters without padding.
  EXPECT_EQ(text.size(), 152u);
  const auto key = read_public_key(text);
  ASSERT_TRUE(key) << key.error().text;
  EXPECT_EQ(key->key_id, signer.key_id());

  // A tab separates fields inside the trusted comment, so the reader has to keep it as it is. The
  // form is left at its default, which is the prehashed one.
  const auto signature = read_signature(signer.sign("package", {.trusted_comment = "a\tb"}));
  ASSERT_TRUE(signature) << signature.error().text;
  EXPECT_EQ(signature->form, SignedAs::blake2b_hash);
  EXPECT_EQ(signature->key_id, signer.key_id());
  EXPECT_EQ(signature->trusted_comment, "a\tb");

  const auto as_text = [](const std::string& t) { return base64_encode(bytes_of(t)); };
  // Takes off the outer Base64 to get the two-line file, from which the cases below borrow a good
  // key line.
  const auto key_line = base64_decode(text);
  const std::string key_file(key_line->begin(), key_line->end());
  // Apart from the first, these are valid outer Base64, so the refusal has to come from the text
  // inside. The third keeps the good key line and spoils only the first line's marker.
  const std::string bad_keys[] = {
      "not base64!",
      as_text("untrusted comment: x\n"),                            // one line
      as_text("comment: x\n" + key_file.substr(key_file.find('\n') + 1)),  // no marker
      as_text("untrusted comment: x\nRWQ=\n"),                      // too short
  };
  for (const auto& bad : bad_keys)
    EXPECT_FALSE(read_public_key(bad)) << bad;
  // The key text is well formed, but it holds two lines where a signature file has four.
  EXPECT_FALSE(read_signature(text));  // a key is not a signature
}

// The test framework builds this fixture anew for each test, so every test below runs with its own
// key pair and key id.
class VerifyTest : public ::testing::Test {
 protected:
  // Must stay declared before key_, whose initializer reads it: members are initialized in the
  // order of their declaration.
  TestSigner signer_;
  std::string key_ = signer_.public_key_text();
  // 100,003 bytes, so that pieces of 4096 do not divide it: 24 full pieces make 98,304 bytes and
  // the last one brings 1,699.
  std::string package_ = std::string(100'000, 'p') + "end";
  // As `minisign -S -t "version:1.2.0"` signs.
  SignOptions released_{.trusted_comment = "version:1.2.0"};

  // Always checks against the fixture's own key. The default version is the one released_ signs,
  // so a test that passes neither varies only the signature or the package.
  Status verify(const std::string& signature, const std::string& package,
                const std::string& version = "1.2.0") {
    return verify_package(key_, signature, bytes_of(package), version);
  }
};

TEST_F(VerifyTest, BothSignatureFormsVerify) {
  EXPECT_TRUE(verify(signer_.sign(package_, released_), package_));
  EXPECT_TRUE(verify(signer_.sign(package_, {.prehashed = false, .trusted_comment = "version:1.2.0"}),
                     package_));
  // An empty package is still signed data: the signature covers the hash of no bytes, and
  // verification must not treat the length 0 as an error.
  EXPECT_TRUE(verify(signer_.sign(std::string(), released_), std::string()));
}

// The prehashed form is checked as the bytes arrive, whatever their pieces; the legacy form
// needs them all at the end.
TEST_F(VerifyTest, APackageVerifiesPieceByPiece) {
  for (const bool prehashed : {true, false}) {
    const auto signature = signer_.sign(package_, {.prehashed = prehashed,
                                                   .trusted_comment = "version:1.2.0"});
    // One byte at a time, a block that leaves a shorter last piece, and everything at once must
    // give the same answer.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{4096}, package_.size()}) {
      auto verifier = PackageVerifier::start(key_, signature, "1.2.0");
      ASSERT_TRUE(verifier) << verifier.error().text;
      const auto bytes = bytes_of(package_);
      for (std::size_t at = 0; at < bytes.size(); at += piece)
        verifier->add(bytes.subspan(at, std::min(piece, bytes.size() - at)));
      EXPECT_TRUE(verifier->finish(bytes)) << prehashed << " " << piece;
    }
    // The last byte is missing from both add and finish. The two agree with each other, so only
    // the signature can show that the package is cut short.
    auto short_one = PackageVerifier::start(key_, signature, "1.2.0");
    ASSERT_TRUE(short_one);
    short_one->add(bytes_of(package_).first(package_.size() - 1));
    EXPECT_FALSE(short_one->finish(bytes_of(package_).first(package_.size() - 1))) << prehashed;
  }
}

TEST_F(VerifyTest, EveryChangeIsRefused) {
  TestSigner other;
  std::string flipped = package_;
  // Changes a single bit far from both ends, turning one 'p' into 'q' and leaving the length as it
  // was.
  flipped[50'000] ^= 0x01;
  struct Case {
    const char* what;
    std::string signature;
    std::string package;
    std::string version = "1.2.0";
  };
  // Each case breaks one thing and keeps the rest valid, so that no other check can refuse in its
  // place. The wrong key id sits on a signature this key really made, while the next case has the
  // right id and a signature from another key. The tampered comment still holds the right version
  // field, so only the global signature gives it away. In the version cases that follow, all
  // signatures are good and only the signed comment is at fault.
  const Case cases[] = {
      {"a flipped byte", signer_.sign(package_, released_), flipped},
      {"a flipped byte, legacy form",
       signer_.sign(package_, {.prehashed = false, .trusted_comment = "version:1.2.0"}), flipped},
      {"a shorter package", signer_.sign(package_, released_), package_.substr(1)},
      {"a wrong key id",
       signer_.sign(package_, {.key_id = other.key_id(), .trusted_comment = "version:1.2.0"}),
       package_},
      {"another key under this key's id",
       other.sign(package_, {.key_id = signer_.key_id(), .trusted_comment = "version:1.2.0"}),
       package_},
      {"a tampered trusted comment",
       signer_.sign(package_, {.trusted_comment = "version:1.2.0", .written_comment = "version:1.2.0\tfile:b"}),
       package_},
      {"an older version's package",
       signer_.sign(package_, {.trusted_comment = "timestamp:1\tversion:1.1.5"}), package_},
      // Without a signed version an old package could be offered under a newer number.
      {"the signature tool's default comment", signer_.sign(package_), package_},
      {"a version only in another field",
       signer_.sign(package_, {.trusted_comment = "file:version:1.2.0"}), package_},
      // A reader that takes the other one would install this package as another version.
      {"this version and another",
       signer_.sign(package_, {.trusted_comment = "version:1.2.0\tversion:9.9.9"}), package_},
      {"another version and this",
       signer_.sign(package_, {.trusted_comment = "version:9.9.9\tversion:1.2.0"}), package_},
      {"this version twice",
       signer_.sign(package_, {.trusted_comment = "version:1.2.0\ttimestamp:1\tversion:1.2.0"}),
       package_},
      {"not a signature", "c2lnbmF0dXJl", package_},
  };
  // EXPECT rather than ASSERT, so that one accepted change does not hide the results of the cases
  // after it.
  for (const auto& c : cases)
    EXPECT_FALSE(verify(c.signature, c.package, c.version)) << c.what;

  // A version in the trusted comment that matches is fine.
  EXPECT_TRUE(verify(signer_.sign(package_, {.trusted_comment = "timestamp:1\tversion:1.2.0"}),
                     package_));
}

// Made once with the signature tool itself (minisign 0.11: "-G -W", then "-S" and "-S -l"), so
// that the reader follows the tool and not only this program's own test signer.
TEST(MinisignFormatTest, VerifiesWhatTheSignatureToolWrote) {
  // These are the files as the tool writes them, with real line breaks; the outer Base64 is added
  // further down. The secret key is not here, so neither the signatures, the signed comments nor
  // the package text can be edited without making all of them anew.
  const std::string key_file =
      "untrusted comment: minisign public key F4668E8AD84A6ED6\n"
      "RWTWbkrYio5m9DBrwt56oiUC/LEV/SNLwilMvvJY4pKtNux2DkPYp0/G\n";
  const std::string prehashed =
      "untrusted comment: signature from minisign secret key\n"
      "RUTWbkrYio5m9CmZLx7Ii3/TdtQlxJX9O/69GjzePLH4lx3WXmoaIbt5kwpSzWBhgs3b0D5K+wXdVsKSnV/S4ejdqR8Cl"
      "Xwjswg=\n"
      "trusted comment: timestamp:1760000000\tfile:package.bin\tversion:1.2.0\n"
      "VOjSBggxzVpa4xHxRoZBLY+e/YMKsevDxEKeiG4sYkctOBkD4nogQxQGXaCIWT+ZyfUnq7Fc+HPNNNJyyvOqDw==\n";
  const std::string legacy =
      "untrusted comment: signature from minisign secret key\n"
      "RWTWbkrYio5m9D9Mv47qwKcfQruIexkVXh1+znQ1WU6lXJ9WgBQ7m6SK/Ge1X4ksswRfpbWUbZPkEIx0qvHilFqK94eDG"
      "f2WDwU=\n"
      "trusted comment: legacy form\n"
      "nllUXwBTGhL5IMrE+fSoTlad5i0WwWppwHqoC5MZvbxi3BgOkTZAS4PMr6zghxwaHaw1cRXgObyT/BrKfcBNCg==\n";
  // The line break belongs to the signed bytes.
  const std::string package = "Orvanel test package\n";
  const auto key = base64_encode(bytes_of(key_file));
  // The tool's comment line has no colon before the key id, so the file is 113 bytes, one fewer
  // than the test signer's. Padding fills the last group, and the length is 152 all the same.
  EXPECT_EQ(key.size(), 152u);
  const auto prehashed_sig = base64_encode(bytes_of(prehashed));
  const auto legacy_sig = base64_encode(bytes_of(legacy));
  EXPECT_EQ(read_signature(prehashed_sig)->form, SignedAs::blake2b_hash);
  EXPECT_EQ(read_signature(legacy_sig)->form, SignedAs::whole_file);
  EXPECT_TRUE(verify_package(key, prehashed_sig, bytes_of(package), "1.2.0"));
  // Key, signature and package are the ones just accepted; asking for another version is enough to
  // be refused.
  EXPECT_FALSE(verify_package(key, prehashed_sig, bytes_of(package), "1.3.0"));
  // The tool's legacy signature was made without "-t version:…": refused for that alone.
  const auto legacy_check = verify_package(key, legacy_sig, bytes_of(package), "1.2.0");
  // Stops here on success, since there would be no error to read. The exact text is compared
  // because a bare refusal could also mean that the legacy form was not understood.
  ASSERT_FALSE(legacy_check);
  EXPECT_EQ(legacy_check.error().text, "the signed comment names no version");
}

// A field counts only if it starts with "version:", and there must be exactly one. In
// "file:version:2" the word stands inside another field, and a space does not separate fields, so
// "timestamp:1 version:2" is a single field that starts with "timestamp:".
TEST(TrustedVersionTest, IsTheVersionFieldAmongTabSeparatedFields) {
  EXPECT_EQ(trusted_version("timestamp:1\tversion:2.0.0\tfile:x"), "2.0.0");
  EXPECT_EQ(trusted_version("version:2.0.0"), "2.0.0");
  EXPECT_EQ(trusted_version("timestamp:1\tfile:version:2"), std::nullopt);
  EXPECT_EQ(trusted_version("timestamp:1 version:2"), std::nullopt);
  EXPECT_EQ(trusted_version("version:1.2.0\tversion:9.9.9"), std::nullopt);
  EXPECT_EQ(trusted_version(""), std::nullopt);
}

}  // namespace
}  // namespace ov::updates
