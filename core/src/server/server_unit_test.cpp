/*
 * Tests the server from its small pure helpers up to whole Server objects. The first groups feed
 * fixed input to field reading, proofs, name cleaning, discovery answers, motion datagrams and
 * identity JSON, and compare exact results. The later groups start real servers on a temporary
 * folder through NewServerTest, whose start() can be called again on the same folder to act as a
 * restart. AdmissionTest builds on that fixture and registers pending connections by address
 * alone, then reads the eviction signals and the pending list. Several expectations count on
 * connection keys starting at 1 for each new server.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "common/hex.h"
#include "crypto/random.h"
#include "input/input_channel.h"
#include "server/admission.h"
#include "server/capabilities.h"
#include "server/discovery.h"
#include "server/identity.h"
#include "server/listener.h"
#include "server/motion_datagram.h"
#include "server/pairing_ops.h"
#include "server/proofs.h"
#include "server/server.h"
#include "server/text.h"
#include "store/key_sealer.h"
#include "store/sealed_file.h"

namespace ov {
namespace {

using namespace std::chrono_literals;

// The random suffix, 6 bytes written as 12 hex digits, keeps tests and parallel runs out of each
// other's folders. The caller removes the folder.
std::filesystem::path fresh_folder(const std::string& name) {
  auto path =
      std::filesystem::temp_directory_path() / ("ov-link-" + name + "-" + to_hex(random_vector(6)));
  std::filesystem::create_directories(path);
  return path;
}

// ---- hello fields and proofs ------------------------------------------------------------

TEST(HelloFieldsTest, StringAndSanitizedFields) {
  auto hello = nlohmann::json::parse(R"({
    "id": "0123456789abcdef0123456789abcdef-and-more",
    "name": "\u0001\u0002\u009f",
    "model": "Pix\u0007el",
    "os": "iOS 17", "app": "1.2.3-beta+4", "aid": 7,
    "long": "ééééé"})");
  EXPECT_EQ(string_field(hello, "id", 32), "0123456789abcdef0123456789abcdef");
  // All three characters are controls, U+009F included, so nothing is left and the result is empty
  // rather than an error.
  EXPECT_EQ(string_field(hello, "name", 64), "");
  EXPECT_EQ(default_peer_name(std::nullopt), "Phone");
  EXPECT_EQ(string_field(hello, "model", 64), "Pixel");
  EXPECT_EQ(string_field(hello, "long", 3), "ééé");  // characters, not bytes
  // The space in "iOS 17" empties the whole sanitized field; it is not just dropped as the control
  // character in the model is.
  EXPECT_EQ(sanitized_field(hello, "os", 16), "");
  EXPECT_EQ(sanitized_field(hello, "app", 32), "1.2.3-beta+4");
  // A number is not converted to text: a value of the wrong type reads the same as a missing one.
  EXPECT_EQ(string_field(hello, "aid", 64), "");
  EXPECT_EQ(string_field(hello, "missing", 64), "");
  // A hello whose root is not an object must give an empty field too, not an exception.
  EXPECT_EQ(string_field(nlohmann::json::array({1}), "id", 64), "");
}

TEST(ProofTest, SasCodeFormatting) {
  // Codes are padded to six digits and reduced modulo one million, so 1000001 becomes 000 001.
  const std::pair<std::uint32_t, const char*> cases[] = {{0, "000 000"},
                                                         {7, "000 007"},
                                                         {123456, "123 456"},
                                                         {999999, "999 999"},
                                                         {1000001, "000 001"}};
  for (auto [code, text] : cases)
    EXPECT_EQ(format_sas_code(code), text);
}

TEST(ProofTest, KnownPhoneProofNeedsTheSavedTokenAndEveryPart) {
  std::string token(64, 'a');
  std::string nonce(64, 'b');
  std::string fp(64, 'c');
  std::string id(32, 'd');
  std::string message = std::string(known_phone_proof_tag) + "|" + nonce + "|" + fp + "|" + id;
  // The HMAC key is the token's 64 hex characters as they stand, not the 32 bytes they spell.
  std::string mac = hmac_sha256_hex(
      std::span(reinterpret_cast<const std::uint8_t*>(token.data()), token.size()), message);
  EXPECT_TRUE(verify_auth_proof(token, mac, nonce, fp, id));
  // Without a saved token no proof can match, even one that is right for some token.
  EXPECT_FALSE(verify_auth_proof(std::nullopt, mac, nonce, fp, id));
  EXPECT_FALSE(verify_auth_proof(token, mac, nonce, fp, std::string(32, 'e')));
  // A proof one character short must be refused, not compared as a prefix.
  EXPECT_FALSE(verify_auth_proof(token, mac.substr(0, 63), nonce, fp, id));
  // The tags are part of the authenticated message, so a changed length here means phones would
  // compute different proofs.
  EXPECT_EQ(known_phone_proof_tag.size(), 8u);
  EXPECT_EQ(qr_proof_tag.size(), 11u);
  EXPECT_EQ(sas_proof_tag.size(), 7u);
}

// Vectors computed apart from this code, as the phone computes them.
TEST(ProofTest, KnownAnswers) {
  const std::string fingerprint =
      "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";
  const std::string phone_id = "phone-1";
  std::string nonce;
  // Four times 16 characters give a 64-character nonce; the token below reaches 64 as 32 times
  // two.
  for (int i = 0; i < 4; ++i)
    nonce += "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 32; ++i)
    token += "ab";
  EXPECT_TRUE(verify_auth_proof(
      token, "8b4613f8a5ab2a367006739dd78766eedbff61abc82eaa2d9c97a169e5853126", nonce,
      fingerprint, phone_id));

  // The secret is the bytes 0 to 15, passed raw, unlike the nonce and fingerprint, which are hex
  // text.
  std::array<std::uint8_t, 16> secret{};
  for (std::size_t i = 0; i < secret.size(); ++i)
    secret[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(qr_proof(secret, nonce, fingerprint, phone_id),
            "c6928c9fa32104da9ce7ee75e9c3d91983161e2ceb5c63822165afaec90e6ed4");

  std::string reveal, code_nonce;
  for (int i = 0; i < 32; ++i) {
    reveal += "cd";
    code_nonce += "ef";
  }
  EXPECT_EQ(sha256_hex(reveal),
            "3985dac9133f8144ae1ab001dd0a29dffdddb1bf14a5f95aa24c8eed2e5bde2c");
  // Pins the whole chain from fingerprint, phone id, reveal and nonce to the six digits shown, so
  // a change in the order or encoding of the inputs shows up here.
  EXPECT_EQ(format_sas_code(sas_code(fingerprint, phone_id, reveal, code_nonce)), "589 640");
}

TEST(ProofTest, CapabilityOrder) {
  // The facts are mixed on purpose: input that is not allowed adds an entry on a Mac, while the
  // missing gamepad adds none. The comparison is of whole vectors, so the order counts as well.
  CapabilityFacts facts{.platform_is_mac = true,
                        .input_allowed = false,
                        .hooks_present = true,
                        .gamepad_available = false,
                        .link_probe = true,
                        .preset_mirror = true,
                        .motion = true};
  EXPECT_EQ(capabilities(facts),
            (std::vector<std::string>{"kbd", "mouse", "consumer", "bt", "auto_idle",
                                      "mac_accessibility_required", "text", "layout",
                                      "app_data_probe_v1", "preset_mirror_v1", "motion"}));
  // With every fact at its default only the five unconditional entries remain.
  EXPECT_EQ(capabilities({}),
            (std::vector<std::string>{"kbd", "mouse", "consumer", "bt", "auto_idle"}));
  // The unknown "x" and the second "pad" are dropped, and the rest keep the order in which they
  // were sent.
  EXPECT_EQ(accepted_capabilities(nlohmann::json::parse(R"(["x","pad","keys","pad"])")),
            (std::vector<std::string>{"pad", "keys"}));
  // Something other than an array gives no list at all, which callers can tell from the empty list
  // that an empty array gives.
  EXPECT_EQ(accepted_capabilities(nlohmann::json::parse(R"({"a":1})")), std::nullopt);
  EXPECT_EQ(accepted_capabilities(nlohmann::json::array()), std::vector<std::string>{});
}

TEST(ProofTest, RefusalPayloads) {
  // Both version refusals send the same payload, so the phone has to work out from min and max
  // which side is older.
  EXPECT_EQ(refusal_payload("version_phone_newer").dump(),
            R"({"error":"version","max":3,"min":3})");
  EXPECT_EQ(refusal_payload("version_phone_older").dump(),
            R"({"error":"version","max":3,"min":3})");
  // The internal code is not sent as it is: a reached pairing limit looks to the phone like a
  // closed window.
  EXPECT_EQ(refusal_payload("pairing_limit").dump(), R"({"error":"pairing_closed"})");
  EXPECT_EQ(refusal_payload("bad_proof").dump(), R"({"error":"bad_proof"})");
}

// ---- computer name ------------------------------------------------------------------------

TEST(ComputerNameTest, CleaningRules) {
  // The third case fixes the order of the steps: the cut to 64 characters comes before the trim,
  // so 60 spaces and ten letters keep only "abcd". Trimming also covers the Unicode spaces U+00A0
  // and U+3000, and a name with nothing left gives way to the fallback.
  const std::pair<std::string, std::string> cases[] = {
      {"  Desk\u0001top  ", "Desktop"},
      {std::string(70, 'x'), std::string(64, 'x')},
      {std::string(60, ' ') + "abcdefghij", "abcd"},
      {" \t\u0003 ", "Fallback"},
      {"\u00a0Caf\u00e9\u3000", "Caf\u00e9"},
  };
  for (const auto& [input, expected] : cases) {
    EXPECT_EQ(clean_computer_name(input, "Fallback"), expected) << input;
  }
}

// ---- discovery ----------------------------------------------------------------------------

TEST(DiscoveryTest, RequestsAreExactly128BytesWithTheMagic) {
  std::vector<std::uint8_t> request(128, 0);
  std::copy(discovery_magic.begin(), discovery_magic.end(), request.begin());
  EXPECT_TRUE(is_discovery_request(request));
  request.push_back(0);
  EXPECT_FALSE(is_discovery_request(request));
  request.resize(127);
  EXPECT_FALSE(is_discovery_request(request));
  // Growing back from 127 adds a zero byte, so the request is valid again and only the changed
  // byte below can make it fail.
  request.resize(128);
  request[10] = 'X';
  EXPECT_FALSE(is_discovery_request(request));
}

TEST(DiscoveryTest, AnswerBytesAndNameShortening) {
  // While pairing is closed the answer leaves the name out altogether; opening it adds the name
  // and turns "pair" true.
  DiscoveryFacts facts{"0123456789abcdef", "mac", 47820, false, "Desk"};
  EXPECT_EQ(
      discovery_answer(facts),
      R"({"app":"orvanel","id":"0123456789abcdef","kind":"mac","pair":false,"port":47820,"v":3})");
  facts.pairing_open = true;
  EXPECT_EQ(
      discovery_answer(facts),
      R"({"app":"orvanel","id":"0123456789abcdef","kind":"mac","name":"Desk","pair":true,"port":47820,"v":3})");

  // 40 three-byte characters: the name must be cut, whole characters only.
  std::string name;
  // These are 120 bytes of name. With an empty name this answer takes 95 bytes, which leaves 32
  // below the limit of 128: ten characters fill 30, and an eleventh would need 33.
  for (int i = 0; i < 40; ++i)
    name += "\u20ac";
  facts.name = name;
  std::string answer = discovery_answer(facts);
  EXPECT_LT(answer.size(), 128u);
  auto parsed = nlohmann::json::parse(answer);  // throws on a split character
  std::string kept = parsed["name"];
  EXPECT_EQ(kept.size() % 3, 0u);
  EXPECT_GT(kept.size(), 0u);
  // One more character would not fit.
  facts.name = kept + "\u20ac";
  auto longer = nlohmann::json::parse(discovery_answer(facts));
  EXPECT_EQ(longer["name"], kept);

  // Escaped characters count with their escaped length.
  facts.name = std::string(64, '"');
  answer = discovery_answer(facts);
  EXPECT_LT(answer.size(), 128u);
  EXPECT_GT(answer.size() + 2, 127u);  // one more escaped quote would not fit
  // Each quote is written as two bytes, so 16 of them take 32 and bring the answer to exactly 127.
  EXPECT_EQ(nlohmann::json::parse(answer)["name"].get<std::string>(), std::string(16, '"'));
}

// ---- motion datagrams ---------------------------------------------------------------------

class MotionTest : public ::testing::Test {
 protected:
  std::vector<std::uint8_t> key_bytes = random_vector(32);
  // Must stay declared after key_bytes: members are initialised in declaration order, and the key
  // is made from those bytes.
  Aes256Gcm key = std::move(Aes256Gcm::make(key_bytes)).value();
  MotionSid sid{1, 2, 3, 4, 5, 6, 7, 8};
  // The second byte holds the index, so bodies in one datagram differ and a mixed-up order could
  // be noticed.
  std::vector<std::array<std::uint8_t, 5>> bodies(int n) {
    std::vector<std::array<std::uint8_t, 5>> out;
    for (int i = 0; i < n; ++i)
      out.push_back({0, static_cast<std::uint8_t>(i), 2, 0, 0});
    return out;
  }
};

TEST_F(MotionTest, LengthsAndCountsMustAgree) {
  for (std::size_t n = 0; n < 100; ++n) {
    // A datagram has 20 clear bytes, one sealed count byte, five bytes for each sample and a
    // 16-byte tag, so c samples make 37 + 5c bytes: 42 for one and 77 for eight. Lengths between
    // those steps are refused.
    bool expected = n >= 42 && n <= 77 && (n - 42) % 5 == 0;
    EXPECT_EQ(is_motion_datagram_length(n), expected) << n;
  }
  for (int c = 1; c <= 8; ++c) {
    auto datagram = seal_motion_datagram(key, sid, 100, bodies(c));
    ASSERT_EQ(datagram.size(), 37u + 5u * c);
    auto opened = open_motion_datagram(datagram, key);
    ASSERT_TRUE(opened) << c;
    EXPECT_EQ(opened->sequence, 100u);
    EXPECT_EQ(opened->plaintext().size(), 1u + 5u * c);
    EXPECT_EQ(motion_datagram_sid(datagram), sid);
  }
  // 47 bytes whose sealed count byte says 1: authenticates but the count does not fit.
  auto one = seal_motion_datagram(key, sid, 5, bodies(1));
  // The count byte says one sample, but ten bytes follow it, enough for two. The total of 20 + 11
  // + 16 = 47 bytes is a valid length, so only the check of the count against the length can
  // refuse it.
  std::vector<std::uint8_t> plaintext{1, 0, 0, 0, 0, 0, 9, 9, 9, 9, 9};
  std::vector<std::uint8_t> datagram(one.begin(), one.begin() + 20);
  std::array<std::uint8_t, 12> nonce{};
  // The nonce is four zero bytes followed by the 8-byte sequence, taken from bytes 12 to 19 of the
  // clear header. The whole header is also passed as associated data, so this datagram
  // authenticates.
  std::copy(datagram.begin() + 12, datagram.begin() + 20, nonce.begin() + 4);
  auto sealed = key.seal(nonce, std::span(datagram).first(20), plaintext);
  datagram.insert(datagram.end(), sealed->begin(), sealed->end());
  ASSERT_EQ(datagram.size(), 47u);
  EXPECT_FALSE(open_motion_datagram(datagram, key));
  one.push_back(0);  // 43 bytes
  EXPECT_FALSE(open_motion_datagram(one, key));
}

TEST(MotionKnownAnswer, SealedAsThePhoneSealsIt) {
  std::array<std::uint8_t, 32> key_bytes{};
  for (std::size_t i = 0; i < key_bytes.size(); ++i)
    key_bytes[i] = static_cast<std::uint8_t>(i);
  const Aes256Gcm key = std::move(Aes256Gcm::make(key_bytes)).value();
  const MotionSid sid{0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
  // Newest first: buttons, dx, dy, wheel, pan as signed bytes.
  const std::vector<std::array<std::uint8_t, 5>> samples{{1, 5, 0xFD, 0, 0}, {0, 2, 2, 1, 0xFF}};
  const auto datagram = seal_motion_datagram(key, sid, 1000, samples);
  // The clear header can be read off the start: four magic bytes, the sid 40 to 47, then 1000 as a
  // big-endian 64-bit number, ending in 03e8.
  EXPECT_EQ(to_hex(datagram),
            "4f564d31404142434445464700000000000003e84c5458e4044b95dbbb01358769a061b55c65ca949af46b"
            "96aedc2d");
  const auto opened = open_motion_datagram(datagram, key);
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->sequence, 1000u);
  EXPECT_EQ(to_hex(opened->plaintext()), "020105fd000000020201ff");
}

TEST_F(MotionTest, AnyFlippedBitFailsAuthentication) {
  auto datagram = seal_motion_datagram(key, sid, 77, bodies(2));
  // Starts after the four magic bytes. Bytes 4 to 19 are the sid and sequence, which are sent in
  // clear but still authenticated; the rest is ciphertext and tag.
  for (std::size_t byte = 4; byte < datagram.size(); ++byte) {
    auto tampered = datagram;
    tampered[byte] ^= 0x10;
    EXPECT_FALSE(open_motion_datagram(tampered, key)) << byte;
  }
}

// ---- identity -----------------------------------------------------------------------------

TEST(IdentityTest, JsonKeysInOrderAndReadInAnyOrder) {
  Identity identity{"0011223344556677", {1, 2, 255}, {0, 9}};
  // Compares the text itself, since the key order and the plain number arrays are part of the
  // stored format.
  EXPECT_EQ(write_identity_json(identity),
            R"({"host_id":"0011223344556677","cert_der":[1,2,255],"key_der":[0,9]})");
  auto reordered = read_identity_json(
      R"({"key_der":[0,9],"extra":true,"cert_der":[1,2,255],"host_id":"0011223344556677"})");
  ASSERT_TRUE(reordered);
  EXPECT_EQ(reordered->cert_der, identity.cert_der);
  // In turn: a missing host_id, a repeated one, a value above 255, a negative value, and a string
  // where an array belongs.
  const char* bad[] = {
      R"({"cert_der":[1],"key_der":[2]})",
      R"({"host_id":"a","host_id":"b","cert_der":[1],"key_der":[2]})",
      R"({"host_id":"a","cert_der":[256],"key_der":[2]})",
      R"({"host_id":"a","cert_der":[-1],"key_der":[2]})",
      R"({"host_id":"a","cert_der":"x","key_der":[2]})",
  };
  for (const char* text : bad)
    EXPECT_EQ(read_identity_json(text).error().text, "invalid data") << text;
  // Text that breaks off is reported apart from text that is complete but wrong.
  EXPECT_EQ(read_identity_json(R"({"host_id":"a","cert_der":[1)").error().text,
            "unexpected end of data");
}

class NewServerTest : public ::testing::Test {
 protected:
  // The test framework builds a new fixture for each test, so each gets its own folder and sealing
  // key.
  std::filesystem::path folder = fresh_folder("server");
  std::vector<std::uint8_t> key = random_vector(32);
  void TearDown() override { std::filesystem::remove_all(folder); }

  // Each call opens a new store on the same folder, so a second call with the same key acts as a
  // restart. The receiving end of the input channel is dropped at once; tests that look at input
  // build their own server.
  Result<std::shared_ptr<Server>> start(std::span<const std::uint8_t> sealing_key) {
    PhoneStore store(folder, std::make_unique<FixedKeySealer>(sealing_key));
    ServerConfig config;
    config.name = "Desk";
    return new_server(std::move(config), std::move(store), input::make_input_channel().first);
  }
};

TEST_F(NewServerTest, RestartKeepsHostIdAndFingerprint) {
  // The first server is still alive when the second starts, so the second must get its identity
  // from the folder.
  auto first = start(key);
  ASSERT_TRUE(first) << first.error().text;
  EXPECT_EQ((*first)->host_id().size(), 16u);
  EXPECT_EQ((*first)->fingerprint_hex().size(), 64u);
  auto second = start(key);
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_EQ((*second)->host_id(), (*first)->host_id());
  EXPECT_EQ((*second)->fingerprint_hex(), (*first)->fingerprint_hex());
}

TEST_F(NewServerTest, IdentitySealedUnderAnotherKeyStopsTheStartAndStaysUntouched) {
  // Run only to write identity.bin sealed under the first key; the server itself is discarded.
  ASSERT_TRUE(start(key));
  auto path = folder / "identity.bin";
  std::ifstream in(path, std::ios::binary);
  std::vector<char> before((std::istreambuf_iterator<char>(in)), {});
  auto other = start(random_vector(32));
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().text, "identity.bin " + not_sealed_text(FixedKeySealer::key_place));
  std::ifstream again(path, std::ios::binary);
  std::vector<char> after((std::istreambuf_iterator<char>(again)), {});
  // A failed start must not replace the identity: a new one would change the host id and
  // fingerprint that paired phones know.
  EXPECT_EQ(before, after);
  EXPECT_FALSE(std::filesystem::exists(folder / "identity.tmp"));
}

TEST_F(NewServerTest, NameChangesAlwaysPublishAndLateSubscribersMissEarlierEvents) {
  auto server = std::move(start(key)).value();
  auto early = server->subscribe_events();
  // A blank name leaves "Desk" in place, yet the call still publishes an event, as does setting
  // the same name again below. The early subscriber therefore counts two and the late one only the
  // second.
  EXPECT_EQ(server->set_computer_name("  "), "Desk");
  auto late = server->subscribe_events();
  EXPECT_EQ(server->set_computer_name("Desk"), "Desk");
  EXPECT_EQ(server->computer_name(), "Desk");
  int early_count = 0;
  // A zero wait drains what is already queued and stops at the first empty result, so the loop
  // cannot block.
  while (early.wait_for(0ms))
    ++early_count;
  int late_count = 0;
  while (late.wait_for(0ms))
    ++late_count;
  EXPECT_EQ(early_count, 2);
  EXPECT_EQ(late_count, 1);
}

TEST_F(NewServerTest, ReleasingAGuardUnderTheStateLockIsAFault) {
  auto server = std::move(start(key)).value();
  // The block runs in a child process, because the fault ends it; the text is matched against what
  // the child writes to stderr.
  EXPECT_DEATH(
      {
        PairingAttempt attempt(server, 0);
        auto state = server->lock_state();
        attempt.release();
      },
      "released while the server state lock is held");
}

TEST_F(NewServerTest, MotionDatagramsReachTheInputChannelOnlyFromTheSessionsAddress) {
  PhoneStore store(folder, std::make_unique<FixedKeySealer>(key));
  auto [sender, receiver] = input::make_input_channel();
  // Built without start() so that the test keeps the receiver and can read what arrives.
  auto server = std::move(new_server({}, std::move(store), sender)).value();
  auto key_bytes = random_vector(32);
  auto channel = std::make_shared<MotionChannel>();
  channel->key = std::make_shared<const Aes256Gcm>(std::move(Aes256Gcm::make(key_bytes)).value());
  channel->sid = {9, 9, 9, 9, 1, 2, 3, 4};
  channel->phone_ip = asio::ip::make_address("10.1.2.3");
  auto counter = input::make_input_counter(5);
  {
    // The session is registered by hand, without a handshake. The block ends the lock before any
    // datagram is handled, as taking it twice on one thread is a fault.
    auto state = server->lock_state();
    SessionEntry entry;
    entry.phone_id = "p";
    entry.session_id = 5;
    entry.motion = channel;
    entry.input_counter = counter;
    entry.ready = true;
    state->sessions["p"] = std::move(entry);
  }
  std::vector<std::array<std::uint8_t, 5>> bodies{{0, 1, 1, 0, 0}, {0, 2, 2, 0, 0}};
  auto datagram = seal_motion_datagram(*channel->key, channel->sid, 10, bodies);

  EXPECT_FALSE(handle_motion_datagram(*server, datagram, asio::ip::make_address("10.1.2.4")));
  // The same address in IPv4-mapped form must match, since the channel keeps its phone's address
  // as plain IPv4.
  EXPECT_TRUE(handle_motion_datagram(*server, datagram, asio::ip::make_address("::ffff:10.1.2.3")));
  auto message = receiver.try_receive();
  ASSERT_TRUE(message);
  auto* motion = std::get_if<input::Motion>(&message->action);
  ASSERT_NE(motion, nullptr);
  EXPECT_FALSE(motion->via_tcp);
  ASSERT_EQ(motion->samples.size(), 2u);
  // The datagram's sequence belongs to its newest sample and the older one counts back from it, so
  // 10 with two samples gives 9 and 10. The datagram lists the newest first, the message the
  // oldest first.
  EXPECT_EQ(motion->samples[0].sequence, 9u);
  EXPECT_EQ(motion->samples[1].sequence, 10u);

  auto unknown = datagram;
  unknown[4] ^= 1;  // another sid
  EXPECT_FALSE(handle_motion_datagram(*server, unknown, channel->phone_ip));

  // One below the limit: the next datagram brings the count to 128, adding one although it carries
  // two samples. The one after is refused and must leave the count alone, or refusals would use up
  // room for good.
  counter->in_flight = 127;
  EXPECT_TRUE(handle_motion_datagram(*server, datagram, channel->phone_ip));
  EXPECT_EQ(counter->in_flight.load(), 128u);
  EXPECT_FALSE(handle_motion_datagram(*server, datagram, channel->phone_ip));
  EXPECT_EQ(counter->in_flight.load(), 128u);
}

TEST_F(NewServerTest, SessionCapabilitiesFollowHooksAndPermission) {
  PhoneStore store(folder, std::make_unique<FixedKeySealer>(key));
  ServerConfig config;
  config.hooks = PlatformHooks{[] { return std::optional<std::string>("en"); },
                               [] { return std::vector<std::string>{"en"}; },
                               [](std::string_view) { return true; },
                               [] { return false; },
                               {}};
  ServerOptions options;
  options.input_allowed = [] { return false; };
  auto server =
      std::move(new_server(config, std::move(store), input::make_input_channel().first, options))
          .value();
  // The preset mirror entry is present while the probe and motion entries are not, following the
  // three flags passed here.
  EXPECT_EQ(session_capabilities(*server, false, true, false),
            (std::vector<std::string>{"kbd", "mouse", "consumer", "bt", "auto_idle",
                                      "mac_accessibility_required", "text", "layout",
                                      "preset_mirror_v1"}));
}

// ---- admission limits ---------------------------------------------------------------------

class AdmissionTest : public NewServerTest {
 protected:
  void SetUp() override { server = std::move(start(key)).value(); }
  std::shared_ptr<Server> server;
  asio::io_context io;
  // Holds the receiving ends of the eviction signals. Connection n sits at index n - 1, which
  // evicted() relies on.
  std::vector<Registration> registrations;

  std::uint64_t connect_from(const char* address) {
    // The socket is never connected; the address passed beside it is what the limits count by.
    asio::ip::tcp::socket socket(io);
    registrations.push_back(register_pending(*server, socket, asio::ip::make_address(address)));
    return registrations.back().key;
  }
  bool evicted(std::uint64_t connection) {
    auto r = registrations.at(connection - 1).evicted.take();
    return r.ok();
  }
  std::vector<std::uint64_t> pending_keys() {
    auto state = server->lock_state();
    std::vector<std::uint64_t> keys;
    for (const auto& c : state->pending)
      keys.push_back(c.key);
    return keys;
  }
};

TEST_F(AdmissionTest, ThirdFromOneAddressEvictsItsOldest) {
  connect_from("10.0.0.1");
  connect_from("10.0.0.2");
  connect_from("10.0.0.1");
  connect_from("10.0.0.1");
  EXPECT_TRUE(evicted(1));
  EXPECT_FALSE(evicted(2));
  EXPECT_EQ(pending_keys(), (std::vector<std::uint64_t>{2, 3, 4}));
}

TEST_F(AdmissionTest, NinthEvictsTheOldestOfTheBusiestAddress) {
  // All counts 1: the oldest of all goes.
  for (int i = 1; i <= 9; ++i)
    connect_from(("10.0.1." + std::to_string(i)).c_str());
  EXPECT_TRUE(evicted(1));
  EXPECT_EQ(pending_keys().size(), 8u);

  // The new server counts its keys from 1 again, so the old registrations must go or the indexes
  // would no longer match.
  registrations.clear();
  server = std::move(start(key)).value();
  connect_from("10.0.2.1");  // oldest of all, alone on its address
  connect_from("10.0.9.9");  // A
  for (int i = 2; i <= 6; ++i)
    connect_from(("10.0.2." + std::to_string(i)).c_str());
  connect_from("10.0.9.9");  // A again
  connect_from("10.0.3.1");  // new address
  EXPECT_FALSE(evicted(1));
  EXPECT_TRUE(evicted(2));
}

TEST_F(AdmissionTest, ClaimedConnectionsNeitherCountNorGetEvicted) {
  Phone phone{std::string(32, 'a'), "P", "M", std::string(64, 'b'), 1, 1, "", std::nullopt, false};
  {
    // A claim counts only for a saved phone, so the phone is stored first, and the lock is
    // released before the claims.
    auto state = server->lock_state();
    ASSERT_TRUE(state->phones.add_phone(phone));
  }
  auto claimed = connect_from("10.0.0.1");
  claim_pending_phone(*server, claimed, phone.id);
  auto second = connect_from("10.0.0.1");
  claim_pending_phone(*server, second, phone.id);  // already claimed by another: stays unclaimed
  connect_from("10.0.0.1");
  connect_from("10.0.0.1");  // two unclaimed besides the claimed one: evicts `second`
  EXPECT_FALSE(evicted(claimed));
  EXPECT_TRUE(evicted(second));
  claim_pending_phone(*server, 3, std::string(32, 'c'));  // not a saved phone: nothing
  // Keys 3 and 4 are still unclaimed, so this is the third on the address again and evicts key 3,
  // which shows that the claim above had no effect.
  connect_from("10.0.0.1");
  EXPECT_TRUE(evicted(3));
}

TEST_F(AdmissionTest, LeavingReportsWhetherTheEntryWasStillThere) {
  auto first = connect_from("10.0.0.1");
  PendingGuard guard(server, first);
  EXPECT_TRUE(guard.leave_pending());
  // Asking again gives the first answer, although the entry is gone by now.
  EXPECT_TRUE(guard.leave_pending());
  auto second = connect_from("10.0.0.1");
  connect_from("10.0.0.1");
  // With the first connection gone, this is the third on the address and evicts `second` before
  // its guard is asked.
  connect_from("10.0.0.1");
  PendingGuard evicted_guard(server, second);
  EXPECT_FALSE(evicted_guard.leave_pending());
}

// ---- pairing link -------------------------------------------------------------------------

TEST_F(NewServerTest, PairingLinkOnlyWhileOpenAndNewSecretEachWindow) {
  auto server = std::move(start(key)).value();
  EXPECT_EQ(pairing_link(*server, {"10.0.0.1:47820"}), std::nullopt);
  open_pairing_window(*server, false);
  auto first = pairing_link(*server, {"10.0.0.1:47820"});
  ASSERT_TRUE(first);
  close_pairing_window(*server);
  EXPECT_EQ(pairing_link(*server, {"10.0.0.1:47820"}), std::nullopt);
  open_pairing_window(*server, false);
  // The address is the same as before, so the difference between the links must come from the new
  // window.
  auto second = pairing_link(*server, {"10.0.0.1:47820"});
  ASSERT_TRUE(second);
  EXPECT_NE(*first, *second);
}

}  // namespace
}  // namespace ov
