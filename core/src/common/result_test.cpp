/*
 * Checks that a Result gives back its value or its error text, and that an error taken from one
 * Result type builds another.
 */
#include "common/result.h"

#include <string>

#include <gtest/gtest.h>

namespace ov {
namespace {

Result<std::string> name_of(int id) {
  if (id < 0)
    return fail("not_paired");
  return std::string("phone-") + std::to_string(id);
}

Status save(bool ok) {
  if (!ok)
    return fail("write failed");
  return {};
}

TEST(Result, CarriesAValueOrAnError) {
  auto good = name_of(7);
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, "phone-7");

  auto bad = name_of(-1);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().text, "not_paired");

  EXPECT_TRUE(save(true).ok());
  EXPECT_EQ(save(false).error().text, "write failed");
}

TEST(Result, ErrorPassesOnToAnotherResultType) {
  auto forward = []() -> Result<int> {
    auto r = name_of(-1);
    // name_of(-1) fails, so its Error converts into a Result<int> here; reaching the return of 1
    // would mean the failure was lost.
    if (!r)
      return r.error();
    return 1;
  };
  EXPECT_EQ(forward().error(), Error("not_paired"));
}

}  // namespace
}  // namespace ov
