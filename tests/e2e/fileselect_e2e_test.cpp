// The file-selection path operations end to end: the real daemon on pipes, a scripted host, the
// model service stood in for by a local HTTP server, a small workspace on disk beside a folder
// "outside" that a link inside the workspace leads to. A file search opens the path list, then
// one utterance asks to move, rename, create or delete. Refused operations must fail the turn
// with their failure text and send the host nothing; the accepted ones show what reaches the
// host, and, against a host that really applies them, what they leave on disk.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "support/applying_host.h"
#include "support/applying_workspace.h"
#include "support/host_replies.h"
#include "support/daemon_session.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

namespace {

using ::testing::HasSubstr;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::Quoted;

const char kDaemon[] = ZV_DAEMON;

const char kMovePrompt[] = "You decide where to move the selected file or folder";
const char kRenamePrompt[] = "You extract a rename target from a voice transcript";
const char kCreatePrompt[] = "You extract the new file or folder name the user wants to create";

// What a request carries beside its text; empty members are left out.
struct Where {
  std::string workspaceRoot;
  std::string activeFile;
  std::string focusedWorkspacePath;
};

class FileSelectEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zv-e2e-fsel-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    top = std::filesystem::canonical(dir).string();
    root = top + "/ws";
    Write("ws/alpha.ts", "export const alpha = 1;\n");
    Write("ws/src/alpha.ts", "export const other = 2;\n");
    Write("ws/beta.ts", "keep me\n");
    Write("ws/delta.ts", "export const delta = 4;\n");
    Write("ws/Button.tsx", "const t = '\u00e9\U0001F600'; export function Button() {}\n");
    Write("outside/sub/x.ts", "outside\n");
    std::filesystem::create_directories(root + "/docs");
    std::filesystem::create_directory_symlink("../outside", root + "/linkout");
    models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
  }
  void TearDown() override {
    daemon.reset();
    std::filesystem::remove_all(top);
  }

  void Write(const std::string& rel, const std::string& text) {
    const std::filesystem::path p = top + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  void Start() {
    daemon = testsupport::StartWithPlainHost(kDaemon, models.BaseURL());
    ASSERT_TRUE(daemon->ok());
    daemon->host().Answer("host.readFile", testsupport::ReadFromDisk);
  }

  void Classify(std::string_view flowPrefix, const std::string& said, std::string reply) {
    models.On(fakemodel::All({fakemodel::SystemPrefix(std::string(flowPrefix)),
                              fakemodel::UserContains("\"instruction\": " + Quoted(said))}),
              fakemodel::Reply::Text(reply));
  }

  std::string Transcript(int id, const std::string& text, const Where& where) {
    std::string params = R"({"text":)" + Quoted(text) + R"(,"contextSessionId":"e2e")";
    if (!where.workspaceRoot.empty()) params += R"(,"workspaceRoot":)" + Quoted(where.workspaceRoot);
    if (!where.activeFile.empty()) params += R"(,"activeFile":)" + Quoted(where.activeFile);
    if (!where.focusedWorkspacePath.empty()) {
      params += R"(,"focusedWorkspacePath":)" + Quoted(where.focusedWorkspacePath);
    }
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"voice.transcript","params":)" + params +
           "}}";
  }

  // Opens the path list with a file search for fragment; the host is asked to open the first hit.
  void OpenPathList(const std::string& fragment) {
    const std::string said = "open " + fragment;
    Classify(testsupport::kRootClassifier, said, ClassifierReply("file_select", fragment));
    host().Send(Transcript(1, said, {root, root + "/main.go", ""}));
    auto reply = host().NextReply();
    ASSERT_TRUE(reply.has_value());
    ASSERT_THAT(*reply, HasSubstr(R"("fileSelection":)"));
    ASSERT_EQ(daemon->RequestsOf("host.applyDirectives").size(), 1u);
  }

  testsupport::ScriptedHostPeer& host() { return daemon->host(); }

  std::string top;
  std::string root;
  fakemodel::FakeModelServer models;
  std::unique_ptr<DaemonSession> daemon;
};

