// Tests of the flow classifier over an in-process model client that records the request and
// answers from a script: the prompts and schema against hand-written fixtures, the user
// message, reply cleaning and decoding, the search-route correction, validation and the create
// gate.
#include "flows/router/router.h"
#include "flows/router/internal.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/source_file.h"

namespace router {
namespace {

// Reads a hand-written fixture; the tests compare generated prompts and schemas with it byte for
// byte.
std::string ReadFixture(const std::string& name) {
  return testsupport::ReadSourceFile("tests/flows/testdata/" + name);
}

// Records every request and answers each call with the scripted reply.
class ScriptedModel : public agent::ModelClient {
 public:
  // Every call returns the same scripted reply, so the count of recorded requests shows how often
  // the router called the model.
  explicit ScriptedModel(errors::Result<std::string> reply) : reply_(std::move(reply)) {}
  // Each request is stored before the reply is returned, including calls that return an error.
  errors::Result<std::string> Call(const agent::CompletionRequest& req) override {
    requests.push_back(req);
    return reply_;
  }
  std::vector<agent::CompletionRequest> requests;

 private:
  errors::Result<std::string> reply_;
};

// ---- Prompts and schema ----

TEST(ClassifierSystemTest, MatchesFixtures) {
  // Each flow id is fed to ClassifierSystem and compared with the file named in its row.
  struct Row {
    std::string flow;
    std::string fixture;
  };
  // Flow ids are compared with case counted, so a change of case puts an id outside the table.
  const Row rows[] = {
      {"root", "system_root.txt"},
      {"workspace_select", "system_workspace_select.txt"},
      {"file_select", "system_file_select.txt"},
      // Ids outside the table get the root prompt, with no addendum.
      {"", "system_root.txt"},
      {"Workspace_Select", "system_root.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("flow \"" + row.flow + "\"");
    const std::string want = ReadFixture(row.fixture);
    // An empty fixture would let an empty prompt pass, so each fixture must hold text.
    ASSERT_FALSE(want.empty());
    EXPECT_EQ(ClassifierSystem(row.flow), want);
  }
}

TEST(ClassifierSystemTest, Endings) {
  // The root and file-select prompts end on the base rules with no addendum.
  EXPECT_TRUE(ClassifierSystem("root").ends_with("\n- No other keys. No markdown."));
  EXPECT_TRUE(ClassifierSystem("file_select").ends_with("\n- No other keys. No markdown."));
  // Only the workspace-select prompt has an addendum, placed after two blank lines, about
  // preferring edit when text is selected.
  EXPECT_TRUE(ClassifierSystem("workspace_select")
                  .ends_with("- No other keys. No markdown.\n\n\nWorkspace select — when hasNonemptySelection is "
                             "true: vague \"fix this\" / \"make it work\" without naming new content → prefer "
                             "\"edit\" over \"irrelevant\" or \"workspace_select\"; imperative to change existing "
                             "code without starting a new search → prefer \"edit\" over \"workspace_select\"."));
}

TEST(ClassifierResponseJSONSchemaTest, FileSelectMatchesFixture) {
  // The file-select schema is rendered as indented JSON to match the fixture.
  const json::Object schema = ClassifierResponseJSONSchema("file_select");
  EXPECT_EQ(json::ToIndentedString(json::Value(schema)), ReadFixture("schema_file_select.json"));
}

TEST(ClassifierResponseJSONSchemaTest, PerFlowParts) {
  // The query description is a per-flow head followed by a shared tail; only "root", spelled
  // exactly, gets the longer head that names the empty-search routes.
  const std::string kTail =
      "Non-empty for workspace_select/file_select only: one name token (file_select) or identifier/literal "
      "(workspace_select); do not echo activeFile unless they said it.";
  const std::string kRootHead =
      "Empty except workspace_select and file_select (question/command/create/control/irrelevant use empty "
      "search fields; vague create → irrelevant). ";
  const std::string kOtherHead = "Empty except workspace_select and file_select. ";
  struct Row {
    std::string flow;
    std::string want_query_description;
    size_t want_routes;
    std::string want_last_route;
  };
  // Root offers 7 routes ending in "question", and workspace_select offers 10 ending in "delete".
  // The last row shows that case counts, since "ROOT" is treated like "elsewhere".
  const Row rows[] = {
      {"root", kRootHead + kTail, 7, "question"},
      {"workspace_select", kOtherHead + kTail, 10, "delete"},
      // Outside the table: root routes, but the workspace-select wording.
      {"elsewhere", kOtherHead + kTail, 7, "question"},
      {"ROOT", kOtherHead + kTail, 7, "question"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("flow \"" + row.flow + "\"");
    const json::Object schema = ClassifierResponseJSONSchema(row.flow);
    const json::Object& props = schema.at("properties").as<json::Object>();
    EXPECT_EQ(props.at("search_query").as<json::Object>().at("description"), json::Value(row.want_query_description));
    const json::Array& ids = props.at("route").as<json::Object>().at("enum").as<json::Array>();
    ASSERT_EQ(ids.size(), row.want_routes);
    EXPECT_EQ(ids.back(), json::Value(row.want_last_route));
    // Each schema here forbids members beyond the declared properties.
    EXPECT_EQ(schema.at("additionalProperties"), json::Value(false));
  }
}

// ---- User message ----

TEST(ClassifierUserJSONTest, Cases) {
  struct Row {
    const char* name;
    Context ctx;
    std::string want;
  };
  // The user JSON keeps a set member order, with flow and instruction in every row. The flow is
  // written as given while the other strings are trimmed, and blank strings and false flags are
  // dropped.
  const Row rows[] = {
      {"empty context keeps flow and instruction", Context{}, "{\n  \"flow\": \"\",\n  \"instruction\": \"\"\n}"},
      {"every member, strings trimmed, flow untouched",
       Context{" root ", "  open the main file ", " /w/a.ts\t", true, " /w ", " darwin ", true},
       "{\n"
       "  \"flow\": \" root \",\n"
       "  \"instruction\": \"open the main file\",\n"
       "  \"activeFile\": \"/w/a.ts\",\n"
       "  \"hasNonemptySelection\": true,\n"
       "  \"workspaceRoot\": \"/w\",\n"
       "  \"hostPlatform\": \"darwin\",\n"
       "  \"workspaceFolderOpen\": true\n"
       "}"},
      {"blank strings and false flags are left out",
       Context{"file_select", "next", "   ", false, "", "\n", false},
       "{\n  \"flow\": \"file_select\",\n  \"instruction\": \"next\"\n}"},
      {"wire escaping", Context{"root", "a<b> & \"c\"\u2028“d”", "", false, "", "", true},
       "{\n  \"flow\": \"root\",\n  \"instruction\": \"a\\u003cb\\u003e \\u0026 \\\"c\\\"\\u2028“d”\",\n"
       "  \"workspaceFolderOpen\": true\n}"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The builder returns a result, and every row here expects it to succeed.
    auto got = ClassifierUserJSON(row.ctx);
    ASSERT_TRUE(got.has_value()) << got.error().message();
    EXPECT_EQ(*got, row.want);
  }
}

// ---- Context from a request ----

TEST(ContextForClassificationTest, ReadsTheRequestsEditorState) {
  protocol::VoiceTranscriptParams p;
  // The request text is ignored; the instruction comes from the second argument and is trimmed.
  p.text = "the request's own text is not the utterance";
  p.activeFile = "  /w/src/app.ts ";
  p.workspaceRoot = "\t/w ";
  // Of the roots and paths given, only workspaceRoot reaches the context; the path-search root and
  // the focused path do not.
  p.pathSearchWorkspaceRoot = "/elsewhere";
  p.focusedWorkspacePath = "/w/focused";
  p.hostPlatform = " linux ";
  p.workspaceFolderOpen = true;
  p.activeSelection = protocol::TextRange{1, 0, 1, 5};

  // The flow is passed on untrimmed, as in the user JSON, while the active file, root and platform
  // are trimmed and the selection becomes a flag.
  const Context c = ContextForClassification(" file_select ", "  rename it \n", p);
  EXPECT_EQ(c, (Context{" file_select ", "rename it", "/w/src/app.ts", true, "/w", "linux", true}));
}

TEST(SelectionTest, NonemptyAndCreateGate) {
  struct Row {
    const char* name;
    std::optional<protocol::TextRange> sel;
    bool want_nonempty;
  };
  // A selection counts as non-empty when its start and end differ in line or in column, reversed
  // ranges included. A caret, or no selection at all, does not.
  const Row rows[] = {
      {"no selection", std::nullopt, false},
      {"caret: start equals end", protocol::TextRange{3, 4, 3, 4}, false},
      {"same line, columns differ", protocol::TextRange{3, 4, 3, 9}, true},
      {"same column, lines differ", protocol::TextRange{3, 4, 5, 4}, true},
      {"reversed", protocol::TextRange{3, 4, 2, 0}, true},
      {"reversed within a line", protocol::TextRange{3, 9, 3, 4}, true},
  };
  // Each range goes through the free check, the classification context and the create gate.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    protocol::VoiceTranscriptParams p;
    p.activeSelection = row.sel;
    EXPECT_EQ(HasNonemptyEditorSelection(p), row.want_nonempty);
    // The classification context's flag agrees with HasNonemptyEditorSelection in each row.
    EXPECT_EQ(ContextForClassification("root", "x", p).HasNonemptySelection, row.want_nonempty);

    session::VoiceSession vs;
    // The create gate refuses exactly when the selection is non-empty. It returns a failure text
    // and an unsuccessful completion that points the user to clearing the selection or to edit.
    const std::optional<turn::Failure> refused = RejectCreateWhenEditorSelection(turn::NewContext(p, turn::TrimRequest(p), vs, "root"));
    EXPECT_EQ(refused.has_value(), row.want_nonempty);
    if (row.want_nonempty) {
      protocol::VoiceTranscriptCompletion want;
      want.success = false;
      want.summary =
          "Create is not available while text is selected. Clear the selection to insert new content at a line, "
          "or use edit to change the highlighted code.";
      EXPECT_EQ(refused, (turn::Failure{"create: not available while text is selected", want}));
    }
  }
}

// ---- Reply cleaning ----

TEST(TrimClassifierJSONResponseTest, Cases) {
  struct Row {
    const char* name;
    std::string reply;
    std::string want;
  };
  // Cleaning trims white space and drops a code fence's opening line, with any language tag, plus
  // its closing fence when present. It then keeps the text from the first "{" through the last
  // "}", or to the end when no "}" follows; with no "{", the trimmed text stays.
  const Row rows[] = {
      {"bare object", R"({"route":"control"})", R"({"route":"control"})"},
      {"surrounding white space", " \n\t{\"a\":1}\n ", R"({"a":1})"},
      {"prose around the object", "Sure! Here it is: {\"route\":\"x\"} Hope that helps.", R"({"route":"x"})"},
      {"prose with a brace inside the object", "ok {\"a\":\"}\"} bye", R"({"a":"}"})"},
      {"fence with a language tag", "```json\n{\"route\":\"x\"}\n```", R"({"route":"x"})"},
      {"fence without a tag", "```\n  {\"route\":\"x\"}  \n```\n", R"({"route":"x"})"},
      {"fence not closed", "```json\n{\"route\":\"x\"}", R"({"route":"x"})"},
      {"fence with prose inside", "```\nresult: {\"a\":1} done\n```", R"({"a":1})"},
      {"one-line fence leaves nothing", "```{\"route\":\"x\"}```", ""},
      {"no brace: trimmed text", "  null  ", "null"},
      {"no brace: prose", "I cannot help", "I cannot help"},
      {"array without brace stays", "[1, 2]", "[1, 2]"},
      {"opening brace only", "text { more", "{ more"},
      {"empty", "", ""},
      {"white space only", " \n\t ", ""},
      {"fence around nothing", "```json\n```", ""},
  };
  // In the one-line fence the opening line is the whole reply, so dropping it leaves nothing, and
  // the router later reads that as an empty reply.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::TrimClassifierJSONResponse(row.reply), row.want);
  }
}

// ---- Path words and search-route correction ----

TEST(UtteranceHasWholeWordTest, Cases) {
  struct Row {
    std::string utterance;
    std::string word;
    bool want;
  };
  // Matching ignores case and trims the word, and a blank word gives false here. Unicode white
  // space and punctuation, including "_", "/", "—" and guillemets, separate words, while symbols
  // such as "+", "$" and "|" join them.
  const Row rows[] = {
      {"open the config", "open", true},
      {"find the folder utils", "folder", true},
      {"show my_file now", "file", true},
      {"the file.", "file", true},
      {"(file)", "file", true},
      {"path/file/name", "file", true},
      {"it's—file—here", "file", true},
      {"«FILE»", "file", true},
      {"Open", "open", true},
      {"  open  ", " OPEN ", true},
      {"show all files", "file", false},
      {"edit profile", "file", false},
      {"file+name", "file", false},   // plus is a symbol, not a separator
      {"$file", "file", false},       // so is the dollar sign
      {"a|file", "file", false},
      {"reopen it", "open", false},
      {"opened", "open", false},
      {"", "file", false},
      {"file", "", false},
      {"file", "   ", false},
      {"\xff file", "file", true},     // an invalid byte is one character, not a separator
      {"\xff" "file", "file", false},
      {"open\u00a0it", "open", true},  // Unicode white space separates
      {"a\u3001file", "file", true},   // so does CJK punctuation
  };
  // A plural such as "files", or a longer word that contains the word, as in "profile" or
  // "reopen", does not match.
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.utterance + "\" / \"" + row.word + "\"");
    EXPECT_EQ(internal::UtteranceHasWholeWord(row.utterance, row.word), row.want);
  }
}

