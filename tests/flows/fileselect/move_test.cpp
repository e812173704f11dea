// Move: the spoken form, the model extract with its folder hints, the destination resolved on a
// small temporary workspace, the containment check (links followed), the refusal of an occupied
// destination, the list rewrite and the two host batches.
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/internal.h"
#include "flows/fileselect/fixture.h"
#include "fsys/temp_tree.h"
#include "support/json/json.h"

namespace fileselect {
namespace internal {
// googletest finds PrintTo by argument-dependent lookup in the type's own namespace, so it has to
// sit in internal. A failing EXPECT_EQ on a MoveTarget then prints both the destination and the
// refusal text instead of raw bytes.
void PrintTo(const MoveTarget& t, std::ostream* os) { *os << "{to: \"" << t.to << "\", refusal: \"" << t.refusal << "\"}"; }
}  // namespace internal
namespace {

using fileselect_test::Directives;
using fileselect_test::Env;
using fileselect_test::FileSession;
using fileselect_test::OpenedPath;
using fileselect_test::Params;
using fileselect_test::RunTurn;
using fileselect_test::ReadFixture;
using fileselect_test::Turn;

// Expected failure when no model is attached and the spoken form gives no destination. The "no
// move word" and "no to" rows both end here.
constexpr char kNeedModel[] =
    "move: configure an agent model for natural-language destinations, or say \"move \u2026 to exact/relative/path\"";
// One text for every model failure: a call error, an undecodable reply and a blank destination all
// collapse to it.
constexpr char kCannotInfer[] = "move: could not infer destination from speech \u2014 check the model or workspace path";
// Shared by the resolveMoveTarget rows and the HandleMove refusal rows, so both levels must report
// containment failures with the same text.
constexpr char kOutside[] = "move: destination is outside the workspace folder";
// Expected when an absolute destination arrives but neither a workspace root, a focused path nor
// an active file gives a folder to confine it to.
constexpr char kNoBase[] = "move: no workspace folder to keep the destination in";
// Expected for a folder moved onto itself or anywhere below itself, including when the path is
// spelled through a link.
constexpr char kIntoItself[] = "move: cannot move a folder into itself";

// Builds the reply the model is scripted to give, a JSON object with one "destination" member. The
// json library does the quoting, so destinations with quotes or slashes stay valid JSON.
std::string ModelReply(const std::string& destination) {
  return json::ToString(json::Value(json::Object{{"destination", destination}}));
}

// The rows show the rules: "move" is found anywhere in the lower-cased text, even inside "remove".
// The last " to " decides, and a blank or quote-only remainder means no destination. A " to " that
// belongs to "second to last" is skipped.
TEST(ParseMoveToDestinationTest, Table) {
  struct Row {
    std::string text;
    // A default MoveDestination is the expected result when nothing is found; the rows that find
    // one pair the text with true.
    internal::MoveDestination want;
  };
  const std::vector<Row> rows = {
      {"please move it to docs", {"docs", true}},
      {"move this to src slash lib", {"src slash lib", true}},
      {"remove it to docs", {"docs", true}},  // "move" inside another word counts
      {"Move it TO 'Docs/Api'.", {"Docs/Api'.", true}},  // only quotes at the very ends go
      {"move a to b to \"c\"", {"c", true}},
      {"take it to docs", {}},
      {"move it", {}},
      {"move it to   ", {}},
      {"move it to ''", {}},
      {"MOVE \u0130\u0130 TO Docs", {"Docs", true}},  // lower-casing shortens the text before " to "
      // The " to " of a position counted from the end is no destination.
      {"move the second to last one", {}},
      {"move the second to last one to docs", {"docs", true}},
      {"Move The 2nd To Last One To Docs", {"Docs", true}},
  };
  for (const Row& row : rows) {
    // Labels each failure with the input sentence, since one table test covers every row.
    SCOPED_TRACE(row.text);
    EXPECT_EQ(internal::parseMoveToDestination(row.text), row.want);
  }
}

// The rows show that leading segments naming the root's basename are stripped repeatedly, ignoring
// case and space, dash and underscore. "my-app/my-app/x" becomes "x", but a later "src/my-app"
// stays. "." segments go, ".." is kept unresolved, absolute paths pass through, a blank gives "",
// and with no root nothing is stripped.
TEST(NormalizeMoveDestinationRelTest, Table) {
  struct Row {
    std::string root;
    std::string dest;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"/w/my-app", "my-app/src/lib", "src/lib"},
      {"/w/my-app", "My App", "."},
      {"/w/my-app", "MY_APP/", "."},
      {"/w/my-app", "src/my-app", "src/my-app"},
      {"/w/my-app", "my-app/my-app/x", "x"},
      {"/w/my-app", "my-app/../x", "../x"},
      {"/w/my-app", "../x", "../x"},
      {"/w/my-app", " ./my-app/./src ", "src"},
      {"/w/my-app", "/abs/path", "/abs/path"},
      {"/w/my-app", ".", "."},
      {"/w/my-app", "  ", ""},
      {"", "app/src", "app/src"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.root + " | " + row.dest);
    EXPECT_EQ(internal::normalizeMoveDestinationRel(row.root, row.dest), row.want);
  }
}

TEST(MoveDestSegmentsTest, TrimsAndDropsEmptyAndDot) {
  // Each segment is trimmed, and empty or "." segments are dropped. ".." is kept as its own
  // segment and not resolved, so "b/../c" still yields b, .., c.
  EXPECT_EQ(internal::moveDestSegments(" a / ./ /b/../c/"), (std::vector<std::string>{"a", "b", "..", "c"}));
  // A destination of only dots and slashes has no segments at all.
  EXPECT_TRUE(internal::moveDestSegments("./").empty());
}

// The match ignores case and treats space, dash and underscore alike or as absent: "my app"
// matches "my-app" and "My_App" matches "myapp". An empty value on either side never matches.
TEST(SegmentNamesWorkspaceRootTest, Table) {
  struct Row {
    std::string segment;
    std::string rootBase;
    bool want;
  };
  const std::vector<Row> rows = {
      {"app", "app", true},  {"App", "app", true},   {"my app", "my-app", true}, {"My_App", "myapp", true},
      {"src", "app", false}, {"", "app", false},     {"app", "", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.segment + " | " + row.rootBase);
    EXPECT_EQ(internal::segmentNamesWorkspaceRoot(row.segment, row.rootBase), row.want);
  }
}

TEST(UpdateFileSelectionPathsTest, RewritesFocusAndMatchingEntriesOnly) {
  // IsDir holds three flags for four paths on purpose: the rewrite must neither resize it nor
  // touch the index.
  session::VoiceSession s = FileSession({"/w/src", " /W/SRC/ ", "/w/src/a.ts", "/w/b.ts"}, {true, true, false}, 3,
                                        " /w/src ");
  // The old path carries a trailing slash and the new one a leading space. Both are normalized
  // before matching and storing.
  internal::updateFileSelectionPaths(s, "/w/src/", " /w/lib");
  EXPECT_EQ(s.FileSelectionFocus, "/w/lib");
  // Entries equal to the old path after trimming, case folding and dropping the trailing slash are
  // replaced. "/w/src/a.ts", which lies below the old folder, keeps its old path.
  EXPECT_EQ(s.FileSelectionPaths, (std::vector<std::string>{"/w/lib", "/w/lib", "/w/src/a.ts", "/w/b.ts"}));
  EXPECT_EQ(s.FileSelectionIsDir, (std::vector<bool>{true, true, false}));
  EXPECT_EQ(s.FileSelectionIndex, 3);

  // A focus that differs from the old path stays as it was, and an empty IsDir list is accepted.
  session::VoiceSession other = FileSession({"/w/x"}, {}, 0, "/w/y");
  internal::updateFileSelectionPaths(other, "/w/src", "/w/lib");
  EXPECT_EQ(other.FileSelectionFocus, "/w/y");
}

// A workspace "app" with src/lib, docs, a file in src, hidden and deep folders, and links: one
// out of the workspace ("linkout" to the sibling "outside"), one inside it.
class MoveWorkspace : public ::testing::Test {
 protected:
  // Builds the workspace on disk under a temporary root; each test gets a fresh tree from SetUp,
  // so disk changes made by one test do not reach another.
  testing_fs::TempTree tree;
  std::string root;
  // Relative links resolve when used, so "srclink" can be made before "src" exists. "gone.ts"
  // points at a missing file and serves as the dangling-link case. "docs-link" is absolute.
  void SetUp() override {
    tree.Dir("outside/sub");
    tree.Link("../outside", "app/linkout");
    tree.Link("src", "app/srclink");
    tree.File("app/src/lib/b.ts", "other b");
    tree.Dir("app/src/lib/deep/deeper");
    tree.Dir("app/docs");
    tree.Dir("app/.git/objects");
    tree.Dir("app/.cache");
    tree.File("app/a.ts", "a");
    tree.File("app/src/b.ts", "b");
    tree.File("app/src/existing.ts", "e");
    tree.File("app/notes.md", "n");
    tree.Link(tree.Path("app/docs"), "app/docs-link");
    tree.Link("nowhere.ts", "app/src/gone.ts");
    // The absolute path of "app". P below joins by plain string concatenation without normalizing.
    root = tree.Path("app");
  }
  std::string P(const std::string& rel) const { return root + "/" + rel; }
};

TEST_F(MoveWorkspace, DirectoryHints) {
  // The argument is trimmed and may end in a slash. Hints are relative and byte-sorted, and go no
  // deeper than src/lib. Hidden folders, deeper folders and links, whether inside or outside, are
  // not listed.
  EXPECT_EQ(internal::workspaceDirectoryHints("  " + root + "/ "),
            (std::vector<std::string>{"docs", "src", "src/lib"}));
  // An empty path, a file or a missing path gives an empty list rather than an error.
  EXPECT_TRUE(internal::workspaceDirectoryHints("").empty());
  EXPECT_TRUE(internal::workspaceDirectoryHints(P("a.ts")).empty());
  EXPECT_TRUE(internal::workspaceDirectoryHints(P("missing")).empty());
}

// 451 folders but only 400 hints: byte order puts "A-first" before every "d…" name because 'A'
// sorts before 'd'. The cut keeps it plus d000 through d398, 1 + 399 = 400.
TEST(MoveDirectoryHintsCapTest, FirstFourHundredInByteOrder) {
  testing_fs::TempTree tree;
  for (int i = 0; i < 450; ++i) {
    char name[16];
    // Zero padding makes byte order equal numeric order, so the last kept name is predictable.
    std::snprintf(name, sizeof name, "d%03d", i);
    tree.Dir(name);
  }
  tree.Dir("A-first");
  const auto hints = internal::workspaceDirectoryHints(tree.root());
  ASSERT_EQ(hints.size(), 400u);
  EXPECT_EQ(hints.front(), "A-first");
  EXPECT_EQ(hints[1], "d000");
  EXPECT_EQ(hints.back(), "d398");
}

// An existing folder gets the file name appended and an existing file is the target itself. A
// missing path whose last segment has an extension is taken as the new file name; otherwise it is
// a folder to create. "v1.2/utils" shows that only the last segment's dot counts.
TEST_F(MoveWorkspace, TargetFromFullDest) {
  struct Row {
    std::string name;
    std::string full;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"existing folder", P("src/lib"), P("src/lib/a.ts")},
      {"existing file", P("src/existing.ts"), P("src/existing.ts")},
      {"missing with extension", P("src/util.ts"), P("src/util.ts")},
      {"missing without extension", P("src/utils"), P("src/utils/a.ts")},
      {"dot only in a folder part", P("v1.2/utils"), P("v1.2/utils/a.ts")},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::moveTargetFromFullDest(row.full, "a.ts"), row.want);
  }
}

