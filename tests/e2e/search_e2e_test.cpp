// Content search end to end, where a hostile or unusual workspace, query or host reply could
// make the daemon show one place and act on another: the real daemon binary on real pipes, a
// scripted host that reads files from a temporary workspace, the model stand-in answering the
// classifier, and the real rg.
#include <stdlib.h>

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
using ::testing::Not;
using testsupport::ClassifierReply;
using testsupport::ApplyAllOk;
using testsupport::DaemonSession;
using testsupport::Quoted;
using testsupport::HostReply;
using testsupport::RecordedRequest;

const char kDaemon[] = ZV_DAEMON;

class SearchEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zv-search-e2e-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    main_go = root + "/main.go";
    Write("main.go", "package main\n\nfunc main() {}\n");
    models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
  }
  void TearDown() override {
    daemon.reset();
    std::filesystem::remove_all(root);
  }

  std::string Write(const std::string& rel, const std::string& text) {
    std::string p = root + "/" + rel;
    std::filesystem::create_directories(std::filesystem::path(p).parent_path());
    std::ofstream(p, std::ios::binary) << text;
    return p;
  }

  void Start() {
    daemon = std::make_unique<DaemonSession>(kDaemon, std::vector<std::string>{},
                                                testsupport::StandInModelEnv(models.BaseURL()));
    ASSERT_TRUE(daemon->ok());
    auto& h = daemon->host();
    h.Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
    h.Answer("host.getDocumentSymbols", HostReply::Result(R"({"symbols":[]})"));
    h.Answer("host.applyDirectives", ApplyAllOk);
    h.Answer("host.readFile", [](const RecordedRequest& r) {
      auto params = json::Decode<protocol::HostReadFileParams>(r.params);
      std::ifstream in(params ? params->path : "", std::ios::binary);
      if (!in) return HostReply::Error(-32000, "file not found");
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      return HostReply::Result(R"({"text":)" + Quoted(text) + "}");
    });
  }

  // The classifier of the flow answers utterances containing said with reply.
  void Classify(std::string_view flow_prefix, const std::string& said, const std::string& reply) {
    models.On(fakemodel::All({fakemodel::SystemPrefix(std::string(flow_prefix)),
                              fakemodel::UserContains("\"instruction\": " + Quoted(said))}),
              fakemodel::Reply::Text(reply));
  }

  std::string Transcript(int id, const std::string& text, const std::string& session = "e2e") {
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"voice.transcript","params":{"text":)" +
           Quoted(text) + R"(,"contextSessionId":)" + Quoted(session) + R"(,"workspaceRoot":)" + Quoted(root) +
           R"(,"activeFile":)" + Quoted(main_go) + "}}";
  }

  std::string root;
  std::string main_go;
  fakemodel::FakeModelServer models;
  std::unique_ptr<DaemonSession> daemon;
};

// The search result and the directive revealing it, as the daemon writes them.
std::string SearchResult(int id, const std::string& query, const std::string& path, int line, int character,
                         const std::string& preview, int length) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":{"success":true,"summary":)" +
         Quoted("found 1 matches for \"" + query + "\"") +
         R"(,"uiDisposition":"browse","search":{"results":[{"path":)" + Quoted(path) + R"(,"line":)" +
         std::to_string(line) + R"(,"character":)" + std::to_string(character) + R"(,"preview":)" + Quoted(preview) +
         R"(,"matchLength":)" + std::to_string(length) + R"(}],"activeIndex":0}}})";
}
std::string SelectRange(const std::string& path, int line, int start, int end) {
  return R"("selectRange":{"target":{"path":)" + Quoted(path) + R"(,"startLine":)" + std::to_string(line) +
         R"(,"startChar":)" + std::to_string(start) + R"(,"endLine":)" + std::to_string(line) + R"(,"endChar":)" +
         std::to_string(end) + "}}";
}

