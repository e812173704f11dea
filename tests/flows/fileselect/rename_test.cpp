// Rename: the spoken form and the model extract, the name checks (control characters, an
// occupied destination), the symbol rename before the path rename (its position in UTF-16
// columns), the list rewrite and the batches sent.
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

constexpr char kButtonFile[] =
    "import React from 'react';\n"
    "// a Buttons list, not ButtonGroup\n"
    "\n"
    "export function Button() {\n"
    "  return <button />;\n"
    "}\n";

// Builds the JSON object a fake model replies with; an empty lsp string still sends the lspNewName
// key, unlike a reply that leaves the key out.
std::string RenameReply(const std::string& base, const std::string& lsp) {
  return json::ToString(json::Value(json::Object{{"newBaseName", base}, {"lspNewName", lsp}}));
}

// The directive kinds of every batch, in order.
std::vector<std::string> Kinds(const testsupport::FakeHost& host) {
  // Flattens the directives of every apply request the fake host received, batch after batch, so
  // one comparison checks both which directives were sent and their order; with no batch sent the
  // list is empty.
  std::vector<std::string> out;
  for (const auto& req : host.ApplyRequests()) {
    for (const auto& d : Directives(req)) out.push_back(d.kind);
  }
  return out;
}

// Positions are zero-based line and column, with the flag true when found; a row with empty braces
// expects the default-constructed value, which the absent, no-match and empty-identifier rows all
// compare against. Worked row: in "_Button Button_ Button" the first two words are not whole-word
// matches because the underscore counts as a word character, so the match starts after 8 + 8
// characters, at column 16.
TEST(FindFirstIdentifierOccurrenceTest, Table) {
  struct Row {
    std::string name;
    std::string text;
    std::string ident;
    internal::IdentifierOccurrence want;
  };
  const std::vector<Row> rows = {
      {"fourth line", kButtonFile, "Button", {3, 16, true}},
      {"whole words only", "ButtonGroup Buttons\nx Button", "Button", {1, 2, true}},
      {"underscore is a word character", "_Button Button_ Button", "Button", {0, 16, true}},
      {"comments count", "// Button\nButton", "Button", {0, 3, true}},
      // Columns count UTF-16 code units, like every position sent to the host.
      {"accented letters before", "\u00e9\u00e9 Button", "Button", {0, 3, true}},
      {"non-BMP character before", "/* \U0001F600 */ Button", "Button", {0, 9, true}},
      {"mixed, on a later line", "x\n\u00e9\U0001F600\u4e2d Button()", "Button", {1, 5, true}},
      {"CR stays in the line", "a\r\nb\r\n  Button\r\n", "Button", {2, 2, true}},
      {"meta characters escaped", "a.b axb", "a.b", {0, 0, true}},
      {"meta characters do not match others", "axb", "a.b", {}},
      {"absent", "nothing here", "Button", {}},
      {"empty ident", "Button", "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The whole struct is compared, so line, column and the found flag must all agree.
    EXPECT_EQ(internal::findFirstIdentifierOccurrence(row.text, row.ident), row.want);
  }
}

// The accepted names are ASCII letters, digits and underscores not starting with a digit; the
// refused ones show that empty text, a leading digit, a hyphen, a space, a trailing line feed and
// accented letters all fail.
TEST(IdentifierTest, IsLikelyIdentifierAndPick) {
  for (const char* ok : {"Foo", "foo_bar", "_x", "A1"}) {
    SCOPED_TRACE(ok);
    EXPECT_TRUE(internal::isLikelyIdentifier(ok));
  }
  for (const char* bad : {"", "1a", "my-list", "a b", "Foo\n", "\u00e9t\u00e9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(internal::isLikelyIdentifier(bad));
  }

  struct Row {
    std::string ai;
    std::string newBase;
    internal::LSPName want;
  };
  // pickLSPNewName prefers the model's proposal when it is an identifier and otherwise falls back
  // to the new name's stem, giving an empty result when that stem is no identifier: "list-view"
  // has a hyphen and ".eslintrc" yields nothing, while "Makefile" has no extension and is used
  // whole.
  const std::vector<Row> rows = {
      {"ListView", "list-view.ts", {"ListView", true}},
      {"", "list-view.ts", {}},
      {"", "Toggle.tsx", {"Toggle", true}},
      {"not valid", "Toggle.tsx", {"Toggle", true}},
      {"", ".eslintrc", {}},
      {"", "Makefile", {"Makefile", true}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.ai + " | " + row.newBase);
    EXPECT_EQ(internal::pickLSPNewName(row.ai, row.newBase), row.want);
  }
  // Only the folder and the last extension are dropped, so a double extension keeps its inner
  // part.
  EXPECT_EQ(internal::stemForLSP("/w/src/button.test.tsx"), "button.test");
}

// The reply's fields are trimmed, and so is the transcript before it is sent; the selected path in
// the request is the third argument, not the active file given to Params, and the user message is
// indented JSON with its keys in alphabetical order.
TEST(RenameExtractTest, RequestMatchesTheGoldenTexts) {
  fileselect_test::FakeModel model;
  model.replies.push_back(std::string(R"( {"newBaseName":" list-view.ts ","lspNewName":" ListView "} )"));
  auto got = internal::extractRenameBasename(model, Turn(Params("/w", "/w/x.ts"), " call it list view ").t,
                                            "/w/src/list.ts");
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, (internal::renameExtract{"list-view.ts", "ListView"}));
  ASSERT_EQ(model.requests.size(), 1u);
  const agent::CompletionRequest& req = model.requests[0];
  // The system prompt and the schema are compared with fixture files, so changing either text
  // means updating the fixtures too.
  EXPECT_EQ(req.System, ReadFixture("rename_system.txt"));
  EXPECT_EQ(json::ToIndentedString(json::Value(req.JSONSchema)), ReadFixture("rename_schema.json"));
  EXPECT_EQ(req.User,
            "{\n"
            "  \"selectedPath\": \"/w/src/list.ts\",\n"
            "  \"transcript\": \"call it list view\",\n"
            "  \"workspaceRoot\": \"/w\"\n"
            "}");

  // A trailing dot on the base name is dropped, and a missing lspNewName decodes to an empty
  // string.
  model.replies.push_back(std::string(R"({"newBaseName":"notes.txt."})"));  // lspNewName optional
  got = internal::extractRenameBasename(model, Turn(Params("/w"), "t").t, "/w/a");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, (internal::renameExtract{"notes.txt", ""}));

  model.replies.push_back(std::string("{"));
  got = internal::extractRenameBasename(model, Turn(Params("/w"), "t").t, "/w/a");
  ASSERT_FALSE(got.has_value());
  // rfind starting at 0 only looks at position 0, so this checks that the message begins with the
  // prefix; the decode error is kept as the cause.
  EXPECT_EQ(got.error().message().rfind("decode rename extract json: ", 0), 0u);
  ASSERT_NE(got.error().cause(), nullptr);
}

