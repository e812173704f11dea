// Tests of the root flow: classification of a main-phase utterance over a scripted model, the
// route table of the dispatcher (each route reaching its handler, missing dependencies giving a
// skipped turn), and questions (prompt and schema against fixtures, reply decoding, trimming),
// once through the real OpenAI client against the local model stand-in.
#include "support/flat_reply.h"
#include "flows/root/root.h"
#include "flows/root/internal.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "services/agent/openai/openai.h"
#include "flows/global/fakes.h"
#include "support/json/json.h"
#include "support/fake_host.h"
#include "support/fake_model_server.h"
#include "support/source_file.h"

namespace root {
namespace {

// Fixtures are compared byte for byte with the question prompt and schema, so an edit to either
// must be copied into the matching file under this directory.
std::string ReadFixture(const std::string& name) {
  return testsupport::ReadSourceFile("tests/flows/root/testdata/" + name);
}

// This is the reply the dispatcher gives when a route is declined or has nothing to run: success
// with the "skipped" disposition and every other field at its default. Tests compare whole
// completions, so the defaults count too.
protocol::VoiceTranscriptCompletion Skipped() {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.uiDisposition = "skipped";
  return c;
}

using testsupport::Flatten;
using testsupport::FlatReply;

// Root turns over a scripted model (shared by classifier and handlers, as in production), a
// scripted host and a scripted search engine.
struct Harness {
  // One scripted model serves both the router, through flowRouter.Model, and the handlers, through
  // the raw pointer put in each turn. Requests from classification and from handling therefore
  // land in one list in call order, and scripted replies are consumed in that same order.
  std::shared_ptr<flowtest::ScriptedModel> model = std::make_shared<flowtest::ScriptedModel>();
  router::FlowRouter flowRouter;
  testsupport::FakeHost host;
  flowtest::FakeSearch search;
  protocol::VoiceTranscriptParams params;
  session::VoiceSession vs;

  // The active file set here is the path the create test expects the handler to read first.
  Harness() {
    flowRouter.Model = model;
    params.workspaceRoot = "/w";
    params.activeFile = "/w/main.go";
    vs.BasePhase = "main";
  }

  // The turn of text, with every dependency there.
  turn::Context Turn(std::string text) {
    // The request lives in the harness, not in the turn, so a test can set activeSelection on
    // h.params before asking for a turn and have the selection carried in.
    params.text = std::move(text);
    // The harness's own session goes into the context. The search tests see their recorded session
    // pointer equal &h.vs, and the failure tests compare h.vs afterwards to show that a turn left
    // it untouched.
    turn::Context t = turn::NewContext(params, turn::TrimRequest(params), vs, "root");
    t.Host = &host;
    t.Model = model.get();
    t.Search = &search;
    // A constant batch id lets the command test match the apply request's applyBatchId exactly.
    t.NewBatchID = [] { return std::string("core-5"); };
    // Hit navigation answers with no directives; none of these tests checks what it would send.
    t.HitNavigate = [](const protocol::VoiceTranscriptParams&, const std::string&, int64_t, int64_t, int64_t) {
      return std::vector<protocol::VoiceTranscriptDirective>{};
    };
    return t;
  }

  // Runs the whole main phase, from the blank check through classification by the harness router
  // to dispatch, flattened into one completion and one failure text.
  FlatReply Main(std::string text) {
    turn::Context t = Turn(std::move(text));
    return Flatten(ExecuteMainPhase(t, &flowRouter));
  }

  // Skips classification by handing DispatchRoute a finished result for the root flow, so no model
  // request is made unless the handler itself calls the model.
  FlatReply Dispatch(std::string route, std::string text = "do it", std::string query = "", std::string kind = "") {
    turn::Context t = Turn(std::move(text));
    return Flatten(DispatchRoute(t, router::Result{"root", std::move(route), std::move(query), std::move(kind)}));
  }