TEST(NormalizeWorkspaceSelectSearchQueryTest, Cases) {
  struct Row {
    std::string query;
    std::string want;
  };
  // Trailing kind words such as "component", "components", "hook", "function", "method" and
  // "definitions" are dropped from the end, judged after trailing punctuation is stripped. White
  // space is collapsed to single spaces.
  const Row rows[] = {
      {"test component", "test"},
      {"Button Components.", "Button"},
      {"useAuth hook!", "useAuth"},
      {"parse function method", "parse"},
      {"render   Definitions?!", "render"},
      {"components", "components"},            // the first word stays
      {"class names", "class names"},          // only trailing words are looked at
      {"class component", "class"},
      {"  user  service  ", "user service"},   // rejoined with single spaces
      {"handle  \t click", "handle click"},
      {"foo componentry", "foo componentry"},
      {"foo ...", "foo ..."},                  // stripped to nothing: not a kind word
      {"", ""},
      {"   ", ""},
  };
  // A kind word that is the first word stays, so "class component" keeps "class" and loses only
  // "component".
  for (const Row& row : rows) {
    SCOPED_TRACE("\"" + row.query + "\"");
    EXPECT_EQ(NormalizeWorkspaceSelectSearchQuery(row.query), row.want);
  }
}

TEST(DisambiguateClassifierResultTest, Cases) {
  struct Row {
    const char* name;
    std::string instruction;
    Result in;
    Result want;
  };
  // Only the two search routes, matched exactly, are corrected. A path word such as "open",
  // "folder", "file" or "directories" in the utterance makes a path search and clears the kind.
  // Without one, the route becomes a content search with the query normalized and the kind kept.
  const Row rows[] = {
      {"open turns a content search into a path search", "open the main component",
       {"root", "workspace_select", "main", "class"}, {"root", "file_select", "main", ""}},
      {"folder keeps file_select", "show the folder utils", {"root", "file_select", "utils", "x"},
       {"root", "file_select", "utils", ""}},
      {"a file name alone is a content search", "go to index dot ts", {"root", "file_select", "index.ts", ""},
       {"root", "workspace_select", "index.ts", ""}},
      {"kind word dropped, kind kept", "find the test component", {"root", "file_select", "test component", "function"},
       {"root", "workspace_select", "test", "function"}},
      {"plural files is no path word", "search files for parser", {"workspace_select", "workspace_select", "parser", ""},
       {"workspace_select", "workspace_select", "parser", ""}},
      {"my_file is a path word", "look in my_file", {"root", "workspace_select", "thing", "method"},
       {"root", "file_select", "thing", ""}},
      {"profile is not", "edit profile settings", {"root", "file_select", "profile", ""},
       {"root", "workspace_select", "profile", ""}},
      {"directories", "list directories named src", {"file_select", "workspace_select", "src", ""},
       {"file_select", "file_select", "src", ""}},
      {"blank utterance: unchanged", "   ", {"root", "file_select", "a component", "x"},
       {"root", "file_select", "a component", "x"}},
      {"other routes unchanged", "open the file", {"root", "edit", "q component", "k"}, {"root", "edit", "q component", "k"}},
      {"route compared exactly", "open it", {"root", "File_select", "q", "k"}, {"root", "File_select", "q", "k"}},
  };
  // The context's flow is copied from the result, and each corrected result keeps that flow.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Context ctx;
    ctx.Flow = row.in.Flow;
    ctx.Instruction = row.instruction;
    EXPECT_EQ(DisambiguateClassifierResult(row.in, ctx), row.want);
  }
}

