// Wrapped errors keep their cause reachable by identity, not by text.
#include "support/errors/errors.h"

#include <gtest/gtest.h>

namespace {

// The sentinel shared by the three tests below. Is() compares identity, so only this object and
// its copies match it, never an error that merely has the same text.
const errors::Error kSentinel("router: empty model response");

TEST(Errors, WrapKeepsCauseReachable) {
  // Wrapf keeps its argument as the cause, so each layer's message prefixes the one below while
  // the chain stays reachable through cause() and Is().
  errors::Error wrapped = errors::Wrapf(kSentinel, "classify: {}", kSentinel);
  errors::Error twice = errors::Wrapf(wrapped, "pipeline: {}", wrapped);
  EXPECT_EQ(twice.message(), "pipeline: classify: router: empty model response");
  EXPECT_TRUE(twice.Is(kSentinel));
  EXPECT_TRUE(twice.Is(wrapped));
  ASSERT_NE(twice.cause(), nullptr);
  EXPECT_EQ(twice.cause()->message(), "classify: router: empty model response");
  EXPECT_FALSE(wrapped.Is(twice));
}

TEST(Errors, SameTextIsNotTheSameError) {
  errors::Error lookalike("router: empty model response");
  EXPECT_FALSE(lookalike.Is(kSentinel));
  // Errorf uses the sentinel only as text: the message matches a wrapped one, but no cause is
  // kept.
  errors::Error formatted = errors::Errorf("classify: {}", kSentinel);  // %v, not %w
  EXPECT_EQ(formatted.message(), "classify: router: empty model response");
  EXPECT_FALSE(formatted.Is(kSentinel));
  EXPECT_EQ(formatted.cause(), nullptr);
}

TEST(Errors, CopiesShareIdentity) {
  // The copy taken out of the Result still matches the sentinel.
  errors::Result<int> r = std::unexpected(kSentinel);
  errors::Error copy = r.error();
  EXPECT_TRUE(copy.Is(kSentinel));
}

}  // namespace