  // Calls the question handler directly, with no classification before it.
  FlatReply Question(std::string text) {
    turn::Context t = Turn(std::move(text));
    return Flatten(HandleQuestion(t));
  }
};

// ---- ExecuteMainPhase ----

TEST(ExecuteMainPhaseTest, BlankUtteranceNeedsNoModel) {
  Harness h;
  // Space, tab and newline alone count as blank, so the hidden "Nothing transcribed" reply comes
  // back before the model is asked.
  FlatReply r = h.Main(" \t\n ");
  protocol::VoiceTranscriptCompletion want;
  want.success = true;
  want.summary = "Nothing transcribed";
  want.uiDisposition = "hidden";
  EXPECT_EQ(r.completion, want);
  EXPECT_EQ(r.failure, "");
  EXPECT_TRUE(h.model->requests.empty());
  // Not even a router is needed for that.
  turn::Context t = h.Turn("");
  // With a null router the blank utterance still gets the same reply, which shows that the blank
  // check comes before the router check.
  EXPECT_EQ(Flatten(ExecuteMainPhase(t, nullptr)).completion, want);
}

TEST(ExecuteMainPhaseTest, NoRouter) {
  Harness h;
  turn::Context t = h.Turn("what is this");
  // A non-blank utterance with no router fails with a constant message, an empty completion and no
  // model request.
  FlatReply r = Flatten(ExecuteMainPhase(t, nullptr));
  EXPECT_EQ(r.failure, "Voice routing is unavailable (flow router not configured).");
  EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
  EXPECT_TRUE(h.model->requests.empty());
}

TEST(ExecuteMainPhaseTest, ClassificationFailure) {
  struct Row {
    std::string name;
    errors::Result<std::string> reply;
    std::string failure;
  };
  // An empty reply fails inside the router, and a model error passes through with only the "Voice
  // routing (classifier) failed: " prefix added.
  const Row rows[] = {
      {"empty reply", std::string(""), "Voice routing (classifier) failed: router: empty model response"},
      {"model error", errors::Fail("openai: status 401"), "Voice routing (classifier) failed: openai: status 401"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.vs.SearchResults = {{"/w/a.go", 1, 1, "a", 1}};
    // This is a copy of the session before the turn; comparing with it afterwards shows that a
    // failed classification clears no search results.
    const session::VoiceSession before = h.vs;
    h.model->replies = {row.reply};
    FlatReply r = h.Main("  find foo  ");
    EXPECT_EQ(r.failure, row.failure);
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(h.vs, before);
    ASSERT_EQ(h.model->requests.size(), 1u);
    // The classifier's user JSON carries the instruction with the spaces around "find foo"
    // removed.
    EXPECT_NE(h.model->requests[0].User.find("\"instruction\": \"find foo\""), std::string::npos)
        << h.model->requests[0].User;
  }
}

TEST(ExecuteMainPhaseTest, ClassifiesThenDispatchesTheTrimmedText) {
  Harness h;
  // Replies are used in order: the first answers the classifier with the question route, and the
  // second answers the question handler.
  h.model->replies = {std::string(R"({"route":"question","search_query":"","search_symbol_kind":""})"),
                      std::string(R"({"answerText":"A goroutine is a light thread."})")};
  FlatReply r = h.Main("  what is a goroutine?  ");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.completion.summary, "A goroutine is a light thread.");
  ASSERT_EQ(h.model->requests.size(), 2u);
  // The second request is the question handler's, and its user message is the utterance with its
  // outer white space removed.
  EXPECT_EQ(h.model->requests[1].User, "what is a goroutine?");
}

// ---- DispatchRoute ----

TEST(DispatchRouteTest, SearchRoutes) {
  {
    SCOPED_TRACE("workspace_select without a search engine");
    Harness h;
    turn::Context t = h.Turn("find foo");
    // With no search engine, the route is skipped rather than failed.
    t.Search = nullptr;
    EXPECT_EQ(Flatten(DispatchRoute(t, router::Result{"root", "workspace_select", "foo", ""})), (FlatReply{Skipped(), ""}));
  }
  {
    SCOPED_TRACE("workspace_select declined");
    Harness h;
    // The search outcome is left at its default here, and the reply is the plain skip.
    EXPECT_EQ(h.Dispatch("workspace_select", "find foo", "foo"), (FlatReply{Skipped(), ""}));
  }
  {
    SCOPED_TRACE("workspace_select handled");
    Harness h;
    protocol::VoiceTranscriptCompletion found;
    found.success = true;
    found.summary = "1 result";
    // The content outcome set here is the completion, true and an empty error text; the reply is
    // that completion unchanged.
    h.search.contentOutcome = {found, true, ""};
    // The query " foo " and kind " class " reach the search trimmed, as the recorded call shows.
    EXPECT_EQ(h.Dispatch("workspace_select", "find foo class", " foo ", " class "),
              (FlatReply{found, ""}));
    ASSERT_EQ(h.search.calls.size(), 1u);
    EXPECT_EQ(h.search.calls[0].q, "foo");
    EXPECT_EQ(h.search.calls[0].kind, "class");
    // The search is handed the harness session itself, not a copy.
    EXPECT_EQ(h.search.calls[0].vs, &h.vs);
  }
  {
    SCOPED_TRACE("workspace_select failed");
    Harness h;
    // An error text from the search becomes the turn failure, with an empty completion.
    h.search.contentOutcome = {{}, true, "rg: exit status 2"};
    EXPECT_EQ(h.Dispatch("workspace_select", "find foo", "foo"),
              (FlatReply{protocol::VoiceTranscriptCompletion{}, "rg: exit status 2"}));
  }
  {
    SCOPED_TRACE("file_select declined");
    Harness h;
    EXPECT_EQ(h.Dispatch("file_select", "open readme", "readme"), (FlatReply{Skipped(), ""}));
    // The file route reaches the same search object, recorded with method "file".
    ASSERT_EQ(h.search.calls.size(), 1u);
    EXPECT_EQ(h.search.calls[0].method, "file");
  }
  {
    SCOPED_TRACE("file_select without hits comes back unchanged in the root flow");
    Harness h;
    // Earlier paths and focus are set so the no-hit reply can be seen to come back exactly as the
    // search gave it.
    h.vs.FileSelectionPaths = {"/w/old.txt"};
    h.vs.FileSelectionFocus = "/w/old.txt";
    protocol::VoiceTranscriptCompletion none;
    none.success = true;
    none.summary = "No files";
    none.fileSelection = protocol::VoiceTranscriptFileSearchState{.noHits = true};
    h.search.fileOutcome = {none, true, ""};
    EXPECT_EQ(h.Dispatch("file_select", "open readme", "readme"), (FlatReply{none, ""}));
  }
}

TEST(DispatchRouteTest, WithoutHostOrModelTheHandlersRefuse) {
  // Each route is tried with and without a selection, since the create gate refuses only when text
  // is selected.
  for (const bool withSelection : {false, true}) {
    SCOPED_TRACE(withSelection ? "with a selection" : "without a selection");
    Harness h;
    if (withSelection) h.params.activeSelection = protocol::TextRange{1, 0, 1, 5};
    turn::Context t = h.Turn("add a function");
    t.Host = nullptr;
    t.Model = nullptr;
    EXPECT_EQ(Flatten(DispatchRoute(t, router::Result{"root", "command", "", ""})).failure,
              "command: host or model not configured");
    // The gate is the dispatcher's own: it refuses before the create handler is reached.
    const FlatReply create = Flatten(DispatchRoute(t, router::Result{"root", "create", "", ""}));
    // Without a selection, the create failure text is not pinned down; the test only requires that
    // create fails.
    if (withSelection) {
      EXPECT_EQ(create.failure, "create: not available while text is selected");
    } else {
      EXPECT_NE(create.failure, "");
    }
    // Neither refusal reaches the model or the host.
    EXPECT_TRUE(h.model->requests.empty());
    EXPECT_TRUE(h.host.Methods().empty());
  }
}

TEST(DispatchRouteTest, CreateWithSelectionIsRefusedByTheGate) {
  Harness h;
  h.params.activeSelection = protocol::TextRange{1, 0, 2, 0};
  FlatReply r = h.Dispatch("create", "add a function");
  EXPECT_EQ(r.failure, "create: not available while text is selected");
  EXPECT_FALSE(r.completion.success);
  // The expected completion is the gate's own, built from a fresh turn over the same request, so
  // the dispatcher passes it through unchanged.
  EXPECT_EQ(r.completion, router::RejectCreateWhenEditorSelection(h.Turn("add a function"))->Completion);
  EXPECT_TRUE(h.model->requests.empty());
  EXPECT_TRUE(h.host.Methods().empty());
}

TEST(DispatchRouteTest, CreateReachesTheCreateHandler) {
  Harness h;
  // The create handler starts by reading the active file; its failure shows that it ran.
  h.host.SetFile("/w/main.go", errors::Fail("no such file"));
  h.params.activeSelection = protocol::TextRange{3, 4, 3, 4};  // an empty selection passes the gate
  FlatReply r = h.Dispatch("create", "  add a helper  ");
  EXPECT_NE(r.failure, "");
  // The host recorded the read of the active file first, which shows that the handler ran and
  // stopped at that read.
  const std::vector<std::string> reads = h.host.ReadRequests();
  ASSERT_FALSE(reads.empty());
  EXPECT_EQ(reads[0], "/w/main.go");
}

TEST(DispatchRouteTest, CommandUsesTheEditorsDependencies) {
  Harness h;
  // The model's reply names a command and its arguments. The summary joins them with single
  // spaces, so the argument "go test ./..." appears unquoted.
  h.model->replies = {std::string(R"({"status":"ok","command":"bash","args":["-lc","go test ./..."]})")};
  FlatReply r = h.Dispatch("command", "  run the tests ");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.completion.summary, "Ran: bash -lc go test ./...");
  ASSERT_EQ(h.model->requests.size(), 1u);
  // The command handler's user message starts with "User transcript:", a newline, the trimmed
  // utterance and a blank line.
  EXPECT_TRUE(h.model->requests[0].User.starts_with("User transcript:\nrun the tests\n\n"));
  const auto reqs = h.host.ApplyRequests();
  ASSERT_EQ(reqs.size(), 1u);
  // The apply request carries the batch id from the turn's NewBatchID.
  EXPECT_EQ(reqs[0].applyBatchId, "core-5");

