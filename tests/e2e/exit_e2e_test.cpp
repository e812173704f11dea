// The daemon's end, end to end: the real binary on real pipes, the model stand-in and real rg.
// When the host closes the daemon's input, or the daemon is sent a termination signal or killed,
// nothing it started may live on: no model call, no rg, no request left without its answer. And
// a control request sent while a run is stuck waits for that run without stopping the reading.
//
// Two kinds of work that would otherwise hold the daemon up: a model call the stand-in never
// answers, and rg searching a FIFO nobody writes to (rg searches a root it is given even when it
// is a FIFO, and blocks opening it). Every wait here is a bounded safety net; the tests assert
// what ended and how, never how fast.
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "support/host_replies.h"
#include "support/daemon_session.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

namespace {

using namespace std::chrono_literals;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::Quoted;
using testsupport::HostReply;

const char kDaemon[] = ZV_DAEMON;
const char kSaid[] = "find parse config";

// A process as /proc/<pid>/stat tells it: its parent, its name, and whether it still runs (a
// zombie has ended; whoever adopted it may simply not have reaped it yet).
struct ProcStat {
  pid_t ppid = 0;
  std::string comm;
  bool running = false;
};

// The file's text; empty when it cannot be read. A /proc file of a process that ends while it
// is read fails with ESRCH, which the standard streams report by throwing.
std::string ReadProcFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  std::string text;
  char buf[1024];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  close(fd);
  return n < 0 ? std::string() : text;
}

