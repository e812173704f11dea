// Log lines carry the local date and time and nothing else before the message.
#include "logging/logging.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <string>

namespace {

std::string Capture(void (*emit)()) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  logging::SetOutputForTesting(fds[1]);
  emit();
  logging::SetOutputForTesting(-1);
  close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  return out;
}

TEST(Logging, LineFormat) {
  std::string out = Capture([] {
    logging::Printf("zizedi-vezud starting...");
    logging::Print("already ends\n");
  });
  EXPECT_TRUE(RE2::FullMatch(out,
                             R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} zizedi-vezud starting\.\.\.\n)"
                             R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} already ends\n)"))
      << out;
}

TEST(LoggingDeathTest, FatalExitsWithStatusOne) {
  EXPECT_EXIT(logging::Fatal("failed to create app: boom"), testing::ExitedWithCode(1),
              "failed to create app: boom");
}

}  // namespace
