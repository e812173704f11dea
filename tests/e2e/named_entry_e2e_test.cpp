// Deletes, renames and edits that name a list entry ("delete the second to last one"), judged by
// the files left on disk: the real daemon on real pipes, the real rg and tree walk, a local
// stand-in for the model service and a host that really applies what it is sent. The action must
// reach the entry its words name, or, when they name no single entry, change nothing at all.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/applying_host.h"
#include "support/applying_workspace.h"
#include "support/daemon_session.h"
#include "support/host_replies.h"
#include "support/json/json.h"
#include "support/scripted_model.h"
#include "wire/protocol/protocol.h"

namespace {

using testsupport::ApplyingHost;
using testsupport::ApplyingWorkspace;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::Quoted;
using ::testing::HasSubstr;

const char kDaemon[] = ZV_DAEMON;

const std::string kCode = "def handler():\n    return zebraneedle\n";

class NamedEntryEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    ws = std::make_unique<ApplyingWorkspace>("zv-e2e-named", testsupport::kStrictAllAtOnce);
    ASSERT_FALSE(ws->root().empty());
    root = ws->root();
    host = &ws->host();
    // Twenty pages for the path list, twenty files with one hit each for the hit list.
    for (int i = 1; i <= 20; ++i) {
      pages.push_back(fmt::format("error-pages/page-{:02}.js", i));
      Write(pages.back(), "export default 1;\n");
      sources.push_back(fmt::format("src/mod{:02}.py", i));
      Write(sources.back(), kCode);
    }
  }
  void TearDown() override { ws.reset(); }

  void Write(const std::string& rel, const std::string& text) { ws->Write(rel, text); }
  bool Exists(const std::string& path) const { return std::filesystem::exists(path); }
  std::string Disk(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  void Classify(std::string_view flow_prefix, const std::string& said, const std::string& reply) {
    ws->Classify(flow_prefix, said, reply);
  }
  void OnSystemPrefix(const std::string& prefix, const std::string& text) { ws->OnSystemPrefix(prefix, text); }

  void Start() {
    ws->Start(kDaemon);
    ASSERT_TRUE(ws->ok());
    daemon = &ws->daemon();
  }

  // Sends one utterance in a session, the editor showing active (main.py when empty); the reply line.
  std::string Say(const std::string& text, const std::string& session, const std::string& active = "") {
    daemon->host().Send(fmt::format(
        R"({{"jsonrpc":"2.0","id":{},"method":"voice.transcript","params":{{"text":{},"contextSessionId":{},"workspaceRoot":{},"activeFile":{}}}}})",
        ++next_id, Quoted(text), Quoted(session), Quoted(root), Quoted(active.empty() ? root + "/main.py" : active)));
    return daemon->host().NextReply().value_or("(no reply)");
  }
  static std::optional<protocol::VoiceTranscriptCompletion> Completion(const std::string& line) {
    auto decoded = json::Decode<protocol::JSONRPCResponse<protocol::VoiceTranscriptCompletion>>(line);
    if (!decoded.has_value()) return std::nullopt;
    return decoded->result;
  }
  static bool Succeeded(const std::string& line) {
    auto c = Completion(line);
    return c.has_value() && c->success;
  }

  std::string root;
  std::vector<std::string> pages;    // relative to the root
  std::vector<std::string> sources;  // relative to the root
  std::unique_ptr<ApplyingWorkspace> ws;
  ApplyingHost* host = nullptr;     // ws's
  DaemonSession* daemon = nullptr;  // ws's, once started
  int next_id = 0;
};

