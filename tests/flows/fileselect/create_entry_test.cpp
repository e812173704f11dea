// Create entry: the target folder, the model extract (prompt, schema and user text against golden
// files), the spoken-phrase heuristic, the name sanitising, the refusal of names with control
// characters and of names already taken on disk, and the two host batches.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/internal.h"
#include "flows/fileselect/fixture.h"
#include "fsys/temp_tree.h"
#include "support/json/json.h"

namespace fileselect {
namespace {

using fileselect_test::Directives;
using fileselect_test::Env;
using fileselect_test::FileSession;
using fileselect_test::OpenedPath;
using fileselect_test::Params;
using fileselect_test::RunTurn;
using fileselect_test::ReadFixture;
using fileselect_test::Turn;

// The failure text expected whenever no usable name comes out of either the model or the
// spoken-phrase heuristic. Rows below that leave wantPath empty stand for this text.
constexpr char kDeriveFailure[] =
    "create_entry: could not derive a file name \u2014 say e.g. \"file called what.js\" or configure an agent model";

// The create_file action of a batch's only directive.
const protocol::EditAction* CreateAction(const protocol::HostApplyParams& p) {
  // Returns nullptr unless the batch holds exactly one directive, of kind "edit", carrying exactly
  // one action. Callers ASSERT_NE on the result before dereferencing it, so a batch of any other
  // shape fails the test instead of crashing it.
  const auto& ds = Directives(p);
  if (ds.size() != 1 || ds[0].kind != "edit" || !ds[0].editDirective || !ds[0].editDirective->actions ||
      ds[0].editDirective->actions->size() != 1) {
    return nullptr;
  }
  return &ds[0].editDirective->actions->front();
}

// The rows pin down the heuristic's rules. " called " is searched before " named ", and the last
// occurrence wins: "a file called x called y dot go" cuts to "y dot go", which becomes "y.go". The
// search ignores case, spoken dot words become ".", surrounding quotes and trailing courtesy words
// are dropped, and text with neither needle comes back trimmed but whole. All-blank text gives "".
TEST(CreateEntryHeuristicTest, Table) {
  struct Row {
    std::string text;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"make a new file called index dot test dot js please", "index.test.js"},
      {"create a file named Readme.md thanks", "Readme.md"},
      {"named notes.txt", "notes.txt"},
      {"NAMED Notes.txt", "Notes.txt"},
      {"add foo", "add foo"},
      {"\"make a file called 'what dot js'\"", "what.js"},
      {"a file called x called y dot go", "y.go"},           // the last " called "
      {"file called a named b", "a named b"},                 // " called " is tried first
      {"a file named main DOT Go", "main.Go"},                // the dot word in any case
      {"file called util dot ts thank you thanks please", "util.ts"},
      {"file called x.js THANKS", "x.js"},
      {"file called \u0130.js please", "\u0130.js"},          // lower-casing shortens the text before the cut
      {"file called a.js THAN\u212AS", "a.js"},               // KELVIN SIGN lower-cases to ASCII k
      {"  ", ""},
  };
  // SCOPED_TRACE labels any failing expectation with the row's input, so one bad row is easy to
  // find in the table.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(internal::parseCreateEntryNameHeuristic(row.text), row.want);
  }
}

// Courtesy words are stripped from the end repeatedly and without regard to case, and surrounding
// spaces are trimmed. A word counts only when a space precedes it, so "foo.jsplease" and a lone
// "please" stay as given. The last row checks that the cut still lands correctly when a
// character's lower-case form has a different byte length.
TEST(TrimCreateEntryTrailingCourtesyTest, Table) {
  struct Row {
    std::string text;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"foo.js thanks please", "foo.js"},
      {"  foo.js  Thank You ", "foo.js"},
      {"please", "please"},           // no space before it
      {"foo.jsplease", "foo.jsplease"},
      {"\u0130\u0130 please", "\u0130\u0130"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(internal::trimCreateEntryTrailingCourtesy(row.text), row.want);
  }
}