std::optional<ProcStat> ReadStat(pid_t pid) {
  const std::string text = ReadProcFile("/proc/" + std::to_string(pid) + "/stat");
  size_t open = text.find('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close + 4 > text.size()) return std::nullopt;
  ProcStat st;
  st.comm = text.substr(open + 1, close - open - 1);
  const char state = text[close + 2];
  st.running = state != 'Z' && state != 'X';
  st.ppid = static_cast<pid_t>(std::strtol(text.c_str() + close + 4, nullptr, 10));
  return st;
}

// The pid of an rg that parent started, once there is one; 0 when none appears within the wait.
pid_t WaitForRgOf(pid_t parent) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kLineWait;
  while (std::chrono::steady_clock::now() < deadline) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
      const pid_t pid = static_cast<pid_t>(std::stol(name));
      auto st = ReadStat(pid);
      if (st && st->ppid == parent && st->comm == "rg" && st->running) return pid;
    }
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// True once the process has ended (gone, or a zombie); false if it still runs after the wait.
bool Ended(pid_t pid) {
  const auto deadline = std::chrono::steady_clock::now() + testsupport::kLineWait;
  while (std::chrono::steady_clock::now() < deadline) {
    auto st = ReadStat(pid);
    if (!st || !st->running) return true;
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

enum class Work { kHungModelCall, kRgOnAFifo };
enum class Unstick;

class DaemonExit : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zv-exit-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    std::ofstream(root + "/main.go") << "package main\n\nfunc parseConfig() error {\n\treturn nil\n}\n";
    fifo = root + "/pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
  }

  void TearDown() override {
    // An rg the daemon left behind would wait on the FIFO for ever.
    for (pid_t pid : rgs) {
      if (auto st = ReadStat(pid); st && st->running && st->comm == "rg") kill(pid, SIGKILL);
    }
    daemon.reset();
    std::filesystem::remove_all(root);
  }

  void Start() {
    daemon = std::make_unique<DaemonSession>(
        kDaemon, std::vector<std::string>{},
        std::vector<std::string>{"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-exit", "VIZURI_OPENAI_MODEL=gpt-exit",
                                 "VIZURI_OPENAI_BASE_URL=" + models.BaseURL(), "VIZURI_RG_BIN="});
    ASSERT_TRUE(daemon->ok());
    auto& h = daemon->host();
    h.Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
    h.Answer("host.getDocumentSymbols", HostReply::Result(R"({"symbols":[]})"));
    h.Answer("host.applyDirectives", HostReply::Result(R"({"items":[]})"));
    h.Answer("host.readFile", HostReply::Error(-32000, "file not found"));
  }

  // An utterance whose content search runs in the given root.
  std::string Transcript(int id, const std::string& workspaceRoot) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"voice.transcript","params":{"text":)" +
           Quoted(kSaid) + R"(,"contextSessionId":"exit","workspaceRoot":)" + Quoted(workspaceRoot) +
           R"(,"activeFile":)" + Quoted(root + "/main.go") + "}}";
  }

  // Sends utterance 1 and waits until its work is under way; the pid of its rg, or 0.
  pid_t Begin(Work work) {
    if (work == Work::kHungModelCall) {
      models.OnSystemPrefix(std::string(testsupport::kRootClassifier), fakemodel::Reply::Never());
      daemon->host().Send(Transcript(1, root));
      EXPECT_TRUE(models.WaitForRequests(1, testsupport::kLineWait));
      return 0;
    }
    for (auto flow : {testsupport::kRootClassifier, testsupport::kWorkspaceSelectClassifier}) {
      models.OnSystemPrefix(std::string(flow), fakemodel::Reply::Text(ClassifierReply("workspace_select", "parseConfig")));
    }
    daemon->host().Send(Transcript(1, fifo));
    pid_t rg = WaitForRgOf(daemon->process().Pid());
    EXPECT_GT(rg, 0) << "rg never started";
    if (rg > 0) rgs.push_back(rg);
    return rg;
  }

  // Every reply the daemon wrote, by id; each must be an error reply.
  std::map<int64_t, protocol::JSONRPCErrorObject> ErrorReplies() {
    std::map<int64_t, protocol::JSONRPCErrorObject> out;
    // The peer reads the daemon's output on a thread of its own; all of it is in once it ended.
    EXPECT_TRUE(daemon->host().WaitForOutputEnd());
    while (auto line = daemon->host().NextReply(0ms)) {
      auto parsed = json::Decode<protocol::JSONRPCErrorResponse>(*line);
      EXPECT_TRUE(parsed.has_value()) << *line;
      if (!parsed) continue;
      EXPECT_FALSE(out.contains(parsed->id.value_or(0))) << "answered twice: " << *line;
      out[parsed->id.value_or(0)] = parsed->error;
    }
    return out;
  }

  void ControlRequestWaitsForAStuckRunWithoutHoldingUpTheReadLoop(Unstick how);

  std::string root, fifo;
  fakemodel::FakeModelServer models;
  std::unique_ptr<DaemonSession> daemon;
  std::vector<pid_t> rgs;
};

// The host closes the daemon's input while work is under way, with or without utterances waiting
// behind it: the work is given up, no further model call is made, every request is answered, rg
// is gone, and the daemon exits with status 0.
TEST_F(DaemonExit, EndOfInputEndsTheWorkAndAnswersEveryRequest) {
  struct Row {
    const char* name;
    Work work;
    int waitingBehind;  // utterances sent after the work began, waiting for their turn
  };
  const Row rows[] = {
      {"a model call that never ends", Work::kHungModelCall, 0},
      {"rg blocked on a FIFO", Work::kRgOnAFifo, 0},
      {"utterances waiting behind a hung model call", Work::kHungModelCall, 4},
      {"utterances waiting behind a running rg", Work::kRgOnAFifo, 4},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    models.ClearRules();
    models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
    models.ClearRequests();
    Start();
    const pid_t rg = Begin(row.work);
    const std::string workspace = row.work == Work::kRgOnAFifo ? fifo : root;
    for (int id = 2; id <= 1 + row.waitingBehind; ++id) daemon->host().Send(Transcript(id, workspace));
    // The waiting utterances are blocked behind the work, so nothing more reaches the model
    // before the input ends; after it, nothing may.
    const size_t modelCallsBefore = models.RequestCount();

    auto status = daemon->Finish();
    ASSERT_TRUE(status.has_value()) << "the daemon did not exit";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0) << daemon->Stderr();

    auto replies = ErrorReplies();
    EXPECT_EQ(replies.size(), static_cast<size_t>(1 + row.waitingBehind));
    for (int id = 1; id <= 1 + row.waitingBehind; ++id) {
      SCOPED_TRACE(id);
      ASSERT_TRUE(replies.contains(id)) << "request never answered";
      EXPECT_EQ(replies[id].code, -32000);
      EXPECT_FALSE(replies[id].message.empty());
    }
    // A waiting utterance is refused from the queue, or, when the worker took it up before the
    // queue closed, fails at its first model call, which is refused without reaching the model.
    for (int id = 2; id <= 1 + row.waitingBehind; ++id) {
      const std::string& message = replies[id].message;
      EXPECT_TRUE(message == "voice.transcript cancelled: host connection closed" ||
                  message.ends_with(": cancelled: the daemon is shutting down"))
          << message;
    }
    EXPECT_EQ(models.RequestCount(), modelCallsBefore);
    if (row.work == Work::kRgOnAFifo) {
      EXPECT_TRUE(Ended(rg)) << "rg outlived the daemon";
    }
  }
}