TEST(RenameTest, SpokenRenameRenamesTheSymbolThenThePathThenOpens) {
  Env env(true);
  env.host.SetFile("/w/src/Button.tsx", std::string(kButtonFile));
  session::VoiceSession s = FileSession({"/w/src/Button.tsx", "/w/src/b.ts"}, {false, false}, 0, "/w/src/Button.tsx");
  std::vector<std::optional<session::DirectiveApplyBatch>> pending;
  // Records the pending batch as the session holds it while each apply is in flight: it is set to
  // that batch's id and directive count during the call, and it is cleared once the last one
  // returns.
  env.host.OnApply([&](const protocol::HostApplyParams&) { pending.push_back(s.PendingDirectiveApply); });

  auto r = RunTurn(HandleRename, env, Params("/w", "/w/active.ts"), s, "rename this to Header.tsx");

  ASSERT_EQ(r.failure, "");
  EXPECT_TRUE(r.completion.success);
  EXPECT_EQ(r.completion.summary, "renamed to Header.tsx");
  EXPECT_EQ(r.completion.uiDisposition, "browse");
  EXPECT_TRUE(env.model.requests.empty());
  EXPECT_EQ(env.host.ReadRequests(), std::vector<std::string>{"/w/src/Button.tsx"});

  const auto reqs = env.host.ApplyRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(reqs[0].applyBatchId, "b1");
  // The active file given to Params travels on the batch.
  EXPECT_EQ(reqs[0].activeFile, "/w/active.ts");
  ASSERT_EQ(Directives(reqs[0]).size(), 1u);
  EXPECT_EQ(Directives(reqs[0])[0].kind, "rename");
  EXPECT_EQ(Directives(reqs[0])[0].renameDirective,
            (protocol::RenameDirective{"/w/src/Button.tsx", protocol::TextPosition{3, 16}, "Header"}));
  EXPECT_EQ(Directives(reqs[1])[0].movePathDirective,
            (protocol::MovePathDirective{"/w/src/Button.tsx", "/w/src/Header.tsx"}));
  EXPECT_EQ(OpenedPath(Directives(reqs[2])[0]), "/w/src/Header.tsx");
  EXPECT_EQ(pending, (std::vector<std::optional<session::DirectiveApplyBatch>>{
                         session::DirectiveApplyBatch{"b1", 1}, session::DirectiveApplyBatch{"b2", 1},
                         session::DirectiveApplyBatch{"b3", 1}}));
  EXPECT_FALSE(s.PendingDirectiveApply.has_value());

  // Only the renamed entry of the selection list is replaced; the other path keeps its place, and
  // the focus and the completion's first result follow the new path.
  EXPECT_EQ(s.FileSelectionFocus, "/w/src/Header.tsx");
  EXPECT_EQ(s.FileSelectionPaths, (std::vector<std::string>{"/w/src/Header.tsx", "/w/src/b.ts"}));
  ASSERT_TRUE(r.completion.fileSelection.has_value());
  EXPECT_EQ(r.completion.fileSelection->results[0].path, "/w/src/Header.tsx");
}

