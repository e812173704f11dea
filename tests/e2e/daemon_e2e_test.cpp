// The real daemon end to end: the zizedi-vezud binary as a child process on real pipes, a scripted
// host on the other end, the model service stood in for by a local HTTP server, real rg over a
// small temporary workspace. Each test follows one road of the system from the first line to the
// exit status.
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "support/applying_host.h"
#include "support/host_replies.h"
#include "support/daemon_session.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::ClassifierReply;
using testsupport::ApplyAllOk;
using testsupport::DaemonSession;
using testsupport::Quoted;
using testsupport::HostReply;
using testsupport::RecordedRequest;

// Path of the daemon program, from a macro defined outside this file; every session starts it, and
// the read-failure test hands it to /bin/sh as $0.
const char kDaemon[] = ZV_DAEMON;

const char kMainGo[] =
    "package main\n"
    "\n"
    "func parseConfig() error {\n"
    "\treturn nil\n"
    "}\n";
const char kLoaderGo[] =
    "package util\n"
    "\n"
    "// parseConfig is called from main\n";

// A log line: "YYYY/MM/DD HH:MM:SS " then the message.
bool IsLogLine(std::string_view line, std::string_view message) {
  // The timestamp prefix is exactly 20 characters, so a log line for "pong" must be 24 characters
  // with "pong" from index 20 on; any other length or text there fails at once.
  if (line.size() != 20 + message.size() || line.substr(20) != message) return false;
  const std::string_view shape = "dddd/dd/dd dd:dd:dd ";
  // Walks the 20-character template: each 'd' must be an ASCII digit and every other position
  // ('/', ':', spaces) must match literally; the unsigned char cast keeps isdigit defined for
  // bytes above 127.
  for (size_t i = 0; i < shape.size(); ++i) {
    if (shape[i] == 'd' ? !isdigit(static_cast<unsigned char>(line[i])) : line[i] != shape[i]) return false;
  }
  return true;
}

// Splits on '\n' and drops the separators: "a\nb\n" gives {"a", "b"} because the loop stops once
// from reaches the end, "a\n\nb" keeps the empty middle line, and empty text gives no lines.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t from = 0;
  while (from < text.size()) {
    size_t nl = text.find('\n', from);
    if (nl == std::string::npos) nl = text.size();
    out.push_back(text.substr(from, nl - from));
    from = nl + 1;
  }
  return out;
}

