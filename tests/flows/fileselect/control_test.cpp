// Next / back / pick over the path list, delete of the focused file, the workspace-folder guard,
// where a path really lies against the workspace (links followed, roots spelled either way) and
// the index re-sync.
#include <cctype>
#include <filesystem>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/internal.h"
#include "flows/helpers/position_words.h"
#include "fsys/temp_tree.h"
#include "support/fake_host.h"
#include "flows/fileselect/fixture.h"

namespace fileselect {
namespace {

using fileselect_test::Directives;
using fileselect_test::Env;
using fileselect_test::FileSession;
using fileselect_test::OpenedPath;
using fileselect_test::Params;
using fileselect_test::RunTurn;

// Three files, indexes 0 to 2; most rows below start from this list.
const std::vector<std::string> kThree = {"/w/a.ts", "/w/b.ts", "/w/c.ts"};

// Flattens a selection state into its paths. An absent state gives an empty vector, so "nothing
// sent" compares equal to {}.
std::vector<std::string> ResultPaths(const std::optional<protocol::VoiceTranscriptFileSearchState>& st) {
  std::vector<std::string> out;
  if (st) {
    for (const auto& r : st->results) out.push_back(r.path);
  }
  return out;
}

// listNavOp sees only the text, never the list. A pick therefore keeps the spoken ordinal as
// given, one-based ("the third" → 3, "the eleventh" → 11), however short the list. A default
// value, with ok false, means the words are not navigation.
TEST(ListNavOpTest, OnlyNextBackAndPickNavigate) {
  struct Row {
    std::string text;
    internal::ListNavOp want;
  };
  // A navigation word mixed with other words, as in "next one, done", is not taken as navigation.
  const std::vector<Row> rows = {
      {"next", {"next", 0, true}},
      {"go back", {"back", 0, true}},
      {"pick the third", {"pick", 3, true}},
      {"2", {"pick", 2, true}},
      {"the last one", {"last", 0, true}},
      {"the eleventh one", {"pick", 11, true}},
      {"cancel", {}},       // an exit phrase is the control route's business
      {"next one, done", {}},
      {"open the readme", {}},
      {"", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(internal::listNavOp(row.text), row.want);
  }
}

// Worked moves over three paths. From 2, next wraps to 0; from 0, back wraps to 2. A pick is
// one-based, so pick 3 lands on 2. A pick of 0 or past the end keeps the index but refocuses. From
// -3, back lands on 2, the same as from 0. An index outside the list (7) with no path behind it
// leaves the focus untouched, yet last still moves it to 2.
TEST(ApplyFileSelectionControlOpTest, MovesWrapsAndRefocuses) {
  struct Row {
    std::string name;
    std::vector<std::string> paths;
    int64_t index;
    std::string op;
    int64_t pick;
    int64_t wantIndex;
    std::string wantFocus;
  };
  const std::vector<Row> rows = {
      {"next wraps from the last", kThree, 2, "next", 0, 0, "/w/a.ts"},
      {"back wraps from the first", kThree, 0, "back", 0, 2, "/w/c.ts"},
      {"next steps", kThree, 0, "next", 0, 1, "/w/b.ts"},
      {"back steps", kThree, 2, "back", 0, 1, "/w/b.ts"},
      {"op trimmed and lower-cased", kThree, 0, "  NEXT ", 0, 1, "/w/b.ts"},
      {"pick in range", kThree, 0, "pick", 3, 2, "/w/c.ts"},
      {"pick beyond keeps index, refocuses", kThree, 1, "pick", 4, 1, "/w/b.ts"},
      {"pick zero keeps index, refocuses", kThree, 1, "pick", 0, 1, "/w/b.ts"},
      {"negative index back wraps", kThree, -3, "back", 0, 2, "/w/c.ts"},
      {"unknown op only refocuses", kThree, 0, "jump", 0, 0, "/w/a.ts"},
      {"empty list next changes nothing", {}, 0, "next", 0, 0, "stale"},
      {"empty list back changes nothing", {}, 0, "back", 0, 0, "stale"},
      {"index outside keeps focus", kThree, 7, "pick", 9, 7, "stale"},
      {"last", kThree, 0, "last", 0, 2, "/w/c.ts"},
      {"last on the last", kThree, 2, "last", 0, 2, "/w/c.ts"},
      {"last from an index outside", kThree, 7, "last", 0, 2, "/w/c.ts"},
      {"empty list last changes nothing", {}, 0, "last", 0, 0, "stale"},
  };
  // Each row starts with the focus "stale", so any row that refocuses shows it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    session::VoiceSession s = FileSession(row.paths, {}, row.index, "stale");
    internal::applyFileSelectionControlOp(s, row.op, row.pick);
    EXPECT_EQ(s.FileSelectionIndex, row.wantIndex);
    EXPECT_EQ(s.FileSelectionFocus, row.wantFocus);
  }
}

// The focus is copied as stored, spaces included. Only the opened path is trimmed (see the next
// test).
TEST(ApplyFileSelectionControlOpTest, FocusIsThePathAsStored) {
  session::VoiceSession s = FileSession({" /w/a.ts ", "/w/b.ts"}, {}, 1, "/w/b.ts");
  internal::applyFileSelectionControlOp(s, "next", 0);
  EXPECT_EQ(s.FileSelectionFocus, " /w/a.ts ");
}

// pendingDuringSend records the session's pending batch at the moment the host receives the apply.
// This shows the batch is marked before the send and cleared once the host has answered.
TEST(HandleSelectFileControlTest, NextOpensTheNewFocusAndSendsTheList) {
  Env env;
  session::VoiceSession s = FileSession(kThree, {false, false, false}, 2, "/w/c.ts");
  std::optional<session::DirectiveApplyBatch> pendingDuringSend;
  env.host.OnApply([&](const protocol::HostApplyParams&) { pendingDuringSend = s.PendingDirectiveApply; });

  // The root is "/w" and the active file is " /w/active.ts ", spaces included.
  auto r = RunTurn(HandleSelectFileControl, env, Params("/w", " /w/active.ts "), s, "next");

  EXPECT_EQ(r.failure, "");
  EXPECT_TRUE(r.completion.success);
  EXPECT_EQ(r.completion.summary, "file focus updated");
  EXPECT_EQ(r.completion.uiDisposition, "browse");
  EXPECT_EQ(ResultPaths(r.completion.fileSelection), kThree);
  // Next from index 2 of three wraps to 0, and the reported activeIndex follows the session.
  EXPECT_EQ(r.completion.fileSelection->activeIndex, 0);
  EXPECT_EQ(s.FileSelectionIndex, 0);
  EXPECT_EQ(s.FileSelectionFocus, "/w/a.ts");

  const auto reqs = env.host.ApplyRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].applyBatchId, "b1");
  EXPECT_EQ(reqs[0].activeFile, " /w/active.ts ");  // as the host sent it
  ASSERT_EQ(Directives(reqs[0]).size(), 1u);
  EXPECT_EQ(OpenedPath(Directives(reqs[0])[0]), "/w/a.ts");
  // One batch, "b1", holding a single open directive.
  EXPECT_EQ(pendingDuringSend, (session::DirectiveApplyBatch{"b1", 1}));
  EXPECT_FALSE(s.PendingDirectiveApply.has_value());
}