// The first line holds the same wide characters but no match, so only the second line's prefix
// sets the column.
TEST(RenameTest, SymbolRenamePositionIsInUTF16Columns) {
  Env env;
  // "é" is one UTF-16 unit (two bytes), "😀" two units (four bytes): byte offset 36, column 33.
  env.host.SetFile("/w/src/Button.tsx", std::string("// \u00e9\U0001F600 label\nconst t = '\u00e9\U0001F600'; export function Button() {}\n"));
  session::VoiceSession s = FileSession({"/w/src/Button.tsx"}, {false}, 0, "/w/src/Button.tsx");
  auto r = RunTurn(HandleRename, env, Params("/w"), s, "rename this to Header.tsx");
  ASSERT_EQ(r.failure, "");
  const auto reqs = env.host.ApplyRequests();
  ASSERT_EQ(reqs.size(), 3u);
  EXPECT_EQ(Directives(reqs[0])[0].renameDirective,
            (protocol::RenameDirective{"/w/src/Button.tsx", protocol::TextPosition{1, 33}, "Header"}));
}

// Each row names a reason to keep or skip the symbol rename; the path rename and the open are sent
// either way. Skips come from an empty lspNewName with a non-identifier stem, an old stem that is
// no identifier, no whole-word occurrence, an unreadable file and a stem that does not change.
TEST(RenameTest, SymbolRenameTable) {
  struct Row {
    std::string name;
    std::string focus;
    std::string fileText;
    std::vector<errors::Result<std::string>> modelReplies;
    std::string text;
    std::string wantTo;
    std::vector<std::string> wantKinds;
    std::string wantNewName;  // of the rename directive, when one is sent
  };
  // In the last row only the base name of "src/other.ts" is kept, so the file stays in /w/src
  // instead of moving to /w/src/src, and the symbol a found in "const a = 1" becomes other.
  const std::vector<Row> rows = {
      {"model proposal used", "/w/src/list.ts", "export class list {}", {RenameReply("list-view.ts", "ListView")},
       "call it list view", "/w/src/list-view.ts", {"rename", "move_path", "navigate"}, "ListView"},
      {"stem no identifier", "/w/src/list.ts", "export class list {}", {RenameReply("list-view.ts", "")},
       "call it list view", "/w/src/list-view.ts", {"move_path", "navigate"}, ""},
      {"old stem no identifier", "/w/src/my-button.tsx", "my-button", {}, "rename it to Button.tsx",
       "/w/src/Button.tsx", {"move_path", "navigate"}, ""},
      {"no whole-word occurrence", "/w/src/Button.tsx", "ButtonGroup()", {}, "rename it to Header.tsx",
       "/w/src/Header.tsx", {"move_path", "navigate"}, ""},
      {"unreadable file", "/w/src/Gone.tsx", "", {}, "rename it to Header.tsx", "/w/src/Header.tsx",
       {"move_path", "navigate"}, ""},
      {"same stem other extension", "/w/src/Button.jsx", "Button", {}, "rename it to Button.tsx",
       "/w/src/Button.tsx", {"move_path", "navigate"}, ""},
      {"folder part dropped", "/w/src/a.ts", "const a = 1", {}, "rename to src/other.ts", "/w/src/other.ts",
       {"rename", "move_path", "navigate"}, "other"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env(true);
    for (const auto& reply : row.modelReplies) env.model.replies.push_back(reply);
    // Leaving fileText empty sets no file, so the host has no text to return in the unreadable
    // row.
    if (!row.fileText.empty()) env.host.SetFile(row.focus, row.fileText);
    session::VoiceSession s = FileSession({row.focus}, {false}, 0, row.focus);
    auto r = RunTurn(HandleRename, env, Params("/w"), s, row.text);
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(s.FileSelectionFocus, row.wantTo);
    EXPECT_EQ(Kinds(env.host), row.wantKinds);
    const auto reqs = env.host.ApplyRequests();
    // Only rows that expect a symbol rename check its new name, which sits in the first batch.
    if (!row.wantNewName.empty() && !reqs.empty()) {
      ASSERT_TRUE(Directives(reqs[0])[0].renameDirective.has_value());
      EXPECT_EQ(Directives(reqs[0])[0].renameDirective->newName, row.wantNewName);
    }
  }
}

// The queued reply answers the symbol rename batch, once as a failed item and once as a transport
// error; either way the turn succeeds with the usual summary, the path rename and the open still
// follow, and the pending batch is cleared.
TEST(RenameTest, RejectedSymbolRenameStillRenamesTheFile) {
  struct Row {
    std::string name;
    errors::Result<protocol::HostApplyResult> symbolReply;
  };
  protocol::HostApplyResult rejected;
  rejected.items = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>{{"failed", "no language server"}};
  const std::vector<Row> rows = {{"report", rejected}, {"transport", errors::Fail("timeout")}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    env.host.SetFile("/w/Button.tsx", std::string("Button"));
    env.host.PushApplyReply(row.symbolReply);
    session::VoiceSession s = FileSession({"/w/Button.tsx"}, {false}, 0, "/w/Button.tsx");
    auto r = RunTurn(HandleRename, env, Params("/w"), s, "rename to Header.tsx");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion.summary, "renamed to Header.tsx");
    EXPECT_EQ(Kinds(env.host), (std::vector<std::string>{"rename", "move_path", "navigate"}));
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
  }
}

