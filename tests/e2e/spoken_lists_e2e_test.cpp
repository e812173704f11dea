// Spoken names and spoken list words end to end: the real daemon on pipes, a scripted host, the
// model stand-in answering the classifiers, a small workspace walked for real and searched by the
// real rg. Names said with and without the word "file" must find the same paths, the files first
// when the word is said; the list words must pick the same entry over a list of paths and a list
// of content hits; a link to a folder must be listed and navigated as a folder.
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/daemon_session.h"
#include "support/fake_model_server.h"
#include "support/host_replies.h"
#include "support/json/json.h"
#include "support/scripted_model.h"
#include "wire/protocol/protocol.h"

namespace {

using ::testing::HasSubstr;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::Quoted;

const char kDaemon[] = ZV_DAEMON;

class SpokenListsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    char dir[] = "/tmp/zv-e2e-lists-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    top = std::filesystem::canonical(dir).string();
    root = top + "/ws";
    std::filesystem::create_directories(root);
    models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
  }
  void TearDown() override {
    daemon.reset();
    std::filesystem::remove_all(top);
  }

  // rel is under the workspace.
  void Write(const std::string& rel, const std::string& text = "") {
    const std::filesystem::path p = root + "/" + rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }

  void Start() {
    daemon = testsupport::StartWithPlainHost(kDaemon, models.BaseURL());
    ASSERT_TRUE(daemon->ok());
  }

  void Classify(std::string_view flowPrefix, const std::string& said, const std::string& reply) {
    models.On(fakemodel::All({fakemodel::SystemPrefix(std::string(flowPrefix)),
                              fakemodel::UserContains("\"instruction\": " + Quoted(said))}),
              fakemodel::Reply::Text(reply));
  }

  // Sends one utterance in the given session and decodes the answer; nullopt (with a test
  // failure) when it is not a successful reply.
  std::optional<protocol::VoiceTranscriptCompletion> Say(const std::string& text, const std::string& session) {
    const int id = ++next_id_;
    daemon->host().Send(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"voice.transcript","params":{{"text":{},"contextSessionId":{},"workspaceRoot":{},"activeFile":{}}}}})",
        id, Quoted(text), Quoted(session), Quoted(root), Quoted(root + "/main.go")));
    auto line = daemon->host().NextReply();
    if (!line.has_value()) {
      ADD_FAILURE() << "no reply to " << text;
      return std::nullopt;
    }
    auto decoded = json::Decode<protocol::JSONRPCResponse<protocol::VoiceTranscriptCompletion>>(*line);
    if (!decoded.has_value() || decoded->id != id || !decoded->result.success) {
      ADD_FAILURE() << "unexpected reply to " << text << ": " << *line;
      return std::nullopt;
    }
    return decoded->result;
  }

  // The path of every open_file the host was asked for, in order.
  std::vector<std::string> OpenedPaths() {
    std::vector<std::string> out;
    for (const auto& r : daemon->RequestsOf("host.applyDirectives")) {
      auto params = json::Decode<protocol::HostApplyParams>(r.params);
      if (!params.has_value() || !params->directives.has_value()) {
        ADD_FAILURE() << "unreadable apply request: " << r.params;
        continue;
      }
      for (const auto& d : *params->directives) {
        if (d.navigationDirective && d.navigationDirective->action && d.navigationDirective->action->openFile) {
          out.push_back(d.navigationDirective->action->openFile->path);
        }
      }
    }
    return out;
  }

  std::string top;
  std::string root;
  fakemodel::FakeModelServer models;
  std::unique_ptr<DaemonSession> daemon;
  int next_id_ = 0;
};