// Surrounding spaces and quotes go first. Then a trailing separator is dropped ("dir/" gives
// "dir"), and only the last segment after "/" or "\" is kept. Any "..", including one inside
// "a..b", or a drive-style colon empties the result. A trailing dot is removed from "notes.txt."
// but kept on "README.". Blank, ".", "/" and a pair of empty quotes all come out empty.
TEST(SanitizeNewFileNameTest, Table) {
  struct Row {
    std::string text;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"what.js", "what.js"},
      {"  'what.js'  ", "what.js"},
      {"src/foo.js", "foo.js"},
      {"src\\util.js", "util.js"},
      {"../x", ""},
      {"a..b", ""},
      {"/etc/passwd", "passwd"},  // only the last segment is ever used
      {"C:foo", ""},
      {"notes.txt.", "notes.txt"},
      {"README.", "README."},
      {"dir/", "dir"},
      {"/", ""},
      {".", ""},
      {"", ""},
      {"\"\"", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(internal::sanitizeNewFileName(row.text), row.want);
  }
}

// The system prompt and the schema are compared byte for byte with fixture files, so changing
// either one means updating those files. The user message is indented JSON holding three trimmed
// values. Here the folder " /w/src/ " under root " /w " is sent relative to the root, as "src".
// The reply's surrounding spaces and trailing dot are removed, so "  guide.md.  " becomes
// "guide.md".
TEST(CreateEntryExtractTest, RequestMatchesTheGoldenTexts) {
  fileselect_test::FakeModel model;
  // Whitespace around the JSON object itself is accepted by the decoder.
  model.replies.push_back(std::string(R"(  {"fileName": "  guide.md.  "}  )"));
  auto got = internal::extractCreateEntryFileName(
      model, Turn(Params(" /w ", "/w/src/app.ts"), "  make a file called guide dot md  ").t, " /w/src/ ");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "guide.md");
  ASSERT_EQ(model.requests.size(), 1u);
  const agent::CompletionRequest& req = model.requests[0];
  EXPECT_EQ(req.System, ReadFixture("create_entry_system.txt"));
  EXPECT_EQ(json::ToIndentedString(json::Value(req.JSONSchema)), ReadFixture("create_entry_schema.json"));
  EXPECT_EQ(req.User,
            "{\n"
            "  \"createUnderFolder\": \"src\",\n"
            "  \"transcript\": \"make a file called guide dot md\",\n"
            "  \"workspaceRoot\": \"/w\"\n"
            "}");
}

// With an empty workspace root, the active file's folder "/x/y" stands in for it. The folder "/"
// does not lie under that root, so it is sent as "/". With no root and no active file, the root is
// sent empty and the empty folder as ".". Two replies are queued because each call consumes one.
TEST(CreateEntryExtractTest, RootFallsBackToTheActiveFileFolderOrEmpty) {
  fileselect_test::FakeModel model;
  model.replies.push_back(std::string(R"({"fileName":"a"})"));
  model.replies.push_back(std::string(R"({"fileName":"a"})"));
  ASSERT_TRUE(internal::extractCreateEntryFileName(model, Turn(Params("", "/x/y/z.ts"), "t").t, "/").has_value());
  ASSERT_TRUE(internal::extractCreateEntryFileName(model, Turn(Params("", ""), "t").t, "").has_value());
  EXPECT_NE(model.requests[0].User.find("\"workspaceRoot\": \"/x/y\""), std::string::npos);
  EXPECT_NE(model.requests[0].User.find("\"createUnderFolder\": \"/\""), std::string::npos);
  EXPECT_NE(model.requests[1].User.find("\"workspaceRoot\": \"\""), std::string::npos);
  EXPECT_NE(model.requests[1].User.find("\"createUnderFolder\": \".\""), std::string::npos);
}