// Each test gets a fresh temporary workspace with main.go, util/config_loader.go and
// docs/README.md, plus a local model server; the daemon exists only once the test calls Start,
// after registering any model rules it needs.
class DaemonEndToEnd : public ::testing::Test {
 protected:
  // Fake keys put into the daemon's environment; one test checks Anthropic requests carry
  // kAnthropicKey as x-api-key, and the last checks kOpenAIKey never reaches a reply or standard
  // error.
  static constexpr std::string_view kOpenAIKey = "sk-e2e";
  static constexpr std::string_view kAnthropicKey = "ak-e2e";

  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the template must be a writable array rather than a
    // pointer to a string literal.
    char dir[] = "/tmp/zv-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = std::filesystem::path(dir).string();
    // These folders must exist before Write, because std::ofstream does not create parent
    // directories and a failed open writes nothing without throwing.
    std::filesystem::create_directories(root + "/util");
    std::filesystem::create_directories(root + "/docs");
    Write("main.go", kMainGo);
    Write("util/config_loader.go", kLoaderGo);
    Write("docs/README.md", "# Settings\n");
    // Any model request that no rule matches gets an HTTP 500 with an error body; the test body
    // adds its own rules after this default.
    models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
  }
  void TearDown() override {
    // The session is released before the workspace it runs in is deleted.
    daemon.reset();
    std::filesystem::remove_all(root);
  }

  // Paths are relative to root; a missing parent folder or failed open goes unnoticed here and
  // only shows later in the daemon's behaviour.
  void Write(const std::string& rel, const std::string& text) { std::ofstream(root + "/" + rel) << text; }

  // Starts the daemon on OpenAI (or the given provider) served by the local model stand-in; an
  // empty Anthropic model leaves the daemon its built-in default.
  void Start(std::string provider = "openai", std::string anthropic_model = "claude-e2e") {
    // Both providers' base URLs point at the same local server, so either provider's requests
    // reach it; an empty anthropic_model yields "VIZURI_ANTHROPIC_MODEL=" with nothing after it,
    // and the program gets no arguments.
    daemon = std::make_unique<DaemonSession>(
        kDaemon, std::vector<std::string>{},
        std::vector<std::string>{"VIZURI_AGENT_PROVIDER=" + provider, "OPENAI_API_KEY=" + std::string(kOpenAIKey),
                                 "VIZURI_OPENAI_MODEL=gpt-e2e", "VIZURI_OPENAI_BASE_URL=" + models.BaseURL(),
                                 "ANTHROPIC_API_KEY=" + std::string(kAnthropicKey),
                                 "VIZURI_ANTHROPIC_MODEL=" + anthropic_model,
                                 "VIZURI_ANTHROPIC_BASE_URL=" + models.BaseURL(), "VIZURI_RG_BIN="});
    // Ends Start early when the session is not ok, skipping the default host answers below.
    ASSERT_TRUE(daemon->ok());
    // Default host answers: no workspace or document symbols, and every apply succeeds; a test can
    // replace any of them after Start, as the end-of-input test does for document symbols.
    auto& h = daemon->host();
    h.Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
    h.Answer("host.getDocumentSymbols", HostReply::Result(R"({"symbols":[]})"));
    h.Answer("host.applyDirectives", ApplyAllOk);
    // File reads come from the real disk: the requested path is opened as given, an undecodable
    // request becomes an empty path, either failure answers JSON-RPC error -32000, and otherwise
    // the whole file is returned JSON-quoted.
    h.Answer("host.readFile", [this](const RecordedRequest& r) {
      auto params = json::Decode<protocol::HostReadFileParams>(r.params);
      std::ifstream in(params ? params->path : "");
      if (!in) return HostReply::Error(-32000, "file not found");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return HostReply::Result(R"({"text":)" + Quoted(text) + "}");
    });
  }

  // The classifier of flow answers utterances containing said with reply.
  void Classify(std::string_view flow_prefix, const std::string& said, std::string reply) {
    // Matches only requests whose system prompt starts with the flow's prefix and whose user text
    // holds the instruction as a quoted JSON member: for said "next" the needle ends in "next"
    // plus its closing quote, so "next page" does not match.
    models.On(fakemodel::All({fakemodel::SystemPrefix(std::string(flow_prefix)),
                              fakemodel::UserContains("\"instruction\": " + Quoted(said))}),
              fakemodel::Reply::Text(reply));
  }

  // Builds one voice.transcript request line; extra is pasted raw into params before the closing
  // braces, so it must start with a comma, as the activeSelection strings do. Calls with the same
  // session name share one daemon session and its phase.
  std::string Transcript(int id, const std::string& text, const std::string& extra = "",
                         const std::string& session = "e2e") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
           R"(,"method":"voice.transcript","params":{"text":)" + Quoted(text) +
           R"(,"contextSessionId":)" + Quoted(session) + R"(,"workspaceRoot":)" + Quoted(root) +
           R"(,"activeFile":)" + Quoted(root + "/main.go") + extra + "}}";
  }

  // The stand-in's classifier requests so far (any flow) about said.
  size_t ClassifierRequestsAbout(const std::string& said) const {
    // Uses the same needle as Classify but the text every classifier prompt starts with, so an
    // utterance classified once in the root flow and once in the hit list counts 2.
    size_t n = 0;
    for (const auto& r : models.Requests()) {
      if (r.system.starts_with("You are Parlix's classifier") &&
          r.user.find("\"instruction\": " + Quoted(said)) != std::string::npos) {
        ++n;
      }
    }
    return n;
  }

  // Valid only after Start; before it daemon is null.
  testsupport::ScriptedHostPeer& host() { return daemon->host(); }

  // Ends the input and expects a clean exit.
  std::string root;
  // Constructed with the fixture, so all rules are in place before Start launches the daemon;
  // declared before daemon, it is also destroyed after every session that talks to it.
  fakemodel::FakeModelServer models;
  // Replaced by each Start; in the tests that loop over providers, the previous session has
  // already been finished by then.
  std::unique_ptr<DaemonSession> daemon;
};

// A ping is answered by the daemon itself: no model request is made, and standard error holds only
// the provider line and then the start line.
TEST_F(DaemonEndToEnd, PingAndCleanExit) {
  Start();
  host().Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(host().NextReply(), R"({"jsonrpc":"2.0","id":1,"result":{"message":"pong"}})");
  daemon->FinishCleanly();
  std::vector<std::string> log = Lines(daemon->Stderr());
  ASSERT_EQ(log.size(), 2u) << daemon->Stderr();
  EXPECT_TRUE(IsLogLine(log[0], "parlix agent: using OpenAI model for flow routing and edits")) << log[0];
  EXPECT_TRUE(IsLogLine(log[1], "zizedi-vezud starting...")) << log[1];
  EXPECT_EQ(models.RequestCount(), 0u);
}

