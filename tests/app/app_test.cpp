// The application's wiring: the provider chosen from the environment, the start-up failures, and
// a whole run over an in-memory connection with the model service stood in for locally.
#include "app/app.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/fake_model_server.h"
#include "support/memory_transport.h"
#include "support/scripted_host_peer.h"
#include "support/scripted_model.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::HostReply;

// Collects log lines.
struct LogSink {
  std::mutex mu;
  std::vector<std::string> lines;
  // The returned logger holds this pointer, so the sink must outlive the application. The lock is
  // needed because the application may log from the thread running it while the test reads.
  rpc::LogFunc Func() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu);
      lines.emplace_back(line);
    };
  }
  // Returns a copy taken under the lock, so the caller can inspect it while logging goes on.
  std::vector<std::string> Lines() {
    std::lock_guard lock(mu);
    return lines;
  }
};

TEST(AppNew, ChoosesTheProviderFromTheEnvironment) {
  using Vars = std::map<std::string, std::string, std::less<>>;
  const Vars openai_ok{{"OPENAI_API_KEY", "sk"}, {"VIZURI_OPENAI_MODEL", "gpt"}};
  const Vars anthropic_ok{{"ANTHROPIC_API_KEY", "ak"}, {"VIZURI_ANTHROPIC_MODEL", "claude"}};
  // Takes the map by value, so each row gets its own copy with the provider set, or left out for
  // nullopt.
  auto with = [](Vars vars, std::optional<std::string> provider) {
    if (provider) vars["VIZURI_AGENT_PROVIDER"] = *provider;
    return vars;
  };
  const std::string kOpenAILine = "parlix agent: using OpenAI model for flow routing and edits";
  // The Anthropic line names the model, the built-in default when none is set.
  const std::string kAnthropicLine = "parlix agent: using Anthropic model for flow routing and edits (claude)";
  const std::string kAnthropicDefaultLine =
      "parlix agent: using Anthropic model for flow routing and edits (claude-haiku-4-5-20251001)";
  // The provider value is trimmed and matched regardless of case ("  OpenAI \t", "ANTHROPIC"), but
  // a rejected value is quoted raw; unset and empty give the same message. Only the chosen
  // provider's key is required.
  struct Row {
    const char* name;
    Vars env;
    std::string error;     // empty: success
    std::string log_line;  // on success
  } rows[] = {
      {"unset", with(openai_ok, std::nullopt),
       R"(parlix agent: VIZURI_AGENT_PROVIDER must be "openai" or "anthropic" (got ""))", ""},
      {"empty", with(openai_ok, ""), R"(parlix agent: VIZURI_AGENT_PROVIDER must be "openai" or "anthropic" (got ""))",
       ""},
      {"other word", with(openai_ok, "gemini"),
       R"(parlix agent: VIZURI_AGENT_PROVIDER must be "openai" or "anthropic" (got "gemini"))", ""},
      {"raw value quoted", with(openai_ok, " Open AI\n"),
       R"(parlix agent: VIZURI_AGENT_PROVIDER must be "openai" or "anthropic" (got " Open AI\n"))", ""},
      {"openai", with(openai_ok, "openai"), "", kOpenAILine},
      {"OpenAI with blanks", with(openai_ok, "  OpenAI \t"), "", kOpenAILine},
      {"Anthropic with blanks", with(anthropic_ok, " Anthropic "), "", kAnthropicLine},
      {"Anthropic without a model", {{"VIZURI_AGENT_PROVIDER", "anthropic"}, {"ANTHROPIC_API_KEY", "ak"}}, "",
       kAnthropicDefaultLine},
      {"openai without key", with(anthropic_ok, "openai"), "parlix agent: OPENAI_API_KEY is not set", ""},
      {"anthropic without key", with(openai_ok, "ANTHROPIC"), "parlix agent: ANTHROPIC_API_KEY is not set", ""},
  };
  // Each row gets a fresh sink and transport. On failure nothing may be logged, so the provider
  // line is written only once construction has succeeded.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    LogSink log;
    app::Options opts;
    opts.Logger = log.Func();
    opts.Transport = std::make_shared<testsupport::MemoryTransport>();
    opts.Env = agenthttp::MapEnv(row.env);
    auto got = app::New(std::move(opts));
    if (row.error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_THAT(log.Lines(), ElementsAre(row.log_line));
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message(), row.error);
      EXPECT_TRUE(log.Lines().empty());
    }
  }
}