// The stored focus "  /w/b.ts  " is opened as "/w/b.ts".
TEST(HandleSelectFileControlTest, OpensTheTrimmedFocus) {
  Env env;
  session::VoiceSession s = FileSession({"/w/a.ts", "  /w/b.ts  "}, {}, 0, "/w/a.ts");
  auto r = RunTurn(HandleSelectFileControl, env, Params("/w"), s, "next");
  ASSERT_EQ(r.failure, "");
  ASSERT_EQ(env.host.ApplyRequests().size(), 1u);
  EXPECT_EQ(OpenedPath(Directives(env.host.ApplyRequests()[0])[0]), "/w/b.ts");
}

// The move is kept and the turn succeeds even when no open is sent. That covers a focused entry
// flagged as a folder, no host client, an empty list (which sends back the focus alone, if it is
// not blank), and a blank path in the list. In the last case the move lands on the blank entry and
// the list goes back with that entry trimmed to "".
TEST(HandleSelectFileControlTest, WhenNothingIsOpenedTheTurnStillSucceeds) {
  struct Row {
    std::string name;
    session::VoiceSession session;
    bool withHost;
    std::string text;
    int64_t wantIndex;
    std::string wantFocus;
    std::vector<std::string> wantSelection;
  };
  const std::vector<Row> rows = {
      {"focused folder", FileSession(kThree, {false, true, false}, 0, "/w/a.ts"), true, "next", 1, "/w/b.ts", kThree},
      {"no host client", FileSession(kThree, {}, 0, "/w/a.ts"), false, "next", 1, "/w/b.ts", kThree},
      {"empty list, focus kept", FileSession({}, {}, 0, "/w/gone.ts"), true, "next", 0, "/w/gone.ts", {"/w/gone.ts"}},
      {"empty list, blank focus", FileSession({}, {}, 0, "  "), true, "next", 0, "  ", {}},
      {"focus blank in the list", FileSession({"  ", "/w/b.ts"}, {}, 1, "/w/b.ts"), true, "next", 0, "  ", {"", "/w/b.ts"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    // Turning withHost off leaves the turn without a host apply client.
    if (!row.withHost) env.withHost = false;
    session::VoiceSession s = row.session;
    auto r = RunTurn(HandleSelectFileControl, env, Params("/w"), s, row.text);
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(r.completion.success);
    EXPECT_EQ(r.completion.summary, "file focus updated");
    EXPECT_EQ(r.completion.uiDisposition, "browse");
    EXPECT_EQ(ResultPaths(r.completion.fileSelection), row.wantSelection);
    // A selection is sent exactly when the expected list is non-empty.
    EXPECT_EQ(r.completion.fileSelection.has_value(), !row.wantSelection.empty());
    EXPECT_EQ(s.FileSelectionIndex, row.wantIndex);
    EXPECT_EQ(s.FileSelectionFocus, row.wantFocus);
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
}

// Words that are not navigation give a "skipped" turn with no summary and an untouched session.
// The list is still sent back: the focus alone when the list is empty, and nothing at all when the
// focus is blank.
TEST(HandleSelectFileControlTest, NotNavigationIsSkippedAndResendsTheList) {
  struct Row {
    std::string text;
    std::string focus;
    std::vector<std::string> paths;
    std::vector<std::string> wantSelection;
  };
  const std::vector<Row> rows = {
      {"cancel", "/w/b.ts", kThree, kThree},
      {"what is this", "/w/b.ts", kThree, kThree},
      {"never mind", "/w/x.ts", {}, {"/w/x.ts"}},
      {"never mind", " ", kThree, {}},  // a list without a focus is not sent back
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text + " / focus '" + row.focus + "'");
    Env env;
    session::VoiceSession s = FileSession(row.paths, {}, 1, row.focus);
    // A full copy, so that any change at all to the session fails the check.
    const session::VoiceSession before = s;
    auto r = RunTurn(HandleSelectFileControl, env, Params("/w"), s, row.text);
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(r.completion.success);
    EXPECT_EQ(r.completion.summary, "");
    EXPECT_EQ(r.completion.uiDisposition, "skipped");
    EXPECT_EQ(ResultPaths(r.completion.fileSelection), row.wantSelection);
    EXPECT_EQ(s, before);
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
}

// A failed open shows two ways. A transport error is prefixed "host.applyDirectives failed: ". A
// reply item with status "failed" becomes "host apply failed: " plus its message. In both cases
// the completion stays default and the index and focus stay moved to b, but the pending batch is
// still cleared.
TEST(HandleSelectFileControlTest, FailedOpenFailsTheTurnButKeepsTheMove) {
  struct Row {
    std::string name;
    errors::Result<protocol::HostApplyResult> reply;
    std::string want;
  };
  protocol::HostApplyResult rejected;
  // One reply item: status "failed" with its message.
  rejected.items = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>{{"failed", "no such file"}};
  const std::vector<Row> rows = {
      {"transport", errors::Fail("host connection closed"), "host.applyDirectives failed: host connection closed"},
      {"report", rejected, "host apply failed: no such file"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    env.host.PushApplyReply(row.reply);
    session::VoiceSession s = FileSession(kThree, {}, 0, "/w/a.ts");
    auto r = RunTurn(HandleSelectFileControl, env, Params("/w"), s, "next");
    EXPECT_EQ(r.failure, row.want);
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(s.FileSelectionIndex, 1);
    EXPECT_EQ(s.FileSelectionFocus, "/w/b.ts");
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
  }
}

// Both sides are trimmed, case-folded and stripped of trailing slashes before comparing, so "
// /w/app//" matches " /w/app/ ". A blank path or "." is never the root. Without a root, the active
// file's folder serves as one; with a root given, that folder no longer counts.
TEST(IsOpenedWorkspaceRootTest, Table) {
  struct Row {
    std::string name;
    std::string root;
    std::string activeFile;
    std::string path;
    bool want;
  };
  const std::vector<Row> rows = {
      {"same", "/w/app", "", "/w/app", true},
      {"other letter case", "/w/app", "", "/W/App", true},
      {"trailing slash and spaces", " /w/app/ ", "", "  /w/app//", true},
      {"subfolder", "/w/app", "", "/w/app/src", false},
      {"blank path", "/w/app", "", "  ", false},
      {"dot path", ".", "", ".", false},
      {"active file folder without root", "", "/w/app/src/a.ts", "/w/app/src", true},
      {"root wins over active file folder", "/w/app", "/w/app/src/a.ts", "/w/app/src", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Turn builds a turn around the params, and .t is what the internal helpers take.
    EXPECT_EQ(internal::isOpenedWorkspaceRoot(fileselect_test::Turn(Params(row.root, row.activeFile)).t, row.path),
              row.want);
  }
}

// A workspace "ws" beside a folder "outside", reached also through links: "current" names the
// workspace from beside it, "linkout" and "filelink" lead out of it, "srclink" stays inside and
// "up" leads to the folder that holds it.
class PlaceInWorkspaceTest : public ::testing::Test {
 protected:
  testing_fs::TempTree tree;
  std::string ws;
  void SetUp() override {
    tree.File("ws/src/a.ts", "a");
    tree.File("ws/notes.md", "n");
    tree.File("outside/x.ts", "x");
    // Link takes the target first and the link's own path second.
    tree.Link("ws", "current");
    tree.Link("../outside", "ws/linkout");
    tree.Link("../outside/x.ts", "ws/filelink.ts");
    tree.Link("src", "ws/srclink");
    // "up" points at the tree's root, the folder that holds "ws".
    tree.Link("..", "ws/up");
    // "loop" points at itself, so resolving it can never reach a real file.
    tree.Link("loop", "ws/loop");
    // The absolute path of the workspace; every row below is built from it.
    ws = tree.Path("ws");
  }
};

// PlaceInWorkspace sorts a path into one of five places after following links. A path that does
// not exist yet ("new.ts") is judged by where its folder lies. "ws-evil" shares the root's text as
// a prefix yet is outside, so the comparison is by folder, not by string prefix. A path that never
// resolves, as through the loop, counts as outside.
TEST_F(PlaceInWorkspaceTest, Table) {
  using internal::Place;
  struct Row {
    std::string name;
    protocol::VoiceTranscriptParams params;
    std::string path;
    Place want;
  };
  // No root here, only the host's focused path, which then serves as the workspace folder.
  protocol::VoiceTranscriptParams focusedOnly;
  focusedOnly.focusedWorkspacePath = ws;
  // The workspace spelled through the "current" link beside it.
  const std::string viaLink = tree.Path("current");
  const std::vector<Row> rows = {
      {"a file", Params(ws), ws + "/src/a.ts", Place::kInside},
      {"a new name", Params(ws), ws + "/src/new.ts", Place::kInside},
      {"the root", Params(ws), ws, Place::kWorkspaceFolder},
      {"the root in other letter case", Params(ws), tree.Path("WS"), Place::kWorkspaceFolder},
      {"the folder holding the root", Params(ws), tree.root(), Place::kHoldsWorkspace},
      {"the file system's root", Params(ws), "/", Place::kHoldsWorkspace},
      {"a sibling with the root as prefix", Params(ws), ws + "-evil/x", Place::kOutside},
      {"dot-dot out", Params(ws), ws + "/src/../../outside/x.ts", Place::kOutside},
      // Links are followed to where the files are.
      {"below a link out", Params(ws), ws + "/linkout/new.txt", Place::kOutside},
      {"a link out itself", Params(ws), ws + "/linkout", Place::kOutside},
      {"a link to a file outside", Params(ws), ws + "/filelink.ts", Place::kOutside},
      {"below a link that stays inside", Params(ws), ws + "/srclink/new.ts", Place::kInside},
      {"a link that stays inside", Params(ws), ws + "/srclink", Place::kInside},
      {"a link to the folder holding the root", Params(ws), ws + "/up", Place::kHoldsWorkspace},
      {"a loop of links", Params(ws), ws + "/loop/x", Place::kOutside},
      // The root given through a link, paths spelled through the real folder, and the reverse.
      {"root via link, real file", Params(viaLink), ws + "/src/a.ts", Place::kInside},
      {"root via link, real root", Params(viaLink), ws, Place::kWorkspaceFolder},
      {"root via link, the link", Params(viaLink), viaLink, Place::kWorkspaceFolder},
      {"root via link, holding folder", Params(viaLink), tree.root(), Place::kHoldsWorkspace},
      {"real root, file via link", Params(ws), viaLink + "/src/a.ts", Place::kInside},
      {"real root, root via link", Params(ws), viaLink, Place::kWorkspaceFolder},
      // Without a root: the host's focused path, else the active file's folder.
      {"focused path as the folder", focusedOnly, ws + "/notes.md", Place::kInside},
      {"focused path itself", focusedOnly, ws, Place::kWorkspaceFolder},
      {"active file's folder", Params("", ws + "/src/a.ts"), ws + "/src/b.ts", Place::kInside},
      {"active file's folder itself", Params("", ws + "/src/a.ts"), ws + "/src", Place::kWorkspaceFolder},
      {"beside the active file's folder", Params("", ws + "/src/a.ts"), ws + "/notes.md", Place::kOutside},
      {"holding the active file's folder", Params("", ws + "/src/a.ts"), ws, Place::kHoldsWorkspace},
      {"nothing named", Params(""), ws + "/notes.md", Place::kNoWorkspace},
  };
  // Each row gets a fresh turn built only from its params.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::PlaceInWorkspace(fileselect_test::Turn(row.params).t, row.path), row.want);
  }
}

// The guard on the workspace folder compares where the folders are, not how they are spelled.
TEST_F(PlaceInWorkspaceTest, WorkspaceFolderGuardFollowsLinks) {
  // The link is resolved on either side. "srclink" resolves to ws/src, which lies below the root
  // rather than being it, so the check is false.
  const std::string viaLink = tree.Path("current");
  EXPECT_TRUE(internal::isOpenedWorkspaceRoot(fileselect_test::Turn(Params(viaLink)).t, ws));
  EXPECT_TRUE(internal::isOpenedWorkspaceRoot(fileselect_test::Turn(Params(ws)).t, viaLink));
  EXPECT_FALSE(internal::isOpenedWorkspaceRoot(fileselect_test::Turn(Params(viaLink)).t, ws + "/srclink"));
}

// The index moves to the first entry that matches the focus after trimming, collapsing slashes,
// dropping a trailing slash and folding case. "/w/b" matches index 1 before "/w/B/" at 2. With no
// match, or an empty list, the index is left alone.
TEST(SyncFileSelectionIndexToFocusTest, Table) {
  struct Row {
    std::string name;
    std::vector<std::string> paths;
    std::string focus;
    int64_t want;
  };
  const std::vector<Row> rows = {
      {"first match wins", {"/w/a", "/w/b", "/w/B/"}, "/w/b", 1},
      {"cleaned and folded", {"/w/a", " /w//SRC/ "}, "/w/src", 1},
      {"no match keeps", {"/w/a", "/w/b"}, "/w/c", 5},
      {"empty list keeps", {}, "/w/a", 5},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Every row starts at index 5, beyond each list, so a kept index is easy to tell from a found
    // one.
    session::VoiceSession s = FileSession(row.paths, {}, 5, row.focus);
    internal::syncFileSelectionIndexToFocus(s);
    EXPECT_EQ(s.FileSelectionIndex, row.want);
  }
}

// An empty list gives no state, even with a focus set. Otherwise every path is sent, activeIndex
// comes from the session, and folder flags are taken by position. A flag list shorter than the
// paths ({false, true} for three) is accepted.
TEST(VoiceFileSelectionFromSessionTest, WholeListOrNothing) {
  session::VoiceSession empty = FileSession({}, {}, 0, "/w/a.ts");
  EXPECT_FALSE(internal::voiceFileSelectionFromSession(empty).has_value());
  session::VoiceSession s = FileSession(kThree, {false, true}, 1, "/w/b.ts");
  auto st = internal::voiceFileSelectionFromSession(s);
  ASSERT_TRUE(st.has_value());
  EXPECT_EQ(ResultPaths(st), kThree);
  EXPECT_EQ(st->activeIndex, 1);
  EXPECT_TRUE(st->results[1].isDirectory);
}

// "src/out.ts" links to an absolute file outside the tree, and "src/rootlink" links back to the
// tree's root.
class DeleteTest : public ::testing::Test {
 protected:
  testing_fs::TempTree tree;
  void SetUp() override {
    tree.File("src/a.ts", "x");
    tree.Dir("src/lib");
    tree.Link("/etc/hostname", "src/out.ts");
    tree.Link("..", "src/rootlink");
  }
};

// The focus carries spaces around the file, yet the delete directive names the trimmed path. After
// the delete the path list is emptied while everything else in the session is kept.
TEST_F(DeleteTest, DeletesTheFocusedFileAndEmptiesTheList) {
  Env env;
  const std::string file = tree.Path("src/a.ts");
  session::VoiceSession s = FileSession({file, tree.Path("src/lib")}, {false, true}, 0, "  " + file + " ");
  std::optional<session::DirectiveApplyBatch> pendingDuringSend;
  env.host.OnApply([&](const protocol::HostApplyParams&) { pendingDuringSend = s.PendingDirectiveApply; });

  // The active file is passed to the host as given.
  auto r = RunTurn(HandleDelete, env, Params(tree.root(), "/active.ts"), s, "delete this file");

  EXPECT_EQ(r.failure, "");
  EXPECT_TRUE(r.completion.success);
  EXPECT_EQ(r.completion.summary, "delete file");
  EXPECT_EQ(r.completion.uiDisposition, "shown");
  EXPECT_FALSE(r.completion.fileSelection.has_value());
  const auto reqs = env.host.ApplyRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].activeFile, "/active.ts");
  ASSERT_EQ(Directives(reqs[0]).size(), 1u);
  const auto& d = Directives(reqs[0])[0];
  EXPECT_EQ(d.kind, "delete_file");
  ASSERT_TRUE(d.deleteFileDirective.has_value());
  EXPECT_EQ(d.deleteFileDirective->path, file);
  // As with the open, the batch is pending only while the host handles it.
  EXPECT_EQ(pendingDuringSend, (session::DirectiveApplyBatch{"b1", 1}));
  EXPECT_FALSE(s.PendingDirectiveApply.has_value());

  // The list is gone; the flags, index, focus and phase stay.
  EXPECT_TRUE(s.FileSelectionPaths.empty());
  EXPECT_EQ(s.FileSelectionIsDir, (std::vector<bool>{false, true}));
  EXPECT_EQ(s.FileSelectionIndex, 0);
  EXPECT_EQ(s.FileSelectionFocus, "  " + file + " ");
  EXPECT_EQ(s.BasePhase, "file_selection");

  // A later "next" has nothing to open and carries the deleted path alone.
  auto next = RunTurn(HandleSelectFileControl, env, Params(tree.root()), s, "next");
  EXPECT_EQ(next.failure, "");
  EXPECT_EQ(next.completion.summary, "file focus updated");
  EXPECT_EQ(ResultPaths(next.completion.fileSelection), std::vector<std::string>{file});
  EXPECT_EQ(env.host.ApplyRequests().size(), 1u);
}

// Refusals: a blank focus, the workspace folder, a folder holding it, a path outside it, a folder
// entry, a file missing on disk, and no host client. The root and outside rows without a host show
// that those checks come before the host check.
TEST_F(DeleteTest, RefusalsSendNothingAndKeepTheSession) {
  struct Row {
    std::string name;
    std::string focus;
    bool withHost;
    std::string wantPrefix;  // the whole text unless it ends with the file-system error
    bool exact;
  };
  // The whole temp root in upper case, expected to be taken as the workspace folder because the
  // comparison folds case.
  std::string upperRoot = tree.root();
  for (char& c : upperRoot) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const std::vector<Row> rows = {
      {"blank focus", "   ", true, "delete: no file path", true},
      {"workspace root in other letter case", upperRoot + "/", true, "delete: cannot delete the workspace folder", true},
      {"root checked before the host", upperRoot, false, "delete: cannot delete the workspace folder", true},
      {"no host client", tree.Path("src/a.ts"), false, "host apply client not configured", true},
      {"folder", tree.Path("src/lib"), true, "delete folder not supported; delete a file", true},
      {"the folder that holds the workspace", tree.root() + "/..", true,
       "delete: cannot delete a folder that holds the workspace folder", true},
      {"a link to a file outside", tree.Path("src/out.ts"), true, "delete: path is outside the workspace folder", true},
      {"outside checked before the host", tree.Path("src/out.ts"), false, "delete: path is outside the workspace folder",
       true},
      {"the root through a link", tree.Path("src/rootlink"), true, "delete: cannot delete the workspace folder", true},
      {"missing on disk", tree.Path("src/gone.ts"), true, "delete: stat " + tree.Path("src/gone.ts") + ": ", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    if (!row.withHost) env.withHost = false;
    session::VoiceSession s = FileSession({tree.Path("src/a.ts")}, {false}, 0, row.focus);
    const session::VoiceSession before = s;
    auto r = RunTurn(HandleDelete, env, Params(tree.root()), s, "delete it");
    // The stat failure ends with the file system's own error text, so only its prefix is checked,
    // plus a demand that more follows.
    if (row.exact) {
      EXPECT_EQ(r.failure, row.wantPrefix);
    } else {
      EXPECT_EQ(r.failure.rfind(row.wantPrefix, 0), 0u) << r.failure;
      EXPECT_GT(r.failure.size(), row.wantPrefix.size());
    }
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    // A refusal leaves the session exactly as it was.
    EXPECT_EQ(s, before);
    EXPECT_TRUE(env.host.ApplyRequests().empty());
  }
}

// Unlike a refusal, a host failure comes after the request was sent. The list is kept and the
// pending batch still cleared.
TEST_F(DeleteTest, HostFailuresFailTheTurnAndKeepTheList) {
  struct Row {
    std::string name;
    errors::Result<protocol::HostApplyResult> reply;
    std::string want;
  };
  protocol::HostApplyResult rejected;
  rejected.items = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>{{"failed", "read-only"}};
  const std::vector<Row> rows = {
      {"transport", errors::Fail("broken pipe"), "host.applyDirectives failed: broken pipe"},
      {"report", rejected, "host apply failed: read-only"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    env.host.PushApplyReply(row.reply);
    session::VoiceSession s = FileSession({tree.Path("src/a.ts")}, {false}, 0, tree.Path("src/a.ts"));
    auto r = RunTurn(HandleDelete, env, Params(tree.root()), s, "delete it");
    EXPECT_EQ(r.failure, row.want);
    EXPECT_EQ(s.FileSelectionPaths.size(), 1u);
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
  }
}

// Deletes are judged where the file is: the root spelled through a link still holds it, and a
// request naming no folder at all has nothing to keep the delete in.
TEST_F(DeleteTest, WorkspaceReadWhereTheFilesAre) {
  // Makes a link beside the tree root, named after it with "-link" appended, pointing at the root.
  tree.Link(tree.root(), "../" + std::filesystem::path(tree.root()).filename().string() + "-link");
  const std::string viaLink = tree.root() + "-link";
  struct Row {
    std::string name;
    protocol::VoiceTranscriptParams params;
    std::string focus;
    std::string want;  // "" when the delete is sent
  };
  // Without root, focused path or active file there is no folder to judge against, so the delete
  // is refused before anything is sent.
  const std::vector<Row> rows = {
      {"root via link, file spelled real", Params(viaLink), tree.Path("src/a.ts"), ""},
      {"real root, file spelled via link", Params(tree.root()), viaLink + "/src/a.ts", ""},
      {"root via link, the real root", Params(viaLink), tree.root(), "delete: cannot delete the workspace folder"},
      {"no workspace folder", Params(""), tree.Path("src/a.ts"), "delete: no workspace folder to keep the path in"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Env env;
    session::VoiceSession s = FileSession({row.focus}, {false}, 0, row.focus);
    auto r = RunTurn(HandleDelete, env, row.params, s, "delete it");
    EXPECT_EQ(r.failure, row.want);
    EXPECT_EQ(env.host.ApplyRequests().size(), row.want.empty() ? 1u : 0u);
  }
  // Removes the link made beside the tree at the start of this test.
  std::filesystem::remove(viaLink);
}

// A fresh session holds no path: nothing to delete, nothing to open.
TEST(DeleteNoSessionTest, FreshSessionIsNoPath) {
  Env env;
  session::VoiceSession fresh;
  EXPECT_EQ(RunTurn(HandleDelete, env, Params("/w"), fresh, "delete").failure, "delete: no file path");
  EXPECT_EQ(RunTurn(HandleSelectFileControl, env, Params("/w"), fresh, "next").failure, "");
  EXPECT_TRUE(env.host.ApplyRequests().empty());
}

// The position words over a path list of 20 and one of 3: the entry each leaves focused, with
// the focus following it.
TEST(ListNavOpTest, PositionWordsOverPathLists) {
  for (const listwords::Row& row : listwords::Rows()) {
    SCOPED_TRACE(row.utterance);
    for (const auto& [n, focus, want] : {std::tuple<size_t, int64_t, int64_t>{20, 6, row.in20},
                                         std::tuple<size_t, int64_t, int64_t>{3, 1, row.in3}}) {
      SCOPED_TRACE(n);
      session::VoiceSession s;
      for (size_t i = 0; i < n; ++i) s.FileSelectionPaths.push_back("/w/p" + std::to_string(i) + ".ts");
      s.FileSelectionIndex = focus;
      s.FileSelectionFocus = s.FileSelectionPaths[static_cast<size_t>(focus)];
      const internal::ListNavOp op = internal::listNavOp(row.utterance);
      // Only navigation is applied. For other words the expected index is simply the starting one.
      if (op.ok) internal::applyFileSelectionControlOp(s, op.op, op.pick);
      EXPECT_EQ(s.FileSelectionIndex, want);
      // Whatever the move, the focus must be the path at the new index.
      EXPECT_EQ(s.FileSelectionFocus, s.FileSelectionPaths[static_cast<size_t>(want)]);
    }
  }
}

}  // namespace
}  // namespace fileselect
