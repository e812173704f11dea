// The applying host double: positions refused or clamped, hashes checked or not, batches applied
// all at once or action by action, and paths never overwritten. End-to-end tests trust its
// verdicts, so each mode is pinned here.
#include "support/applying_host.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/digest/digest.h"
#include "support/json/json.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// The hex SHA-256 of s, the form expectedSha256 carries in these tests.
std::string Sha(std::string_view s) { return *digest::Sha256Hex(s); }

// As the tests use it, sha is the hash of the text the range is claimed to hold: Sha("a") for the
// range covering the "a" of "abc".
protocol::EditAction Replace(std::string path, protocol::TextRange r, std::string text, std::string sha) {
  protocol::EditAction a;
  a.kind = protocol::kEditReplaceRange;
  a.path = std::move(path);
  a.range = r;
  a.newText = std::move(text);
  a.expectedSha256 = std::move(sha);
  return a;
}

// Wraps the actions in one edit directive marked successful, with an empty message.
protocol::VoiceTranscriptDirective Edit(std::vector<protocol::EditAction> actions) {
  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveEdit;
  d.editDirective = protocol::EditDirective{protocol::kResultSuccess, std::move(actions), ""};
  return d;
}

// One host.applyDirectives request with id 1 and a fixed batch id, its params serialized to JSON
// as they would arrive over the wire.
RecordedRequest Batch(std::vector<protocol::VoiceTranscriptDirective> ds) {
  protocol::HostApplyParams p;
  p.applyBatchId = "core-1";
  p.directives = std::move(ds);
  return RecordedRequest{1, "host.applyDirectives", json::ToString(p), ""};
}

// Gives each TEST_F a fresh temporary folder; plain TEST cases get none.
class ApplyingHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so the name has to live in a writable array.
    char dir[] = "/tmp/zv-applying-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
  }
  void TearDown() override { fs::remove_all(root); }
  // No parent folders are made, so rel must name a file directly in an existing folder.
  void Write(const std::string& rel, const std::string& text) { std::ofstream(root + "/" + rel) << text; }
  // The statuses of the host's report, in order.
  static std::vector<std::string> Statuses(const HostReply& reply) {
    // A reply that does not decode, or that lacks items, gives an empty list, so a missing report
    // fails the comparison instead of crashing.
    const std::string line = reply.Line(1);
    auto msg = json::Decode<protocol::JSONRPCResponse<protocol::HostApplyResult>>(line);
    std::vector<std::string> out;
    if (!msg || !msg->result.items) return out;
    for (auto& i : *msg->result.items) out.push_back(i.status);
    return out;
  }
  std::string root;
};

