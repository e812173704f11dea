// The stop token: what a waiter sees before and after it is triggered, from any thread.
#include "support/stop/stop.h"

#include <poll.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

bool Readable(int fd, int timeout_ms) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, timeout_ms) == 1 && (p.revents & POLLIN) != 0;
}

TEST(TokenTest, ADescriptorWaitEndsWhenTriggeredAndStaysEnded) {
  stop::Token token;
  ASSERT_GE(token.Fd(), 0);
  EXPECT_FALSE(token.Triggered());
  EXPECT_FALSE(Readable(token.Fd(), 0));

  // A poll with no time-out returns once another thread triggers the token.
  std::thread trigger([&] { token.Trigger(); });
  EXPECT_TRUE(Readable(token.Fd(), -1));
  trigger.join();
  EXPECT_TRUE(token.Triggered());

  // Triggering again changes nothing, and every later waiter returns at once.
  token.Trigger();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(Readable(token.Fd(), 0));
}

TEST(TokenTest, TokensAreIndependent) {
  stop::Token a, b;
  a.Trigger();
  EXPECT_TRUE(a.Triggered());
  EXPECT_FALSE(b.Triggered());
  EXPECT_FALSE(Readable(b.Fd(), 0));
}

TEST(StoppedTest, IsRecognisableThroughWrapping) {
  errors::Error wrapped = errors::Wrapf(stop::Stopped(), "openai: request: {}", stop::Stopped());
  EXPECT_EQ(wrapped.message(), "openai: request: cancelled: the daemon is shutting down");
  EXPECT_TRUE(wrapped.Is(stop::Stopped()));
  EXPECT_FALSE(errors::Error("cancelled: the daemon is shutting down").Is(stop::Stopped()));
}

}  // namespace
