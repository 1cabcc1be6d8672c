/*
 * Checks that a result holds either a value with error code 0 or a failure with a nonzero code,
 * for plain, move-only and void results.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace {

// A failure never reads as success, whatever code the platform left behind.
TEST(Result, AFailureWithoutACodeIsStillAFailure) {
  const Result<int> value(Failure{0});
  EXPECT_FALSE(value);
  EXPECT_EQ(value.error(), kUnknownFailure);
  const Result<void> done(Failure{0});
  EXPECT_FALSE(done);
  EXPECT_EQ(done.error(), kUnknownFailure);
}

TEST(Result, CarriesTheValueOrTheCode) {
  Result<std::unique_ptr<std::string>> held(std::make_unique<std::string>("kept"));
  ASSERT_TRUE(held);
  EXPECT_EQ(held.error(), 0u);
  // A unique_ptr cannot be copied, so the value has to be moved out of an expiring result.
  const std::unique_ptr<std::string> moved = std::move(held).value();
  EXPECT_EQ(*moved, "kept");

  const Result<std::string> failed(Failure{5});
  EXPECT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), 5u);
  EXPECT_TRUE(Success().ok());
  EXPECT_EQ(Result<void>(Failure{32}).error(), 32u);
}

}  // namespace