// A control request the host sends while a queued utterance is stuck in a model call that never
// ends. The run holds the execute lock, so the control request cannot be carried out before it
// ends; it waits for the run on a thread of its own, never on the read loop, which answers a ping
// sent after it at once. When the stuck call ends, because the stand-in stops answering or the
// input ends, the utterance is answered as it always was and the control request is carried out.
enum class Unstick { kModelStandInStops, kInputEnds };

void DaemonExit::ControlRequestWaitsForAStuckRunWithoutHoldingUpTheReadLoop(Unstick how) {
  // Classified as a command, so queued; the worker's call to the command planner then never ends.
  models.On(fakemodel::SystemPrefix(std::string(testsupport::kRootClassifier)),
            fakemodel::Reply::Text(ClassifierReply("command")));
  models.On(fakemodel::SystemPrefix("You are Parlix's voice command planner"), fakemodel::Reply::Never());
  Start();
  auto& h = daemon->host();
  h.Send(Transcript(1, root));
  ASSERT_TRUE(models.WaitForRequests(2, testsupport::kLineWait)) << "the queued run never reached the model";
  // Read together: a control request on the utterance's session, then a ping.
  h.SendBytes(R"({"jsonrpc":"2.0","id":2,"method":"voice.transcript","params":{"text":"","contextSessionId":"exit",)"
              R"("controlRequest":"cancel_selection"}})"
              "\n"
              R"({"jsonrpc":"2.0","id":3,"method":"ping"})"
              "\n");
  auto first = h.NextReply();
  ASSERT_TRUE(first.has_value()) << "the read loop stopped behind the control request";
  EXPECT_EQ(*first, R"({"jsonrpc":"2.0","id":3,"result":{"message":"pong"}})");

  auto closed = [](int id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"result":{"success":true,"summary":"Search session closed","uiDisposition":"browse","search":{"closed":true}}})";
  };
  std::map<int64_t, std::string> replies;
  auto take = [&](const std::string& line) {
    auto parsed = json::Decode<protocol::JSONRPCErrorResponse>(line);
    ASSERT_TRUE(parsed.has_value()) << line;
    EXPECT_TRUE(replies.emplace(parsed->id.value_or(0), line).second) << "answered twice: " << line;
  };
  if (how == Unstick::kModelStandInStops) {
    models.Stop();
    for (int i = 0; i < 2; ++i) {
      auto line = h.NextReply();
      ASSERT_TRUE(line.has_value()) << "a request was never answered";
      take(*line);
    }
    // Nothing holds the execute lock any more: the read loop carries the next control request
    // out itself, so its reply goes out ahead of the ping's read with it.
    h.SendBytes(R"({"jsonrpc":"2.0","id":4,"method":"voice.transcript","params":{"contextSessionId":"exit",)"
                R"("controlRequest":"cancel_selection"}})"
                "\n"
                R"({"jsonrpc":"2.0","id":5,"method":"ping"})"
                "\n");
    auto next = h.NextReply();
    ASSERT_TRUE(next.has_value());
    EXPECT_EQ(*next, closed(4));
    EXPECT_EQ(h.NextReply(), R"({"jsonrpc":"2.0","id":5,"result":{"message":"pong"}})");
    daemon->FinishCleanly();
  } else {
    auto status = daemon->Finish();
    ASSERT_TRUE(status.has_value()) << "the daemon did not exit";
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0) << daemon->Stderr();
    EXPECT_TRUE(h.WaitForOutputEnd());
    while (auto line = h.NextReply(0ms)) take(*line);
  }
  ASSERT_EQ(replies.size(), 2u);
  EXPECT_EQ(replies[2], closed(2));
  // The stuck run fails where it was stuck, as it does without a control request beside it.
  auto failed = json::Decode<protocol::JSONRPCErrorResponse>(replies[1]);
  ASSERT_TRUE(failed.has_value()) << replies[1];
  EXPECT_EQ(failed->error.code, -32000) << replies[1];
  EXPECT_TRUE(how == Unstick::kInputEnds ? failed->error.message.ends_with(": cancelled: the daemon is shutting down")
                                         : failed->error.message.starts_with("command model: "))
      << replies[1];
}

