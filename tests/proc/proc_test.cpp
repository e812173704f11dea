// The child-process runner: how a child ended, what it wrote, what it may see of the daemon, and
// how a program name is found.
#include "support/proc/proc.h"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/scratch.h"

namespace {

using ::testing::HasSubstr;
using testsupport::ScopedEnv;
using testsupport::TempDir;

proc::Completed MustRun(const proc::Command& cmd) {
  auto r = proc::Run(cmd);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().message());
  return r ? *r : proc::Completed{};
}

proc::Command Shell(std::string script) { return proc::Command{"/bin/sh", {"-c", std::move(script)}, {}, {}}; }

TEST(RunTest, ExitStatusAndSignalAreToldApart) {
  struct Case {
    const char* name;
    std::string script;
    proc::ExitStatus want;
    std::string text;
  };
  const Case cases[] = {
      {"success", "exit 0", {true, 0, 0}, "exit status 0"},
      {"no match status", "exit 1", {true, 1, 0}, "exit status 1"},
      {"error status", "exit 2", {true, 2, 0}, "exit status 2"},
      {"status 130 is not a signal", "exit 130", {true, 130, 0}, "exit status 130"},
      {"terminated", "kill -TERM $$", {false, 0, SIGTERM}, "signal: terminated"},
      {"killed", "kill -KILL $$", {false, 0, SIGKILL}, "signal: killed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    proc::Completed done = MustRun(Shell(c.script));
    EXPECT_EQ(done.Status, c.want);
    EXPECT_EQ(done.Status.String(), c.text);
    EXPECT_EQ(done.Status.Success(), c.want.exited && c.want.code == 0);
  }
}

TEST(RunTest, CollectsBothStreamsApart) {
  proc::Completed done = MustRun(Shell("printf out1; printf err1 >&2; printf out2; printf err2 >&2; exit 3"));
  EXPECT_EQ(done.Stdout, "out1out2");
  EXPECT_EQ(done.Stderr, "err1err2");
  EXPECT_TRUE(done.Status.ExitedWith(3));
}

// A child that fills standard error before it writes anything to standard output blocks on a
// full pipe unless both are read at once; this would hang rather than fail if they were not.
TEST(RunTest, DrainsBothStreamsTogether) {
  proc::Completed done =
      MustRun(Shell("head -c 3000000 /dev/zero >&2; head -c 2000000 /dev/zero; head -c 1000000 /dev/zero >&2"));
  EXPECT_EQ(done.Stdout.size(), 2000000u);
  EXPECT_EQ(done.Stderr.size(), 4000000u);
  EXPECT_TRUE(done.Status.Success());
}

TEST(RunTest, SinksReceiveOutputInsteadOfCollecting) {
  std::string out, err;
  proc::Command cmd = Shell("seq 1 20000; echo oops >&2");
  cmd.Stdout = [&out](std::string_view chunk) { out.append(chunk); };
  cmd.Stderr = [&err](std::string_view chunk) { err.append(chunk); };
  proc::Completed done = MustRun(cmd);
  EXPECT_TRUE(done.Stdout.empty());
  EXPECT_TRUE(done.Stderr.empty());
  EXPECT_EQ(err, "oops\n");
  EXPECT_TRUE(out.starts_with("1\n2\n3\n"));
  EXPECT_TRUE(out.ends_with("\n19999\n20000\n"));
}

// Signals that reach the daemon while it waits (poll, read and waitpid then fail with EINTR, as a
// handler installed without SA_RESTART makes them) must neither lose output nor end the wait.
volatile sig_atomic_t g_interruptions = 0;
extern "C" void CountInterruption(int) { g_interruptions = g_interruptions + 1; }

TEST(RunTest, InterruptedWaitsCarryOn) {
  struct sigaction sa{}, old{};
  sa.sa_handler = CountInterruption;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  g_interruptions = 0;
  auto r = proc::Run(Shell("kill -USR1 $PPID; printf one; kill -USR1 $PPID; printf two >&2; "
                           "kill -USR1 $PPID; printf three; exec 1>&- 2>&-; kill -USR1 $PPID; exit 4"));
  sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(r.has_value()) << r.error().message();
  EXPECT_EQ(r->Stdout, "onethree");
  EXPECT_EQ(r->Stderr, "two");
  EXPECT_TRUE(r->Status.ExitedWith(4));
  EXPECT_GT(g_interruptions, 0);
}

TEST(RunTest, StandardInputIsDevNull) {
  // cat would wait forever on an inherited terminal or pipe; /dev/null ends it at once.
  proc::Completed done = MustRun(Shell("readlink /proc/self/fd/0; cat"));
  EXPECT_EQ(done.Stdout, "/dev/null\n");
}

// The child must see its three standard descriptors and nothing else: not a descriptor opened
// without close-on-exec (as some library might), not our pipes' other ends.
TEST(RunTest, NoDescriptorOfOursReachesTheChild) {
  int leaky = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  ASSERT_GE(leaky, 3);
  // The glob itself holds a descriptor on the folder while it reads it; that one is closed again
  // by the time the loop asks, so only descriptors still open are listed.
  proc::Completed done = MustRun(Shell("for f in /proc/$$/fd/*; do [ -e \"$f\" ] && echo ${f##*/}; done; true"));
  close(leaky);
  std::set<std::string> fds;
  std::string_view rest = done.Stdout;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    fds.insert(std::string(rest.substr(0, nl)));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
  }
  EXPECT_EQ(fds, (std::set<std::string>{"0", "1", "2"}));
}

