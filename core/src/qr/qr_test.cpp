/*
 * Pins down the exact bytes of the pairing payload, the choice of its JSON form, the base64url
 * encoding and the SVG text. The payload and link tests start from sample(), which qualifies for
 * the binary form, and change only the fields they are about. Their fixed indexes follow from that
 * layout: byte 63 is the address count, and the addresses, or the name when there are none, start
 * at 64.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "qr/pairing_link.h"
#include "qr/qr_svg.h"
#include "simulator/phone_sim.h"

namespace ov {
namespace {

// The secret's bytes equal their own index and the fingerprint counts up from 0xA0, so a field
// written at the wrong offset shows as a wrong value. The address list is left empty.
PairingLinkData sample() {
  PairingLinkData data;
  data.platform = "mac";
  data.host_id = "0123456789abcdef";
  for (int i = 0; i < 32; ++i)
    data.fingerprint[i] = static_cast<std::uint8_t>(0xA0 + i);
  for (int i = 0; i < 16; ++i)
    data.secret[i] = static_cast<std::uint8_t>(i);
  data.expiry = 1700000300;
  data.name = "Desk";
  return data;
}

TEST(PairingPayloadTest, BinaryLayout) {
  auto data = sample();
  data.addresses = {"192.168.1.20:47820"};
  auto payload = pairing_payload(data);
  // The fixed part, one address of six bytes and the four letters of "Desk". This is an ASSERT
  // because the indexing below relies on the size.
  ASSERT_EQ(payload.size(), 64u + 6 + 4);
  EXPECT_EQ(payload[0], 0x01);
  EXPECT_EQ(payload[1], 0x03);
  EXPECT_EQ(payload[2], 2);
  // The host id fills bytes 3 to 10, the fingerprint 11 to 42 and the secret 43 to 58; the checks
  // look at the edges of these ranges.
  EXPECT_EQ(payload[3], 0x01);
  EXPECT_EQ(payload[10], 0xef);
  EXPECT_EQ(payload[11], 0xA0);
  EXPECT_EQ(payload[43], 0x00);
  EXPECT_EQ(payload[58], 0x0f);
  // 1700000300 is 0x6553F22C, most significant byte first.
  EXPECT_EQ((std::vector<std::uint8_t>(payload.begin() + 59, payload.begin() + 63)),
            (std::vector<std::uint8_t>{0x65, 0x53, 0xf2, 0x2c}));
  EXPECT_EQ(payload[63], 1);
  EXPECT_EQ((std::vector<std::uint8_t>(payload.begin() + 64, payload.begin() + 70)),
            (std::vector<std::uint8_t>{192, 168, 1, 20, 0xBA, 0xCC}));
  EXPECT_EQ(std::string(payload.begin() + 70, payload.end()), "Desk");
}

TEST(PairingPayloadTest, AddressesSkipOthersAndStopAtThree) {
  auto data = sample();
  data.addresses = {"[fe80::1]:47820", "10.0.0.1:1", "10.0.0.2:2",
                    "10.0.0.3:3",      "10.0.0.4:4", "10.0.0.5:70000"};
  auto payload = pairing_payload(data);
  EXPECT_EQ(payload[63], 3);
  // Offset 3 within an address is its last octet, and each address starts six bytes after the one
  // before.
  EXPECT_EQ(payload[64 + 3], 1);
  EXPECT_EQ(payload[64 + 6 + 3], 2);
  EXPECT_EQ(payload[64 + 12 + 3], 3);
  // Three addresses take 18 bytes, which puts the name at 64 + 18 = 82.
  EXPECT_EQ(std::string(payload.begin() + 82, payload.end()), "Desk");

  data.addresses.clear();
  payload = pairing_payload(data);
  EXPECT_EQ(payload[63], 0);
  EXPECT_EQ(std::string(payload.begin() + 64, payload.end()), "Desk");
}

TEST(PairingPayloadTest, NameCutAtCharacterBoundaryAndExpiryCapped) {
  auto data = sample();
  data.name = std::string(40, 'a');
  // The low 32 bits of 2^33 are all zero, so plain truncation would give 0x00 where the cap gives
  // 0xff.
  data.expiry = 1ull << 33;
  auto payload = pairing_payload(data);
  EXPECT_EQ(std::string(payload.begin() + 64, payload.end()), std::string(32, 'a'));
  EXPECT_EQ(payload[59], 0xff);
  EXPECT_EQ(payload[62], 0xff);

  // The text is 34 bytes long. A cut at 32 would fall on 0xa9, the second byte of the character,
  // so the whole character goes and 31 bytes remain.
  data.name = std::string(31, 'b') + "\xc3\xa9" + "z";  // the 32nd byte starts "é"
  payload = pairing_payload(data);
  EXPECT_EQ(std::string(payload.begin() + 64, payload.end()), std::string(31, 'b'));
}

TEST(PairingPayloadTest, JsonFallbackForUnknownPlatformOrHostId) {
  auto data = sample();
  data.platform = "plan9";
  data.addresses = {"[fe80::1]:47820", "10.0.0.1:1"};
  data.expiry = 1ull << 33;
  auto payload = pairing_payload(data);
  std::string text(payload.begin(), payload.end());
  // Comparing the whole text fixes the key order too. Unlike the binary form, JSON keeps the IPv6
  // address and the full expiry, 2^33 = 8589934592.
  EXPECT_EQ(text, "{\"v\":3,\"k\":\"plan9\",\"id\":\"0123456789abcdef\",\"n\":\"Desk\",\"fp\":\"" +
                      base64url(data.fingerprint) +
                      "\",\"s\":\"AAECAwQFBgcICQoLDA0ODw\",\"a\":[\"[fe80::1]:47820\",\"10.0.0.1:"
                      "1\"],\"e\":8589934592}");
  data.platform = "mac";
  // Four hex digits cannot make eight bytes, so a known platform alone is not enough. The first
  // byte tells the forms apart: '{' here, 0x01 in binary.
  data.host_id = "0123";
  EXPECT_EQ(pairing_payload(data).front(), '{');
}

TEST(PairingLinkTest, UnpaddedBase64urlAfterTheFragment) {
  auto data = sample();
  for (int i = 0; i < 16; ++i)
    data.secret[i] = 0xFB;  // bytes that need "-" and "_"
  std::string link = pairing_link_text(data);
  std::string prefix = std::string(pairing_link_base()) + "#";
  // With a start position of 0, rfind can match only at the very beginning, which makes this a
  // prefix test.
  ASSERT_EQ(link.rfind(prefix, 0), 0u);
  EXPECT_EQ(pairing_link_base().substr(0, 8), "https://");
  EXPECT_TRUE(pairing_link_base().ends_with("/link"));
  std::string fragment = link.substr(prefix.size());
  EXPECT_EQ(fragment.find_first_not_of(
                "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
            std::string::npos);
  EXPECT_EQ(sim::decode_base64url(fragment), pairing_payload(data));
}

TEST(Base64urlTest, KnownVectors) {
  auto b = [](std::string_view s) {
    return base64url(std::span(reinterpret_cast<const std::uint8_t*>(s.data()), s.size()));
  };
  EXPECT_EQ(b(""), "");
  EXPECT_EQ(b("f"), "Zg");
  EXPECT_EQ(b("fo"), "Zm8");
  EXPECT_EQ(b("foo"), "Zm9v");
  // The bits regroup as 62, 63 and 60, covering both characters in which base64url differs from
  // plain base64.
  EXPECT_EQ(b("\xfb\xff"), "-_8");
}

TEST(QrSvgTest, HeaderAndSquares) {
  EXPECT_EQ(qr_svg_header(16, 16),
            "<?xml version=\"1.0\" standalone=\"yes\"?><svg xmlns=\"http://www.w3.org/2000/svg\" "
            "version=\"1.1\" width=\"16\" height=\"16\" viewBox=\"0 0 16 16\" "
            "shape-rendering=\"crispEdges\"><rect x=\"0\" y=\"0\" width=\"16\" height=\"16\" "
            "fill=\"#ffffff\"/><path fill=\"#121212\" d=\"");
  auto svg = qr_svg("https://orvanel.app/link#AQID");
  ASSERT_TRUE(svg);
  // Version 2 or 3 symbol: 25 or 29 modules, 8 units each; the top-left finder is dark at 0,0.
  EXPECT_TRUE(svg->find("width=\"200\"") != std::string::npos ||
              svg->find("width=\"232\"") != std::string::npos);
  // Modules are written row by row, so the path opens with the first two of the finder's dark top
  // row.
  EXPECT_NE(svg->find("d=\"M0 0h8v8H0V0M8 0h8v8H8V0"), std::string::npos);
  EXPECT_TRUE(svg->ends_with("\"/></svg>"));
}

}  // namespace
}  // namespace ov