TEST_F(FileSelectEndToEnd, RefusedOperationsFailTheTurnAndSendNothing) {
  struct Row {
    std::string name;
    std::string route;
    std::string said;
    std::string modelPrompt;  // the extract asked, if any
    std::string modelReply;
    std::string want;
    // Sent with no workspace root, focused path or active file; otherwise with the workspace
    // root and the host's focus on the root's alpha.ts.
    bool bare = false;
  };
  const std::string alpha = root + "/alpha.ts";
  const std::vector<Row> rows = {
      {"move into a folder that holds the name", "move", "move it to src", kMovePrompt,
       R"({"destination":"src"})", "move: destination already exists: src/alpha.ts"},
      {"move onto an existing file", "move", "move it over beta", kMovePrompt, R"({"destination":"beta.ts"})",
       "move: destination already exists: beta.ts"},
      {"move through a link out", "move", "move it to linkout", kMovePrompt, R"({"destination":"linkout"})",
       "move: destination is outside the workspace folder"},
      {"move below a link out", "move", "move it to linkout sub", kMovePrompt, R"({"destination":"linkout/sub"})",
       "move: destination is outside the workspace folder"},
      {"move to a new name below a link out", "move", "move it to linkout new", kMovePrompt,
       R"({"destination":"linkout/new.ts"})", "move: destination is outside the workspace folder"},
      {"move with no base folder", "move", "move it to docs", kMovePrompt,
       R"({"destination":)" + Quoted(root + "/docs") + "}", "move: no workspace folder to keep the destination in",
       true},
      {"rename onto an existing file", "rename", "rename this to beta.ts", "", "",
       "rename: destination already exists: beta.ts"},
      {"rename to a name with a line break", "rename", "call it gamma", kRenamePrompt,
       R"({"newBaseName":"gam\nma.ts","lspNewName":""})", R"(rename: new name holds a control character: "gam\nma.ts")"},
      {"create a file that exists", "create_entry", "make a file called beta", kCreatePrompt,
       R"({"fileName":"beta.ts"})", "create_entry: file already exists: beta.ts"},
      {"create a name with a NUL", "create_entry", "make a file called gamma", kCreatePrompt,
       R"({"fileName":"gam\u0000ma.ts"})", R"(create_entry: file name holds a control character: "gam\x00ma.ts")"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    models.ClearRules();
    Classify(testsupport::kFileSelectClassifier, row.said, ClassifierReply(row.route));
    if (!row.modelPrompt.empty()) models.OnSystemPrefix(row.modelPrompt, fakemodel::Reply::Text(row.modelReply));
    Start();
    OpenPathList("alpha");
    if (HasFailure()) return;

    host().Send(Transcript(2, row.said, row.bare ? Where{} : Where{root, root + "/main.go", alpha}));
    auto reply = host().NextReply();
    ASSERT_TRUE(reply.has_value());
    auto failed = json::Decode<protocol::JSONRPCErrorResponse>(*reply);
    ASSERT_TRUE(failed.has_value()) << *reply;
    EXPECT_EQ(failed->id, 2);
    EXPECT_EQ(failed->error.code, -32000);
    EXPECT_EQ(failed->error.message, row.want);

    // Only the search's own open went to the host: no move, rename, symbol rename or create.
    EXPECT_EQ(daemon->RequestsOf("host.applyDirectives").size(), 1u);
    EXPECT_TRUE(daemon->RequestsOf("host.readFile").empty());
    if (!row.modelPrompt.empty()) {
      size_t asked = 0;
      for (const auto& r : models.Requests()) asked += r.system.starts_with(row.modelPrompt) ? 1 : 0;
      EXPECT_GE(asked, 1u);  // the refusal came after the extract, not from a missing rule
    }
    daemon->FinishCleanly();
    daemon.reset();
    models.ClearRequests();
  }
}

// With no workspace root, the host's focused path (the workspace folder) is the base folder: a
// move inside it goes ahead although the active file sits in a subfolder.
TEST_F(FileSelectEndToEnd, MoveIsConfinedToTheFolderItWasResolvedAgainst) {
  Classify(testsupport::kFileSelectClassifier, "move it to docs", ClassifierReply("move"));
  models.OnSystemPrefix(kMovePrompt, fakemodel::Reply::Text(R"({"destination":"docs"})"));
  Start();
  OpenPathList("delta");
  if (HasFailure()) return;

  host().Send(Transcript(2, "move it to docs", {"", root + "/src/alpha.ts", root}));
  auto reply = host().NextReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_THAT(*reply, HasSubstr(R"("summary":"moved to delta.ts")"));
  auto applies = daemon->RequestsOf("host.applyDirectives");
  ASSERT_EQ(applies.size(), 3u);  // the search's open, the move, the open of the moved file
  EXPECT_THAT(applies[1].params, HasSubstr(R"({"kind":"move_path","movePathDirective":{"from":)" +
                                           Quoted(root + "/delta.ts") + R"(,"to":)" +
                                           Quoted(root + "/docs/delta.ts") + "}}"));
  daemon->FinishCleanly();
}

// The symbol rename before a file rename counts its column in UTF-16 code units: "é" is one unit
// (two bytes) and "😀" two (four bytes), so "Button" starts at column 33, byte 36.
TEST_F(FileSelectEndToEnd, SymbolRenamePositionIsInUTF16Columns) {
  Classify(testsupport::kFileSelectClassifier, "rename this to Toggle.tsx", ClassifierReply("rename"));
  Start();
  OpenPathList("button");
  if (HasFailure()) return;

  host().Send(Transcript(2, "rename this to Toggle.tsx", {root, root + "/main.go", root + "/Button.tsx"}));
  auto reply = host().NextReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_THAT(*reply, HasSubstr(R"("summary":"renamed to Toggle.tsx")"));
  auto applies = daemon->RequestsOf("host.applyDirectives");
  ASSERT_EQ(applies.size(), 4u);  // the search's open, the symbol rename, the path rename, the open
  EXPECT_THAT(applies[1].params,
              HasSubstr(R"({"kind":"rename","renameDirective":{"path":)" + Quoted(root + "/Button.tsx") +
                        R"(,"position":{"line":0,"character":33},"newName":"Toggle"}})"));
  EXPECT_THAT(applies[2].params, HasSubstr(R"("kind":"move_path")"));
  daemon->FinishCleanly();
}

// ---- File operations judged by the tree they leave on disk ----
//
// A host that really creates, moves, renames (paths and, within the file, symbols) and deletes
// under a temporary folder holding a workspace "werkzeug" (with a folder "routing" that serves as
// the workspace in some rows), a link "current" to it, and a folder "outside" beside it that the
// links "linkout" and "outlink.txt" inside the workspace lead to. The host accepts anything in
// the temporary folder, so what the daemon sends is what lands on disk; each row is judged by
// how the whole tree changed and by whether the operation reached the host at all.

// Every entry under top by its relative path: a file's text, a folder as "/", a link as "-> " and
// its target.
std::map<std::string, std::string> TreeUnder(const std::string& top) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
    // Lexically: fs::relative would follow the links it is meant to record.
    const std::string rel = it->path().lexically_relative(top).string();
    if (it->is_symlink()) {
      out[rel] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_directory()) {
      out[rel] = "/";
    } else {
      std::ifstream in(it->path(), std::ios::binary);
      out[rel] = std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
  }
  return out;
}

