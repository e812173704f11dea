// The daemon under load and faults, end to end: the binary on real pipes, a scripted host that
// holds its replies to directives until the test lets them go (so every request the daemon takes
// stays busy), the model stand-in, and a small workspace. One table per fault: no thread to be
// had, more requests than request threads, an exception in a queued run, and host replies that
// cannot be read.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "support/host_replies.h"
#include "support/daemon_session.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

namespace {

using ::testing::HasSubstr;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::ApplyAllOk;
using testsupport::Quoted;
using testsupport::HostReply;
using testsupport::RecordedRequest;

const char kDaemon[] = ZV_DAEMON;
const char kFaultDaemon[] = ZV_FAULT_DAEMON;
const char kLauncher[] = ZV_LIMITED_LAUNCHER;

constexpr char kNoThread[] = "voice.transcript refused: no thread could be started: Resource temporarily unavailable";
constexpr char kBusy[] = "voice.transcript refused: all 256 request threads are busy";
constexpr char kQueueFull[] = "voice.transcript queue is full";
constexpr char kNoWorker[] =
    "voice.transcript refused: cannot start the transcript worker: Resource temporarily unavailable";

// One of the daemon's replies to the test's requests.
struct Answer {
  int64_t id = 0;
  bool ok = false;      // a result, not an error
  std::string message;  // the error's message
  std::string line;
};

std::optional<Answer> ParseAnswer(const std::string& line) {
  auto decoded = json::Decode<protocol::JSONRPCErrorResponse>(line);
  if (!decoded || !decoded->id) return std::nullopt;
  Answer a;
  a.id = *decoded->id;
  a.ok = decoded->error.code == 0 && line.find(R"("result":)") != std::string::npos;
  a.message = decoded->error.message;
  a.line = line;
  return a;
}

class LoadEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zv-load-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    // Readable by the unprivileged user the thread-limit cases run the daemon as.
    ASSERT_EQ(chmod(dir, 0755), 0);
    std::filesystem::create_directories(root + "/docs");
    std::ofstream(root + "/docs/README.md") << "# Settings\n";
    std::ofstream(root + "/main.go") << "package main\n";
    models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
    Classify(testsupport::kRootClassifier, "open the readme file", ClassifierReply("file_select", "readme"));
  }
  void TearDown() override {
    daemon.reset();
    std::filesystem::remove_all(root);
  }

  void Classify(std::string_view flow_prefix, const std::string& said, std::string reply) {
    models.On(fakemodel::All({fakemodel::SystemPrefix(std::string(flow_prefix)),
                              fakemodel::UserContains("\"instruction\": " + Quoted(said))}),
              fakemodel::Reply::Text(reply));
  }

  // Starts argv with the model stand-in; every host request is answered except directives,
  // which are held until AnswerApplies.
  void Start(std::vector<std::string> argv) {
    const std::string binary = argv.front();
    argv.erase(argv.begin());
    daemon = std::make_unique<DaemonSession>(
        binary, argv,
        std::vector<std::string>{"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-load", "VIZURI_OPENAI_MODEL=gpt-load",
                                 "VIZURI_OPENAI_BASE_URL=" + models.BaseURL(), "VIZURI_RG_BIN="});
    ASSERT_TRUE(daemon->ok());
    host().Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
    host().Answer("host.getDocumentSymbols", HostReply::Result(R"({"symbols":[]})"));
    host().Answer("host.readFile", HostReply::Error(-32000, "file not found"));
  }

  // From now on directives are applied at once, and those held so far are let go.
  void AnswerApplies() {
    host().Answer("host.applyDirectives", ApplyAllOk);
    for (const auto& r : host().Requests()) {
      if (r.method == "host.applyDirectives") host().Release(r.id, ApplyAllOk(r));
    }
  }

  // The index-th directives request (from 0), once it has come.
  std::optional<RecordedRequest> WaitForApply(size_t index) {
    for (size_t seen = 0;; ++seen) {
      auto r = host().WaitForRequest(seen);
      if (!r) return std::nullopt;
      if (r->method == "host.applyDirectives" && index-- == 0) return r;
    }
  }

  std::string Transcript(int64_t id, const std::string& text, const std::string& session) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"voice.transcript","params":{"text":)" +
           Quoted(text) + R"(,"contextSessionId":)" + Quoted(session) + R"(,"workspaceRoot":)" + Quoted(root) +
           R"(,"activeFile":)" + Quoted(root + "/main.go") + "}}";
  }
  static std::string Ping(int64_t id) {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})";
  }

  // Replies until the one for id (included); fails the test when the daemon falls silent.
  std::vector<Answer> AnswersThrough(int64_t id) {
    std::vector<Answer> out;
    for (;;) {
      auto line = host().NextReply();
      if (!line) {
        ADD_FAILURE() << "no reply for " << id << " after " << out.size() << " others";
        return out;
      }
      auto a = ParseAnswer(*line);
      if (!a) {
        ADD_FAILURE() << "unreadable reply " << *line;
        continue;
      }
      out.push_back(*a);
      if (a->id == id) return out;
    }
  }

  // Collects replies until every id in want has one; each must come once.
  void AnswerAll(std::map<int64_t, Answer>& got, const std::set<int64_t>& want) {
    while (std::any_of(want.begin(), want.end(), [&](int64_t id) { return !got.count(id); })) {
      auto line = host().NextReply();
      if (!line) {
        ADD_FAILURE() << "daemon fell silent with " << got.size() << " answers";
        return;
      }
      auto a = ParseAnswer(*line);
      ASSERT_TRUE(a) << *line;
      EXPECT_TRUE(got.emplace(a->id, *a).second) << "second reply for " << a->id;
    }
  }

  testsupport::ScriptedHostPeer& host() { return daemon->host(); }

  std::string root;
  fakemodel::FakeModelServer models;
  std::unique_ptr<DaemonSession> daemon;
};