// A folder named "evil\n" holding "<root>/main.go": rg prints that file's path with a line feed
// in it. The hit is in that file, and a delete at the hit never reaches the workspace's own
// main.go, whose line 2 does not hold the match.
TEST_F(SearchEndToEnd, LineFeedInAFolderNameKeepsTheHitInItsFile) {
  // Line 2 of the workspace's main.go is long enough for the hit's range to fall inside it.
  Write("main.go", "package main\nfunc main() { launch() }\n");
  const std::string evil = Write("evil\n" + root + "/main.go", "junk\nthe SECRET here\n");
  ASSERT_EQ(evil, root + "/evil\n" + root + "/main.go");
  Classify(testsupport::kRootClassifier, "find the secret", ClassifierReply("workspace_select", "SECRET"));
  Classify(testsupport::kWorkspaceSelectClassifier, "delete it", ClassifierReply("delete"));
  Start();

  daemon->host().Send(Transcript(1, "find the secret"));
  auto reply = daemon->host().NextReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(*reply, SearchResult(1, "SECRET", evil, 1, 4, "the SECRET here", 6));
  auto applies = daemon->RequestsOf("host.applyDirectives");
  ASSERT_EQ(applies.size(), 1u);
  EXPECT_THAT(applies[0].params, HasSubstr(R"("openFile":{"path":)" + Quoted(evil) + "}"));
  EXPECT_THAT(applies[0].params, HasSubstr(SelectRange(evil, 1, 4, 10)));

  // The active file is the workspace's main.go; the active hit is not in it, so there is
  // nothing to delete there.
  daemon->host().Send(Transcript(2, "delete it"));
  reply = daemon->host().NextReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_THAT(*reply, HasSubstr(R"("error":{"code":-32000,"message":"delete: select text, a symbol, or a search hit)"));
  EXPECT_EQ(daemon->RequestsOf("host.applyDirectives").size(), 1u) << "no edit is sent";
  daemon->FinishCleanly();
}

// Under case folding the length of a hit is that of the text that matched, in UTF-16 units,
// whatever the query's byte length: the Kelvin sign is three bytes and one unit.
TEST_F(SearchEndToEnd, FoldedMatchLengthIsTheMatchedText) {
  struct Row {
    const char* name;
    std::string file;
    std::string text;
    std::string query;
    int character;
    int length;
  };
  const Row rows[] = {
      {"Kelvin sign at the start", "k.txt", "\u212Aelvin\n", "kelvin", 0, 6},
      {"Angstrom sign after non-ASCII text", "a.txt", "°F ≠ \u212Bngstrom unit\n", "ÅNGSTROM UNIT", 5, 13},
      {"long s", "s.txt", "do ſtop now\n", "STOP", 3, 4},
  };
  int id = 0;
  for (const Row& row : rows) {
    const std::string said = std::string("find ") + row.name;
    Classify(testsupport::kRootClassifier, said, ClassifierReply("workspace_select", row.query));
  }
  for (const Row& row : rows) Write(row.file, row.text);
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++id;
    const std::string path = root + "/" + row.file;
    std::string preview = row.text.substr(0, row.text.size() - 1);
    // A session of its own for each row, so each search starts from the main phase.
    daemon->host().Send(Transcript(id, std::string("find ") + row.name, row.name));
    auto reply = daemon->host().NextReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, SearchResult(id, row.query, path, 0, row.character, preview, row.length));
    auto applies = daemon->RequestsOf("host.applyDirectives");
    ASSERT_EQ(applies.size(), static_cast<size_t>(id));
    EXPECT_THAT(applies.back().params, HasSubstr(SelectRange(path, 0, row.character, row.character + row.length)));
  }
  daemon->FinishCleanly();
}

// rg takes its pattern as a C string: a query holding a NUL would be searched cut short at it.
// The search fails saying why, and nothing is revealed.
TEST_F(SearchEndToEnd, QueryWithANulIsASearchFailure) {
  Write("a.go", "var getUser = 1\n");
  Classify(testsupport::kRootClassifier, "find get user", ClassifierReply("workspace_select", "get\\u0000User"));
  Start();
  daemon->host().Send(Transcript(1, "find get user"));
  EXPECT_EQ(daemon->host().NextReply(),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"search failed: query holds a NUL character, which rg cannot search for"}})");
  EXPECT_TRUE(daemon->RequestsOf("host.applyDirectives").empty());
  daemon->FinishCleanly();
}

// A host symbol hit whose preview holds a NUL would make the completion invalid once revealed:
// it is dropped before anything is shown, like the host's other unusable hits.
TEST_F(SearchEndToEnd, HostSymbolHitWithANulPreviewIsDropped) {
  const std::string other = Write("other.go", "func Thing() {}\n");
  Classify(testsupport::kRootClassifier, "find thing", ClassifierReply("workspace_select", "Thing"));
  struct Row {
    const char* name;
    std::string hits;  // the host's reply
    std::string wantPath;
    int wantLine;
    int wantCharacter;
    std::string wantPreview;
    int wantLength;
  };
  const Row rows[] = {
      {"a usable hit after it is shown",
       R"({"hits":[{"path":)" + Quoted(main_go) + R"(,"line":2,"character":5,"preview":"func\u0000main","matchLength":4},)" +
           R"({"path":)" + Quoted(other) + R"(,"line":0,"character":5,"preview":"func Thing() {}","matchLength":5}]})",
       other, 0, 5, "func Thing() {}", 5},
      {"alone, it leaves the search to rg",
       R"({"hits":[{"path":)" + Quoted(main_go) + R"(,"line":2,"character":5,"preview":"\u0000","matchLength":4}]})",
       other, 0, 5, "func Thing() {}", 5},
  };
  int id = 0;
  Start();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++id;
    daemon->host().Answer("host.workspaceSymbolSearch", HostReply::Result(row.hits));
    daemon->host().Send(Transcript(id, "find thing", row.name));
    auto reply = daemon->host().NextReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, SearchResult(id, "Thing", row.wantPath, row.wantLine, row.wantCharacter, row.wantPreview,
                                   row.wantLength));
    auto applies = daemon->RequestsOf("host.applyDirectives");
    ASSERT_EQ(applies.size(), static_cast<size_t>(id));
    EXPECT_THAT(applies.back().params, Not(HasSubstr(R"("path":)" + Quoted(main_go))));
    EXPECT_THAT(applies.back().params,
                HasSubstr(SelectRange(row.wantPath, row.wantLine, row.wantCharacter,
                                      row.wantCharacter + row.wantLength)));
  }
  daemon->FinishCleanly();
}

}  // namespace