// A delete on a list of 20 paths with entry 7 focused: the entry the words name is gone and every
// other file stays; words that name no single entry delete nothing.
TEST_F(NamedEntryEndToEnd, DeleteOnAPathListRemovesTheNamedFileOnly) {
  struct Row {
    std::vector<std::string> said;  // after the list is found and entry 7 focused
    int gone;                       // 0-based entry deleted, or -1 for none
    std::string reply;              // in the last reply
  };
  const std::vector<Row> rows = {
      {{"delete the second to last one"}, 18, "(entry 19 of 20: "},
      {{"second to last", "delete it"}, 18, "delete file"},
      {{"delete the third one"}, 2, "(entry 3 of 20: "},
      {{"delete the final one"}, 19, "(entry 20 of 20: "},
      {{"delete it"}, 6, "delete file"},
      {{"delete the last three"}, -1, "delete: the words name no single entry of the list; nothing was changed"},
      {{"delete the twenty first one"}, -1, "delete: the list has no such entry (it has 20 entries)"},
      {{"don't delete the last one"}, -1, "no single entry"},
      // Hyphenated as written down, and two positions said together.
      {{"delete the second-to-last one"}, 18, "(entry 19 of 20: "},
      {{"delete the first and second ones"}, -1, "delete: the words name no single entry"},
      {{"delete the first one and the last one"}, -1, "delete: the words name no single entry"},
  };
  Classify(testsupport::kRootClassifier, "open page", ClassifierReply("file_select", "page"));
  for (const char* said : {"7", "second to last"}) {
    Classify(testsupport::kFileSelectClassifier, said, ClassifierReply("file_select_control"));
  }
  for (const Row& row : rows) Classify(testsupport::kFileSelectClassifier, row.said.back(), ClassifierReply("delete"));
  Start();

  int session = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said.back());
    const std::string key = "paths" + std::to_string(++session);
    auto found = Completion(Say("open page", key));
    ASSERT_TRUE(found.has_value() && found->fileSelection.has_value());
    const auto list = found->fileSelection->results;
    ASSERT_EQ(list.size(), 20u);
    ASSERT_TRUE(Succeeded(Say("7", key)));
    std::string reply;
    for (const std::string& said : row.said) reply = Say(said, key);
    EXPECT_THAT(reply, HasSubstr(row.reply));
    EXPECT_EQ(Succeeded(reply), row.gone >= 0) << reply;
    for (size_t i = 0; i < list.size(); ++i) {
      EXPECT_EQ(Exists(list[i].path), static_cast<int>(i) != row.gone) << list[i].path;
    }
    if (row.gone >= 0) {
      EXPECT_THAT(reply, HasSubstr(row.reply.starts_with("(") ? list[static_cast<size_t>(row.gone)].path : ""));
    }
    for (const std::string& rel : pages) {
      if (!Exists(root + "/" + rel)) Write(rel, "export default 1;\n");
    }
  }
  EXPECT_THAT(host->Refusals(), ::testing::IsEmpty());
  daemon->FinishCleanly();
}

// Delete, edit and rename on a list of 20 content hits with hit 7 active: each acts on the hit its
// words name, in that hit's file, and the others keep their text.
TEST_F(NamedEntryEndToEnd, DeleteEditAndRenameOnAHitListActOnTheNamedHit) {
  struct Row {
    std::string said;
    std::string route;
    int changed;            // 0-based hit whose file changes (or is renamed at), -1 for none
    std::string want_text;  // that file afterwards ("" for a rename, which changes no file here)
    std::string reply;
  };
  const std::vector<Row> rows = {
      {"delete the second to last one", "delete", 18, "def handler():\n    return \n", "(hit 19 of 20: "},
      {"change the third one to use otherneedle", "edit", 2, "def handler():\n    return otherneedle\n",
       "(hit 3 of 20: "},
      {"rename the penultimate one to total", "rename", 18, "", "renamed symbol to total (hit 19 of 20: "},
      {"rename it to total", "rename", 6, "", "renamed symbol to total"},
      {"change the last three to use otherneedle", "edit", -1, "", "edit: the words name no single entry"},
      {"delete the one hundredth one", "delete", -1, "", "delete: the list has no such entry (it has 20 entries)"},
      {"rename the last two to total", "rename", -1, "", "rename: the words name no single entry"},
      // "to last" names the entry: no new name was said.
      {"rename the second to last", "rename", -1, "", "rename: use \\\"rename"},
  };
  Classify(testsupport::kRootClassifier, "find zebraneedle", ClassifierReply("workspace_select", "zebraneedle"));
  Classify(testsupport::kWorkspaceSelectClassifier, "7", ClassifierReply("workspace_select_control"));
  for (const Row& row : rows) Classify(testsupport::kWorkspaceSelectClassifier, row.said, ClassifierReply(row.route));
  OnSystemPrefix("You are Parlix's scoped edit model", R"({"replacementText":"otherneedle","importLines":[]})");
  Start();

  int session = 0;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.said);
    const std::string key = "hits" + std::to_string(++session);
    auto found = Completion(Say("find zebraneedle", key));
    ASSERT_TRUE(found.has_value() && found->search.has_value());
    const auto hits = found->search->results;
    ASSERT_EQ(hits.size(), 20u);
    ASSERT_TRUE(Succeeded(Say("7", key)));
    const size_t batches = daemon->RequestsOf("host.applyDirectives").size();
    const std::string reply = Say(row.said, key);
    EXPECT_THAT(reply, HasSubstr(row.reply));
    EXPECT_EQ(Succeeded(reply), row.changed >= 0) << reply;
    const auto sent = daemon->RequestsOf("host.applyDirectives");
    if (row.changed < 0) {
      EXPECT_EQ(sent.size(), batches) << "nothing is sent";
    }
    for (size_t i = 0; i < hits.size(); ++i) {
      const bool named = static_cast<int>(i) == row.changed;
      EXPECT_EQ(Disk(hits[i].path), named && !row.want_text.empty() ? row.want_text : kCode) << hits[i].path;
    }
    if (row.changed >= 0) {
      const auto& hit = hits[static_cast<size_t>(row.changed)];
      EXPECT_THAT(reply, HasSubstr(row.reply.find("(hit") != std::string::npos ? hit.path : ""));
      if (row.route == "rename") {
        ASSERT_GT(sent.size(), batches);
        EXPECT_THAT(sent.back().params, HasSubstr(R"("path":)" + Quoted(hit.path)));
        EXPECT_THAT(sent.back().params, HasSubstr(fmt::format(R"("position":{{"line":{},"character":{}}})", hit.line,
                                                              hit.character)));
      }
    }
    for (const std::string& rel : sources) Write(rel, kCode);
  }
  EXPECT_THAT(host->Refusals(), ::testing::IsEmpty());
  daemon->FinishCleanly();
}

