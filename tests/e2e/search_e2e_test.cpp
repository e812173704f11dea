// Content search end to end, where a hostile or unusual workspace, query or host reply could
// make the daemon show one place and act on another: the real daemon binary on real pipes, a
// scripted host that reads files from a temporary workspace, the model stand-in answering the
// classifier, and the real rg.
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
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
using ::testing::StartsWith;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::Quoted;
using testsupport::HostReply;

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
    daemon = testsupport::StartWithPlainHost(kDaemon, models.BaseURL());
    ASSERT_TRUE(daemon->ok());
    daemon->host().Answer("host.readFile", testsupport::ReadFromDisk);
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

// ---- Which hits a search finds, keeps and shows ----

// A name written in any of the common identifier styles is found from its spoken words, and
// found as written (not only under case folding, which would also take other spellings).
TEST_F(SearchEndToEnd, EveryIdentifierStyleIsFoundFromItsWords) {
  struct Row {
    const char* style;
    std::string words;
    std::string file;
    std::string line;
    int character;
    int length;
  };
  const Row rows[] = {
      {"snake_case", "alpha beta", "snake.rs", "fn alpha_beta() {}", 3, 10},
      {"SCREAMING_SNAKE_CASE", "gamma delta", "screaming.c", "#define GAMMA_DELTA 1", 8, 11},
      {"PascalCase", "epsilon zeta", "pascal.cs", "class EpsilonZeta {}", 6, 11},
      {"kebab-case", "eta theta", "kebab.css", ".eta-theta { color: red }", 1, 9},
      {"lowerCamelCase", "iota kappa", "camel.js", "let iotaKappa = 1", 4, 9},
  };
  for (const Row& row : rows) {
    Write(row.file, "\n" + row.line + "\n");
    Classify(testsupport::kRootClassifier, std::string("find the ") + row.style,
             ClassifierReply("workspace_select", row.words));
  }
  // Other spellings that only case folding would match: found as well only if the style were not.
  Write("shouting.txt", "EPSILONZETA IOTAKAPPA\n");
  Start();
  int id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.style);
    ++id;
    daemon->host().Send(Transcript(id, std::string("find the ") + row.style, row.style));
    EXPECT_EQ(daemon->host().NextReply(), SearchResult(id, row.words, root + "/" + row.file, 1, row.character,
                                                       row.line, row.length));
  }
  daemon->FinishCleanly();
}

