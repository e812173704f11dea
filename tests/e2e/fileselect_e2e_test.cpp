// The file-selection path operations end to end: the real daemon on pipes, a scripted host, the
// model service stood in for by a local HTTP server, a small workspace on disk beside a folder
// "outside" that a link inside the workspace leads to. A file search opens the path list, then
// one utterance asks to move, rename or create. Refused operations must fail the turn with their
// failure text and send the host nothing; the accepted ones show what reaches the host.
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"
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

}  // namespace