// ---- Validation ----

TEST(ResultValidateTest, Cases) {
  struct Row {
    const char* name;
    Result r;
    std::string want_error;
  };
  // Checks run in order. The flow must be one of the known ids exactly, then the trimmed route
  // must be one of that flow's routes, then a search route needs a non-blank query, with Unicode
  // white space such as U+3000 counting as blank.
  const Row rows[] = {
      {"root question", {"root", "question", "", ""}, ""},
      {"search with query", {"workspace_select", "workspace_select", "x", ""}, ""},
      {"route trimmed by the route check", {"file_select", " move ", "", ""}, ""},
      {"unknown flow", {"elsewhere", "question", "", ""}, R"(flow router: unknown flow "elsewhere")"},
      {"flow in capitals", {"ROOT", "question", "", ""}, R"(flow router: unknown flow "ROOT")"},
      {"empty flow", {"", "question", "", ""}, R"(flow router: unknown flow "")"},
      {"blank route", {"root", "  ", "", ""}, "flow classifier: empty route"},
      {"question outside root", {"workspace_select", "question", "", ""},
       R"(flow classifier: unknown route "question" for flow "workspace_select")"},
      {"workspace search without query", {"workspace_select", "workspace_select", "  ", "function"},
       R"(flow router: route "workspace_select" requires non-empty search_query)"},
      {"file search without query in root", {"root", "file_select", "", ""},
       R"(flow router: route "file_select" requires non-empty search_query)"},
      {"file search without query in file_select", {"file_select", "file_select", "", ""},
       R"(flow router: route "file_select" requires non-empty search_query)"},
      {"file search without query in workspace_select", {"workspace_select", "file_select", "\u3000", ""},
       R"(flow router: route "file_select" requires non-empty search_query)"},
      {"flow check comes first", {"nope", "", "", ""}, R"(flow router: unknown flow "nope")"},
      {"route check before the query check", {"root", "File_select", "", ""},
       R"(flow classifier: unknown route "File_select" for flow "root")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A Status holding a value means success; its message is printed when a row expected to pass
    // fails.
    const errors::Status st = row.r.Validate();
    if (row.want_error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), row.want_error);
    }
  }
}