TEST_F(DaemonExit, ControlRequestWaitsForARunStuckInTheModelUntilTheModelStops) {
  ControlRequestWaitsForAStuckRunWithoutHoldingUpTheReadLoop(Unstick::kModelStandInStops);
}

TEST_F(DaemonExit, ControlRequestWaitsForARunStuckInTheModelUntilTheInputEnds) {
  ControlRequestWaitsForAStuckRunWithoutHoldingUpTheReadLoop(Unstick::kInputEnds);
}

// The daemon ended by a signal while rg runs: rg ends too. SIGKILL leaves the daemon no say, so
// the kernel must do it; SIGTERM and SIGINT end the children first and then the daemon, by the
// same signal.
TEST_F(DaemonExit, NoChildOutlivesTheDaemon) {
  for (int sig : {SIGKILL, SIGTERM, SIGINT}) {
    SCOPED_TRACE(sigdescr_np(sig));
    models.ClearRules();
    Start();
    const pid_t rg = Begin(Work::kRgOnAFifo);
    ASSERT_GT(rg, 0);
    ASSERT_EQ(kill(daemon->process().Pid(), sig), 0);
    auto status = daemon->process().Wait();
    ASSERT_TRUE(status.has_value()) << "the daemon did not end";
    EXPECT_FALSE(status->exited);
    EXPECT_EQ(status->code, sig);
    EXPECT_TRUE(Ended(rg)) << "rg outlived the daemon";
  }
}

// A host that closes the daemon's input and then waits for it to end before reading its output
// (as a script that closes a child's input and waits for it does) can never take the replies
// still to be written: the daemon must end all the same, not wait on its output for ever.
TEST(DaemonExitUnreadOutput, EndOfInputEndsTheDaemonWhoseOutputNobodyReads) {
  std::string error;
  auto daemon = testsupport::ChildProcess::Start(
      {kDaemon},
      {"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-exit", "VIZURI_OPENAI_MODEL=gpt-exit",
       "VIZURI_OPENAI_BASE_URL=http://127.0.0.1:9/v1", "VIZURI_RG_BIN="},
      &error);
  ASSERT_NE(daemon, nullptr) << error;
  // Far more replies than the output pipe holds.
  std::string pings;
  for (int id = 1; id <= 20000; ++id) {
    pings += R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{}})" + "\n";
  }
  ASSERT_TRUE(daemon->SendBytes(pings));
  daemon->CloseInput();
  auto status = daemon->Wait();
  ASSERT_TRUE(status.has_value()) << "the daemon did not end after its input ended";
  EXPECT_TRUE(status->exited) << "ended by signal " << status->code;
}

}  // namespace