TEST(RunTest, ChildInheritsEnvironmentAndWorkingDirectory) {
  ScopedEnv env("ZV_PROC_TEST_VALUE", "hello there");
  proc::Completed done = MustRun(Shell("printf '%s|' \"$ZV_PROC_TEST_VALUE\"; pwd"));
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(done.Stdout, "hello there|" + std::string(cwd) + "\n");
}

TEST(RunTest, ArgumentsArePassedVerbatim) {
  proc::Command cmd{"/bin/sh", {"-c", "for a in \"$@\"; do printf '[%s]' \"$a\"; done", "sh", "--", "-i", "a b", ""},
                    {}, {}};
  EXPECT_EQ(MustRun(cmd).Stdout, "[--][-i][a b][]");
}

TEST(RunTest, StartFailuresAreErrors) {
  TempDir dir;
  std::string notExec = dir.Write("plain", "#!/bin/sh\necho hi\n", 0644);
  struct Case {
    const char* name;
    std::string path;
    std::string want;
  };
  const Case cases[] = {
      {"missing absolute path", dir.path() + "/nope", "no such file or directory"},
      {"not executable", notExec, "permission denied"},
      {"folder", dir.path(), "permission denied"},
      {"bare name not on PATH", "zv-no-such-program-anywhere",
       "exec: \"zv-no-such-program-anywhere\": executable file not found in $PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = proc::Run(proc::Command{c.path, {}, {}, {}});
    ASSERT_FALSE(r.has_value());
    EXPECT_THAT(r.error().message(), HasSubstr(c.want));
  }
}

// The pid a child wrote to path, once it has; 0 when it has not within the wait.
pid_t WaitForPidFile(const std::string& path) {
  for (int i = 0; i < 2000; ++i) {
    std::ifstream in(path);
    pid_t pid = 0;
    if (in >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// A child that would run for an hour is killed and reaped as soon as the token fires, at every
// stage of the wait, and none starts once it has fired.
TEST(RunTest, AStopTokenEndsTheChild) {
  struct Case {
    const char* name;
    const char* script;  // writes its pid to $1 first
    bool triggeredBefore;
  };
  const Case cases[] = {
      {"triggered before the start", "echo $$ > \"$1\"; exec sleep 3600", true},
      {"while the child is silent", "echo $$ > \"$1\"; exec sleep 3600", false},
      {"while it writes", "echo $$ > \"$1\"; exec yes", false},
      {"after it closed its output", "echo $$ > \"$1\"; exec >&- 2>&-; exec sleep 3600", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const std::string pidFile = dir.path() + "/pid";
    stop::Token token;
    proc::Command cmd{"/bin/sh", {"-c", c.script, "sh", pidFile}, {}, {}, &token};
    size_t seen = 0;
    cmd.Stdout = [&seen](std::string_view chunk) { seen += chunk.size(); };
    pid_t child = 0;
    std::thread trigger;
    if (c.triggeredBefore) {
      token.Trigger();
    } else {
      trigger = std::thread([&] {
        child = WaitForPidFile(pidFile);
        token.Trigger();
      });
    }
    auto r = proc::Run(cmd);
    if (trigger.joinable()) trigger.join();
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().message(), "cancelled: the daemon is shutting down");
    EXPECT_TRUE(r.error().Is(stop::Stopped()));
    if (c.triggeredBefore) {
      EXPECT_FALSE(std::filesystem::exists(pidFile)) << "no child may start";
    } else {
      ASSERT_GT(child, 0);
      // Reaped, not merely killed: the pid is gone.
      EXPECT_NE(kill(child, 0), 0);
      EXPECT_EQ(errno, ESRCH);
    }
    EXPECT_TRUE(proc::WaitForChildren(std::chrono::milliseconds(0)));
  }
}

// Whatever the daemon blocks (its termination signals, for the thread that waits for them) or
// ignores (SIGPIPE) must not reach the program.
TEST(RunTest, TheChildStartsWithNoSignalBlockedOrIgnored) {
  sigset_t block, old;
  sigemptyset(&block);
  sigaddset(&block, SIGTERM);
  sigaddset(&block, SIGINT);
  ASSERT_EQ(pthread_sigmask(SIG_BLOCK, &block, &old), 0);
  struct sigaction ign{}, oldPipe{};
  ign.sa_handler = SIG_IGN;
  sigemptyset(&ign.sa_mask);
  ASSERT_EQ(sigaction(SIGPIPE, &ign, &oldPipe), 0);
  proc::Completed done = MustRun(proc::Command{"/bin/grep", {"-E", "^Sig(Blk|Ign):", "/proc/self/status"}, {}, {}});
  sigaction(SIGPIPE, &oldPipe, nullptr);
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  EXPECT_EQ(done.Stdout, "SigBlk:\t0000000000000000\nSigIgn:\t0000000000000000\n");
}

TEST(LookPathTest, OnlyAbsolutePathEntriesAreSearched) {
  TempDir dir;
  dir.Write("zvtool", "#!/bin/sh\necho found\n", 0755);
  TempDir other;
  other.Write("zvtool", "#!/bin/sh\n", 0644);  // not executable: passed over
  std::filesystem::create_directory(other.path() + "/zvdir");

  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(dir.path().c_str()), 0);

  struct Case {
    const char* name;
    std::string path;
    std::string want;  // empty: not found
  };
  const Case cases[] = {
      {"empty entry is not the working directory", ":", ""},
      {"dot entry is not the working directory", ".:", ""},
      {"relative entry is passed over", "./", ""},
      {"absolute entry", dir.path(), dir.path() + "/zvtool"},
      {"trailing slash", dir.path() + "/", dir.path() + "/zvtool"},
      {"non-executable file skipped", other.path() + ":" + dir.path(), dir.path() + "/zvtool"},
      {"relative first, absolute later", ".:" + dir.path(), dir.path() + "/zvtool"},
      {"unset-like empty PATH", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv env("PATH", c.path);
    auto r = proc::LookPath("zvtool");
    if (c.want.empty()) {
      ASSERT_FALSE(r.has_value());
      EXPECT_EQ(r.error().message(), "exec: \"zvtool\": executable file not found in $PATH");
    } else {
      ASSERT_TRUE(r.has_value()) << r.error().message();
      EXPECT_EQ(*r, c.want);
    }
  }
  {
    ScopedEnv env("PATH", other.path());
    EXPECT_FALSE(proc::LookPath("zvdir").has_value()) << "a folder is not a program";
  }
  EXPECT_EQ(proc::LookPath("./zvtool").value(), "./zvtool") << "a name with '/' is used as it is";
  ASSERT_EQ(chdir(old), 0);
}

// A sink that throws ends the run (by that exception or as a failure), and still the child is
// killed and reaped: a child left running would outlive the failed request, and one left
// unreaped would hold up the wait for the children at a termination signal.
TEST(RunTest, ASinkThatThrowsLeavesNoChildBehind) {
  stop::Token token;
  proc::Command cmd{"/bin/sh", {"-c", "echo $$; exec sleep 3600"}, {}, {}, &token};
  pid_t child = 0;
  cmd.Stdout = [&child](std::string_view chunk) {
    child = static_cast<pid_t>(std::strtol(std::string(chunk).c_str(), nullptr, 10));
    throw std::runtime_error("sink failed");
  };
  try {
    auto r = proc::Run(cmd);
    EXPECT_FALSE(r.has_value()) << "a run whose output was refused cannot have succeeded";
  } catch (const std::runtime_error&) {
  }
  ASSERT_GT(child, 0);
  const bool reaped = proc::WaitForChildren(std::chrono::seconds(2));
  const bool gone = kill(child, 0) != 0 && errno == ESRCH;
  if (!gone) kill(child, SIGKILL);  // not left behind by the test itself
  EXPECT_TRUE(reaped) << "the child is still counted as running";
  EXPECT_TRUE(gone) << "the child still runs, or was never reaped";
}

}  // namespace