// ---- ClassifyFlow ----

TEST(ClassifyFlowTest, WithoutRouterOrModel) {
  const Context ctx{"root", "hello"};
  // The free function refuses a null router before any model is involved.
  auto none = ClassifyFlow(nullptr, ctx);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(), "router: nil FlowRouter");

  // A router built over no model is refused with its own message.
  const std::shared_ptr<FlowRouter> r = NewFlowRouter(nullptr);
  auto unconfigured = r->ClassifyFlow(ctx);
  ASSERT_FALSE(unconfigured.has_value());
  EXPECT_EQ(unconfigured.error().message(), "router: AI model is not configured");
}

// A valid file-select reply makes the call succeed, so the recorded request can be checked whole.
TEST(ClassifyFlowTest, SendsPromptUserMessageAndSchema) {
  auto model = std::make_shared<ScriptedModel>(R"({"route":"move","search_query":"","search_symbol_kind":""})");
  const std::shared_ptr<FlowRouter> r = NewFlowRouter(model);
  // NewFlowRouter keeps the very model pointer it was given.
  ASSERT_EQ(r->Model, model);
  const Context ctx{"file_select", "move it to src", "/w/a.ts", false, "/w", "linux", true};

  auto got = r->ClassifyFlow(ctx);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Result{"file_select", "move", "", ""}));

  ASSERT_EQ(model->requests.size(), 1u);
  const agent::CompletionRequest& req = model->requests[0];
  EXPECT_EQ(req.System, ReadFixture("system_file_select.txt"));
  // With the selection flag false, that member is left out of the user JSON, while the true
  // workspaceFolderOpen is kept.
  EXPECT_EQ(req.User,
            "{\n  \"flow\": \"file_select\",\n  \"instruction\": \"move it to src\",\n  \"activeFile\": \"/w/a.ts\",\n"
            "  \"workspaceRoot\": \"/w\",\n  \"hostPlatform\": \"linux\",\n  \"workspaceFolderOpen\": true\n}");
  EXPECT_EQ(json::ToIndentedString(json::Value(req.JSONSchema)), ReadFixture("schema_file_select.json"));
}