// Each row makes startup fail before stdin is read. The provider value is echoed raw ("Gemini "
// keeps its space), yet " ANTHROPIC" is accepted and fails only on the missing key, and a key of a
// single space counts as not set.
TEST(DaemonStartUp, FailuresEndWithStatusOneAndTheReason) {
  struct Row {
    const char* name;
    std::vector<std::string> env;
    std::string message;
  } rows[] = {
      {"no provider", {"VIZURI_AGENT_PROVIDER="},
       R"(failed to create app: parlix agent: VIZURI_AGENT_PROVIDER must be "openai" or "anthropic" (got ""))"},
      {"unknown provider", {"VIZURI_AGENT_PROVIDER=Gemini "},
       R"(failed to create app: parlix agent: VIZURI_AGENT_PROVIDER must be "openai" or "anthropic" (got "Gemini "))"},
      {"openai without key", {"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY= ", "VIZURI_OPENAI_MODEL=m"},
       "failed to create app: parlix agent: OPENAI_API_KEY is not set"},
      {"anthropic without key",
       {"VIZURI_AGENT_PROVIDER= ANTHROPIC", "ANTHROPIC_API_KEY=", "VIZURI_ANTHROPIC_MODEL=m"},
       "failed to create app: parlix agent: ANTHROPIC_API_KEY is not set"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    DaemonSession daemon(kDaemon, {}, row.env);
    ASSERT_TRUE(daemon.ok());
    // No input is sent or closed first, so the daemon must exit on its own.
    auto status = daemon.process().Wait();  // ends on its own, before reading anything
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 1);
    std::vector<std::string> log = Lines(daemon.Stderr());
    ASSERT_EQ(log.size(), 1u) << daemon.Stderr();
    EXPECT_TRUE(IsLogLine(log[0], row.message)) << log[0];
    // A zero wait only looks at what is already there: the daemon wrote no reply on standard
    // output.
    EXPECT_FALSE(daemon.host().NextReply(std::chrono::milliseconds(0)).has_value());
  }
}

TEST(DaemonStartUp, ReadFailureEndsWithStatusOneAndTheReason) {
  // Standard input is a folder: the first read fails (EISDIR), which is not the end of input.
  DaemonSession daemon("/bin/sh", {"-c", "exec \"$0\" < /", kDaemon},
                       {"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk", "VIZURI_OPENAI_MODEL=m"});
  ASSERT_TRUE(daemon.ok());
  // The shell points its standard input at the root folder and replaces itself with the daemon
  // ($0), so the daemon's first read fails instead of reaching end of input, and it must exit with
  // status 1.
  auto status = daemon.process().Wait();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 1);
  std::vector<std::string> log = Lines(daemon.Stderr());
  // Three lines: the provider line (not checked), the start line, then the read error with the
  // system's message.
  ASSERT_EQ(log.size(), 3u) << daemon.Stderr();
  EXPECT_TRUE(IsLogLine(log[1], "zizedi-vezud starting...")) << log[1];
  EXPECT_TRUE(IsLogLine(log[2], "core daemon exited with error: read: Is a directory")) << log[2];
}

TEST_F(DaemonEndToEnd, QuestionAnsweredThroughAnthropic) {
  Classify(testsupport::kRootClassifier, "what does a defer do", ClassifierReply("question"));
  models.OnSystemPrefix("You are Parlix's voice assistant",
                        fakemodel::Reply::Text(R"({"answerText":"It runs a call when the function returns."})"));
  // The provider is given padded and in mixed case and still selects Anthropic.
  Start(" Anthropic ");
  host().Send(Transcript(7, "what does a defer do"));
  EXPECT_EQ(
      host().NextReply(),
      R"({"jsonrpc":"2.0","id":7,"result":{"success":true,"summary":"It runs a call when the function returns.","uiDisposition":"hidden","question":{"answerText":"It runs a call when the function returns."}}})");
  daemon->FinishCleanly();
  auto requests = models.Requests();
  // Exactly two requests, the classification and then the answer, whose user message is the bare
  // utterance; both carry the Anthropic provider and key.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r.provider, fakemodel::Provider::kAnthropic);
    EXPECT_EQ(r.Header("x-api-key"), "ak-e2e");
  }
  EXPECT_EQ(requests[1].user, "what does a defer do");
  EXPECT_TRUE(host().Requests().empty());  // a question needs nothing from the host
}