// The same utterance on an unchanged tree lists the same hits every time, and those in the
// file being edited first, though hits elsewhere are far more than the list holds.
TEST_F(SearchEndToEnd, ActiveFileFirstAndTheSameListEveryTime) {
  for (int d = 0; d < 8; ++d) {
    for (int f = 0; f < 10; ++f) {
      std::string text;
      for (int l = 0; l < 5; ++l) text += "x := needle(" + std::to_string(l) + ")\n";
      Write("pkg" + std::to_string(d) + "/f" + std::to_string(f) + ".go", text);
    }
  }
  Write("main.go", "package main\n\nfunc main() {\n\tneedle()\n}\n\nvar n = needle\n");
  Classify(testsupport::kRootClassifier, "find the needle", ClassifierReply("workspace_select", "needle"));
  Start();
  std::optional<std::string> first;
  for (int run = 1; run <= 6; ++run) {
    SCOPED_TRACE(run);
    daemon->host().Send(Transcript(1, "find the needle", "run" + std::to_string(run)));
    auto reply = daemon->host().NextReply();
    ASSERT_TRUE(reply.has_value());
    ASSERT_THAT(*reply, HasSubstr(R"("summary":"found 20 matches for \"needle\"")"));
    const std::string results = reply->substr(reply->find(R"("results":)"));
    EXPECT_THAT(results, StartsWith(R"("results":[{"path":)" + Quoted(main_go) + R"(,"line":3,"character":1,)"));
    EXPECT_THAT(results, HasSubstr(R"(},{"path":)" + Quoted(main_go) + R"(,"line":6,"character":8,)"));
    EXPECT_THAT(results, HasSubstr(R"(},{"path":)" + Quoted(root + "/pkg0/f0.go") + R"(,"line":0,)"));
    if (!first) first = *reply;
    EXPECT_EQ(*reply, *first);
  }
  daemon->FinishCleanly();
}

// Every hit's line travels in the one reply line: lines of 60,000 bytes, or of 60,000 characters
// the writer escapes to six bytes each, are cut around the hit, so that the whole list is sent
// and what is revealed is what the host is shown.
TEST_F(SearchEndToEnd, LongLinesAreCutSoTheListIsSent) {
  struct Row {
    const char* name;
    std::string query;
    int files;
    char filler;
  };
  const Row rows[] = {
      {"twenty lines of 60,000 bytes", "needle", 20, 'x'},
      {"three lines of 60,000 escaped characters", "pin", 3, '<'},
  };
  for (const Row& row : rows) {
    for (int i = 0; i < row.files; ++i) {
      Write(std::string(row.query) + "/" + std::to_string(i) + ".txt",
            std::string(30000, row.filler) + row.query + std::string(30000 - row.query.size(), row.filler) + "\n");
    }
    Classify(testsupport::kRootClassifier, std::string("find ") + row.name,
             ClassifierReply("workspace_select", row.query));
  }
  Start();
  int id = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    ++id;
    daemon->host().Send(Transcript(id, std::string("find ") + row.name, row.name));
    auto reply = daemon->host().NextReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_LT(reply->size(), 1048576u);
    const std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"result":)";
    ASSERT_TRUE(reply->starts_with(head) && reply->ends_with("}")) << reply->substr(0, 300);
    auto done = json::Decode<protocol::VoiceTranscriptCompletion>(
        std::string_view(*reply).substr(head.size(), reply->size() - head.size() - 1));
    ASSERT_TRUE(done.has_value() && done->search.has_value());
    ASSERT_EQ(done->search->results.size(), static_cast<size_t>(row.files));
    for (const auto& hit : done->search->results) {
      EXPECT_EQ(hit.character, 30000);
      EXPECT_THAT(hit.preview, HasSubstr(std::string(3, row.filler) + row.query + std::string(3, row.filler)));
      EXPECT_THAT(hit.preview, StartsWith("\u2026"));
      EXPECT_LT(hit.preview.size(), 10000u);
    }
    EXPECT_EQ(daemon->RequestsOf("host.applyDirectives").size(), static_cast<size_t>(id));
  }
  daemon->FinishCleanly();
}

// An answer that still could not be sent moves nothing: the editor is not sent the reveal, and
// the session keeps no hit of it, so a following request does not act on a list the user never
// saw. The host's symbol hits are not capped, and a host may write '<' as it is where the daemon
// writes six bytes: 45 paths of 20,000 of them fit the host's reply but not the daemon's.
TEST_F(SearchEndToEnd, AnAnswerTooLongForTheLineLeavesNothingBehind) {
  const std::string deep = root + "/" + std::string(20000, '<') + ".go";
  std::string hits = R"({"hits":[)";
  for (int i = 0; i < 45; ++i) {
    hits += std::string(i ? "," : "") + R"({"path":")" + deep + R"(","line":)" + std::to_string(i) +
            R"(,"character":0,"preview":"thing","matchLength":5})";
  }
  hits += "]}";
  Classify(testsupport::kRootClassifier, "find the thing", ClassifierReply("workspace_select", "thing"));
  Classify(testsupport::kWorkspaceSelectClassifier, "next one", ClassifierReply("workspace_select_control"));
  Start();
  daemon->host().Answer("host.workspaceSymbolSearch", HostReply::Result(hits));
  daemon->host().Send(Transcript(1, "find the thing"));
  EXPECT_EQ(daemon->host().NextReply(),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"reply too large: the line limit is 1048575 bytes"}})");
  EXPECT_TRUE(daemon->RequestsOf("host.applyDirectives").empty());
  // Still in the main phase, without hits: "next one" is no list navigation there.
  daemon->host().Send(Transcript(2, "next one"));
  auto next = daemon->host().NextReply();
  ASSERT_TRUE(next.has_value());
  EXPECT_THAT(*next, Not(HasSubstr("\\u003c\\u003c")));
  EXPECT_TRUE(daemon->RequestsOf("host.applyDirectives").empty());
  daemon->FinishCleanly();
}

}  // namespace