// The classifier answers both forms of a name with the file it means; the word "file" after a
// name of several words must not turn the search into one for the spoken words, which no file
// name holds. A one-word name with "file" still searches the spoken word.
TEST_F(SpokenListsEndToEnd, FileWordKeepsANameOfSeveralWords) {
  Write("Cargo.toml");
  Write("crates/core/src/decode_test.go");
  Write("crates/core/src/decode.go");
  Write("tools/wheel_builder.py");
  Write("os/syscall_linux.go");
  Write("os/syscall_linux/zz_syscall_linux_amd64.go");
  Write("ui/Button.tsx");
  struct Row {
    std::string said;  // the name without "file"
    std::string query;  // the classifier's search query for both
    std::string first;  // the first path found, relative to the workspace
    std::string fragmentWithFile;
  };
  const std::vector<Row> rows = {
      {"open the cargo toml", "Cargo.toml", "Cargo.toml", "Cargo.toml"},
      {"open the decode test", "decode_test.go", "crates/core/src/decode_test.go", "decode_test.go"},
      {"open the wheel builder", "wheel_builder.py", "tools/wheel_builder.py", "wheel_builder.py"},
      {"open the syscall linux", "syscall_linux.go", "os/syscall_linux.go", "syscall_linux.go"},
      {"open the button", "Button.tsx", "ui/Button.tsx", "button"},
  };
  for (const Row& row : rows) {
    Classify(testsupport::kRootClassifier, row.said, ClassifierReply("file_select", row.query));
    Classify(testsupport::kRootClassifier, row.said + " file", ClassifierReply("file_select", row.query));
  }
  Start();
  int session = 0;
  for (const Row& row : rows) {
    for (const bool with_file : {false, true}) {
      const std::string said = with_file ? row.said + " file" : row.said;
      SCOPED_TRACE(said);
      const size_t opened_before = OpenedPaths().size();
      // A session of its own each time, so that every utterance is read in the main flow.
      auto got = Say(said, "s" + std::to_string(++session));
      ASSERT_TRUE(got.has_value());
      ASSERT_TRUE(got->fileSelection.has_value());
      ASSERT_FALSE(got->fileSelection->results.empty());
      const auto& first = got->fileSelection->results.front();
      EXPECT_EQ(first.path, root + "/" + row.first);
      EXPECT_FALSE(first.isDirectory);
      EXPECT_THAT(got->summary, HasSubstr(Quoted(with_file ? row.fragmentWithFile : row.query)));
      const std::vector<std::string> opened = OpenedPaths();
      ASSERT_EQ(opened.size(), opened_before + 1);
      EXPECT_EQ(opened.back(), root + "/" + row.first);
    }
  }
  daemon->FinishCleanly();
}

// A folder that holds a file of its own name (common in Go and PHP) outscores that file. Said with
// "file", the name means the file: every file found comes before every folder, which are still
// listed after them, and the first (the file) is opened. Without the word, or with a folder word,
// the folder stays first and is opened.
TEST_F(SpokenListsEndToEnd, FileWordPutsFilesBeforeFolders) {
  Write("lib/adapters/adapters.js");
  Write("lib/adapters/http.js");
  Write("test/adapters.test.js");
  Write("hooks/syslog/syslog.go");
  Write("Command/Command.php");
  Write("src/Helper/Helper.php");
  struct Row {
    std::string said;
    std::string query;  // the classifier's
    std::vector<std::string> want;  // relative to the workspace, a folder with '/' after it
  };
  const std::vector<Row> rows = {
      {"open the adapters file", "adapters", {"lib/adapters/adapters.js", "test/adapters.test.js", "lib/adapters/"}},
      {"open the adapters", "adapters", {"lib/adapters/", "lib/adapters/adapters.js", "test/adapters.test.js"}},
      {"open the adapters folder", "adapters", {"lib/adapters/", "lib/adapters/adapters.js", "test/adapters.test.js"}},
      {"open the syslog file", "syslog", {"hooks/syslog/syslog.go", "hooks/syslog/"}},
      {"open syslog", "syslog", {"hooks/syslog/", "hooks/syslog/syslog.go"}},
      {"open the Command file", "Command", {"Command/Command.php", "Command/"}},
      {"open Command", "Command", {"Command/", "Command/Command.php"}},
      {"open the helper file please", "Helper", {"src/Helper/Helper.php", "src/Helper/"}},
      {"show me the helper directory", "Helper", {"src/Helper/", "src/Helper/Helper.php"}},
  };
  for (const Row& row : rows) {
    Classify(testsupport::kRootClassifier, row.said, ClassifierReply("file_select", row.query));
  }
  Start();
  int session = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    const size_t opened_before = OpenedPaths().size();
    auto got = Say(row.said, "s" + std::to_string(++session));
    ASSERT_TRUE(got.has_value());
    ASSERT_TRUE(got->fileSelection.has_value());
    std::vector<std::string> listed;
    for (const auto& r : got->fileSelection->results) {
      listed.push_back(r.path.substr(root.size() + 1) + (r.isDirectory ? "/" : ""));
    }
    EXPECT_EQ(listed, row.want);
    const std::vector<std::string> opened = OpenedPaths();
    ASSERT_EQ(opened.size(), opened_before + 1);
    std::string first = root + "/" + row.want.front();
    if (first.ends_with('/')) first.pop_back();
    EXPECT_EQ(opened.back(), first);
  }
  daemon->FinishCleanly();
}