TEST_F(MoveWorkspace, ResolveMoveTarget) {
  struct Row {
    std::string name;
    protocol::VoiceTranscriptParams params;
    std::string from;
    std::string dest;
    internal::MoveTarget want;
  };
  // Only the host's focused path is set, with no root and no active file, to show it alone can
  // serve as the base.
  protocol::VoiceTranscriptParams focusedOnly;
  focusedOnly.focusedWorkspacePath = root;
  // Without a root the host's focused path (here the focused file) resolves relative
  // destinations, while the active file's folder is the workspace folder that may not be left.
  protocol::VoiceTranscriptParams focusedFile = Params("", P("notes.md"));
  focusedFile.focusedWorkspacePath = P("a.ts");
  protocol::VoiceTranscriptParams focusedRootActiveDeep = Params("", P("src/lib/deep/x.ts"));
  focusedRootActiveDeep.focusedWorkspacePath = root;
  // A link to the whole workspace, used by the rows that reach the root or the source through it.
  // The resolved target keeps the link's spelling.
  tree.Link(root, "applink");
  const std::vector<Row> rows = {
      {"subfolder", Params(root), P("a.ts"), "src/lib", {P("src/lib/a.ts"), ""}},
      {"approximate spelling", Params(root), P("a.ts"), "SRC / Lib", {P("src/lib/a.ts"), ""}},
      {"root by name", Params(root), P("src/b.ts"), "app", {P("b.ts"), ""}},
      {"root by other case", Params(root), P("src/b.ts"), "'App'", {P("b.ts"), ""}},
      {"root as dot", Params(root), P("src/b.ts"), ".", {P("b.ts"), ""}},
      {"missing with extension", Params(root), P("a.ts"), "src/util.ts", {P("src/util.ts"), ""}},
      {"missing without extension", Params(root), P("a.ts"), "src/utils", {P("src/utils/a.ts"), ""}},
      {"existing file", Params(root), P("a.ts"), "src/existing.ts", {P("src/existing.ts"), ""}},
      {"absolute inside", Params(root), P("a.ts"), P("docs"), {P("docs/a.ts"), ""}},
      {"focused workspace path as root", focusedOnly, P("a.ts"), "docs", {P("docs/a.ts"), ""}},
      {"active file folder as root", Params("", P("notes.md")), P("a.ts"), "docs", {P("docs/a.ts"), ""}},
      {"empty", Params(root), P("a.ts"), " \"\" ", {"", "move: empty destination path"}},
      {"no root, relative", Params(""), P("a.ts"), "docs", {"", "move: workspace root or absolute destination required"}},
      // Nothing to keep an absolute destination in: refused rather than sent unchecked.
      {"no base folder, absolute", Params(""), P("a.ts"), P("docs"), {"", kNoBase}},
      // The safe form: nothing leaves the workspace root.
      {"dot-dot out of the root", Params(root), P("a.ts"), "../other", {"", kOutside}},
      {"dot-dot deep", Params(root), P("a.ts"), "src/../../../etc", {"", kOutside}},
      {"absolute outside", Params(root), P("a.ts"), "/etc", {"", kOutside}},
      {"absolute sibling with the root as prefix", Params(root), P("a.ts"), root + "-evil/x", {"", kOutside}},
      {"a new path equal to the root", Params(root), "/elsewhere/app", tree.Path(""), {"", kOutside}},
      {"focused file: absolute inside the active file's folder", focusedFile, P("a.ts"), P("docs"),
       {P("docs/a.ts"), ""}},
      {"focused file: absolute outside the active file's folder", focusedFile, P("a.ts"), "/etc", {"", kOutside}},
      // A focused file cannot hold a destination: the folder holding it is the base folder.
      {"focused file: relative resolved beside it", focusedFile, P("a.ts"), "docs", {P("docs/a.ts"), ""}},
      // Confined to the folder it was resolved against, not to the active file's folder.
      {"active file in a subfolder, focused root", focusedRootActiveDeep, P("a.ts"), "docs", {P("docs/a.ts"), ""}},
      {"active file in a subfolder, focused root, absolute", focusedRootActiveDeep, P("a.ts"), P("docs"),
       {P("docs/a.ts"), ""}},
      {"active file alone: its folder is the base", Params("", P("src/b.ts")), P("a.ts"), "lib",
       {P("src/lib/a.ts"), ""}},
      {"active file alone: leaving its folder", Params("", P("src/b.ts")), P("src/b.ts"), "../docs",
       {"", kOutside}},
      // Links are followed on the folders' side: where the files would really land counts.
      {"link out as the destination folder", Params(root), P("a.ts"), "linkout", {"", kOutside}},
      {"below a link out, missing folder", Params(root), P("a.ts"), "linkout/sub", {"", kOutside}},
      {"below a link out, new name", Params(root), P("a.ts"), "linkout/new.ts", {"", kOutside}},
      {"link out, absolute", Params(root), P("a.ts"), P("linkout/deeper/x.ts"), {"", kOutside}},
      {"link that stays inside", Params(root), P("a.ts"), "srclink/new.ts", {P("srclink/new.ts"), ""}},
      {"root reached through a link", Params(tree.Path("applink")), tree.Path("applink/a.ts"), "docs",
       {tree.Path("applink/docs/a.ts"), ""}},
      {"root through a link, source spelled real", Params(tree.Path("applink")), P("a.ts"), "docs",
       {tree.Path("applink/docs/a.ts"), ""}},
      // A folder never goes into itself or below itself, also when named through a link.
      {"folder into itself", Params(root), P("src"), "src", {"", kIntoItself}},
      {"folder into its own child", Params(root), P("src"), "src/lib", {"", kIntoItself}},
      {"folder into a new folder below itself", Params(root), P("src"), "src/new", {"", kIntoItself}},
      {"folder into itself through a link", Params(root), P("src"), "srclink/lib", {"", kIntoItself}},
      {"link to a folder into that folder", Params(root), P("srclink"), "src", {"", kIntoItself}},
      {"folder beside itself", Params(root), P("src/lib"), "docs", {P("docs/lib"), ""}},
      {"folder into a sibling with its name as prefix", Params(root), P("src"), "srcs", {P("srcs/src"), ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The temporary Turn lives until the end of the full expression, so the context's references
    // to its params stay valid for the whole resolveMoveTarget call.
    EXPECT_EQ(internal::resolveMoveTarget(Turn(row.params).t, row.from, row.dest), row.want);
  }
}

TEST_F(MoveWorkspace, ExtractRequestMatchesTheGoldenTexts) {
  fileselect_test::FakeModel model;
  // The reply has spaces around the value and a trailing dot, to check the cleanup of the
  // extracted text.
  model.replies.push_back(std::string(R"( {"destination": " src/v1.2. "} )"));
  // The root and transcript both carry surrounding spaces; the user message below shows them
  // trimmed.
  auto got = internal::extractMoveDestination(model, Turn(Params(" " + root + " "), "  move this to lib ").t, P("a.ts"));
  ASSERT_TRUE(got.has_value()) << got.error().message();
  EXPECT_EQ(*got, "src/v1.2");  // trimmed, and the speech dot goes since another '.' remains
  ASSERT_EQ(model.requests.size(), 1u);
  const agent::CompletionRequest& req = model.requests[0];
  // The system prompt and JSON schema are compared byte for byte with golden files, so any prompt
  // change must update the testdata too.
  EXPECT_EQ(req.System, ReadFixture("move_system.txt"));
  EXPECT_EQ(json::ToIndentedString(json::Value(req.JSONSchema)), ReadFixture("move_schema.json"));
  // The user message is indented JSON with its keys in alphabetical order. The subdirectory hints
  // are the same list workspaceDirectoryHints gives for this tree.
  EXPECT_EQ(req.User, "{\n"
                      "  \"sourcePath\": \"" + P("a.ts") + "\",\n"
                      "  \"transcript\": \"move this to lib\",\n"
                      "  \"workspaceRoot\": \"" + root + "\",\n"
                      "  \"workspaceRootBasename\": \"app\",\n"
                      "  \"workspaceSubdirectories\": [\n"
                      "    \"docs\",\n"
                      "    \"src\",\n"
                      "    \"src/lib\"\n"
                      "  ]\n"
                      "}");
}

TEST(MoveExtractTest, NoRootAndErrors) {
  fileselect_test::FakeModel model;
  model.replies.push_back(std::string(R"({"destination":"x"})"));
  ASSERT_TRUE(internal::extractMoveDestination(model, Turn(Params(""), "t").t, "/a.ts").has_value());
  // With no root the basename is "." and the hints are null rather than an empty array.
  EXPECT_EQ(model.requests[0].User, "{\n"
                                    "  \"sourcePath\": \"/a.ts\",\n"
                                    "  \"transcript\": \"t\",\n"
                                    "  \"workspaceRoot\": \"\",\n"
                                    "  \"workspaceRootBasename\": \".\",\n"
                                    "  \"workspaceSubdirectories\": null\n"
                                    "}");

  // A JSON array instead of an object fails decoding; the error carries a fixed prefix and wraps
  // the decoder's error as its cause.
  model.replies.push_back(std::string("[]"));
  auto bad = internal::extractMoveDestination(model, Turn(Params(""), "t").t, "/a.ts");
  ASSERT_FALSE(bad.has_value());
  // rfind at position 0 returning 0 is a starts-with test.
  EXPECT_EQ(bad.error().message().rfind("decode move extract json: ", 0), 0u);
  ASSERT_NE(bad.error().cause(), nullptr);

  // A failed model call is passed through unchanged, not wrapped with the decode prefix.
  model.replies.push_back(errors::Fail("rate limited"));
  auto failed = internal::extractMoveDestination(model, Turn(Params(""), "t").t, "/a.ts");
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().message(), "rate limited");
}

TEST_F(MoveWorkspace, ModelMoveIntoSubfolderThenOpen) {
  Env env(true);
  env.model.replies.push_back(ModelReply("src/lib"));
  // The second entry and the focus carry stray spaces; both must still match the source and be
  // rewritten to the clean new path.
  session::VoiceSession s = FileSession({P("notes.md"), " " + P("a.ts") + " "}, {false, false}, 1, " " + P("a.ts"));
  std::vector<std::optional<session::DirectiveApplyBatch>> pending;
  // Records the pending batch as each apply is sent. This shows that b1 is set for the move and b2
  // for the open, and that both are cleared afterwards.
  env.host.OnApply([&](const protocol::HostApplyParams&) { pending.push_back(s.PendingDirectiveApply); });

  // "/active.ts" is not in the list; it only has to reach the host request as activeFile.
  auto r = RunTurn(HandleMove, env, Params(root, "/active.ts"), s, "move this to lib");

  ASSERT_EQ(r.failure, "");
  EXPECT_TRUE(r.completion.success);
  // The summary names the new path's last segment, not the full path.
  EXPECT_EQ(r.completion.summary, "moved to a.ts");
  EXPECT_EQ(r.completion.uiDisposition, "browse");
  const auto reqs = env.host.ApplyRequests();
  // Two batches: the move first, then an open of the moved file, since the target is not an
  // existing folder.
  ASSERT_EQ(reqs.size(), 2u);
  ASSERT_EQ(Directives(reqs[0]).size(), 1u);
  const auto& d = Directives(reqs[0])[0];
  EXPECT_EQ(d.kind, "move_path");
  EXPECT_EQ(d.movePathDirective, (protocol::MovePathDirective{P("a.ts"), P("src/lib/a.ts")}));
  EXPECT_EQ(reqs[0].activeFile, "/active.ts");
  EXPECT_EQ(OpenedPath(Directives(reqs[1])[0]), P("src/lib/a.ts"));
  EXPECT_EQ(pending, (std::vector<std::optional<session::DirectiveApplyBatch>>{
                         session::DirectiveApplyBatch{"b1", 1}, session::DirectiveApplyBatch{"b2", 1}}));
  EXPECT_FALSE(s.PendingDirectiveApply.has_value());

  EXPECT_EQ(s.FileSelectionFocus, P("src/lib/a.ts"));
  // Only the entry that matched the source is rewritten; notes.md and the index stay put, and the
  // completion's list mirrors the session.
  EXPECT_EQ(s.FileSelectionPaths, (std::vector<std::string>{P("notes.md"), P("src/lib/a.ts")}));
  EXPECT_EQ(s.FileSelectionIndex, 1);
  ASSERT_TRUE(r.completion.fileSelection.has_value());
  EXPECT_EQ(r.completion.fileSelection->results[1].path, P("src/lib/a.ts"));
  EXPECT_EQ(r.completion.fileSelection->activeIndex, 1);
}

TEST_F(MoveWorkspace, MovedFolderIsNotOpened) {
  Env env;
  // The host is scripted, so the disk does not change: "docs" stands for the folder after the move.
  session::VoiceSession s = FileSession({P("docs"), P("docs/a.md")}, {true, false}, 0, P("docs"));
  auto r = RunTurn(HandleMove, env, Params(root), s, "move it to src/lib");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(r.completion.summary, "moved to docs");
  // The decision to open is made after the move batch by looking at the disk, so a scripted host
  // that changes nothing leads to a second batch.
  ASSERT_EQ(env.host.ApplyRequests().size(), 2u);  // the folder "src/lib/docs" does not exist yet: opened

  // A host that really moves: afterwards the new path is an existing folder, which is not opened.
  Env env2;
  // This host really renames on disk for each move_path directive, so the check after the move
  // sees the new folder.
  env2.host.OnApply([](const protocol::HostApplyParams& p) {
    for (const auto& d : Directives(p)) {
      if (d.movePathDirective) std::filesystem::rename(d.movePathDirective->from, d.movePathDirective->to);
    }
  });
  session::VoiceSession s2 = FileSession({P("docs"), P("docs/a.md")}, {true, false}, 0, P("docs"));
  auto r2 = RunTurn(HandleMove, env2, Params(root), s2, "move it to src/lib");
  ASSERT_EQ(r2.failure, "");
  EXPECT_EQ(env2.host.ApplyRequests().size(), 1u);  // an existing folder is never opened
  EXPECT_TRUE(std::filesystem::is_directory(P("src/lib/docs")));
  // Only the exact "docs" entry is rewritten; "docs/a.md" keeps its old path even though it now
  // lies below the moved folder.
  EXPECT_EQ(s2.FileSelectionPaths, (std::vector<std::string>{P("src/lib/docs"), P("docs/a.md")}));
  EXPECT_EQ(s2.FileSelectionIndex, 0);
}

// Each row meets exactly one refusal. The order of rows shows precedence: "existing before no
// host" is refused for the existing file although no host is set, and "the root through a link"
// fails on the source before the scripted model reply matters.
TEST_F(MoveWorkspace, RefusalsInOrder) {
  tree.Link(root, "applink");
  struct Row {
    std::string name;
    bool withModel;
    std::vector<errors::Result<std::string>> replies;
    bool withHost;
    protocol::VoiceTranscriptParams params;
    std::string focus;
    std::string text;
    std::string want;
  };
  // "a destination name over 255 bytes" is 253 n's plus ".ts", 256 bytes, one over the limit.
  // "same folder" and "same path other case" both resolve back onto the source.
  const std::vector<Row> rows = {
      {"blank focus", false, {}, true, Params(root), "  ", "move it to docs", "move: no file or folder selected"},
      {"workspace folder", false, {}, true, Params(root), root + "/", "move it to docs",
       "move: cannot move the workspace folder"},
      {"model error", true, {errors::Fail("down")}, true, Params(root), P("a.ts"), "move it to docs", kCannotInfer},
      {"model undecodable", true, {std::string("docs")}, true, Params(root), P("a.ts"), "move it to docs",
       kCannotInfer},
      {"model blank", true, {ModelReply("  ")}, true, Params(root), P("a.ts"), "move it to docs", kCannotInfer},
      {"no move word", false, {}, true, Params(root), P("a.ts"), "take it to docs", kNeedModel},
      {"no to", false, {}, true, Params(root), P("a.ts"), "move it", kNeedModel},
      {"no root", false, {}, true, Params(""), P("a.ts"), "move it to docs",
       "move: workspace root or absolute destination required"},
      {"outside the root", false, {}, true, Params(root), P("a.ts"), "move it to ../other", kOutside},
      {"model outside the root", true, {ModelReply("/etc")}, true, Params(root), P("a.ts"), "move it to etc",
       kOutside},
      {"no base folder, absolute", false, {}, true, Params(""), P("a.ts"), "move it to " + P("docs"), kNoBase},
      {"through a link out", false, {}, true, Params(root), P("a.ts"), "move it to linkout", kOutside},
      {"model names a path below a link out", true, {ModelReply("linkout/new.ts")}, true, Params(root), P("a.ts"),
       "move it out", kOutside},
      {"same folder", false, {}, true, Params(root), P("a.ts"), "move it to app", "move: path unchanged"},
      // The source is read where it is, before the model is asked.
      {"the root through a link", true, {ModelReply("docs")}, true, Params(root), tree.Path("applink"),
       "move it to docs", "move: cannot move the workspace folder"},
      {"the folder that holds the workspace", true, {ModelReply("docs")}, true, Params(root), tree.root(),
       "move it to docs", "move: cannot move a folder that holds the workspace folder"},
      {"a source outside", true, {ModelReply("docs")}, true, Params(root), P("linkout/sub"), "move it to docs",
       "move: source is outside the workspace folder"},
      {"into itself", false, {}, true, Params(root), P("src"), "move it to src/lib", kIntoItself},
      {"a destination name over 255 bytes", false, {}, true, Params(root), P("a.ts"),
       "move it to docs/" + std::string(253, 'n') + ".ts", "move: new name is longer than 255 bytes"},
      // Nothing is overwritten: an existing file, the same name inside the destination folder, a
      // link that leads nowhere; each is refused before anything is sent.
      {"onto an existing file", false, {}, true, Params(root), P("a.ts"), "move it to src/existing.ts",
       "move: destination already exists: src/existing.ts"},
      {"into a folder that holds the name", false, {}, true, Params(root), P("src/b.ts"), "move it to src/lib",
       "move: destination already exists: src/lib/b.ts"},
      {"model: into a folder that holds the name", true, {ModelReply("src/lib")}, true, Params(root), P("src/b.ts"),
       "put it in lib", "move: destination already exists: src/lib/b.ts"},
      {"onto a link that leads nowhere", false, {}, true, Params(root), P("a.ts"), "move it to src/gone.ts",
       "move: destination already exists: src/gone.ts"},
      {"existing before no host", false, {}, false, Params(root), P("a.ts"), "move it to src/existing.ts",
       "move: destination already exists: src/existing.ts"},
      {"same path other case", false, {}, true, Params(root), P("src/b.ts"), "move it to SRC", "move: path unchanged"},
      {"no host", false, {}, false, Params(root), P("a.ts"), "move it to docs", "host apply client not configured"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A model is attached only when the row asks; with a model, its replies replace the spoken
    // destination even when the sentence parses.
    Env env(row.withModel);
    for (const auto& reply : row.replies) env.model.replies.push_back(reply);
    // Clears the host pointer so the turn runs without a host client.
    if (!row.withHost) env.withHost = false;
    session::VoiceSession s = FileSession({P("a.ts")}, {false}, 0, row.focus);
    // A copy to prove that a refusal leaves the session untouched, list, focus and pending batch
    // included.
    const session::VoiceSession before = s;
    auto r = RunTurn(HandleMove, env, row.params, s, row.text);
    EXPECT_EQ(r.failure, row.want);
    // A refused turn returns a default completion; the refusal shows only as the failure text.
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(s, before);
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
}

TEST_F(MoveWorkspace, ModelPresentSkipsTheSpokenForm) {
  Env env(true);
  env.model.replies.push_back(ModelReply("docs"));
  session::VoiceSession s = FileSession({P("a.ts")}, {false}, 0, P("a.ts"));
  // The sentence parses to "src", yet the focus ends in docs, so a configured model always wins
  // over the spoken form.
  auto r = RunTurn(HandleMove, env, Params(root), s, "move it to src");  // the spoken "src" is not used
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(s.FileSelectionFocus, P("docs/a.ts"));
}

TEST_F(MoveWorkspace, HostFailuresAndFailedOpen) {
  protocol::HostApplyResult rejected;
  // One failed item; its second field is the text that appears after "host apply failed: ".
  rejected.items = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>{{"failed", "target exists"}};
  {
    SCOPED_TRACE("move rejected: the list stays");
    Env env;
    env.host.PushApplyReply(rejected);
    session::VoiceSession s = FileSession({P("a.ts")}, {false}, 0, P("a.ts"));
    const session::VoiceSession before = s;
    auto r = RunTurn(HandleMove, env, Params(root), s, "move it to docs");
    EXPECT_EQ(r.failure, "host apply failed: target exists");
    // A rejected move is a failure and the session list is not rewritten.
    EXPECT_EQ(s, before);
  }
  {
    SCOPED_TRACE("move transport error");
    Env env;
    env.host.PushApplyError("closed");
    session::VoiceSession s = FileSession({P("a.ts")}, {false}, 0, P("a.ts"));
    EXPECT_EQ(RunTurn(HandleMove, env, Params(root), s, "move it to docs").failure,
              "host.applyDirectives failed: closed");
  }
  {
    SCOPED_TRACE("open transport error is a summary suffix");
    Env env;
    // Scripts the move batch to succeed, so the next scripted reply or error is taken by the open
    // batch.
    env.host.PushApplyStatuses({"ok"});
    env.host.PushApplyError("closed");
    session::VoiceSession s = FileSession({P("a.ts")}, {false}, 0, P("a.ts"));
    auto r = RunTurn(HandleMove, env, Params(root), s, "move it to docs");
    EXPECT_EQ(r.failure, "");
    // Once the move succeeded, a failed open only appends to the summary; the turn succeeds and
    // the list is already rewritten.
    EXPECT_EQ(r.completion.summary, "moved to a.ts (open failed: closed)");
    EXPECT_EQ(s.FileSelectionFocus, P("docs/a.ts"));
  }
  {
    SCOPED_TRACE("open report rejected is ignored");
    Env env;
    env.host.PushApplyStatuses({"ok"});
    env.host.PushApplyReply(rejected);
    session::VoiceSession s = FileSession({P("a.ts")}, {false}, 0, P("a.ts"));
    auto r = RunTurn(HandleMove, env, Params(root), s, "move it to docs");
    EXPECT_EQ(r.failure, "");
    // A rejected open report adds nothing to the summary; only a transport error on the open
    // shows.
    EXPECT_EQ(r.completion.summary, "moved to a.ts");
  }
}

}  // namespace
}  // namespace fileselect