// An edit whose words hold a count or "final" that speak of code ("multiply it by two", "make it
// final") edits the file the editor shows, the revealed hit 7, and never the hit of that number
// or the last one.
TEST_F(NamedEntryEndToEnd, CodeWordsThatLookLikePositionsEditTheShownHit) {
  const char* const said[] = {"multiply it by two", "make it final", "delete line three"};
  Classify(testsupport::kRootClassifier, "find zebraneedle", ClassifierReply("workspace_select", "zebraneedle"));
  Classify(testsupport::kWorkspaceSelectClassifier, "7", ClassifierReply("workspace_select_control"));
  for (const char* s : said) Classify(testsupport::kWorkspaceSelectClassifier, s, ClassifierReply("edit"));
  OnSystemPrefix("You are Parlix's scoped edit model", R"({"replacementText":"otherneedle","importLines":[]})");
  Start();
  int session = 0;
  for (const char* s : said) {
    SCOPED_TRACE(s);
    const std::string key = "code" + std::to_string(++session);
    auto found = Completion(Say("find zebraneedle", key));
    ASSERT_TRUE(found.has_value() && found->search.has_value());
    const auto hits = found->search->results;
    ASSERT_EQ(hits.size(), 20u);
    ASSERT_TRUE(Succeeded(Say("7", key)));
    const std::string reply = Say(s, key, hits[6].path);
    EXPECT_TRUE(Succeeded(reply)) << reply;
    EXPECT_THAT(reply, ::testing::Not(HasSubstr("(hit ")));
    for (size_t i = 0; i < hits.size(); ++i) {
      if (i != 6) {
        EXPECT_EQ(Disk(hits[i].path), kCode) << hits[i].path;
      }
    }
    EXPECT_NE(Disk(hits[6].path), kCode);
    for (const std::string& rel : sources) Write(rel, kCode);
  }
  EXPECT_THAT(host->Refusals(), ::testing::IsEmpty());
  daemon->FinishCleanly();
}

// A named hit is acted on only while its file still holds there what was found: after the user
// changed that line, the delete and the edit fail, nothing is sent and no file changes.
TEST_F(NamedEntryEndToEnd, ANamedHitWhoseTextChangedIsNotActedOn) {
  Classify(testsupport::kRootClassifier, "find zebraneedle", ClassifierReply("workspace_select", "zebraneedle"));
  Classify(testsupport::kWorkspaceSelectClassifier, "delete the second to last one", ClassifierReply("delete"));
  Classify(testsupport::kWorkspaceSelectClassifier, "change the second to last one to use otherneedle",
           ClassifierReply("edit"));
  Start();
  auto found = Completion(Say("find zebraneedle", "changed"));
  ASSERT_TRUE(found.has_value() && found->search.has_value());
  const auto hits = found->search->results;
  ASSERT_EQ(hits.size(), 20u);
  const std::string changed = "def handler():\n    return zebraNEEDLE\n";
  std::ofstream(hits[18].path, std::ios::binary | std::ios::trunc) << changed;
  const size_t batches = daemon->RequestsOf("host.applyDirectives").size();
  for (const std::string said : {"delete the second to last one", "change the second to last one to use otherneedle"}) {
    SCOPED_TRACE(said);
    const std::string reply = Say(said, "changed");
    EXPECT_THAT(reply, HasSubstr("the text at the search hit has changed since it was found; search again"));
    EXPECT_FALSE(Succeeded(reply)) << reply;
  }
  EXPECT_EQ(daemon->RequestsOf("host.applyDirectives").size(), batches);
  EXPECT_EQ(Disk(hits[18].path), changed);
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i != 18) {
      EXPECT_EQ(Disk(hits[i].path), kCode) << hits[i].path;
    }
  }
  daemon->FinishCleanly();
}

}  // namespace