// One step of navigation and the entry it must leave active.
struct Step {
  std::string said;
  int64_t want;  // the active index afterwards
  bool skipped = false;  // not navigation: the turn is skipped and nothing is sent
};

// The list words over the longest list (25 matches, capped at 20) and over a shorter one; picks
// past the end leave the entry where it was.
const std::vector<Step>& LongListSteps() {
  static const std::vector<Step> steps = {
      {"last one", 19},
      {"third one", 2},
      {"the last result", 19},
      {"the eleventh one", 10},
      {"last hit", 19},
      {"3", 2},
      {"the last match", 19},
      {"the second result please", 1},
      {"I want one of those", 1, true},
      {"the last entry", 19},
      {"the 12th one", 11},
      {"last item", 19},
      {"the first one", 0},
      {"the twentieth one", 19},
      {"one", 0},
      {"the twenty first one", 0},
      {"the last", 19},
      {"the seventeenth hit", 16},
  };
  return steps;
}
const std::vector<Step>& ShortListSteps() {
  static const std::vector<Step> steps = {
      {"the twentieth one", 0},
      {"last one", 11},
      {"the eleventh one", 10},
      {"the thirteenth one", 10},
      {"the last", 11},
  };
  return steps;
}

TEST_F(SpokenListsEndToEnd, ListWordsPickOverPaths) {
  for (int i = 1; i <= 25; ++i) Write(fmt::format("w/widget-{:02}.ts", i));
  for (int i = 1; i <= 12; ++i) Write(fmt::format("g/gadget-{:02}.ts", i));
  Classify(testsupport::kRootClassifier, "open widget", ClassifierReply("file_select", "widget"));
  Classify(testsupport::kRootClassifier, "open gadget", ClassifierReply("file_select", "gadget"));
  for (const auto* steps : {&LongListSteps(), &ShortListSteps()}) {
    for (const Step& s : *steps) {
      Classify(testsupport::kFileSelectClassifier, s.said, ClassifierReply("file_select_control"));
    }
  }
  Start();

  struct List {
    std::string open;
    size_t size;
    const std::vector<Step>& steps;
  };
  for (const List& list : {List{"open widget", 20, LongListSteps()}, List{"open gadget", 12, ShortListSteps()}}) {
    SCOPED_TRACE(list.open);
    auto found = Say(list.open, list.open);
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->fileSelection.has_value());
    const auto paths = found->fileSelection->results;
    ASSERT_EQ(paths.size(), list.size);
    for (const Step& s : list.steps) {
      SCOPED_TRACE(s.said);
      const size_t opened_before = OpenedPaths().size();
      auto got = Say(s.said, list.open);
      ASSERT_TRUE(got.has_value());
      ASSERT_TRUE(got->fileSelection.has_value());
      EXPECT_EQ(got->fileSelection->activeIndex, s.want);
      EXPECT_EQ(got->fileSelection->results, paths);
      EXPECT_EQ(got->uiDisposition, s.skipped ? "skipped" : "browse");
      const std::vector<std::string> opened = OpenedPaths();
      if (s.skipped) {
        EXPECT_EQ(opened.size(), opened_before);
      } else {
        // The focused file is opened, also when a pick past the end left it where it was.
        ASSERT_EQ(opened.size(), opened_before + 1);
        EXPECT_EQ(opened.back(), paths[static_cast<size_t>(s.want)].path);
      }
    }
  }
  daemon->FinishCleanly();
}