// How the tree changed: "+path" for a new entry, "-path" for a gone one, "~path" for one whose
// text or target changed; sorted in byte order (new, gone, changed).
std::vector<std::string> TreeChanges(const std::map<std::string, std::string>& before,
                                     const std::map<std::string, std::string>& after) {
  std::vector<std::string> out;
  for (const auto& [path, what] : before) {
    auto it = after.find(path);
    if (it == after.end()) {
      out.push_back("-" + path);
    } else if (it->second != what) {
      out.push_back("~" + path);
    }
  }
  for (const auto& [path, what] : after) {
    if (!before.contains(path)) out.push_back("+" + path);
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct DiskRow {
  std::string name;
  std::string workspaceRoot;   // relative to the temporary folder
  std::string pathSearchRoot;  // relative to it; empty: none sent
  std::string open;            // the spoken name the path list is opened with
  std::string said;            // the operation
  std::string route;
  std::string extractPrompt = "";  // the model extract the operation asks, if any
  std::string extractReply = "";
  std::string wantError = "";                  // empty: the operation succeeds
  std::vector<std::string> wantChanges = {};  // the tree's changes (TreeChanges)
};

class FileOpsOnDisk : public testsupport::ApplyingWorkspace {
 public:
  FileOpsOnDisk(const DiskRow& row, const testsupport::ApplyMode& mode)
      : ApplyingWorkspace("zv-e2e-ops", mode), row_(row) {
    if (root().empty()) return;
    Write("werkzeug/app.py", "def app():\n    return 1\n");
    Write("werkzeug/util.py", "def util():\n    return 3\n\n\nutil()\n");
    Write("werkzeug/routing/rules.py", "def rules():\n    return 2\n");
    Write("werkzeug/debug/trace.py", "x = 1\n");
    Write("werkzeug/debug/inner/deep.py", "y = 2\n");
    Write("werkzeug/src/main.py", "z = 3\n");
    Write("outside/keep.txt", "outside\n");
    namespace fs = std::filesystem;
    fs::create_directory_symlink("werkzeug", root() + "/current");
    fs::create_directory_symlink("../outside", root() + "/werkzeug/linkout");
    fs::create_directory_symlink("src", root() + "/werkzeug/srclink");
    fs::create_symlink("../outside/keep.txt", root() + "/werkzeug/outlink.txt");

    host().RenameSymbolsOnDisk();
    Classify(testsupport::kRootClassifier, "open " + row.open, ClassifierReply("file_select", row.open));
    Classify(testsupport::kFileSelectClassifier, row.said, ClassifierReply(row.route));
    if (!row.extractPrompt.empty()) OnSystemPrefix(row.extractPrompt, row.extractReply);
    Start(kDaemon);
  }

  // Opens the list, then says the operation; checks the reply, what reached the host and the
  // tree.
  void Check() {
    const std::string opened = Say(1, "open " + row_.open);
    ASSERT_THAT(opened, HasSubstr(R"("fileSelection":)"));
    const size_t appliesBefore = daemon().RequestsOf("host.applyDirectives").size();
    const auto before = TreeUnder(root());

    const std::string reply = Say(2, row_.said);
    if (row_.wantError.empty()) {
      EXPECT_THAT(reply, HasSubstr(R"("result":{"success":true)"));
    } else {
      auto failed = json::Decode<protocol::JSONRPCErrorResponse>(reply);
      ASSERT_TRUE(failed.has_value()) << reply;
      EXPECT_EQ(failed->error.message, row_.wantError);
      // Refused before anything reached the host.
      EXPECT_EQ(daemon().RequestsOf("host.applyDirectives").size(), appliesBefore);
    }
    EXPECT_EQ(TreeChanges(before, TreeUnder(root())), row_.wantChanges);
  }

 private:
  std::string Say(int id, const std::string& text) {
    std::string params = R"({"text":)" + Quoted(text) + R"(,"contextSessionId":"ops","workspaceRoot":)" +
                         Quoted(root() + "/" + row_.workspaceRoot);
    if (!row_.pathSearchRoot.empty()) {
      params += R"(,"pathSearchWorkspaceRoot":)" + Quoted(root() + "/" + row_.pathSearchRoot);
    }
    daemon().host().Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                         R"(,"method":"voice.transcript","params":)" + params + "}}");
    return daemon().host().NextReply().value_or("(no reply)");
  }

  const DiskRow& row_;
};

TEST(FileSelectOnDisk, OperationsStayInsideTheWorkspaceAndDoAllOrNothing) {
  const std::string longName = std::string(296, 'a') + ".py";
  const std::vector<DiskRow> rows = {
      // A file created in a focused link that leads out of the workspace.
      {"create in a link out", "werkzeug", "", "linkout", "make a file", "create_entry", kCreatePrompt,
       R"({"fileName":"inside-link.txt"})", "create_entry: file is outside the workspace folder"},
      // A link to a folder inside the workspace works as that folder.
      {"create in a link inside", "werkzeug", "", "srclink", "make a file", "create_entry", kCreatePrompt,
       R"({"fileName":"new.txt"})", "", {"+werkzeug/src/new.txt"}},
      {"move into a link inside", "werkzeug", "", "app", "move it to srclink", "move", kMovePrompt,
       R"({"destination":"srclink"})", "", {"+werkzeug/src/app.py", "-werkzeug/app.py"}},
      // A folder that holds the workspace; the workspace given through a link and focused by its
      // real path; the real path given and the link focused.
      {"rename the folder holding the workspace", "werkzeug/routing", "werkzeug", "werkzeug", "rename it to wz",
       "rename", "", "", "rename: cannot rename a folder that holds the workspace folder"},
      {"root as a link: rename its real folder", "current", "werkzeug", "werkzeug", "rename it to wz", "rename", "", "",
       "rename: cannot rename the workspace folder"},
      {"root as its real path: rename the link to it", "werkzeug", "current", "current", "rename it to wz", "rename",
       "", "", "rename: cannot rename the workspace folder"},
      {"root as a link: move its real folder", "current", "werkzeug", "werkzeug", "move it to debug", "move",
       kMovePrompt, R"({"destination":"debug"})", "move: cannot move the workspace folder"},
      // Inside the workspace either spelling works.
      {"root as a link: rename a file", "current", "werkzeug", "util", "rename it to tools.py", "rename", "", "", "",
       {"+werkzeug/tools.py", "-werkzeug/util.py"}},
      {"root as its real path: rename a file spelled through the link", "werkzeug", "current", "util",
       "rename it to tools.py", "rename", "", "", "", {"+werkzeug/tools.py", "-werkzeug/util.py"}},
      {"root as a link: create beside a file", "current", "werkzeug", "rules", "make a file", "create_entry",
       kCreatePrompt, R"({"fileName":"map.py"})", "", {"+werkzeug/routing/map.py"}},
      {"root as a link: delete a file", "current", "werkzeug", "trace", "delete it", "delete", "", "", "",
       {"-werkzeug/debug/trace.py"}},
      {"delete a link to a file outside", "werkzeug", "", "outlink", "delete it", "delete", "", "",
       "delete: path is outside the workspace folder"},
      // A name the file system cannot hold: refused before the symbol rename changes the code.
      {"rename to a name over 255 bytes", "werkzeug", "", "util", "rename it to " + longName, "rename", "", "",
       "rename: new name is longer than 255 bytes"},
      // A folder into itself or below itself.
      {"move a folder into itself", "werkzeug", "", "debug", "move it to debug", "move", kMovePrompt,
       R"({"destination":"debug"})", "move: cannot move a folder into itself"},
      {"move a folder into its own child", "werkzeug", "", "debug", "move it to inner", "move", kMovePrompt,
       R"({"destination":"debug/inner"})", "move: cannot move a folder into itself"},
      {"move a folder into a new folder below itself", "werkzeug", "", "debug", "move it to new", "move", kMovePrompt,
       R"({"destination":"debug/new"})", "move: cannot move a folder into itself"},
      {"move a folder beside itself", "werkzeug", "", "debug", "move it to src", "move", kMovePrompt,
       R"({"destination":"src"})", "", {"+werkzeug/src/debug", "+werkzeug/src/debug/inner",
       "+werkzeug/src/debug/inner/deep.py", "+werkzeug/src/debug/trace.py", "-werkzeug/debug",
       "-werkzeug/debug/inner", "-werkzeug/debug/inner/deep.py", "-werkzeug/debug/trace.py"}},
      // Out through a spoken "..", into a link that leads out, or the link itself moved or renamed.
      {"move out through ..", "werkzeug", "", "app", "move it to outside", "move", kMovePrompt,
       R"({"destination":"../outside"})", "move: destination is outside the workspace folder"},
      {"move into a link out", "werkzeug", "", "app", "move it to linkout", "move", kMovePrompt,
       R"({"destination":"linkout"})", "move: destination is outside the workspace folder"},
      {"move a focused link out", "werkzeug", "", "linkout", "move it to src", "move", kMovePrompt,
       R"({"destination":"src"})", "move: source is outside the workspace folder"},
      {"create beside a focused link to a file outside", "werkzeug", "", "outlink", "make a file", "create_entry",
       kCreatePrompt, R"({"fileName":"new.txt"})", "", {"+werkzeug/new.txt"}},
      {"move onto an existing file", "werkzeug", "", "app", "move it to main", "move", kMovePrompt,
       R"({"destination":"src/main.py"})", "move: destination already exists: src/main.py"},
      // The root written with a trailing separator.
      {"root with a trailing slash: rename it", "werkzeug/", "werkzeug", "werkzeug", "rename it to wz", "rename", "",
       "", "rename: cannot rename the workspace folder"},
      {"root as a link with a trailing slash: rename its real folder", "current/", "werkzeug", "werkzeug",
       "rename it to wz", "rename", "", "", "rename: cannot rename the workspace folder"},
      // A name that asks for a folder.
      {"create a folder", "werkzeug", "", "src", "create a folder called mail", "create_entry", kCreatePrompt,
       R"({"fileName":"mail/"})", "create_entry: creating a folder is not supported; name a file"},
      {"create a folder, spoken", "werkzeug", "", "src", "create a file called mail/", "create_entry", "", "",
       "create_entry: creating a folder is not supported; name a file"},
  };
  for (const DiskRow& row : rows) {
    for (const testsupport::ApplyMode& mode : testsupport::kAllModes) {
      SCOPED_TRACE(row.name + " [" + mode.name + "]");
      FileOpsOnDisk run(row, mode);
      ASSERT_TRUE(run.ok());
      run.Check();
    }
  }
}

}  // namespace
