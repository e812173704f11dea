// Log lines carry the local date and time and nothing else before the message.
#include "support/logging/logging.h"

#include <gtest/gtest.h>
#include <re2/re2.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <string_view>
#include <vector>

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

// The messages of the log lines in text, in order, each checked for its time stamp.
std::vector<std::string> Messages(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    EXPECT_NE(nl, std::string_view::npos) << "a line is cut short";
    const std::string_view line = text.substr(0, nl);
    std::string message;
    EXPECT_TRUE(RE2::FullMatch(line, R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} (.*))", &message)) << line;
    out.push_back(message);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
  }
  return out;
}

// Reads fd to its end on a thread of its own.
std::future<std::string> ReadAll(int fd) {
  return std::async(std::launch::async, [fd] {
    std::string out;
    char buf[1 << 16];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
    return out;
  });
}

std::string Message(int i) { return "failed to parse JSON-RPC message " + std::to_string(i); }

// Read as it is written, the log gets every line whole and in order, whichever way it was made:
// at most half of what may wait in memory is made, so none can be dropped however slow the
// reader.
TEST(Logging, ALogThatIsReadGetsEveryLineInOrder) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  logging::SetOutputForTesting(fds[1]);
  auto read = ReadAll(fds[0]);
  std::vector<std::string> want;
  for (int i = 0; i < 10000; ++i) {
    want.push_back(Message(i));
    if (i % 100 == 0) {
      logging::Print(want.back());
    } else {
      logging::PrintWithoutWaiting(want.back());
    }
  }
  EXPECT_TRUE(logging::Flush(std::chrono::seconds(20)));
  logging::SetOutputForTesting(-1);
  close(fds[1]);
  const std::string out = read.get();
  close(fds[0]);
  EXPECT_EQ(Messages(out), want);
}

// A host that does not read the daemon's standard error never holds up a line made without
// waiting: what does not fit waits in memory up to a bound, the rest is dropped and counted, and
// the count follows once the log is read again.
TEST(Logging, ALogNobodyReadsHoldsUpNoLineMadeWithoutWaiting) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  logging::SetOutputForTesting(fds[1]);
  // Some 3.6 MB: more than the pipe, the batch the log thread is writing and the memory bound
  // together (about 2.1 MB), however the log thread's batches happen to fall.
  constexpr int kLines = 60000;
  auto made = std::async(std::launch::async, [] {
    for (int i = 0; i < kLines; ++i) logging::PrintWithoutWaiting(Message(i) + std::string(20, '.'));
  });
  ASSERT_EQ(made.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "a line waited for the log";
  auto read = ReadAll(fds[0]);
  EXPECT_TRUE(logging::Flush(std::chrono::seconds(20)));
  logging::SetOutputForTesting(-1);
  close(fds[1]);
  const std::string out = read.get();
  close(fds[0]);

  // The lines kept are whole and in order, and every run of dropped lines is noted where it is
  // missing, with its count.
  size_t next = 0, notes = 0;
  for (const std::string& line : Messages(out)) {
    size_t dropped = 0;
    if (RE2::FullMatch(line, R"((\d+) log lines dropped: standard error was not being read)", &dropped)) {
      ASSERT_GT(dropped, 0u);
      next += dropped;
      ++notes;
      continue;
    }
    ASSERT_EQ(line, Message(static_cast<int>(next)) + std::string(20, '.'));
    ++next;
  }
  EXPECT_GT(notes, 0u);
  EXPECT_EQ(next, static_cast<size_t>(kLines));
}

TEST(LoggingDeathTest, FatalExitsWithStatusOne) {
  EXPECT_EXIT(logging::Fatal("failed to create app: boom"), testing::ExitedWithCode(1),
              "failed to create app: boom");
}

}  // namespace