// A failed model call returns its error message unchanged. Each call takes the next queued reply
// in order.
TEST(CreateEntryExtractTest, Errors) {
  fileselect_test::FakeModel model;
  model.replies.push_back(errors::Fail("model down"));
  auto callErr = internal::extractCreateEntryFileName(model, Turn(Params("/w"), "t").t, "/w");
  ASSERT_FALSE(callErr.has_value());
  EXPECT_EQ(callErr.error().message(), "model down");

  // The decode error carries a fixed prefix and keeps the underlying parse error as its cause.
  model.replies.push_back(std::string("```json\n{\"fileName\":\"a.js\"}\n```"));  // fences are not stripped
  auto decodeErr = internal::extractCreateEntryFileName(model, Turn(Params("/w"), "t").t, "/w");
  ASSERT_FALSE(decodeErr.has_value());
  EXPECT_EQ(decodeErr.error().message().rfind("decode create entry extract json: ", 0), 0u);
  ASSERT_NE(decodeErr.error().cause(), nullptr);

  // A fileName that is not a string is also an error, not an empty name.
  model.replies.push_back(std::string(R"({"fileName": 7})"));
  EXPECT_FALSE(internal::extractCreateEntryFileName(model, Turn(Params("/w"), "t").t, "/w").has_value());
}

// The fixture list holds the file /w/src/app.ts (index 0, focused) and the folder /w/src. A new
// entry therefore lands in /w/src by default: the folder of a focused file, or the focused folder
// itself.
class CreateEntryTest : public ::testing::Test {
 protected:
  // Focus on a file by default.
  session::VoiceSession s = FileSession({"/w/src/app.ts", "/w/src"}, {false, true}, 0, "/w/src/app.ts");
};

// The target folder comes from the focus, not from the active file /w/other.ts, which only shows
// up as the batch's activeFile. One turn sends two batches: b1 creates the file and b2 opens it.
// The summary names just the new base name.
TEST_F(CreateEntryTest, ModelNameIsCreatedBesideTheFocusedFileThenOpened) {
  Env env(true);
  env.model.replies.push_back(std::string(R"({"fileName":"x.js"})"));
  std::vector<std::optional<session::DirectiveApplyBatch>> pending;
  // This runs inside each host apply call and snapshots the session's pending batch at that
  // moment. It shows that PendingDirectiveApply names the batch in flight.
  env.host.OnApply([&](const protocol::HostApplyParams&) { pending.push_back(s.PendingDirectiveApply); });
  const session::VoiceSession before = s;

  auto r = RunTurn(HandleCreateEntry, env, Params("/w", "/w/other.ts"), s, " make a file called x dot js ");

  EXPECT_EQ(r.failure, "");
  EXPECT_TRUE(r.completion.success);
  EXPECT_EQ(r.completion.summary, "created x.js");
  EXPECT_EQ(r.completion.uiDisposition, "hidden");
  EXPECT_FALSE(r.completion.fileSelection.has_value());

  ASSERT_EQ(env.model.requests.size(), 1u);
  EXPECT_NE(env.model.requests[0].User.find("\"createUnderFolder\": \"src\""), std::string::npos);

  // The first batch is the create, with one directive. The second is the open of the same path.
  const auto reqs = env.host.ApplyRequests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].applyBatchId, "b1");
  EXPECT_EQ(reqs[0].activeFile, "/w/other.ts");
  const protocol::EditAction* action = CreateAction(reqs[0]);
  ASSERT_NE(action, nullptr);
  protocol::EditAction want;
  want.kind = "create_file";
  want.path = "/w/src/x.js";
  // The edit id is built from the batch id: "parlix-create-" followed by "b1".
  want.editId = "parlix-create-b1";
  EXPECT_EQ(*action, want);  // no text, range or hash: the file is created empty
  EXPECT_EQ(Directives(reqs[0])[0].editDirective->kind, "success");

  EXPECT_EQ(reqs[1].applyBatchId, "b2");
  ASSERT_EQ(Directives(reqs[1]).size(), 1u);
  EXPECT_EQ(OpenedPath(Directives(reqs[1])[0]), "/w/src/x.js");
  // Each batch is pending with a count of 1 while it is applied. The session compares equal to
  // before afterwards, so the pending mark is cleared again.
  EXPECT_EQ(pending, (std::vector<std::optional<session::DirectiveApplyBatch>>{
                         session::DirectiveApplyBatch{"b1", 1}, session::DirectiveApplyBatch{"b2", 1}}));
  EXPECT_EQ(s, before);  // the new file does not join the list
}