TEST_F(DaemonEndToEnd, ContentSearchWithRgRevealsTheFirstHitAndNextMovesOn) {
  Classify(testsupport::kRootClassifier, "find parse config",
           ClassifierReply("workspace_select", "parseConfig"));
  Classify(testsupport::kWorkspaceSelectClassifier, "next", ClassifierReply("workspace_select_control"));
  Start();
  const std::string main_go = root + "/main.go";
  const std::string loader_go = root + "/util/config_loader.go";

  host().Send(Transcript(1, "find parse config"));
  auto reply = host().NextReply();
  ASSERT_TRUE(reply.has_value());
  // Positions are zero-based: parseConfig sits on the third line of main.go after "func "
  // (character 5) and on the third line of the loader after "// " (character 3); matchLength is
  // its 11 characters. Hits come in that order with the first active.
  EXPECT_EQ(*reply,
            R"({"jsonrpc":"2.0","id":1,"result":{"success":true,"summary":"found 2 matches for \"parseConfig\"","uiDisposition":"browse","search":{"results":[{"path":)" +
                Quoted(main_go) + R"(,"line":2,"character":5,"preview":"func parseConfig() error {","matchLength":11},{"path":)" +
                Quoted(loader_go) + R"(,"line":2,"character":3,"preview":"// parseConfig is called from main","matchLength":11}],"activeIndex":0}}})");

  // The host was asked for symbols first (none), so the matched text itself is selected.
  auto applies = daemon->RequestsOf("host.applyDirectives");
  ASSERT_EQ(applies.size(), 1u);
  // The selected range runs from character 5 to 5 + 11 = 16 on the same line; batch ids count up
  // per apply, so this first one is core-1.
  EXPECT_EQ(applies[0].params,
            R"({"applyBatchId":"core-1","activeFile":)" + Quoted(main_go) +
                R"(,"directives":[{"kind":"navigate","navigationDirective":{"kind":"success","action":{"kind":"open_file","openFile":{"path":)" +
                Quoted(main_go) +
                R"(}}}},{"kind":"navigate","navigationDirective":{"kind":"success","action":{"kind":"select_range","selectRange":{"target":{"path":)" +
                Quoted(main_go) + R"(,"startLine":2,"startChar":5,"endLine":2,"endChar":16}}}}}]})");
  EXPECT_EQ(daemon->RequestsOf("host.workspaceSymbolSearch").size(), 1u);

  // The session is now in the hit list: "next" is classified there and runs at once.
  host().Send(Transcript(2, "next"));
  reply = host().NextReply();
  ASSERT_TRUE(reply.has_value());
  // "next" moves the active hit to index 1, and the second apply, core-2, selects characters 3 to
  // 3 + 11 = 14 of the loader's line.
  EXPECT_THAT(*reply, StartsWith(R"({"jsonrpc":"2.0","id":2,"result":{"success":true,)"));
  EXPECT_THAT(*reply, HasSubstr(R"("activeIndex":1)"));
  applies = daemon->RequestsOf("host.applyDirectives");
  ASSERT_EQ(applies.size(), 2u);
  EXPECT_THAT(applies[1].params, HasSubstr(R"("applyBatchId":"core-2")"));
  EXPECT_THAT(applies[1].params, HasSubstr(R"("target":{"path":)" + Quoted(loader_go) +
                                           R"(,"startLine":2,"startChar":3,"endLine":2,"endChar":14})"));
  daemon->FinishCleanly();
}

TEST_F(DaemonEndToEnd, FileSearchOpensTheFoundFileAndOpensThePathList) {
  Classify(testsupport::kRootClassifier, "open the readme file", ClassifierReply("file_select", "readme"));
  Classify(testsupport::kFileSelectClassifier, "what", ClassifierReply("irrelevant"));
  Start();
  const std::string readme = root + "/docs/README.md";
  host().Send(Transcript(3, "open the readme file"));
  auto reply = host().NextReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_THAT(*reply, StartsWith(R"({"jsonrpc":"2.0","id":3,"result":{"success":true,)"));
  // The lowercase query "readme" found README.md, and its preview is the file's base name.
  EXPECT_THAT(*reply, HasSubstr(R"("fileSelection":{"results":[{"path":)" + Quoted(readme) +
                                R"(,"preview":"README.md"}],"activeIndex":0})"));
  auto applies = daemon->RequestsOf("host.applyDirectives");
  ASSERT_EQ(applies.size(), 1u);
  // A file hit only opens the file: unlike a text hit, no select_range follows.
  EXPECT_EQ(applies[0].params,
            R"({"applyBatchId":"core-1","activeFile":)" + Quoted(root + "/main.go") +
                R"(,"directives":[{"kind":"navigate","navigationDirective":{"kind":"success","action":{"kind":"open_file","openFile":{"path":)" +
                Quoted(readme) + "}}}}]}");

  // The next utterance is classified in the path list's flow, which sends the list back.
  host().Send(Transcript(4, "what"));
  reply = host().NextReply();
  ASSERT_TRUE(reply.has_value());
  // An irrelevant utterance in the path list still succeeds and repeats the list, marked skipped.
  EXPECT_THAT(*reply, HasSubstr(R"("uiDisposition":"skipped","fileSelection":{"results":[{"path":)" + Quoted(readme)));
  daemon->FinishCleanly();
}

TEST_F(DaemonEndToEnd, CommandIsPlannedAndSentToTheHost) {
  // Written before Start so the planner can be shown its scripts through host.readFile.
  Write("package.json", R"({"scripts":{"test":"jest"}})");
  Classify(testsupport::kRootClassifier, "run the tests", ClassifierReply("command"));
  models.OnSystemPrefix(
      "You are Parlix's voice command planner",
      fakemodel::Reply::Text(R"({"status":"ok","message":"","command":"bash","args":["-lc","npm test"],"workingDirectory":"","timeoutMs":0,"detached":false})"));
  Start();
  host().Send(Transcript(4, "run the tests"));
  // The summary is "Ran: " followed by the command and its args joined by spaces.
  EXPECT_EQ(host().NextReply(),
            R"({"jsonrpc":"2.0","id":4,"result":{"success":true,"summary":"Ran: bash -lc npm test","uiDisposition":"hidden"}})");
  auto applies = daemon->RequestsOf("host.applyDirectives");
  ASSERT_EQ(applies.size(), 1u);
  // The planner left workingDirectory empty and timeoutMs 0; the directive sent carries the
  // workspace root and 300000 ms instead.
  EXPECT_THAT(applies[0].params,
              HasSubstr(R"({"kind":"command","commandDirective":{"command":"bash","args":["-lc","npm test"],"workingDirectory":)" +
                        Quoted(root) + R"(,"timeoutMs":300000}})"));
  // The planner was shown the workspace's package.json, read through the host.
  EXPECT_FALSE(daemon->RequestsOf("host.readFile").empty());
  // The planner is the last model request, after the classification.
  auto planner = models.Requests().back();
  EXPECT_THAT(planner.user, HasSubstr("jest"));
  daemon->FinishCleanly();
}

TEST_F(DaemonEndToEnd, EditAtTheActiveHitSendsAGuardedReplaceRange) {
  Classify(testsupport::kRootClassifier, "find parse config",
           ClassifierReply("workspace_select", "parseConfig"));
  Classify(testsupport::kWorkspaceSelectClassifier, "make it return an error", ClassifierReply("edit"));
  models.OnSystemPrefix("You are Parlix's scoped edit model",
                        fakemodel::Reply::Text(R"J({"replacementText":"return errors.New(\"todo\")","importLines":[]})J"));
  Start();
  host().Send(Transcript(1, "find parse config"));
  // The search leaves session "e2e" in the hit list with main.go's match active, so the edit below
  // is classified there.
  ASSERT_TRUE(host().NextReply().has_value());

  // The selection holds "return nil" on line 3 (after the tab).
  host().Send(Transcript(2, "make it return an error",
                         R"(,"activeSelection":{"startLine":3,"startChar":1,"endLine":3,"endChar":11})"));
  EXPECT_EQ(host().NextReply(),
            R"({"jsonrpc":"2.0","id":2,"result":{"success":true,"summary":"applied edit","uiDisposition":"hidden"}})");
  auto applies = daemon->RequestsOf("host.applyDirectives");
  ASSERT_EQ(applies.size(), 2u);
  // The edit replaces exactly the selection, has an editId ending in the batch id core-2, and
  // carries the hash of the text that range must still hold.
  const std::string main_go = root + "/main.go";
  // sha256("return nil")
  EXPECT_EQ(applies[1].params,
            R"({"applyBatchId":"core-2","activeFile":)" + Quoted(main_go) +
                R"(,"directives":[{"kind":"edit","editDirective":{"kind":"success","actions":[{"kind":"replace_range","path":)" +
                Quoted(main_go) +
                R"J(,"newText":"return errors.New(\"todo\")","editId":"parlix-edit-core-2","range":{"startLine":3,"startChar":1,"endLine":3,"endChar":11},"expectedSha256":"c17d04693eef891b5270ff7a89fa81d46bb51756343766a37b411157131e2e7a"}]}}]})J");
  daemon->FinishCleanly();
}