TEST_F(SpokenListsEndToEnd, ListWordsPickOverContentHits) {
  // One hit per file, found by rg; the hits' order is the search's business, so each step is
  // checked against the list it answers with.
  for (int i = 1; i <= 25; ++i) Write(fmt::format("w/widget{:02}.ts", i), "export const zebraneedle = 1;\n");
  for (int i = 1; i <= 12; ++i) Write(fmt::format("g/gadget{:02}.ts", i), "export const quaggatoken = 1;\n");
  Classify(testsupport::kRootClassifier, "find zebraneedle", ClassifierReply("workspace_select", "zebraneedle"));
  Classify(testsupport::kRootClassifier, "find quaggatoken", ClassifierReply("workspace_select", "quaggatoken"));
  for (const auto* steps : {&LongListSteps(), &ShortListSteps()}) {
    for (const Step& s : *steps) {
      Classify(testsupport::kWorkspaceSelectClassifier, s.said, ClassifierReply("workspace_select_control"));
    }
  }
  Start();

  struct List {
    std::string find;
    size_t size;
    const std::vector<Step>& steps;
  };
  for (const List& list :
       {List{"find zebraneedle", 20, LongListSteps()}, List{"find quaggatoken", 12, ShortListSteps()}}) {
    SCOPED_TRACE(list.find);
    auto found = Say(list.find, list.find);
    ASSERT_TRUE(found.has_value());
    ASSERT_TRUE(found->search.has_value());
    const auto hits = found->search->results;
    ASSERT_EQ(hits.size(), list.size);
    for (const Step& s : list.steps) {
      SCOPED_TRACE(s.said);
      const size_t opened_before = OpenedPaths().size();
      auto got = Say(s.said, list.find);
      ASSERT_TRUE(got.has_value());
      const std::vector<std::string> opened = OpenedPaths();
      if (s.skipped) {
        EXPECT_EQ(got->uiDisposition, "skipped");
        EXPECT_FALSE(got->search.has_value());
        EXPECT_EQ(opened.size(), opened_before);
        continue;
      }
      ASSERT_TRUE(got->search.has_value());
      EXPECT_EQ(got->search->activeIndex, s.want);
      EXPECT_EQ(got->search->results, hits);
      // The active hit is revealed again, also when a pick past the end left it where it was.
      ASSERT_EQ(opened.size(), opened_before + 1);
      EXPECT_EQ(opened.back(), hits[static_cast<size_t>(s.want)].path);
    }
  }
  daemon->FinishCleanly();
}

// The position words counted from the end, and those that name no single entry, over a path list
// and a hit list of 20 and of 12: each leaves the entry it names focused, or the focus where it
// was; "third from the end" counts back and never closes the list.
const std::vector<Step>& FromTheEndSteps20() {
  static const std::vector<Step> steps = {
      {"3", 2},
      {"the final one", 19},
      {"3", 2},
      {"the penultimate one", 18},
      {"3", 2},
      {"second to last", 18},
      {"3", 2},
      {"the one before last", 18},
      {"3", 2},
      {"the last but one", 18},
      {"third from last", 17},
      {"3", 2},
      {"third from the end", 17},
      {"last three results", 17},
      {"one hundred", 17},
      {"not the last one", 17},
      {"this one", 17},
      {"third one", 2},
      {"I want one of those", 2, true},
      {"second-to-last", 18},
      {"the first and second ones", 18},
  };
  return steps;
}
const std::vector<Step>& FromTheEndSteps12() {
  static const std::vector<Step> steps = {
      {"3", 2},
      {"second to last", 10},
      {"third from the end", 9},
      {"fifteenth from the end", 9},
      {"one hundred", 9},
      {"the twentieth one", 9},
      {"the final one", 11},
  };
  return steps;
}