// The context matches the previous test, so the prepared request is the one ClassifyFlow would
// build itself.
TEST(ClassifyFlowTest, WithItsRequestBuiltSendsThatRequestAndReadsTheSame) {
  const Context ctx{"file_select", "move it to src", "/w/a.ts", false, "/w", "linux", true};
  // A request built ahead can be handed to ClassifyFlow, which sends it as given and reads the
  // reply as for a request it built.
  const auto req = ClassifierRequest(ctx);
  ASSERT_TRUE(req.has_value());
  auto model = std::make_shared<ScriptedModel>(R"({"route":"move","search_query":"","search_symbol_kind":""})");
  auto got = NewFlowRouter(model)->ClassifyFlow(ctx, *req);
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (Result{"file_select", "move", "", ""}));
  ASSERT_EQ(model->requests.size(), 1u);
  EXPECT_EQ(model->requests[0], *req);

  // Even with a prepared request, a router without a model refuses before sending.
  auto unconfigured = NewFlowRouter(nullptr)->ClassifyFlow(ctx, *req);
  ASSERT_FALSE(unconfigured.has_value());
  EXPECT_EQ(unconfigured.error().message(), "router: AI model is not configured");
}

TEST(ClassifierRequestTest, IsWhatTheModelIsSentAndTellsQuestionsApart) {
  // Whether two classifications ask the same is decided on these requests, so each must be
  // exactly what goes to the model and must differ wherever what goes to the model differs.
  const Context base{"root", "find parse config", "/w/main.go", false, "/w", "linux", true};
  struct Row {
    const char* name;
    Context ctx;
  } rows[] = {
      {"as given", base},
      {"another flow", Context{"workspace_select", "find parse config", "/w/main.go", false, "/w", "linux", true}},
      {"another utterance", Context{"root", "find parse", "/w/main.go", false, "/w", "linux", true}},
      {"another active file", Context{"root", "find parse config", "/w/x.go", false, "/w", "linux", true}},
      {"a selection", Context{"root", "find parse config", "/w/main.go", true, "/w", "linux", true}},
      {"another platform", Context{"root", "find parse config", "/w/main.go", false, "/w", "darwin", true}},
      {"no folder open", Context{"root", "find parse config", "/w/main.go", false, "/w", "linux", false}},
  };
  // Each row differs from the base in one member, so "no folder open" differs only through the
  // dropped workspaceFolderOpen member.
  const auto asked = ClassifierRequest(base);
  ASSERT_TRUE(asked.has_value());
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row gets an irrelevant reply, which both flows used here accept, so each
    // classification succeeds and its request is recorded.
    auto model = std::make_shared<ScriptedModel>(R"({"route":"irrelevant","search_query":"","search_symbol_kind":""})");
    ASSERT_TRUE(NewFlowRouter(model)->ClassifyFlow(row.ctx).has_value());
    ASSERT_EQ(model->requests.size(), 1u);
    const auto req = ClassifierRequest(row.ctx);
    ASSERT_TRUE(req.has_value());
    // ClassifierRequest rebuilds exactly the request ClassifyFlow sent for the same context.
    EXPECT_EQ(*req, model->requests[0]);
    // Requests are equal exactly when the contexts are equal, across every member tried here.
    EXPECT_EQ(*req == *asked, row.ctx == base);
  }
}