TEST(ApplyingHostOffset, StrictRefusesAndClampingPullsBack) {
  // "a😀b" then "cd": the emoji is 4 bytes and 2 UTF-16 units.
  const std::string text = "a\xF0\x9F\x98\x80" "b\ncd";
  struct Row {
    const char* name;
    int64_t line, character;
    std::optional<size_t> strict, clamped;
  };
  const Row rows[] = {
      {"after the pair", 0, 3, 5, 5},
      {"inside the pair", 0, 2, std::nullopt, 1},
      {"end of a line", 0, 4, 6, 6},
      {"past a line's end", 0, 9, std::nullopt, 6},
      {"last line", 1, 2, 9, 9},
      {"past the last line", 2, 0, std::nullopt, 9},
      {"negative column", 1, -1, std::nullopt, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string why;
    // Strict mode must give a reason whenever it refuses; clamping is passed a null reason
    // pointer, so it must accept one.
    EXPECT_EQ(ApplyingHostOffset(text, r.line, r.character, true, &why), r.strict);
    if (!r.strict) {
      EXPECT_FALSE(why.empty());
    }
    EXPECT_EQ(ApplyingHostOffset(text, r.line, r.character, false, nullptr), r.clamped);
  }
}

TEST_F(ApplyingHostTest, ModesDifferWhereEditorsDo) {
  struct Row {
    ApplyMode mode;
    std::vector<std::string> want_status;
    std::string want_text;
  };
  // Action one is sound; action two claims text the range does not hold and reaches past the
  // last line.
  const Row rows[] = {
      {kStrictAllAtOnce, {"failed"}, "abc\n"},
      {kClampingActionByAction, {"failed"}, "Xbc\n"},
      {kUncheckedClamping, {"ok"}, "Xbc\nZ"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.mode.name);
    // Rewritten on every pass, because the previous mode may have changed the file.
    Write("f.txt", "abc\n");
    ApplyingHost host(root, r.mode);
    const HostReply reply = host.Apply(Batch({Edit({Replace(root + "/f.txt", {0, 0, 0, 1}, "X", Sha("a")),
                                                   Replace(root + "/f.txt", {5, 0, 5, 0}, "Z", Sha("?"))})}));
    EXPECT_EQ(Statuses(reply), r.want_status);
    EXPECT_EQ(host.Disk("f.txt"), r.want_text);
    // A refusal is recorded exactly when the single directive's status is "failed".
    EXPECT_EQ(host.Refusals().size(), r.want_status[0] == "failed" ? 1u : 0u);
  }
}

TEST_F(ApplyingHostTest, AllAtOnceLeavesEveryFileWhenALaterDirectiveIsRefused) {
  Write("a.txt", "one\n");
  ApplyingHost host(root, kStrictAllAtOnce);
  // Both directives expect "one"; after the first, the second would find "two", so the dry run
  // refuses it. The first is then reported "skipped", not "ok", and the file stays unchanged.
  const HostReply reply = host.Apply(Batch({Edit({Replace("a.txt", {0, 0, 0, 3}, "two", Sha("one"))}),
                                            Edit({Replace("a.txt", {0, 0, 0, 3}, "six", Sha("one"))})}));
  EXPECT_EQ(Statuses(reply), (std::vector<std::string>{"skipped", "failed"}));
  EXPECT_EQ(host.Disk("a.txt"), "one\n");
  // The dry run's copy, a sibling of root named with ".dry-run", must not be left behind.
  EXPECT_FALSE(fs::exists(root + ".dry-run"));
}

TEST_F(ApplyingHostTest, PathsAreNeverOverwrittenNorLeftTheWorkspace) {
  Write("a.txt", "a");
  Write("b.txt", "b");
  ApplyingHost host(root, kClampingActionByAction);
  auto create = [](std::string path) {
    protocol::EditAction a;
    a.kind = protocol::kEditCreateFile;
    a.path = std::move(path);
    a.content = "new";
    return a;
  };
  auto move = [](std::string from, std::string to) {
    protocol::VoiceTranscriptDirective d;
    d.kind = protocol::kDirectiveMovePath;
    d.movePathDirective = protocol::MovePathDirective{std::move(from), std::move(to)};
    return d;
  };
  // Each refused case is its own batch, so every failure is judged on untouched files.
  EXPECT_EQ(Statuses(host.Apply(Batch({Edit({create("b.txt")})}))), std::vector<std::string>{"failed"});
  EXPECT_EQ(Statuses(host.Apply(Batch({move("a.txt", "b.txt")}))), std::vector<std::string>{"failed"});
  // A destination reaching above the root through ".." is refused like an existing one.
  EXPECT_EQ(Statuses(host.Apply(Batch({move("a.txt", "../out.txt")}))), std::vector<std::string>{"failed"});
  EXPECT_EQ(host.Disk("a.txt"), "a");
  EXPECT_EQ(host.Disk("b.txt"), "b");
  // A missing parent folder of the destination is made as needed, and a later directive in the
  // same batch still runs.
  EXPECT_EQ(Statuses(host.Apply(Batch({move("a.txt", "sub/c.txt"), Edit({create("d.txt")})}))),
            (std::vector<std::string>{"ok", "ok"}));
  EXPECT_EQ(host.Disk("sub/c.txt"), "a");
  EXPECT_EQ(host.Disk("d.txt"), "new");
  // Disk gives nullopt for a file that does not exist, so the moved source is gone.
  EXPECT_FALSE(host.Disk("a.txt").has_value());
}

// A link is followed to where it leads: inside the workspace the change lands there, out of it
// the change is refused in every mode (the dry run of all-at-once reads its copy the same way).
TEST_F(ApplyingHostTest, LinksAreFollowedAndNeverLeadOut) {
  // A folder beside root, outside the workspace; linkout is a relative link to it, and inlink
  // points at sub inside.
  const std::string out = root + "-out";
  fs::create_directories(out);
  fs::create_directories(root + "/sub");
  fs::create_directory_symlink("../" + fs::path(out).filename().string(), root + "/linkout");
  fs::create_directory_symlink("sub", root + "/inlink");
  auto create = [](std::string path) {
    protocol::EditAction a;
    a.kind = protocol::kEditCreateFile;
    a.path = std::move(path);
    return a;
  };
  // y.txt is removed after each mode so the next create does not meet an existing path.
  for (const ApplyMode& mode : kAllModes) {
    SCOPED_TRACE(mode.name);
    ApplyingHost host(root, mode);
    EXPECT_EQ(Statuses(host.Apply(Batch({Edit({create("linkout/x.txt")})}))), std::vector<std::string>{"failed"});
    EXPECT_FALSE(fs::exists(out + "/x.txt"));
    EXPECT_EQ(Statuses(host.Apply(Batch({Edit({create("inlink/y.txt")})}))), std::vector<std::string>{"ok"});
    // A create with no content leaves an empty file.
    EXPECT_EQ(host.Disk("sub/y.txt"), "");
    fs::remove(root + "/sub/y.txt");
  }
  fs::remove_all(out);
}

TEST_F(ApplyingHostTest, SymbolRenamesChangeTheFileOnlyWhenAskedTo) {
  const std::string text = "def util():\n    util_x = util()\n";
  Write("a.py", text);
  auto rename = [](protocol::TextPosition at) {
    protocol::VoiceTranscriptDirective d;
    d.kind = protocol::kDirectiveRename;
    d.renameDirective = protocol::RenameDirective{"a.py", at, "tools"};
    return d;
  };
  ApplyingHost host(root, kStrictAllAtOnce);
  // Until RenameSymbolsOnDisk is called, a rename is reported "ok" but the file is left as it was.
  EXPECT_EQ(Statuses(host.Apply(Batch({rename({0, 4})}))), std::vector<std::string>{"ok"});
  EXPECT_EQ(host.Disk("a.py"), text);

  host.RenameSymbolsOnDisk();
  EXPECT_EQ(Statuses(host.Apply(Batch({rename({1, 1})}))), std::vector<std::string>{"failed"});  // indentation
  // Column 6 falls inside "util" (columns 4 to 7). Only whole-word matches change: the call
  // becomes "tools()", while "util_x" keeps its name.
  EXPECT_EQ(Statuses(host.Apply(Batch({rename({0, 6})}))), std::vector<std::string>{"ok"});  // inside the word
  EXPECT_EQ(host.Disk("a.py"), "def tools():\n    util_x = tools()\n");
}

}  // namespace
}  // namespace testsupport