// The model is missing, so the OpenAI client fails. The application prefixes the client's message
// and keeps the client's error as the cause.
TEST(AppNew, ClientFailureIsWrapped) {
  app::Options opts;
  opts.Transport = std::make_shared<testsupport::MemoryTransport>();
  opts.Env = agenthttp::MapEnv({{"VIZURI_AGENT_PROVIDER", "openai"}, {"OPENAI_API_KEY", "sk"}});
  auto got = app::New(std::move(opts));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), "parlix agent: VIZURI_OPENAI_MODEL is not set");
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->message(), "VIZURI_OPENAI_MODEL is not set");
}

// The connection as the server sees it: passes everything on to the in-memory transport and
// counts the non-blocking writes that reached it.
class CountingTransport final : public rpc::Transport {
 public:
  explicit CountingTransport(std::shared_ptr<rpc::Transport> inner) : inner_(std::move(inner)) {}
  errors::Result<size_t> Read(char* buf, size_t n) override { return inner_->Read(buf, n); }
  errors::Status Write(std::string_view message) override { return inner_->Write(message); }
  // Only writes that took at least one byte are counted, and failed or zero-byte attempts are
  // passed back unchanged. The counter is atomic because the run thread writes it while the test
  // thread reads it.
  errors::Result<size_t> TryWrite(std::string_view bytes) override {
    auto taken = inner_->TryWrite(bytes);
    if (taken && *taken > 0) ++try_writes_;
    return taken;
  }
  int TryWrites() const { return try_writes_.load(); }

 private:
  std::shared_ptr<rpc::Transport> inner_;
  std::atomic<int> try_writes_{0};
};

// A running application over an in-memory connection, its model the local stand-in.
class AppRun : public ::testing::Test {
 protected:
  void Start() {
    app::Options opts;
    opts.Logger = log.Func();
    opts.Transport = counting;
    opts.Env = agenthttp::MapEnv({{"VIZURI_AGENT_PROVIDER", "openai"},
                                  {"OPENAI_API_KEY", "sk-test"},
                                  {"VIZURI_OPENAI_MODEL", "gpt-test"},
                                  {"VIZURI_OPENAI_BASE_URL", models.BaseURL()}});
    auto made = app::New(std::move(opts));
    ASSERT_TRUE(made.has_value()) << made.error().message();
    application = std::move(*made);
    runner = std::thread([this] { status = application->Run(); });
  }
  // Ends the input and waits for Run to return.
  void Finish() {
    // Closing the host side's input is what makes Run return. The joinable check lets Finish run
    // twice, from the test and again from TearDown, or after a test has joined the thread itself.
    host.CloseInput();
    if (runner.joinable()) runner.join();
  }
  void TearDown() override {
    // The thread must be joined before the application is destroyed, since Run still uses it.
    Finish();
    application.reset();
  }

  // Members are destroyed in reverse order, so the host peer, which holds a reference to
  // transport, goes before it. counting wraps that same transport for the application's side.
  fakemodel::FakeModelServer models;
  LogSink log;
  std::shared_ptr<testsupport::MemoryTransport> transport = std::make_shared<testsupport::MemoryTransport>();
  std::shared_ptr<CountingTransport> counting = std::make_shared<CountingTransport>(transport);
  testsupport::ScriptedHostPeer host{*transport};
  std::unique_ptr<app::App> application;
  std::thread runner;
  errors::Status status;
};