// ---- Files and folders the daemon cannot read ----

// What a reply says, in the few words the rows below compare: the content hits ("b/c.go:4"), the
// paths found (a folder with a '/' after it), "no matches", or "failed: " and the error's text.
// Paths are relative to root.
std::string Said(const std::string& line, const std::string& root) {
  auto rel = [&root](const std::string& p) { return p.starts_with(root + "/") ? p.substr(root.size() + 1) : p; };
  if (const size_t at = line.find(R"("error":)"); at != std::string::npos) {
    const size_t from = line.find(R"("message":")", at);
    if (from == std::string::npos) return line;
    const size_t start = from + 11;
    return "failed: " + line.substr(start, line.rfind('"') - start);
  }
  auto decoded = json::Decode<protocol::JSONRPCResponse<protocol::VoiceTranscriptCompletion>>(line);
  if (!decoded.has_value() || !decoded->result.success) return line;
  const protocol::VoiceTranscriptCompletion& c = decoded->result;
  std::string out;
  if (c.search.has_value()) {
    if (c.search->noHits) return "no matches";
    for (const auto& h : c.search->results) {
      out += (out.empty() ? "" : " ") + rel(h.path) + ":" + std::to_string(h.line);
    }
  }
  if (c.fileSelection.has_value()) {
    if (c.fileSelection->noHits) return "no paths";
    for (const auto& h : c.fileSelection->results) {
      out += (out.empty() ? "" : " ") + rel(h.path) + (h.isDirectory ? "/" : "");
    }
  }
  return out.empty() ? line : out;
}