  // A turn without a host reaches the command handler, which refuses to run.
  Harness bare;
  turn::Context t = bare.Turn("run the tests");
  // The model is still set here; a missing host alone gives the same refusal as both missing.
  t.Host = nullptr;
  EXPECT_EQ(Flatten(DispatchRoute(t, router::Result{"root", "command", "", ""})).failure,
            "command: host or model not configured");
}

TEST(DispatchRouteTest, ControlIrrelevantAndUnknownRoutes) {
  struct Row {
    std::string route;
    std::string text;
    FlatReply want;
  };
  // This is the one reply that is not a skip: "cancel" on the control route closes the voice flow
  // with a hidden summary.
  protocol::VoiceTranscriptCompletion closed;
  closed.success = true;
  closed.summary = "Closed voice flow";
  closed.uiDisposition = "hidden";
  const Row rows[] = {
      {"control", "cancel", {closed, ""}},
      {"control", "hmm", {Skipped(), ""}},
      {"irrelevant", "nice weather", {Skipped(), ""}},
      {"edit", "rename it", {Skipped(), ""}},
      {"workspace_select_control", "next", {Skipped(), ""}},
      {"Question", "what is x", {Skipped(), ""}},  // routes are compared exactly
      {"", "x", {Skipped(), ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.route + ": " + row.text);
    Harness h;
    // The session holds search results and file paths, so the check after dispatch shows that
    // neither closing nor skipping clears them.
    h.vs.SearchResults = {{"/w/a.go", 1, 1, "a", 1}};
    h.vs.FileSelectionPaths = {"/w/a.go"};
    const session::VoiceSession before = h.vs;
    EXPECT_EQ(h.Dispatch(row.route, row.text), row.want);
    EXPECT_EQ(h.vs, before);
    EXPECT_TRUE(h.model->requests.empty());
    EXPECT_TRUE(h.host.Methods().empty());
  }
}

// ---- Questions ----

TEST(HandleQuestionTest, PromptAndSchemaMatchFixtures) {
  EXPECT_EQ(internal::QuestionSystemPrompt(), ReadFixture("question_system.txt"));
  // The schema is rendered as indented JSON for comparison with its fixture.
  EXPECT_EQ(json::ToIndentedString(json::Value(internal::QuestionResponseSchema())),
            ReadFixture("question_schema.json"));

  Harness h;
  h.model->replies = {std::string(R"({"answerText":"ok"})")};
  // The question text arrives padded with spaces and a newline; the user message has them removed.
  h.Question("  why is the sky blue?\n");
  ASSERT_EQ(h.model->requests.size(), 1u);
  EXPECT_EQ(h.model->requests[0].System, ReadFixture("question_system.txt"));
  EXPECT_EQ(h.model->requests[0].User, "why is the sky blue?");
  // The request carries the schema object itself, equal to what QuestionResponseSchema returns.
  EXPECT_EQ(h.model->requests[0].JSONSchema, internal::QuestionResponseSchema());
}

TEST(HandleQuestionTest, Replies) {
  struct Row {
    std::string name;
    errors::Result<std::string> reply;
    std::string answer;  // empty when the turn fails
    std::string failure;
  };
  // Unlike the classifier, the question reader accepts no fences or prose. Only white space around
  // the object and a case-folded member name are accepted, and other members are ignored.
  const Row rows[] = {
      {"trimmed answer", std::string(R"(  {"answerText":"  It sorts the list.  "}  )"), "It sorts the list.", ""},
      {"other members ignored, folded name", std::string(R"({"AnswerText":"Yes.","confidence":0.9})"), "Yes.", ""},
      {"code fence", std::string("```json\n{\"answerText\":\"Yes.\"}\n```"), "", "question: bad model response"},
      {"prose", std::string("Sure! {\"answerText\":\"Yes.\"}"), "", "question: bad model response"},
      {"wrong type", std::string(R"({"answerText":42})"), "", "question: bad model response"},
      {"not an object", std::string(R"(["Yes."])"), "", "question: bad model response"},
      {"blank answer", std::string(R"({"answerText":"   "})"), "", "question: empty model answer"},
      {"null", std::string("null"), "", "question: empty model answer"},
      {"null answer", std::string(R"({"answerText":null})"), "", "question: empty model answer"},
      {"empty object", std::string("{}"), "", "question: empty model answer"},
      {"empty reply", std::string(""), "", "question: bad model response"},
      {"model error", errors::Fail("anthropic: overloaded"), "", "question model: anthropic: overloaded"},
  };
  // A blank, null or absent answer reads as an empty answer, while an empty reply reads as a bad
  // response. Model errors keep their text behind the "question model: " prefix.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Harness h;
    h.model->replies = {row.reply};
    FlatReply r = h.Question("is it sorted?");
    EXPECT_EQ(r.failure, row.failure);
    protocol::VoiceTranscriptCompletion want;
    // Only successful rows build the expected completion, with the answer as both the summary and
    // the question answer; failures expect a default completion.
    if (row.failure.empty()) {
      want.success = true;
      want.summary = row.answer;
      want.uiDisposition = "hidden";
      want.question = protocol::VoiceTranscriptQuestionAnswer{row.answer};
    }
    EXPECT_EQ(r.completion, want);
  }
}

TEST(HandleQuestionTest, BlankAndNoModel) {
  Harness h;
  // Blank text fails outright even with a model present.
  FlatReply r = h.Question("  ");
  EXPECT_EQ(r.failure, "question: empty transcript");
  EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});

  // With no model the turn does not fail; it succeeds with this hint as both the summary and the
  // answer.
  const std::string hint =
      "No model is configured. Set VIZURI_AGENT_PROVIDER and the required API keys to answer questions by voice.";
  protocol::VoiceTranscriptCompletion want;
  want.success = true;
  want.summary = hint;
  want.uiDisposition = "hidden";
  want.question = protocol::VoiceTranscriptQuestionAnswer{hint};

  turn::Context t = h.Turn("what is x?");
  t.Model = nullptr;
  EXPECT_EQ(Flatten(HandleQuestion(t)), (FlatReply{want, ""}));
  // Neither the blank turn nor the turn without a model sent a request to the scripted model.
  EXPECT_TRUE(h.model->requests.empty());
}