TEST_F(LoadEndToEnd, RequestsWithoutAThreadAreRefusedAtOnceAndReadingGoesOn) {
  struct Row {
    const char* name;
    int spare_threads;  // threads the daemon may start besides those its user already runs
    int transcripts;    // all held by the host at once
  } rows[] = {
      {"40 threads to spare, 60 utterances", 40, 60},
      {"8 threads to spare, 20 utterances", 8, 20},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start({kLauncher, std::to_string(row.spare_threads), kDaemon});
    host().Send(Ping(1000));
    if (!host().NextReply()) {
      auto status = daemon->process().Wait(std::chrono::seconds(5));
      if (status && status->exited && status->code == 77) {
        GTEST_SKIP() << "cannot run the daemon as an unprivileged user under a thread limit here: "
                     << daemon->Stderr();
      }
      FAIL() << "the daemon under a thread limit did not answer a ping: " << daemon->Stderr();
    }

    for (int i = 1; i <= row.transcripts; ++i) {
      host().Send(Transcript(i, "open the readme file", "s" + std::to_string(i)));
    }
    // The pong proves every utterance has been read; those without a thread are answered by then.
    host().Send(Ping(2000));
    std::map<int64_t, Answer> got;
    int refused = 0;
    for (const Answer& a : AnswersThrough(2000)) {
      if (a.id == 2000) continue;
      got.emplace(a.id, a);
      // An utterance that did get a thread may find no thread left for the transcript worker,
      // and is then refused as quickly.
      EXPECT_THAT(a.message, ::testing::AnyOf(kNoThread, kNoWorker)) << a.line;
      if (a.message == kNoThread) ++refused;
    }
    EXPECT_GT(refused, 0);

    AnswerApplies();
    std::set<int64_t> want;
    for (int i = 1; i <= row.transcripts; ++i) want.insert(i);
    AnswerAll(got, want);
    for (const auto& [id, a] : got) {
      // Taken ones are carried out, or refused by the full queue or for want of a thread for the
      // transcript worker (the request threads may have taken every one first); the rest had no
      // thread of their own.
      if (!a.ok) {
        EXPECT_THAT(a.message, ::testing::AnyOf(kNoThread, kQueueFull, kNoWorker)) << a.line;
      }
    }
    daemon->FinishCleanly();
  }
}

TEST_F(LoadEndToEnd, RequestsBeyondTheRequestThreadsAreRefusedAtOnceWhilePingsAreAnswered) {
  struct Row {
    const char* name;
    int transcripts;  // all held (by the host, or behind the run the host holds)
    int refused;      // refused at once: no request thread free
  } rows[] = {
      {"as many utterances as request threads", 256, 0},
      {"44 more than the request threads", 300, 44},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Start({kDaemon});
    std::string burst;
    std::set<int64_t> pings;
    for (int i = 1; i <= row.transcripts; ++i) {
      burst += Transcript(i, "open the readme file", "s" + std::to_string(i)) + "\n";
      if (i % 50 == 0) {
        pings.insert(10000 + i);
        burst += Ping(10000 + i) + "\n";
      }
    }
    pings.insert(20000);
    burst += Ping(20000) + "\n";
    host().SendBytes(burst);

    std::map<int64_t, Answer> got;
    std::vector<int64_t> refused;
    size_t queue_full_early = 0;
    for (const Answer& a : AnswersThrough(20000)) {
      EXPECT_TRUE(got.emplace(a.id, a).second) << "second reply for " << a.id;
      if (pings.count(a.id)) {
        EXPECT_EQ(a.line, R"({"jsonrpc":"2.0","id":)" + std::to_string(a.id) + R"(,"result":{"message":"pong"}})");
        continue;
      }
      // The transcript worker competes for the execute lock with every request thread classifying
      // on arrival; on a loaded machine it can lose long enough for the queue to fill before its
      // first run holds the lock. Each such refusal comes before the last pong too, and frees its
      // request thread for one of the utterances beyond them.
      EXPECT_THAT(a.message, ::testing::AnyOf(kBusy, kQueueFull)) << a.line;
      if (a.message == kBusy) {
        refused.push_back(a.id);
      } else {
        ++queue_full_early;
      }
    }
    if (queue_full_early == 0) {
      ASSERT_EQ(refused.size(), static_cast<size_t>(row.refused));
      for (size_t k = 0; k < refused.size(); ++k) EXPECT_EQ(refused[k], 256 + 1 + static_cast<int64_t>(k));
    } else {
      EXPECT_LE(refused.size(), static_cast<size_t>(row.refused));
      EXPECT_GE(refused.size() + queue_full_early, static_cast<size_t>(row.refused));
      for (int64_t id : refused) EXPECT_GT(id, 256);
    }

    AnswerApplies();
    std::set<int64_t> want = pings;
    for (int i = 1; i <= row.transcripts; ++i) want.insert(i);
    AnswerAll(got, want);
    // The taken ones are carried out, those beyond the transcript queue refused by it.
    int carried_out = 0;
    for (int i = 1; i <= 256 && i <= row.transcripts; ++i) {
      const Answer& a = got.at(i);
      carried_out += a.ok;
      if (!a.ok) {
        EXPECT_EQ(a.message, kQueueFull) << a.line;
      }
    }
    EXPECT_GT(carried_out, 64);
    daemon->FinishCleanly();
  }
}