TEST(ClassifyFlowTest, ModelErrorComesBackUnchanged) {
  const errors::Error cause("openai: HTTP 500 Internal Server Error: boom");
  // The model fails with a prepared error, and the router returns it with both message and
  // identity intact, so Is still matches the cause.
  auto model = std::make_shared<ScriptedModel>(std::unexpected(cause));
  auto got = NewFlowRouter(model)->ClassifyFlow(Context{"root", "hi"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message(), cause.message());
  EXPECT_TRUE(got.error().Is(cause));
  EXPECT_EQ(model->requests.size(), 1u);  // no retry
}

TEST(ClassifyFlowTest, Replies) {
  struct Row {
    const char* name;
    std::string flow;
    std::string instruction;
    std::string reply;
    Result want;                // when want_error is empty
    std::string want_error;     // exact message, or the prefix when want_prefix
    bool want_prefix = false;
  };
  // Decode failures are checked by this prefix, with the reader's own text following it.
  const std::string kDecode = "router: decode classifier json: ";
  // Unicode white space around the reply is trimmed like ASCII white space, member names match
  // case-insensitively, null members leave fields empty, and the search-route correction applies
  // to classifier replies too.
  const Row rows[] = {
      {"plain", "root", "what does this do", R"({"route":"question","search_query":"","search_symbol_kind":""})",
       {"root", "question", "", ""}},
      {"members trimmed, kind lower-cased", "workspace_select", "find parse",
       R"({"route":" workspace_select ","search_query":"  parse ","search_symbol_kind":" Function "})",
       {"workspace_select", "workspace_select", "parse", "function"}},
      {"folded member names, unknown members ignored", "root", "run the tests",
       R"({"Route":"command","SEARCH_QUERY":"","extra":[1,{"x":null}],"confidence":0.9})", {"root", "command", "", ""}},
      {"null member leaves the field empty", "root", "never mind",
       R"({"route":"control","search_query":null,"search_symbol_kind":null})", {"root", "control", "", ""}},
      {"prose around the object", "root", "thanks", "Here you go:\n{\"route\":\"irrelevant\"}\nDone.",
       {"root", "irrelevant", "", ""}},
      {"fence with language tag", "file_select", "next one", "```json\n{\"route\":\"file_select_control\"}\n```",
       {"file_select", "file_select_control", "", ""}},
      {"fence followed by prose", "file_select", "next one",
       "```json\n{\"route\":\"file_select_control\"}\n```\nLet me know if you need more.",
       {"file_select", "file_select_control", "", ""}},
      {"Unicode white space around the reply", "root", "stop", "\u00a0\u3000{\"route\":\"control\"}\u2003",
       {"root", "control", "", ""}},
      {"open makes it a path search", "root", "open the user service",
       R"({"route":"workspace_select","search_query":"user service","search_symbol_kind":"class"})",
       {"root", "file_select", "user service", ""}},
      {"folder stays a path search", "root", "go to the folder utils",
       R"({"route":"file_select","search_query":"utils","search_symbol_kind":""})", {"root", "file_select", "utils", ""}},
      {"file name without path words is a content search", "root", "show me index dot ts",
       R"({"route":"file_select","search_query":"index.ts","search_symbol_kind":""})",
       {"root", "workspace_select", "index.ts", ""}},
      {"kind word dropped from the query, kind kept", "root", "find the test component",
       R"({"route":"file_select","search_query":"test component","search_symbol_kind":"Function"})",
       {"root", "workspace_select", "test", "function"}},
      // Failures.
      {"empty reply", "root", "x", "", {}, "router: empty model response"},
      {"white space reply", "root", "x", " \n\t ", {}, "router: empty model response"},
      {"one-line fence", "root", "x", "```{\"route\":\"control\"}```", {}, "router: empty model response"},
      {"null", "root", "x", "null", {}, "flow classifier: empty route"},
      {"empty object", "root", "x", "{}", {}, "flow classifier: empty route"},
      {"non-string route", "root", "x", R"({"route":5,"search_query":"","search_symbol_kind":""})", {}, kDecode, true},
      {"route as a list", "root", "x", R"({"route":["control"]})", {}, kDecode, true},
      {"non-string query", "root", "x", R"({"route":"control","search_query":false})", {}, kDecode, true},
      {"not an object", "root", "x", R"("control")", {}, kDecode, true},
      {"list without brace", "root", "x", "[1,2]", {}, kDecode, true},
      {"broken object", "root", "x", R"({"route":"control",})", {}, kDecode, true},
      {"two objects", "root", "x", R"({"route":"control"} {"route":"irrelevant"})", {}, kDecode, true},
      {"prose without JSON", "root", "x", "I think it is a question.", {}, kDecode, true},
      {"a number", "root", "x", "5", {}, kDecode, true},
      {"a boolean", "root", "x", "true", {}, kDecode, true},
      {"null followed by text", "root", "x", "null x", {}, kDecode, true},
      {"non-string kind", "root", "x", R"({"route":"control","search_symbol_kind":{}})", {}, kDecode, true},
      {"unknown route for the flow", "root", "x", R"({"route":"edit"})", {},
       R"(flow classifier: unknown route "edit" for flow "root")"},
      {"question in workspace_select", "workspace_select", "why", R"({"route":"question"})", {},
       R"(flow classifier: unknown route "question" for flow "workspace_select")"},
      {"blank query for a search route", "workspace_select", "find it",
       R"({"route":"workspace_select","search_query":"   ","search_symbol_kind":"function"})", {},
       R"(flow router: route "workspace_select" requires non-empty search_query)"},
      {"blank query for a path search", "file_select", "open", R"({"route":"file_select","search_query":""})", {},
       R"(flow router: route "file_select" requires non-empty search_query)"},
      {"flow outside the table", "elsewhere", "x", R"({"route":"question"})", {},
       R"(flow router: unknown flow "elsewhere")"},
  };
  // A bare "null" decodes to an empty result and fails on the empty route. Any other non-object, a
  // non-string member or trailing text fails to decode.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto model = std::make_shared<ScriptedModel>(row.reply);
    // The router is built directly around the model, not through NewFlowRouter.
    FlowRouter fr{model};
    Context ctx;
    ctx.Flow = row.flow;
    ctx.Instruction = row.instruction;
    auto got = fr.ClassifyFlow(ctx);
    // Each row makes exactly one model call, whether it succeeds or fails.
    EXPECT_EQ(model->requests.size(), 1u);
    if (row.want_error.empty()) {
      ASSERT_TRUE(got.has_value()) << got.error().message();
      EXPECT_EQ(*got, row.want);
      continue;
    }
    // On an unexpected success, the route is printed to show what was read.
    ASSERT_FALSE(got.has_value()) << "route " << got->Route;
    if (row.want_prefix) {
      EXPECT_TRUE(got.error().message().starts_with(row.want_error)) << got.error().message();
      // The reader's error must add text after the prefix rather than leave it bare.
      EXPECT_GT(got.error().message().size(), row.want_error.size());
      // The reader's own error stays reachable behind the prefix.
      ASSERT_NE(got.error().cause(), nullptr);
      // The full message is exactly the prefix plus the cause's own message, with nothing added
      // between.
      EXPECT_EQ(got.error().message(), row.want_error + got.error().cause()->message());
    } else {
      EXPECT_EQ(got.error().message(), row.want_error);
    }
  }
}

TEST(ClassifyFlowTest, EmptyReplyIsTheSentinelItself) {
  // The three replies are empty, white space only and a one-line fence, which cleaning reduces to
  // nothing.
  for (const char* reply : {"", "   ", "```{}```"}) {
    SCOPED_TRACE(reply);
    FlowRouter fr{std::make_shared<ScriptedModel>(std::string(reply))};
    auto got = fr.ClassifyFlow(Context{"root", "x"});
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Is(ErrEmptyModelContent));
    // An error with the same text is not the sentinel, so Is compares identity rather than
    // message.
    EXPECT_FALSE(errors::Error("router: empty model response").Is(ErrEmptyModelContent));
  }
}

}  // namespace
}  // namespace router