// rg exits with status 2 once it has met a file or folder it cannot read, having searched the
// rest. In a workspace with one such file, or one such folder, every content search answers from
// what can be read (also a search of several words, whose forms are sought together), "no
// matches" when that holds nothing; the path search lists what it can see. Only a root that
// cannot be read at all fails the content search. The daemon runs as a user the permissions
// bind: root reads every file whatever its mode.
TEST_F(SearchEndToEnd, UnreadableFileOrFolderIsPassedOver) {
  struct Workspace {
    const char* name;
    std::string locked;  // relative; made mode 000 once written
    std::string secret;  // the file holding text found nowhere else
  };
  const Workspace workspaces[] = {
      {"an unreadable file", "locked.go", "locked.go"},
      {"an unreadable folder", "private", "private/ledger.go"},
  };
  struct Row {
    std::string said;
    std::string route;
    std::string query;
    std::string wantWithFile;    // what the search says in the first workspace
    std::string wantWithFolder;  // and in the second
  };
  const Row rows[] = {
      {"find total", "workspace_select", "total", "billing/invoice.go:4", "billing/invoice.go:4"},
      {"find grand total", "workspace_select", "grand total", "billing/invoice.go:2", "billing/invoice.go:2"},
      {"find unit cost", "workspace_select", "unit cost", "billing/invoice.go:2 billing/invoice.go:3",
       "billing/invoice.go:2 billing/invoice.go:3"},
      {"find total price", "workspace_select", "total price", "no matches", "no matches"},
      {"find secret", "workspace_select", "secret", "no matches", "no matches"},
      {"find zebra", "workspace_select", "zebra", "no matches", "no matches"},
      {"open the invoice", "file_select", "invoice", "billing/invoice.go", "billing/invoice.go"},
      {"open the locked", "file_select", "locked", "locked.go", "no paths"},
      {"open the private", "file_select", "private", "no paths", "private/"},
      {"open the ledger", "file_select", "ledger", "no paths", "no paths"},
  };
  for (const Row& row : rows) Classify(testsupport::kRootClassifier, row.said, ClassifierReply(row.route, row.query));
  const std::string base = root;
  ASSERT_EQ(chmod(base.c_str(), 0755), 0);
  // The user the launcher becomes must reach the daemon and rg: a build under a folder only its
  // owner may enter (a home, /root) cannot be arranged, and is no failure of the daemon.
  const int probe = std::system((std::string(ZV_UNPRIVILEGED_LAUNCHER) +
                                 " /bin/sh -c 'test -x \"$0\" && rg --version >/dev/null 2>&1' '" + kDaemon + "'")
                                    .c_str());
  if (probe == -1 || !WIFEXITED(probe) || WEXITSTATUS(probe) != 0) {
    GTEST_SKIP() << "the daemon or rg cannot be run as an unprivileged user here (status " << probe << ")";
  }
  daemon = testsupport::StartWithPlainHost(kDaemon, models.BaseURL(), ZV_UNPRIVILEGED_LAUNCHER);
  ASSERT_TRUE(daemon->ok());
  daemon->host().Answer("host.readFile", testsupport::ReadFromDisk);
  daemon->host().Send(R"({"jsonrpc":"2.0","id":1000,"method":"ping"})");
  if (!daemon->host().NextReply()) {
    auto status = daemon->process().Wait(std::chrono::seconds(5));
    if (status && status->exited && status->code == 77) {
      GTEST_SKIP() << "cannot run the daemon as an unprivileged user here: " << daemon->Stderr();
    }
    FAIL() << "the daemon did not answer a ping: " << daemon->Stderr();
  }

  int id = 0;
  int session = 0;
  auto say = [&](const std::string& text) {
    daemon->host().Send(Transcript(++id, text, "s" + std::to_string(++session)));
    auto reply = daemon->host().NextReply();
    return reply.has_value() ? Said(*reply, root) : std::string("no reply");
  };
  for (size_t w = 0; w < std::size(workspaces); ++w) {
    const Workspace& ws = workspaces[w];
    root = base + "/" + (w == 0 ? "with-file" : "with-folder");
    main_go = Write("main.go", "package main\n\nfunc main() {}\n");
    Write("billing/invoice.go",
          "package billing\n\nvar grandTotal = unitCost * 2\nvar unit_cost = 3\nconst total = 1\n");
    Write(ws.secret, "var totalPrice = total + secret\n");
    // Readable by the unprivileged user whatever the umask the tests run under, but for the one
    // path locked below.
    namespace fs = std::filesystem;
    fs::permissions(root, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec);
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(root)) {
      fs::permissions(e.path(), e.is_directory() ? fs::perms::group_exec | fs::perms::others_exec | fs::perms::group_read |
                                                       fs::perms::others_read
                                                 : fs::perms::group_read | fs::perms::others_read,
                      fs::perm_options::add);
    }
    ASSERT_EQ(chmod((root + "/" + ws.locked).c_str(), 0), 0);
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(ws.name) + ": " + row.said);
      EXPECT_EQ(say(row.said), w == 0 ? row.wantWithFile : row.wantWithFolder);
    }
    // A workspace root that cannot be read at all fails the content search with rg's own text;
    // the path search finds nothing in it.
    ASSERT_EQ(chmod(root.c_str(), 0), 0);
    {
      SCOPED_TRACE(std::string(ws.name) + ", the root unreadable");
      EXPECT_EQ(say("find total"), "failed: search failed: " + root + ": Permission denied (os error 13)");
      EXPECT_EQ(say("open the invoice"), "no paths");
    }
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    ASSERT_EQ(chmod((root + "/" + ws.locked).c_str(), 0755), 0);
  }
  root = base;
  daemon->FinishCleanly();
}