// A folder gets only the path rename: no read, no symbol rename, no open. Its entry in the
// selection list is replaced, while the child path under the old name is left as it was and the
// index stays on the folder.
TEST(RenameTest, FolderIsRenamedWithoutSymbolOrOpen) {
  testing_fs::TempTree tree;
  tree.Dir("components");
  tree.File("components/Button.tsx", "Button");
  const std::string dir = tree.Path("components");
  Env env;
  session::VoiceSession s = FileSession({dir, dir + "/Button.tsx"}, {true, false}, 0, dir);
  auto r = RunTurn(HandleRename, env, Params(tree.root()), s, "rename it to widgets");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.completion.summary, "renamed to widgets");
  EXPECT_EQ(Kinds(env.host), std::vector<std::string>{"move_path"});
  EXPECT_TRUE(env.host.ReadRequests().empty());
  EXPECT_EQ(s.FileSelectionPaths, (std::vector<std::string>{tree.Path("widgets"), dir + "/Button.tsx"}));
  EXPECT_EQ(s.FileSelectionIndex, 0);
}

// A trailing slash on the folder does not put the new name inside it: the destination is the
// sibling widgets, while the source is sent as given, slash included.
TEST(RenameTest, FolderFocusWithTrailingSlashStaysInItsParent) {
  testing_fs::TempTree tree;
  tree.Dir("components");
  const std::string dir = tree.Path("components");
  {
    SCOPED_TRACE("renamed beside itself, never into itself");
    Env env;
    session::VoiceSession s = FileSession({dir + "/"}, {true}, 0, dir + "/");
    auto r = RunTurn(HandleRename, env, Params(tree.root()), s, "rename it to widgets");
    ASSERT_EQ(r.failure, "");
    const auto reqs = env.host.ApplyRequests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(Directives(reqs[0])[0].movePathDirective, (protocol::MovePathDirective{dir + "/", tree.Path("widgets")}));
  }
  {
    // Components differs from components only in letter case, which counts as unchanged, so
    // nothing is sent.
    SCOPED_TRACE("the same name is unchanged");
    Env env;
    session::VoiceSession s = FileSession({dir + "/"}, {true}, 0, dir + "/");
    EXPECT_EQ(RunTurn(HandleRename, env, Params(tree.root()), s, "rename it to Components").failure,
              "rename: name unchanged");
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
}

// Each row trips one check: the failure text matches, the completion stays empty, the session is
// unchanged and no batch is sent.
TEST(RenameTest, RefusalsInOrder) {
  constexpr char kNeedModel[] = "rename: use \"rename \u2026 to <newName>\" or configure a model for free-form rename";
  constexpr char kCannotInfer[] = "rename: could not infer the new name \u2014 say \"rename \u2026 to <name>\" or check the model";
  struct Row {
    std::string name;
    bool withModel;
    std::vector<errors::Result<std::string>> replies;
    bool withHost;
    std::string focus;
    std::string text;
    std::string want;
  };
  // The "/W/" row shows that letter case and a trailing slash are ignored when the focus is
  // compared with the workspace root "/w"; "new name" is two words, so it is not taken as a spoken
  // name and, with no model, the model hint is returned.
  const std::vector<Row> rows = {
      {"blank focus", false, {}, true, " ", "rename to b.ts", "rename: no file or folder selected"},
      {"workspace folder", false, {}, true, "/W/", "rename to b", "rename: cannot rename the workspace folder"},
      {"no spoken form, no model", false, {}, true, "/w/a.ts", "call it b", kNeedModel},
      {"two words are no spoken form", false, {}, true, "/w/a.ts", "rename it to new name", kNeedModel},
      {"model error", true, {errors::Fail("down")}, true, "/w/a.ts", "call it b", kCannotInfer},
      {"model blank", true, {RenameReply(" ", "B")}, true, "/w/a.ts", "call it b", kCannotInfer},
      {"model undecodable", true, {std::string("b.ts")}, true, "/w/a.ts", "call it b", kCannotInfer},
      {"invalid name", false, {}, true, "/w/a.ts", "rename it to ../b.ts", "rename: invalid new name"},
      {"invalid model name", true, {RenameReply("C:b", "")}, true, "/w/a.ts", "call it b", "rename: invalid new name"},
      {"letter case only", false, {}, true, "/w/Readme.md", "rename it to README.md", "rename: name unchanged"},
      // Names with control characters are refused before anything is sent, quoted so they show.
      {"model name with a line feed", true, {RenameReply("b\n.ts", "")}, true, "/w/a.ts", "call it b",
       "rename: new name holds a control character: \"b\\n.ts\""},
      {"model name with a NUL", true, {std::string(R"({"newBaseName":"b\u0000.ts"})")}, true, "/w/a.ts", "call it b",
       "rename: new name holds a control character: \"b\\x00.ts\""},
      {"model name with a line separator", true, {RenameReply("b\u2028c.ts", "")}, true, "/w/a.ts", "call it b",
       "rename: new name holds a control character: \"b\\u2028c.ts\""},
      {"model name with a control character in a dropped folder part", true, {RenameReply("x\ry/b.ts", "")}, true,
       "/w/a.ts", "call it b", "rename: new name holds a control character: \"x\\ry/b.ts\""},
      {"spoken name with a control character", false, {}, true, "/w/a.ts", "rename it to b\x01.ts",
       "rename: new name holds a control character: \"b\\x01.ts\""},
      {"spoken name with DEL", false, {}, true, "/w/a.ts", "rename it to b\x7f.ts",
       "rename: new name holds a control character: \"b\\x7f.ts\""},
      {"no host", false, {}, false, "/w/a.ts", "rename it to b.ts", "host apply client not configured"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env(row.withModel);
    for (const auto& reply : row.replies) env.model.replies.push_back(reply);
    if (!row.withHost) env.withHost = false;
    session::VoiceSession s = FileSession({"/w/a.ts"}, {false}, 0, row.focus);
    // A copy taken before the turn lets the test show that a refusal leaves the session exactly as
    // it was.
    const session::VoiceSession before = s;
    auto r = RunTurn(HandleRename, env, Params("/w"), s, row.text);
    EXPECT_EQ(r.failure, row.want);
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(s, before);
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
}

// Nothing is overwritten: when the new path is taken on disk, neither the symbol rename nor the
// path rename is sent, and the file is not even read.
TEST(RenameTest, OccupiedDestinationIsRefusedBeforeAnything) {
  // The link points at a target that does not exist, yet it still counts as occupying
  // src/Gone.tsx, so the check looks at the link itself.
  testing_fs::TempTree tree;
  tree.File("src/Button.tsx", "export function Button() {}");
  tree.File("src/Header.tsx", "keep me");
  tree.Dir("src/components");
  tree.Dir("src/widgets");
  tree.Link("nowhere", "src/Gone.tsx");
  struct Row {
    std::string name;
    std::string focus;
    bool isDir;
    std::string text;
    std::string want;
  };
  // Messages give the destination relative to the workspace root; an existing folder is taken as
  // occupied whether the source is a file or a folder.
  const std::vector<Row> rows = {
      {"file onto a file", "src/Button.tsx", false, "rename this to Header.tsx",
       "rename: destination already exists: src/Header.tsx"},
      {"file onto a folder", "src/Button.tsx", false, "rename this to widgets",
       "rename: destination already exists: src/widgets"},
      {"folder onto a folder", "src/components", true, "rename it to widgets",
       "rename: destination already exists: src/widgets"},
      {"onto a link that leads nowhere", "src/Button.tsx", false, "rename this to Gone.tsx",
       "rename: destination already exists: src/Gone.tsx"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    // The focus is made readable so that the empty read log shows the check comes before any read.
    env.host.SetFile(tree.Path(row.focus), std::string("export function Button() {}"));
    session::VoiceSession s = FileSession({tree.Path(row.focus)}, {row.isDir}, 0, tree.Path(row.focus));
    const session::VoiceSession before = s;
    auto r = RunTurn(HandleRename, env, Params(tree.root()), s, row.text);
    EXPECT_EQ(r.failure, row.want);
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(s, before);
    EXPECT_TRUE(env.host.ApplyRequests().empty());
    EXPECT_TRUE(env.host.ReadRequests().empty());
  }
  // A file outside the workspace folder is not renamed at all, whatever its new name.
  Env env;
  // With src/widgets as the root, src/Button.tsx lies outside it.
  session::VoiceSession s = FileSession({tree.Path("src/Button.tsx")}, {false}, 0, tree.Path("src/Button.tsx"));
  EXPECT_EQ(RunTurn(HandleRename, env, Params(tree.Path("src/widgets")), s, "rename this to Header.tsx").failure,
            "rename: source is outside the workspace folder");
}

// The focus and the new name are checked before anything reaches the host: neither the symbol
// rename (which the editor applies across the code at once) nor the path rename is sent, and the
// file is not even read, when the path rename could not follow.
TEST(RenameTest, WorkspaceAndNameAreCheckedBeforeTheSymbolRename) {
  // out.py inside routing links to a file outside, and current links to werkzeug, so the workspace
  // checks resolve links before comparing paths.
  testing_fs::TempTree tree;
  tree.File("werkzeug/routing/rules.py", "class Rule: pass\n");
  tree.File("werkzeug/app.py", "def app(): pass\n");
  tree.File("outside/x.py", "def x(): pass\n");
  tree.Link("werkzeug", "current");
  tree.Link("../../outside/x.py", "werkzeug/routing/out.py");
  const std::string wz = tree.Path("werkzeug");
  const std::string current = tree.Path("current");
  const std::string routing = wz + "/routing";
  struct Row {
    std::string name;
    protocol::VoiceTranscriptParams params;
    std::string focus;
    std::string text;
    std::string want;
  };
  // A root inside the focused folder makes the focus a holder of the workspace; the root reached
  // through the link or by its real path counts as the root either way; app.py sits beside
  // routing, outside it; the long name is 296 + 3 = 299 bytes; an empty root leaves no place for
  // the destination.
  const std::vector<Row> rows = {
      {"a folder that holds the workspace", Params(routing), wz, "rename it to wz",
       "rename: cannot rename a folder that holds the workspace folder"},
      {"the root given through a link, focused by its real path", Params(current), wz, "rename it to wz",
       "rename: cannot rename the workspace folder"},
      {"the link the root is given through", Params(current), current, "rename it to wz",
       "rename: cannot rename the workspace folder"},
      {"the real root, focused through a link", Params(wz), current, "rename it to wz",
       "rename: cannot rename the workspace folder"},
      {"a link to a file outside", Params(routing), routing + "/out.py", "rename it to y.py",
       "rename: source is outside the workspace folder"},
      {"a file beside the workspace", Params(routing), wz + "/app.py", "rename it to web.py",
       "rename: source is outside the workspace folder"},
      {"a name over 255 bytes", Params(wz), wz + "/app.py", "rename it to " + std::string(296, 'a') + ".py",
       "rename: new name is longer than 255 bytes"},
      {"no workspace folder", Params(""), wz + "/app.py", "rename it to web.py",
       "rename: no workspace folder to keep the destination in"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    env.host.SetFile(row.focus, "def app(): pass\n");
    session::VoiceSession s = FileSession({row.focus}, {false}, 0, row.focus);
    const session::VoiceSession before = s;
    auto r = RunTurn(HandleRename, env, row.params, s, row.text);
    EXPECT_EQ(r.failure, row.want);
    EXPECT_EQ(s, before);
    EXPECT_TRUE(env.host.ApplyRequests().empty());
    EXPECT_TRUE(env.host.ReadRequests().empty());
  }
  {
    // Resolving links also lets a rename through: the real path of a file under the linked root
    // lies inside it.
    SCOPED_TRACE("the root through a link, a file spelled through the real folder: renamed");
    Env env;
    env.host.SetFile(wz + "/app.py", "def app(): pass\n");
    session::VoiceSession s = FileSession({wz + "/app.py"}, {false}, 0, wz + "/app.py");
    auto r = RunTurn(HandleRename, env, Params(current), s, "rename it to web.py");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(Kinds(env.host), (std::vector<std::string>{"rename", "move_path", "navigate"}));
  }
  {
    // 252 + 3 makes exactly 255 bytes, which is accepted; no file is set here, so the symbol
    // rename has nothing to read and the path rename still goes ahead.
    SCOPED_TRACE("a name of 255 bytes is a name");
    Env env;
    const std::string name = std::string(252, 'a') + ".py";
    session::VoiceSession s = FileSession({wz + "/app.py"}, {false}, 0, wz + "/app.py");
    EXPECT_EQ(RunTurn(HandleRename, env, Params(wz), s, "rename it to " + name).failure, "");
    EXPECT_EQ(s.FileSelectionFocus, wz + "/" + name);
  }
}

// In both cases a-b is no identifier, so no symbol rename is sent and the first queued reply
// answers the path rename.
TEST(RenameTest, PathBatchFailuresAndFailedOpen) {
  protocol::HostApplyResult rejected;
  rejected.items = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>{{"failed", "exists"}};
  {
    SCOPED_TRACE("path rename rejected");
    Env env;
    env.host.PushApplyReply(rejected);
    session::VoiceSession s = FileSession({"/w/a-b.ts"}, {false}, 0, "/w/a-b.ts");
    // A failed path rename fails the turn with the item's message and leaves the focus on the old
    // path.
    EXPECT_EQ(RunTurn(HandleRename, env, Params("/w"), s, "rename to c.ts").failure, "host apply failed: exists");
    EXPECT_EQ(s.FileSelectionFocus, "/w/a-b.ts");
  }
  {
    SCOPED_TRACE("open transport error");
    Env env;
    // The "ok" status answers the path rename and the error answers the open that follows; a
    // failed open only adds a note to the summary.
    env.host.PushApplyStatuses({"ok"});
    env.host.PushApplyError("gone");
    session::VoiceSession s = FileSession({"/w/a-b.ts"}, {false}, 0, "/w/a-b.ts");
    auto r = RunTurn(HandleRename, env, Params("/w"), s, "rename to c.ts");
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.completion.summary, "renamed to c.ts (open failed: gone)");
  }
}

// tryLSPRenameForFile returns true only when the host applies the batch, and the pending batch is
// cleared whether it was applied or rejected.
TEST(TryLSPRenameForFileTest, RefusalsAndOutcome) {
  const protocol::VoiceTranscriptParams params = Params("/w");
  {
    SCOPED_TRACE("applied");
    Env env;
    env.host.SetFile("/w/a.ts", std::string("x Old"));
    session::VoiceSession s;
    turn::Context t = env.Turn(params, s);
    EXPECT_TRUE(internal::tryLSPRenameForFile(t, "/w/a.ts", "Old", "New"));
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
  }
  {
    SCOPED_TRACE("rejected");
    Env env;
    env.host.SetFile("/w/a.ts", std::string("x Old"));
    env.host.PushApplyStatuses({"failed"});
    session::VoiceSession s;
    turn::Context t = env.Turn(params, s);
    EXPECT_FALSE(internal::tryLSPRenameForFile(t, "/w/a.ts", "Old", "New"));
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
  }
  struct Row {
    std::string name;
    std::string oldIdent;
    std::string newIdent;
    bool withHost;
  };
  // Refused before any read or apply: an unchanged name, an empty old or new name, a new name that
  // is no identifier, and a missing host.
  const std::vector<Row> rows = {
      {"same", "Old", "Old", true},     {"empty old", "", "New", true}, {"empty new", "Old", "", true},
      {"bad new", "Old", "new-one", true}, {"no host", "Old", "New", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    env.host.SetFile("/w/a.ts", std::string("Old"));
    env.withHost = row.withHost;
    session::VoiceSession s;
    turn::Context t = env.Turn(params, s);
    EXPECT_FALSE(internal::tryLSPRenameForFile(t, "/w/a.ts", row.oldIdent, row.newIdent));
    EXPECT_TRUE(env.host.ApplyRequests().empty());
    EXPECT_TRUE(env.host.ReadRequests().empty());
  }
  {
    SCOPED_TRACE("no batch ids");
    Env env;
    env.host.SetFile("/w/a.ts", std::string("Old"));
    // Without batch ids nothing is sent, and the result is false.
    env.withBatchIDs = false;
    session::VoiceSession s;
    turn::Context t = env.Turn(params, s);
    EXPECT_FALSE(internal::tryLSPRenameForFile(t, "/w/a.ts", "Old", "New"));
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
}

}  // namespace
}  // namespace fileselect