TEST_F(LoadEndToEnd, AnExceptionInAQueuedRunAnswersThatUtteranceAndTheRestGoesOn) {
  Classify(testsupport::kFileSelectClassifier, "what", ClassifierReply("irrelevant"));
  Start({kFaultDaemon});
  AnswerApplies();
  // A session with state from before the faults.
  host().Send(Transcript(1, "open the readme file", "kept"));
  auto before = AnswersThrough(1);
  ASSERT_FALSE(before.empty());
  ASSERT_TRUE(before.back().ok) << before.back().line;

  struct Row {
    const char* name;
    std::string utterance;  // classified by nobody (the model fails), so queued
    std::string message;
  } rows[] = {
      {"a standard exception", "throw disk on fire", "disk on fire"},
      {"an exception with a message quoting JSON", R"(throw bad "value" <here>)", R"(bad "value" <here>)"},
      {"another thrown value", "throw something else", "unknown exception"},
  };
  int64_t id = 10;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host().Send(Transcript(++id, row.utterance, "kept"));
    auto answers = AnswersThrough(id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_EQ(answers[0].message, row.message) << answers[0].line;
    EXPECT_THAT(answers[0].line, HasSubstr(R"("error":{"code":-32000,)"));
  }

  // The worker takes the next queued utterance, and the session still holds its path list.
  host().Send(Transcript(20, "open the readme file", "fresh"));
  auto after = AnswersThrough(20);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_TRUE(after[0].ok) << after[0].line;
  host().Send(Transcript(21, "what", "kept"));
  auto list = AnswersThrough(21);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_THAT(list[0].line, HasSubstr(R"("fileSelection":{"results":[{"path":)" + Quoted(root + "/docs/README.md")));
  daemon->FinishCleanly();
}

TEST_F(LoadEndToEnd, AnUnreadableHostReplyEndsTheWaitOfTheRequestItNames) {
  Start({kDaemon});
  struct Row {
    const char* name;
    std::string line;  // "@" stands for the id of the held directives request
    std::string reason;
  } rows[] = {
      {"error a string", R"({"jsonrpc":"2.0","id":@,"error":"boom"})", "error is not an object"},
      {"error code a string", R"({"jsonrpc":"2.0","id":@,"error":{"code":"x","message":"no"}})",
       "error.code is not an integer"},
      {"error code a fraction", R"({"jsonrpc":"2.0","id":@,"error":{"code":1.5,"message":"no"}})",
       "error.code is not an integer"},
      {"id written with a fraction", R"({"jsonrpc":"2.0","id":@.0,"result":{"items":[{"status":"ok"}]}})",
       "id is not an integer"},
  };
  int64_t id = 0;
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    host().Send(Transcript(++id, "open the readme file", "r" + std::to_string(i)));
    auto held = WaitForApply(i);
    ASSERT_TRUE(held);
    std::string line = row.line;
    line.replace(line.find('@'), 1, std::to_string(held->id));
    host().Send(line);
    auto answers = AnswersThrough(id);
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_FALSE(answers[0].ok);
    EXPECT_THAT(answers[0].message, HasSubstr("host reply could not be read: " + row.reason)) << answers[0].line;
  }

  // Later utterances are not stuck behind the failed one.
  AnswerApplies();
  host().Send(Transcript(++id, "open the readme file", "later"));
  auto later = AnswersThrough(id);
  ASSERT_EQ(later.size(), 1u);
  EXPECT_TRUE(later[0].ok) << later[0].line;
  daemon->FinishCleanly();
  // Each unreadable line is still logged.
  const std::string log = daemon->Stderr();
  size_t logged = 0;
  for (size_t at = 0; (at = log.find("failed to parse JSON-RPC message: ", at)) != std::string::npos; ++at) ++logged;
  EXPECT_EQ(logged, std::size(rows));
}

}  // namespace