TEST_F(SpokenListsEndToEnd, WordsFromTheEndAndWordsOfNoSingleEntryOverBothLists) {
  for (int i = 1; i <= 25; ++i) {
    Write(fmt::format("w/widget-{:02}.ts", i), "export const zebraneedle = 1;\n");
  }
  for (int i = 1; i <= 12; ++i) {
    Write(fmt::format("g/gadget-{:02}.ts", i), "export const quaggatoken = 1;\n");
  }
  Classify(testsupport::kRootClassifier, "open widget", ClassifierReply("file_select", "widget"));
  Classify(testsupport::kRootClassifier, "open gadget", ClassifierReply("file_select", "gadget"));
  Classify(testsupport::kRootClassifier, "find zebraneedle", ClassifierReply("workspace_select", "zebraneedle"));
  Classify(testsupport::kRootClassifier, "find quaggatoken", ClassifierReply("workspace_select", "quaggatoken"));
  for (const auto* steps : {&FromTheEndSteps20(), &FromTheEndSteps12()}) {
    for (const Step& s : *steps) {
      Classify(testsupport::kFileSelectClassifier, s.said, ClassifierReply("file_select_control"));
      Classify(testsupport::kWorkspaceSelectClassifier, s.said, ClassifierReply("workspace_select_control"));
    }
  }
  Start();

  struct List {
    std::string say;
    bool paths;
    size_t size;
    const std::vector<Step>& steps;
  };
  const List lists[] = {
      {"open widget", true, 20, FromTheEndSteps20()},
      {"open gadget", true, 12, FromTheEndSteps12()},
      {"find zebraneedle", false, 20, FromTheEndSteps20()},
      {"find quaggatoken", false, 12, FromTheEndSteps12()},
  };
  for (const List& list : lists) {
    SCOPED_TRACE(list.say);
    auto found = Say(list.say, list.say);
    ASSERT_TRUE(found.has_value());
    std::vector<std::string> entries;
    if (list.paths) {
      ASSERT_TRUE(found->fileSelection.has_value());
      for (const auto& p : found->fileSelection->results) entries.push_back(p.path);
    } else {
      ASSERT_TRUE(found->search.has_value());
      for (const auto& h : found->search->results) entries.push_back(h.path);
    }
    ASSERT_EQ(entries.size(), list.size);
    for (const Step& s : list.steps) {
      SCOPED_TRACE(s.said);
      const size_t opened_before = OpenedPaths().size();
      auto got = Say(s.said, list.say);
      ASSERT_TRUE(got.has_value());
      const std::vector<std::string> opened = OpenedPaths();
      if (s.skipped) {
        EXPECT_EQ(got->uiDisposition, "skipped");
        EXPECT_EQ(opened.size(), opened_before);
        continue;
      }
      EXPECT_EQ(got->uiDisposition, "browse");
      if (list.paths) {
        ASSERT_TRUE(got->fileSelection.has_value()) << "the list is still open";
        EXPECT_EQ(got->fileSelection->activeIndex, s.want);
      } else {
        ASSERT_TRUE(got->search.has_value()) << "the list is still open";
        EXPECT_EQ(got->search->activeIndex, s.want);
      }
      // The focused entry is shown again, also when the words named no entry.
      ASSERT_EQ(opened.size(), opened_before + 1);
      EXPECT_EQ(opened.back(), entries[static_cast<size_t>(s.want)]);
    }
  }
  daemon->FinishCleanly();
}

// A link to a folder is listed as a folder and, like one, never opened by navigation nor walked
// into; links to a file and links that lead nowhere stay files.
TEST_F(SpokenListsEndToEnd, LinkToAFolderIsAFolder) {
  const std::string outside = top + "/outside";
  std::filesystem::create_directories(outside + "/theme");
  std::ofstream(outside + "/theme/theme-dark.css") << "dark\n";
  std::ofstream(outside + "/style.css") << "style\n";
  std::filesystem::create_directory_symlink("../outside/theme", root + "/theme");
  std::filesystem::create_symlink("../outside/style.css", root + "/theme.css");
  std::filesystem::create_symlink("../outside/gone", root + "/theme-gone");
  Classify(testsupport::kRootClassifier, "open the theme", ClassifierReply("file_select", "theme"));
  for (const char* said : {"next", "back"}) {
    Classify(testsupport::kFileSelectClassifier, said, ClassifierReply("file_select_control"));
  }
  Start();

  auto found = Say("open the theme", "links");
  ASSERT_TRUE(found.has_value());
  ASSERT_TRUE(found->fileSelection.has_value()) << json::ToString(*found);
  // Nothing from inside the linked folder: theme/theme-dark.css would be listed had it been entered.
  const std::vector<protocol::VoiceTranscriptFileListHit> want = {
      {root + "/theme", "theme", true},
      {root + "/theme.css", "theme.css", false},
      {root + "/theme-gone", "theme-gone", false},
  };
  EXPECT_EQ(found->fileSelection->results, want);

  // Onto the link to a file: it is opened. Back onto the link to a folder: nothing is opened.
  const size_t opened_before = OpenedPaths().size();
  auto next = Say("next", "links");
  ASSERT_TRUE(next.has_value());
  ASSERT_TRUE(next->fileSelection.has_value());
  EXPECT_EQ(next->fileSelection->activeIndex, 1);
  ASSERT_EQ(OpenedPaths().size(), opened_before + 1);
  EXPECT_EQ(OpenedPaths().back(), root + "/theme.css");

  auto back = Say("back", "links");
  ASSERT_TRUE(back.has_value());
  ASSERT_TRUE(back->fileSelection.has_value());
  EXPECT_EQ(back->fileSelection->activeIndex, 0);
  EXPECT_EQ(OpenedPaths().size(), opened_before + 1);
  daemon->FinishCleanly();
}

}  // namespace