TEST_F(DaemonEndToEnd, SearchEditAndCreateOnAnIdleSessionAskTheClassifierOnce) {
  Classify(testsupport::kRootClassifier, "find parse config",
           ClassifierReply("workspace_select", "parseConfig"));
  Classify(testsupport::kWorkspaceSelectClassifier, "make it return an error", ClassifierReply("edit"));
  Classify(testsupport::kRootClassifier, "add a helper", ClassifierReply("create"));
  models.OnSystemPrefix("You are Parlix's scoped edit model",
                        fakemodel::Reply::Text(R"J({"replacementText":"return errors.New(\"todo\")","importLines":[]})J"));
  models.OnSystemPrefix(
      "You are Parlix's file-create helper",
      fakemodel::Reply::Text(R"({"placement":"end","line":0,"newText":"func helper() {}\n","importLines":[]})"));
  Start();
  // The edit and the create are really made: a create the file does not hold afterwards fails.
  testsupport::ApplyingHost applier(root, testsupport::kStrictAllAtOnce);
  // Attached after Start, so the directives the daemon sends from here on are carried out on the
  // files under root.
  applier.Attach(daemon->host());
  struct Row {
    const char* name;
    std::string said;
    std::string extra;    // request members beside the text
    std::string session;  // the search leaves its session in the hit list, where the edit runs
    std::string flow;     // the classifier asked
  } rows[] = {
      {"search", "find parse config", "", "e2e", std::string(testsupport::kRootClassifier)},
      {"edit at the hit", "make it return an error",
       R"(,"activeSelection":{"startLine":3,"startChar":1,"endLine":3,"endChar":11})", "e2e",
       std::string(testsupport::kWorkspaceSelectClassifier)},
      {"create", "add a helper", "", "fresh", std::string(testsupport::kRootClassifier)},
  };
  int id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Taken before sending, so requests[before] is the first model request made for this
    // utterance.
    const size_t before = models.RequestCount();
    host().Send(Transcript(++id, row.said, row.extra, row.session));
    auto reply = host().NextReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_THAT(*reply, StartsWith(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"success":true,)"));
    // Each utterance is classified exactly once in all: the search and the create on sessions
    // outside a hit list, the edit on the session the search left in one.
    EXPECT_EQ(ClassifierRequestsAbout(row.said), 1u);
    // The one classification came first and in the flow of the session's phase; then the work.
    auto requests = models.Requests();
    ASSERT_GT(requests.size(), before);
    // That first request must be in the expected flow: root for the search and the fresh session's
    // create, the hit list's for the edit.
    EXPECT_TRUE(requests[before].system.starts_with(row.flow));
  }
  daemon->FinishCleanly();
}

TEST_F(DaemonEndToEnd, AnUtteranceSentWithOneThatOpensTheHitListIsClassifiedInTheHitList) {
  // "next" means nothing outside a hit list; the root classifier takes it for a command (queued),
  // the hit list's for a move to the next hit (carried out at once).
  Classify(testsupport::kRootClassifier, "find parse config",
           ClassifierReply("workspace_select", "parseConfig"));
  Classify(testsupport::kRootClassifier, "next", ClassifierReply("command"));
  Classify(testsupport::kWorkspaceSelectClassifier, "next", ClassifierReply("workspace_select_control"));
  // The search's classification is answered only once "next" has been read and waits behind it,
  // so "next" is queued after the search; it is then classified on arrival before the search has
  // run (in the root flow, so its run must ask again in the hit list), or, should the worker take
  // the execute lock first, after it.
  struct Hold {
    // reached tells the test the search's classification has arrived and is held; going is a
    // shared future, so the observer can wait on it from whatever server thread calls it.
    std::promise<void> reached, go;
    std::shared_future<void> going = go.get_future().share();
    // exchange returns the previous value, so only the first matching request blocks; a repeat
    // would pass straight through.
    std::atomic<bool> held{false};
  };
  auto hold = std::make_shared<Hold>();  // shared with the server's threads
  std::future<void> reached = hold->reached.get_future();
  models.SetObserver([hold](const fakemodel::RecordedRequest& r) {
    if (r.system.starts_with(testsupport::kRootClassifier) && r.user.find("find parse config") != std::string::npos &&
        !hold->held.exchange(true)) {
      hold->reached.set_value();
      hold->going.wait();
    }
  });
  Start();
  host().Send(Transcript(1, "find parse config"));
  // The wait is bounded, and its outcome is checked only after go is set, so a failure never
  // leaves the server's thread blocked for good.
  const bool classifying = reached.wait_for(testsupport::kLineWait) == std::future_status::ready;
  host().Send(Transcript(2, "next"));
  // This ping is answered while the classification is still held; since input is read in order,
  // "next" has been read by then too.
  host().Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  auto pong = host().NextReply();
  hold->go.set_value();
  ASSERT_TRUE(classifying);
  EXPECT_EQ(pong, R"({"jsonrpc":"2.0","id":3,"result":{"message":"pong"}})");
  // The two transcript replies can come in either order, so they are keyed by id; the
  // error-response type also decodes success lines and is used here only for the id.
  std::map<int64_t, std::string> replies;
  for (int i = 0; i < 2; ++i) {
    auto line = host().NextReply();
    ASSERT_TRUE(line.has_value());
    auto parsed = json::Decode<protocol::JSONRPCErrorResponse>(*line);
    ASSERT_TRUE(parsed.has_value()) << *line;
    replies[parsed->id.value_or(0)] = *line;
  }
  EXPECT_THAT(replies[1], HasSubstr(R"("result":{"success":true,"summary":"found 2 matches)"));
  EXPECT_THAT(replies[2], StartsWith(R"({"jsonrpc":"2.0","id":2,"result":{"success":true,)"));
  EXPECT_THAT(replies[2], HasSubstr(R"("activeIndex":1)"));
  // A planner request would mean "next" was run on its root-flow classification as a command.
  for (const auto& r : models.Requests()) {
    EXPECT_FALSE(r.system.starts_with("You are Parlix's voice command planner")) << "ran a stale classification";
  }
  // The search was classified once, and "next" exactly once in the hit list, whether or not it was
  // first classified in the root flow.
  EXPECT_EQ(ClassifierRequestsAbout("find parse config"), 1u);
  size_t in_hit_list = 0;
  for (const auto& r : models.Requests()) {
    if (r.system.starts_with(testsupport::kWorkspaceSelectClassifier)) ++in_hit_list;
  }
  EXPECT_EQ(in_hit_list, 1u);
  daemon->FinishCleanly();
}

TEST_F(DaemonEndToEnd, EndOfInputEndsTheRunningJobAndTheOneWaitingBehindIt) {
  Classify(testsupport::kRootClassifier, "find parse config",
           ClassifierReply("workspace_select", "parseConfig"));
  Start();
  auto& h = host();
  // Symbols are never answered: the first search waits for the host, holding the execute lock,
  // and the second utterance waits for that lock.
  h.Answer("host.getDocumentSymbols", std::function<HostReply(const RecordedRequest&)>{});
  h.Send(Transcript(1, "find parse config"));
  ASSERT_TRUE(h.WaitForRequest(1));  // workspace symbols, then document symbols (held)
  h.Send(Transcript(2, "find parse config"));
  // Finish ends the input and waits; the status must be 0 even with one job running and one
  // queued.
  auto status = daemon->Finish();
  ASSERT_TRUE(status.has_value());
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);

  // Both were answered before the exit: the first failed at the host, the second was never run.
  std::map<int, std::string> replies;
  // Drains only replies already written, without waiting, keeping each one's id and error message.
  while (auto line = h.NextReply(std::chrono::milliseconds(0))) {
    auto parsed = json::Decode<protocol::JSONRPCErrorResponse>(*line);
    ASSERT_TRUE(parsed.has_value()) << *line;
    replies[static_cast<int>(parsed->id.value_or(0))] = parsed->error.message;
  }
  EXPECT_EQ(replies[1], "host.applyDirectives failed: host connection closed");
  EXPECT_EQ(replies[2], "voice.transcript cancelled: host connection closed");
  // No apply reached the host.
  EXPECT_EQ(daemon->RequestsOf("host.applyDirectives").size(), 0u);
}

// About 12 KB of Go: a replacement as long as a 300-line function, some 3,000 tokens.
std::string LongReplacement() {
  // Appends numbered assignments until the text holds at least 12 × 1024 = 12,288 bytes, then ends
  // with the return, giving a few hundred tab-indented lines.
  std::string code;
  for (int i = 0; code.size() < 12 * 1024; ++i) code += "\tvalue" + std::to_string(i) + " := compute(\"step\")\n";
  code += "\treturn nil";
  return code;
}

TEST_F(DaemonEndToEnd, ALongEditGoesThroughWithBothProviders) {
  const std::string code = LongReplacement();
  Classify(testsupport::kRootClassifier, "find parse config",
           ClassifierReply("workspace_select", "parseConfig"));
  Classify(testsupport::kWorkspaceSelectClassifier, "fill in the function", ClassifierReply("edit"));
  // json::ToString escapes the tabs, quotes and newlines, so the model's reply stays valid JSON
  // however long the code is.
  models.OnSystemPrefix(
      "You are Parlix's scoped edit model",
      fakemodel::Reply::Text(json::ToString(json::Value(json::Object{{"replacementText", json::Value(code)},
                                                                     {"importLines", json::Value(json::Array{})}}))));
  // Anthropic with no model set: the built-in default must be one the service still serves.
  for (const char* provider : {"openai", "anthropic"}) {
    SCOPED_TRACE(provider);
    // Each pass checks only its own requests; Start with an empty model leaves the Anthropic
    // daemon to choose its model.
    models.ClearRequests();
    Start(provider, "");
    host().Send(Transcript(1, "find parse config"));
    ASSERT_TRUE(host().NextReply().has_value());
    host().Send(Transcript(2, "fill in the function",
                           R"(,"activeSelection":{"startLine":3,"startChar":1,"endLine":3,"endChar":11})"));
    EXPECT_EQ(host().NextReply(),
              R"({"jsonrpc":"2.0","id":2,"result":{"success":true,"summary":"applied edit","uiDisposition":"hidden"}})");
    auto applies = daemon->RequestsOf("host.applyDirectives");
    ASSERT_EQ(applies.size(), 2u);
    auto params = json::Decode<protocol::HostApplyParams>(applies[1].params);
    ASSERT_TRUE(params.has_value() && params->directives && params->directives->size() == 1);
    const auto& edit = params->directives->front().editDirective;
    ASSERT_TRUE(edit.has_value() && edit->actions && edit->actions->size() == 1);
    // The long text must arrive in the directive byte for byte.
    EXPECT_EQ((*edit->actions)[0].newText, code);
    daemon->FinishCleanly();

    auto requests = models.Requests();
    ASSERT_GE(requests.size(), 3u);  // the classifications and the edit
    // OpenAI requests name the configured model and send no token cap; Anthropic requests name the
    // daemon's built-in model and cap at 4096.
    for (const auto& r : requests) {
      if (std::string_view(provider) == "openai") {
        EXPECT_EQ(r.model, "gpt-e2e");
        EXPECT_EQ(r.max_tokens, std::nullopt);
      } else {
        EXPECT_EQ(r.model, "claude-haiku-4-5-20251001");
        EXPECT_EQ(r.max_tokens, 4096);
      }
    }
  }
}

TEST_F(DaemonEndToEnd, AnEditReplyCutAtTheTokenLimitFailsSayingSo) {
  Classify(testsupport::kRootClassifier, "find parse config",
           ClassifierReply("workspace_select", "parseConfig"));
  Classify(testsupport::kWorkspaceSelectClassifier, "fill in the function", ClassifierReply("edit"));
  // The OpenAI reply says it was cut; the Anthropic one is cut by the stand-in at 4,096 tokens.
  std::string huge = R"({"replacementText":")" + std::string(20 * 1024, 'x') + R"("})";
  // Matches only OpenAI edit requests and answers with a reply marked as cut; Anthropic edit
  // requests match only the next rule, whose 20 KB of text the local server cuts.
  models.On(fakemodel::All({fakemodel::SystemPrefix("You are Parlix's scoped edit model"),
                            [](const fakemodel::RecordedRequest& r) { return r.provider == fakemodel::Provider::kOpenAI; }}),
            fakemodel::Reply::Cut(R"({"replacementText":"func parseConfig() error {\n)"));
  models.OnSystemPrefix("You are Parlix's scoped edit model", fakemodel::Reply::Text(huge));
  const std::pair<const char*, const char*> rows[] = {
      {"openai", "edit model: openai: reply cut at the token limit"},
      {"anthropic", "edit model: anthropic: reply cut at the token limit (max_tokens 4096)"},
  };
  for (const auto& [provider, want] : rows) {
    SCOPED_TRACE(provider);
    Start(provider);
    host().Send(Transcript(1, "find parse config"));
    ASSERT_TRUE(host().NextReply().has_value());
    host().Send(Transcript(2, "fill in the function",
                           R"(,"activeSelection":{"startLine":3,"startChar":1,"endLine":3,"endChar":11})"));
    auto reply = host().NextReply();
    ASSERT_TRUE(reply.has_value());
    auto parsed = json::Decode<protocol::JSONRPCErrorResponse>(*reply);
    ASSERT_TRUE(parsed.has_value()) << *reply;
    // The cut is reported as JSON-RPC error -32000 naming the provider and, for Anthropic, its
    // cap.
    EXPECT_EQ(parsed->error.code, -32000);
    EXPECT_EQ(parsed->error.message, want);
    EXPECT_EQ(daemon->RequestsOf("host.applyDirectives").size(), 1u);  // the search's reveal only
    daemon->FinishCleanly();
  }
}

TEST_F(DaemonEndToEnd, TwentyUtterancesShareOneModelConnection) {
  Classify(testsupport::kRootClassifier, "what does a defer do", ClassifierReply("question"));
  models.OnSystemPrefix("You are Parlix's voice assistant",
                        fakemodel::Reply::Text(R"({"answerText":"It runs a call when the function returns."})"));
  for (const char* provider : {"openai", "anthropic"}) {
    SCOPED_TRACE(provider);
    // Counted before Start, so the difference covers only this pass's daemon.
    const size_t before = models.ConnectionCount();
    models.ClearRequests();
    Start(provider);
    for (int id = 1; id <= 20; ++id) {
      host().Send(Transcript(id, "what does a defer do"));
      auto reply = host().NextReply();
      ASSERT_TRUE(reply.has_value());
      EXPECT_THAT(*reply, HasSubstr(R"("answerText":"It runs a call when the function returns.")"));
    }
    // 20 utterances, two requests each.
    EXPECT_EQ(models.RequestCount(), 40u);  // a classification and an answer each
    // All 40 requests went over a single connection to the local server.
    EXPECT_EQ(models.ConnectionCount() - before, 1u);
    daemon->FinishCleanly();
  }
}

TEST_F(DaemonEndToEnd, TheKeyStaysOutOfWhatThePersonReadsAndTheLog) {
  // The model repeats the key it was shown (pasted into a file, say), as it is and JSON-escaped:
  // the answer below reads "It is sk-e2e, also written sk\u002de2e." once decoded.
  Classify(testsupport::kRootClassifier, "what is my key", ClassifierReply("question"));
  Classify(testsupport::kRootClassifier, "run it with my key", ClassifierReply("command"));
  models.OnSystemPrefix("You are Parlix's voice assistant",
                        fakemodel::Reply::Text(R"({"answerText":"It is sk\u002de2e, also written sk\\u002de2e."})"));
  models.OnSystemPrefix(
      "You are Parlix's voice command planner",
      fakemodel::Reply::Text(
          R"({"status":"insufficient_context","message":"Cannot run with sk\u002de2e","command":"","args":[],"workingDirectory":""})"));
  Start();
  host().Send(Transcript(1, "what is my key"));
  // Both forms are replaced by [redacted], in the summary and in the answer.
  EXPECT_EQ(
      host().NextReply(),
      R"({"jsonrpc":"2.0","id":1,"result":{"success":true,"summary":"It is [redacted], also written [redacted].","uiDisposition":"hidden","question":{"answerText":"It is [redacted], also written [redacted]."}}})");
  host().Send(Transcript(2, "run it with my key"));
  EXPECT_EQ(host().NextReply(),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"Cannot run with [redacted]"}})");
  daemon->FinishCleanly();
  // Standard error is searched after FinishCleanly, so the whole log is covered.
  EXPECT_EQ(daemon->Stderr().find(kOpenAIKey), std::string::npos) << daemon->Stderr();
}

}  // namespace