// The model path and the heuristic feed the same sanitiser. A model error, reply that is not JSON,
// or blank name falls back to the spoken phrase. A model name that sanitises to nothing does not
// fall back: "ok.js" in the transcript is ignored and the derive failure is returned. The model's
// folder part is dropped, so "docs/guide.md" still lands in /w/src.
TEST_F(CreateEntryTest, NameAndFolderTable) {
  struct Row {
    std::string name;
    bool withModel;
    std::vector<errors::Result<std::string>> replies;
    bool focusOnFolder;
    std::string text;
    std::string wantPath;  // empty: the derive failure
  };
  const std::vector<Row> rows = {
      {"focused folder", false, {}, true, "file called a dot ts", "/w/src/a.ts"},
      {"no model", false, {}, false, "make a new file called index dot test dot js please", "/w/src/index.test.js"},
      {"no model, no needle", false, {}, false, "add foo", "/w/src/add foo"},
      {"model folder part dropped", true, {std::string(R"({"fileName":"docs/guide.md"})")}, false, "x",
       "/w/src/guide.md"},
      {"model error falls back", true, {errors::Fail("boom")}, false, "file called b dot go", "/w/src/b.go"},
      {"invalid JSON falls back", true, {std::string("not json")}, false, "file called c dot go", "/w/src/c.go"},
      {"blank model name falls back", true, {std::string(R"({"fileName":"  "})")}, false, "file called d.go",
       "/w/src/d.go"},
      {"model name that sanitises to nothing", true, {std::string(R"({"fileName":"../x"})")}, false,
       "file called ok.js", ""},
      {"spoken escape refused", false, {}, false, "file called ../../etc/x", ""},
      {"spoken drive refused", false, {}, false, "file called C:foo", ""},
      {"spoken backslash folder dropped", false, {}, false, "file called src\\util.js", "/w/src/util.js"},
      {"speech dot trimmed", false, {}, false, "file called notes.txt.", "/w/src/notes.txt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env(row.withModel);
    for (const auto& reply : row.replies) env.model.replies.push_back(reply);
    // Each row works on its own copy of the fixture session. focusOnFolder moves the focus to
    // entry 1, the folder /w/src, which then becomes the target itself.
    session::VoiceSession vs = s;
    if (row.focusOnFolder) {
      vs.FileSelectionIndex = 1;
      vs.FileSelectionFocus = "/w/src";
    }
    auto r = RunTurn(HandleCreateEntry, env, Params("/w"), vs, row.text);
    // Derive failures are reported before any batch is sent.
    if (row.wantPath.empty()) {
      EXPECT_EQ(r.failure, kDeriveFailure);
      EXPECT_TRUE(env.host.ApplyRequests().empty());
      continue;
    }
    ASSERT_EQ(r.failure, "");
    const auto reqs = env.host.ApplyRequests();
    ASSERT_EQ(reqs.size(), 2u);
    ASSERT_NE(CreateAction(reqs[0]), nullptr);
    EXPECT_EQ(CreateAction(reqs[0])->path, row.wantPath);
    EXPECT_EQ(OpenedPath(Directives(reqs[1])[0]), row.wantPath);
  }
}

// The blocks fix which refusal wins. A blank focus is refused first. Name derivation comes before
// the host check, so ".." gives the derive failure even with no host. A missing batch-id source is
// reported the same way as a missing host, with nothing sent.
TEST_F(CreateEntryTest, RefusalsInOrder) {
  {
    SCOPED_TRACE("blank focus");
    Env env;
    session::VoiceSession vs = FileSession({}, {}, 0, "  ");
    EXPECT_EQ(RunTurn(HandleCreateEntry, env, Params("/w"), vs, "file called a.js").failure,
              "create_entry: no file or folder selected");
  }
  {
    SCOPED_TRACE("no name before no host");
    Env env;
    env.withHost = false;
    EXPECT_EQ(RunTurn(HandleCreateEntry, env, Params("/w"), s, "file called ..").failure, kDeriveFailure);
  }
  {
    SCOPED_TRACE("no host client");
    Env env;
    env.withBatchIDs = false;
    EXPECT_EQ(RunTurn(HandleCreateEntry, env, Params("/w"), s, "file called a.js").failure,
              "host apply client not configured");
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
  {
    SCOPED_TRACE("no host and no batch ids");
    Env env;
    env.withHost = false;
    env.withBatchIDs = false;
    EXPECT_EQ(RunTurn(HandleCreateEntry, env, Params("/w"), s, "file called a.js").failure,
              "host apply client not configured");
  }
}

TEST_F(CreateEntryTest, ControlCharactersInTheNameAreRefused) {
  struct Row {
    std::string name;
    bool withModel;
    std::vector<errors::Result<std::string>> replies;
    std::string text;
    std::string want;
  };
  const std::string kPrefix = "create_entry: file name holds a control character: ";
  const std::vector<Row> rows = {
      {"model name with a line feed", true, {std::string(R"({"fileName":"a\nb.js"})")}, "x", kPrefix + "\"a\\nb.js\""},
      {"model name with a NUL", true, {std::string(R"({"fileName":"a\u0000.js"})")}, "x", kPrefix + "\"a\\x00.js\""},
      {"model name with a C1 control", true, {std::string(R"({"fileName":"a\u0085b.js"})")}, "x",
       kPrefix + "\"a\\u0085b.js\""},
      {"model: control character in a folder part", true, {std::string(R"({"fileName":"d\tx/b.js"})")}, "x",
       kPrefix + "\"d\\tx/b.js\""},
      {"spoken name with a line break", false, {}, "file called a\r\nb.js", kPrefix + "\"a\\r\\nb.js\""},
      {"spoken name with an escape", false, {}, "file called a\x1b[0m.js", kPrefix + "\"a\\x1b[0m.js\""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env(row.withModel);
    for (const auto& reply : row.replies) env.model.replies.push_back(reply);
    auto r = RunTurn(HandleCreateEntry, env, Params("/w"), s, row.text);
    EXPECT_EQ(r.failure, row.want);
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
  // White space at the ends is trimmed away as before, and is no control character then.
  Env env;
  // The trailing line feed is trimmed before the check, so "a.js" is created.
  EXPECT_EQ(RunTurn(HandleCreateEntry, env, Params("/w"), s, "file called a.js\n").failure, "");
}

// Nothing is overwritten: a name already taken beside the focus (a file, a folder, a link that
// leads nowhere) is refused before anything is sent.
TEST(CreateEntryOnDiskTest, OccupiedNameIsRefused) {
  // A real directory tree, so the existence check runs against the file system. Refusal messages
  // give the taken path relative to the workspace root, as in "src/x.js".
  testing_fs::TempTree tree;
  tree.File("src/app.ts", "app");
  tree.File("src/x.js", "keep me");
  tree.Dir("src/lib");
  // The first argument is the link's target and the second the link's place. This leaves
  // src/gone.js as a link whose target does not exist.
  tree.Link("nowhere", "src/gone.js");
  struct Row {
    std::string name;
    std::string text;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"a file", "file called x dot js", "create_entry: file already exists: src/x.js"},
      {"a folder", "file called lib", "create_entry: file already exists: src/lib"},
      {"a link that leads nowhere", "file called gone.js", "create_entry: file already exists: src/gone.js"},
      {"the focused file itself", "file called app.ts", "create_entry: file already exists: src/app.ts"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    // Each row starts from one entry, the focused file src/app.ts, so new names resolve inside
    // src.
    session::VoiceSession vs = FileSession({tree.Path("src/app.ts")}, {false}, 0, tree.Path("src/app.ts"));
    auto r = RunTurn(HandleCreateEntry, env, Params(tree.root()), vs, row.text);
    EXPECT_EQ(r.failure, row.want);
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
  {
    // The same tree accepts a free name. This shows the refusals above come from the names alone.
    SCOPED_TRACE("a new name is created");
    Env env;
    session::VoiceSession vs = FileSession({tree.Path("src/app.ts")}, {false}, 0, tree.Path("src/app.ts"));
    auto r = RunTurn(HandleCreateEntry, env, Params(tree.root()), vs, "file called y dot js");
    EXPECT_EQ(r.failure, "");
    const auto reqs = env.host.ApplyRequests();
    ASSERT_EQ(reqs.size(), 2u);
    ASSERT_NE(CreateAction(reqs[0]), nullptr);
    EXPECT_EQ(CreateAction(reqs[0])->path, tree.Path("src/y.js"));
  }
}

// The new file goes where the focused folder really is: a focused link to a folder inside the
// workspace works as that folder, one that leads out is refused, and so is a name asking for a
// folder or too long for the file system; each refusal sends nothing.
TEST(CreateEntryOnDiskTest, StaysInsideTheWorkspace) {
  // ws/linkout leads out of the workspace, ws/srclink leads to ws/src, and current is a second
  // spelling of ws.
  testing_fs::TempTree tree;
  tree.File("ws/src/app.ts", "app");
  tree.Dir("outside");
  tree.Link("../outside", "ws/linkout");
  tree.Link("src", "ws/srclink");
  tree.Link("ws", "current");
  const std::string ws = tree.Path("ws");
  const std::string current = tree.Path("current");
  struct Row {
    std::string name;
    protocol::VoiceTranscriptParams params;
    std::string focus;
    bool focusIsDir;
    std::vector<errors::Result<std::string>> replies;  // the model's, when one is asked
    std::string text;
    std::string want;      // the failure, or "" when created
    std::string wantPath;  // the created path
  };
  // Containment is decided on resolved paths, but the created path keeps the focus's own spelling.
  // A focus through srclink creates ws/srclink/new.txt, while a real focus under a linked root
  // keeps ws/src. A name ending in a separator is refused whether the model or the speaker gave
  // it. "a" times 300 plus ".py" is 303 bytes, over 255. An empty root is refused outright.
  const std::vector<Row> rows = {
      {"a focused link out", Params(ws), ws + "/linkout", true, {}, "file called inside-link.txt",
       "create_entry: file is outside the workspace folder", ""},
      {"a focused link inside", Params(ws), ws + "/srclink", true, {}, "file called new.txt", "",
       ws + "/srclink/new.txt"},
      {"the root through a link, the focus spelled real", Params(current), ws + "/src/app.ts", false, {},
       "file called new.txt", "", ws + "/src/new.txt"},
      {"the real root, the focus through a link", Params(ws), current + "/src/app.ts", false, {},
       "file called new.txt", "", current + "/src/new.txt"},
      {"the model asks for a folder", Params(ws), ws + "/src", true, {std::string(R"({"fileName":"mail/"})")},
       "create a folder called mail", "create_entry: creating a folder is not supported; name a file", ""},
      {"a folder asked with a backslash", Params(ws), ws + "/src", true, {std::string(R"({"fileName":"mail\\"})")},
       "create a folder called mail", "create_entry: creating a folder is not supported; name a file", ""},
      {"a spoken folder", Params(ws), ws + "/src", true, {}, "make a folder called 'mail/'",
       "create_entry: creating a folder is not supported; name a file", ""},
      {"a name over 255 bytes", Params(ws), ws + "/src", true, {}, "file called " + std::string(300, 'a') + ".py",
       "create_entry: new name is longer than 255 bytes", ""},
      {"no workspace folder", Params(""), ws + "/src", true, {}, "file called new.txt",
       "create_entry: no workspace folder to keep the file in", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A model is attached only when the row queues a reply, so the other rows take the spoken
    // heuristic.
    Env env(!row.replies.empty());
    for (const auto& reply : row.replies) env.model.replies.push_back(reply);
    session::VoiceSession vs = FileSession({row.focus}, {row.focusIsDir}, 0, row.focus);
    auto r = RunTurn(HandleCreateEntry, env, row.params, vs, row.text);
    EXPECT_EQ(r.failure, row.want);
    const auto reqs = env.host.ApplyRequests();
    if (!row.want.empty()) {
      EXPECT_TRUE(reqs.empty());
      continue;
    }
    ASSERT_EQ(reqs.size(), 2u);
    ASSERT_NE(CreateAction(reqs[0]), nullptr);
    EXPECT_EQ(CreateAction(reqs[0])->path, row.wantPath);
  }
}

// A name counts as a folder when, after trimming spaces and quotes, it ends in "/" or "\". A bare
// "/" qualifies. Empty, blank, and quoted names without a separator do not.
TEST(NamesFolderTest, Table) {
  for (const char* name : {"mail/", "mail\\", " 'mail/' ", "a/b/", "/"}) {
    SCOPED_TRACE(name);
    EXPECT_TRUE(internal::namesFolder(name));
  }
  for (const char* name : {"mail", "a/b.txt", "", "  ", "'mail'"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(internal::namesFolder(name));
  }
}

TEST_F(CreateEntryTest, HostRejectsTheCreate) {
  Env env;
  protocol::HostApplyResult rejected;
  // One failed item makes the host reject the create batch, and the item's text becomes the
  // failure.
  rejected.items = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>{{"failed", "file exists"}};
  env.host.PushApplyReply(rejected);
  auto r = RunTurn(HandleCreateEntry, env, Params("/w"), s, "file called a.js");
  EXPECT_EQ(r.failure, "host apply failed: file exists");
  EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
  // The open batch is never sent after a rejected create, and the pending mark is cleared on the
  // failure path too.
  EXPECT_EQ(env.host.ApplyRequests().size(), 1u);  // nothing opened
  EXPECT_FALSE(s.PendingDirectiveApply.has_value());
}

// Once the create succeeds, the turn succeeds. A transport error on the open is appended to the
// summary, while a rejected open report leaves the summary plain.
TEST_F(CreateEntryTest, FailedOpenIsNoFailure) {
  struct Row {
    std::string name;
    errors::Result<protocol::HostApplyResult> openReply;
    std::string wantSummary;
  };
  protocol::HostApplyResult rejected;
  rejected.items = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>{{"failed", "no editor"}};
  const std::vector<Row> rows = {
      {"transport", errors::Fail("connection reset"), "created x.js (open failed: connection reset)"},
      {"rejected report ignored", rejected, "created x.js"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    // The create batch is answered "ok", then the row's reply answers the open batch.
    env.host.PushApplyStatuses({"ok"});
    env.host.PushApplyReply(row.openReply);
    auto r = RunTurn(HandleCreateEntry, env, Params("/w"), s, "file called x.js");
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(r.completion.success);
    EXPECT_EQ(r.completion.summary, row.wantSummary);
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
  }
}

}  // namespace
}  // namespace fileselect
