/*
 * Checks the in-memory keychain's answers and call counts, and the text made for a status code
 * with and without a known phrase.
 */
#include "ports/keychain.h"

#include <gtest/gtest.h>

#include "ports/memory_keychain.h"

namespace ov::keychain {
namespace {

constexpr std::string_view service = "app.orvanel.desktop";
constexpr std::string_view account = "store-key";

std::vector<std::uint8_t> filled(std::uint8_t b, std::size_t n = 32) {
  // Parentheses pick the count-and-value constructor, giving n bytes of b.
  return std::vector(n, b);
}

TEST(MemoryKeychain, AnswersAsToldAndRecords) {
  MemoryKeychain k;
  EXPECT_EQ(k.find_generic_password(service, account).error().status, status_item_not_found);
  ASSERT_TRUE(k.add_generic_password(service, account, filled(1)).ok());
  EXPECT_EQ(k.add_generic_password(service, account, filled(2)).error().status,
            status_duplicate_item);
  // The refused second add left the first data in place.
  EXPECT_EQ(k.item(service, account), filled(1));

  k.fail_find_with(status_auth_failed);
  EXPECT_EQ(k.find_generic_password(service, account).error().status, status_auth_failed);
  k.fail_find_with(std::nullopt);
  k.fail_add_with(status_auth_failed);
  EXPECT_EQ(k.add_generic_password(service, "new", filled(1)).error().status, status_auth_failed);
  EXPECT_FALSE(k.item(service, "new").has_value());
  // Two look-ups, the missing one and the denied one; item() is not counted. The three adds are
  // the stored, the duplicate and the denied one, as failures count too.
  EXPECT_EQ(k.find_calls(), 2);
  EXPECT_EQ(k.add_calls(), 3);
}

TEST(KeychainStatus, DescriptionCarriesTheCode) {
  EXPECT_EQ(describe_status(status_item_not_found),
            "Keychain error -25300: the item could not be found");
  EXPECT_EQ(describe_status(-1), "Keychain error -1");
}

}  // namespace
}  // namespace ov::keychain