// Replies are chosen by the start of the system prompt. The classifier answers "question", and the
// assistant gives the answer text, which the reply repeats as its summary.
TEST_F(AppRun, ServesUntilTheInputEnds) {
  models.OnSystemPrefix(std::string(testsupport::kRootClassifier),
                        fakemodel::Reply::Text(testsupport::ClassifierReply("question")));
  models.OnSystemPrefix("You are Parlix's voice assistant",
                        fakemodel::Reply::Text(R"({"answerText":"Use a buffered channel."})"));
  Start();
  host.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":1,"result":{"message":"pong"}})");
  host.Send(R"({"jsonrpc":"2.0","id":2,"method":"voice.transcript","params":{"text":"how do I queue work"}})");
  EXPECT_EQ(host.NextReply(),
            R"({"jsonrpc":"2.0","id":2,"result":{"success":true,"summary":"Use a buffered channel.","uiDisposition":"hidden","question":{"answerText":"Use a buffered channel."}}})");
  // A blank transcript is rejected as invalid params and is not sent to the model.
  host.Send(R"({"jsonrpc":"2.0","id":3,"method":"voice.transcript","params":{"text":"  "}})");
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params"}})");
  Finish();
  // Input that simply ends counts as a clean stop, so Run succeeds.
  EXPECT_TRUE(status.has_value());
  EXPECT_THAT(log.Lines(), ElementsAre("parlix agent: using OpenAI model for flow routing and edits",
                                       "zizedi-vezud starting..."));
  // The read loop's own replies (ping) went out through the connection's non-blocking write.
  EXPECT_GT(counting->TryWrites(), 0);
}

TEST_F(AppRun, ReadFailureIsWhatRunReturns) {
  Start();
  // Run ends by itself on a failed read, so the test joins directly, and TearDown's Finish then
  // finds nothing to join.
  transport->FailNextRead("input/output error");
  runner.join();
  ASSERT_FALSE(status.has_value());
  EXPECT_THAT(status.error().message(), HasSubstr("input/output error"));
}

TEST_F(AppRun, EndOfInputEndsAJobWaitingForTheHostAndTheJobsQueuedBehindIt) {
  // Every utterance is a command: queued, then run by the worker, which reads the workspace's
  // manifests through the host before it asks the model for a plan.
  models.OnSystemPrefix(std::string(testsupport::kRootClassifier),
                        fakemodel::Reply::Text(testsupport::ClassifierReply("command")));
  models.SetDefault(fakemodel::Reply::Text(R"({"status":"error","message":"no plan"})"));
  Start();
  host.Send(
      R"({"jsonrpc":"2.0","id":1,"method":"voice.transcript","params":{"text":"run the tests","workspaceRoot":"/w"}})");
  // Waits for request index 0, the worker's first call to the host. It is left unanswered, so the
  // job is still running when the input ends.
  ASSERT_TRUE(host.WaitForRequest(0));  // host.readFile held: the worker waits for the host
  // Read before the input ends; its classification waits for the running job, and by the time
  // it could be queued the connection is gone.
  host.Send(R"({"jsonrpc":"2.0","id":2,"method":"voice.transcript","params":{"text":"build it"}})");
  Finish();
  ASSERT_TRUE(status.has_value());
  std::map<std::string, std::string> replies;
  // The two replies may come in either order, so each is keyed by its text up to ,"error". For
  // example, the first key is {"jsonrpc":"2.0","id":1.
  for (int i = 0; i < 2; ++i) {
    auto reply = host.NextReply();
    ASSERT_TRUE(reply.has_value());
    replies[reply->substr(0, reply->find(",\"error\""))] = *reply;
  }
  // Only the code of the first reply is fixed; its message is not checked.
  EXPECT_THAT(replies[R"({"jsonrpc":"2.0","id":1)"], HasSubstr(R"("error":{"code":-32000,)"));
  EXPECT_EQ(replies[R"({"jsonrpc":"2.0","id":2)"],
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"voice.transcript cancelled: host connection closed"}})");
  // Confirms the held job was in its manifest read, the first thing the worker asks the host for.
  EXPECT_EQ(host.Requests()[0].method, "host.readFile");
}

}  // namespace