TEST(HandleQuestionTest, ThroughTheOpenAIClient) {
  fakemodel::FakeModelServer server;
  // The server's rule matches a user message equal to the trimmed utterance.
  server.On(fakemodel::UserEquals("what does main do?"),
            fakemodel::Reply::Text(R"({"answerText":" It starts the server. "})"));
  openai::Client client;
  client.APIKey = "sk-test";
  client.BaseURL = server.BaseURL() + "/v1";
  client.Model = "gpt-test";

  protocol::VoiceTranscriptParams params;
  params.text = " what does main do? ";
  session::VoiceSession vs;
  // The turn has only a model, since a question needs no host or search.
  turn::Context t = turn::NewContext(params, turn::TrimRequest(params), vs, "root");
  t.Model = &client;
  FlatReply r = Flatten(HandleQuestion(t));
  EXPECT_EQ(r.failure, "");
  // The server's answer keeps its outer spaces; the summary and answer have them trimmed.
  EXPECT_EQ(r.completion.summary, "It starts the server.");
  EXPECT_EQ(r.completion.question->answerText, "It starts the server.");

  const auto reqs = server.Requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].system, ReadFixture("question_system.txt"));
  EXPECT_EQ(reqs[0].user, "what does main do?");
  // The schema travels in the body as the sorted-key JSON of the mapping.
  EXPECT_NE(reqs[0].body.find(json::ToString(json::Value(internal::QuestionResponseSchema()))), std::string::npos)
      << reqs[0].body;
}

}  // namespace
}  // namespace root
