// Deletes and renames at a stored search or create hit, judged by the files they leave on disk:
// the real daemon on real pipes, the real rg, a local stand-in for the model service and a host
// that really applies every directive to a temporary workspace, in each of the ways editors
// differ. A hit is acted on only while the file holds there what was found: after the daemon's
// own changes it follows them or is gone, and never cuts other text. Files whose names are not
// UTF-8 are never offered, since the host could only be sent a look-alike name.
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/applying_host.h"
#include "support/daemon_session.h"
#include "support/fake_model_server.h"
#include "support/host_replies.h"
#include "support/scripted_model.h"

namespace {

using testsupport::ApplyingHost;
using testsupport::ApplyMode;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::Quoted;
using ::testing::HasSubstr;

const char kDaemon[] = ZV_DAEMON;

const ApplyMode kAllModes[] = {testsupport::kStrictAllAtOnce, testsupport::kClampingActionByAction,
                               testsupport::kUncheckedClamping};

std::string Selection(int64_t sl, int64_t sc, int64_t el, int64_t ec) {
  return R"(,"activeSelection":{"startLine":)" + std::to_string(sl) + R"(,"startChar":)" + std::to_string(sc) +
         R"(,"endLine":)" + std::to_string(el) + R"(,"endChar":)" + std::to_string(ec) + "}";
}

bool Succeeded(const std::string& reply) { return reply.find(R"("result":{"success":true)") != std::string::npos; }

// One workspace (files by relative name), one daemon and one applying host. Every utterance is
// about the active file; the model stand-in classifies the utterances the tests say and answers
// the edit and create calls with the given replies.
class Session {
 public:
  Session(const std::vector<std::pair<std::string, std::string>>& files, std::string active, const ApplyMode& mode,
          const std::string& model_reply = "")
      : active_(std::move(active)) {
    char dir[] = "/tmp/zv-hits-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    root_ = dir;
    for (const auto& [name, text] : files) std::ofstream(root_ + "/" + name, std::ios::binary) << text;
    host_ = std::make_unique<ApplyingHost>(root_, mode);

    models_.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
    Classify(testsupport::kRootClassifier, "find price", ClassifierReply("workspace_select", "price"));
    Classify(testsupport::kRootClassifier, "find helper", ClassifierReply("workspace_select", "helper"));
    Classify(testsupport::kRootClassifier, "find needle", ClassifierReply("workspace_select", "needle"));
    Classify(testsupport::kRootClassifier, "open bad", ClassifierReply("file_select", "bad"));
    Classify(testsupport::kRootClassifier, "add the code", ClassifierReply("create"));
    Classify(testsupport::kWorkspaceSelectClassifier, "change the code", ClassifierReply("edit"));
    Classify(testsupport::kWorkspaceSelectClassifier, "delete that", ClassifierReply("delete"));
    Classify(testsupport::kWorkspaceSelectClassifier, "rename that to assist", ClassifierReply("rename"));
    models_.OnSystemPrefix("You are Parlix's scoped edit model", fakemodel::Reply::Text(model_reply));
    models_.OnSystemPrefix("You are Parlix's file-create helper", fakemodel::Reply::Text(model_reply));

    daemon_ = std::make_unique<DaemonSession>(
        kDaemon, std::vector<std::string>{},
        std::vector<std::string>{"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-e2e", "VIZURI_OPENAI_MODEL=gpt-e2e",
                                 "VIZURI_OPENAI_BASE_URL=" + models_.BaseURL(), "VIZURI_RG_BIN="});
    if (!daemon_->ok()) return;
    host_->Attach(daemon_->host());
  }

  ~Session() {
    if (daemon_ && daemon_->ok() && !finished_) {
      auto status = daemon_->Finish();
      EXPECT_TRUE(status.has_value() && status->exited && status->code == 0) << daemon_->Stderr();
    }
    daemon_.reset();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  bool ok() const { return daemon_ && daemon_->ok(); }
  ApplyingHost& host() { return *host_; }
  std::string Disk() const { return host_->Disk(active_).value_or("(missing)"); }
  // Ends the daemon (its log is flushed before a normal exit); its whole log.
  std::string FinishAndLog() {
    finished_ = true;
    auto status = daemon_->Finish();
    EXPECT_TRUE(status.has_value() && status->exited && status->code == 0) << daemon_->Stderr();
    return daemon_->Stderr();
  }

  // Sends one utterance; the reply line.
  std::string Say(const std::string& text, const std::string& extra = "", const std::string& key = "hits") {
    daemon_->host().Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) +
                         R"(,"method":"voice.transcript","params":{"text":)" + Quoted(text) +
                         R"(,"contextSessionId":)" + Quoted(key) + R"(,"workspaceRoot":)" + Quoted(root_) + R"(,"activeFile":)" +
                         Quoted(root_ + "/" + active_) + extra + "}}");
    return daemon_->host().NextReply().value_or("(no reply)");
  }

  // The params of every host.applyDirectives request so far.
  std::vector<std::string> Batches() const {
    std::vector<std::string> out;
    for (const auto& r : daemon_->host().Requests()) {
      if (r.method == "host.applyDirectives") out.push_back(r.params);
    }
    return out;
  }

 private:
  void Classify(std::string_view flow_prefix, const std::string& said, std::string reply) {
    models_.On(fakemodel::All({fakemodel::SystemPrefix(std::string(flow_prefix)),
                               fakemodel::UserContains("\"instruction\": " + Quoted(said))}),
               fakemodel::Reply::Text(reply));
  }

  std::string active_;
  std::string root_;
  int id_ = 0;
  bool finished_ = false;
  fakemodel::FakeModelServer models_;
  std::unique_ptr<ApplyingHost> host_;
  std::unique_ptr<DaemonSession> daemon_;  // after the host it calls into
};

std::string EditReply(std::string_view replacement, std::string_view import_line) {
  return R"({"replacementText":)" + Quoted(replacement) + R"(,"importLines":[)" + Quoted(import_line) + "]}";
}

// The 0-based line of the file that is exactly line, or -1.
int64_t LineIndex(const std::string& file, const std::string& line) {
  int64_t i = 0;
  size_t at = 0;
  for (;;) {
    const size_t end = file.find('\n', at);
    if (file.substr(at, end == std::string::npos ? std::string::npos : end - at) == line) return i;
    if (end == std::string::npos) return -1;
    at = end + 1;
    ++i;
  }
}

// ---- A delete of a hit whose text it already deleted removes nothing more ----

TEST(HitSafetyEndToEnd, SecondDeleteOfTheSameHitRemovesNothing) {
  for (const ApplyMode& mode : kAllModes) {
    SCOPED_TRACE(mode.name);
    Session s({{"cost.py", "total = price + tax_amount\n"}}, "cost.py", mode);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(Succeeded(s.Say("find price")));
    ASSERT_TRUE(Succeeded(s.Say("delete that")));
    EXPECT_EQ(s.Disk(), "total =  + tax_amount\n");
    const size_t batches = s.Batches().size();
    const std::string again = s.Say("delete that");
    EXPECT_TRUE(Succeeded(again)) << again;
    EXPECT_THAT(again, HasSubstr("already deleted"));
    EXPECT_EQ(s.Batches().size(), batches) << "nothing is sent for a hit that is gone";
    EXPECT_EQ(s.Disk(), "total =  + tax_amount\n");
    EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
  }
}

// ---- A hit follows the import lines an edit put above it ----

const std::string kHelperFile = "def helper():\n    return 1\n\n\ndef main():\n    return helper()\n";

TEST(HitSafetyEndToEnd, DeleteAfterAnImportWentInAboveTheHit) {
  for (const ApplyMode& mode : kAllModes) {
    SCOPED_TRACE(mode.name);
    Session s({{"tools.py", kHelperFile}}, "tools.py", mode, EditReply("return json.dumps(1)", "import json"));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(Succeeded(s.Say("find helper")));
    const std::string edit = s.Say("change the code", Selection(1, 4, 1, 12));
    ASSERT_TRUE(Succeeded(edit)) << edit;
    const std::string edited = s.Disk();
    ASSERT_THAT(edited, HasSubstr("import json\n"));
    ASSERT_THAT(edited, HasSubstr("    return json.dumps(1)\n"));

    ASSERT_TRUE(Succeeded(s.Say("delete that")));
    std::string want = edited;
    want.replace(want.find("def helper():"), 13, "def ():");
    EXPECT_EQ(s.Disk(), want) << "the import line stays whole and the found name goes";
    EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
  }
}

TEST(HitSafetyEndToEnd, RenameAfterAnImportWentInAboveTheHit) {
  Session s({{"tools.py", kHelperFile}}, "tools.py", testsupport::kStrictAllAtOnce,
            EditReply("return json.dumps(1)", "import json"));
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(Succeeded(s.Say("find helper")));
  ASSERT_TRUE(Succeeded(s.Say("change the code", Selection(1, 4, 1, 12))));
  const int64_t line = LineIndex(s.Disk(), "def helper():");
  ASSERT_GT(line, 0);
  const std::string reply = s.Say("rename that to assist");
  ASSERT_TRUE(Succeeded(reply)) << reply;
  const std::vector<std::string> batches = s.Batches();
  ASSERT_FALSE(batches.empty());
  EXPECT_THAT(batches.back(), HasSubstr(R"("position":{"line":)" + std::to_string(line) + R"(,"character":4})"));
  EXPECT_THAT(batches.back(), HasSubstr(R"("newName":"assist")"));
}

// ---- A hit whose text changed otherwise is not acted on ----

TEST(HitSafetyEndToEnd, ChangedTextAtTheHitFailsAndSendsNothing) {
  Session s({{"tools.py", kHelperFile}}, "tools.py", testsupport::kStrictAllAtOnce,
            EditReply("def assist():", "import json"));
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(Succeeded(s.Say("find helper")));
  // The edit replaces the hit's own line: the hit's text is no longer what was found.
  ASSERT_TRUE(Succeeded(s.Say("change the code", Selection(0, 0, 0, 13))));
  const std::string edited = s.Disk();
  const size_t batches = s.Batches().size();
  for (const std::string said : {"delete that", "rename that to assist"}) {
    SCOPED_TRACE(said);
    const std::string reply = s.Say(said);
    EXPECT_THAT(reply, HasSubstr("search again")) << reply;
    EXPECT_FALSE(Succeeded(reply));
  }
  EXPECT_EQ(s.Batches().size(), batches);
  EXPECT_EQ(s.Disk(), edited);
}

// ---- A created block that begins with blank lines ----

TEST(HitSafetyEndToEnd, CreatedBlockWithLeadingBlankLinesIsHitAtItsFirstLine) {
  const std::string plan =
      R"({"placement":"end","line":0,"newText":"\n\ndef g():\n    return 2\n","importLines":[]})";
  for (const ApplyMode& mode : kAllModes) {
    SCOPED_TRACE(mode.name);
    Session s({{"g.py", "x = 1\n"}}, "g.py", mode, plan);
    ASSERT_TRUE(s.ok());
    const std::string created = s.Say("add the code");
    ASSERT_TRUE(Succeeded(created)) << created;
    EXPECT_EQ(s.Disk(), "x = 1\n\n\ndef g():\n    return 2\n");
    EXPECT_THAT(created, HasSubstr(R"("line":3,"character":0,"preview":"def g():","matchLength":8)"));
    ASSERT_TRUE(Succeeded(s.Say("delete that")));
    EXPECT_EQ(s.Disk(), "x = 1\n\n\n\n    return 2\n");
    EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
  }
}

// ---- Names that are not UTF-8 ----

// bad\xff.go goes on the wire as bad\ufffd.go, the name of the other file here: neither the
// content search nor the file search offers it, and the log says once per search that files were
// left out.
TEST(HitSafetyEndToEnd, NamesThatAreNotUtf8AreNeverOffered) {
  const std::string invalid = "bad\xff.go";
  const std::string lookalike = "bad\xef\xbf\xbd.go";
  Session s({{invalid, "package a // needle\n"}, {lookalike, "package b // needle\n"}, {"main.go", "package main\n"}},
            "main.go", testsupport::kStrictAllAtOnce);
  ASSERT_TRUE(s.ok());

  const std::string content = s.Say("find needle");
  ASSERT_TRUE(Succeeded(content)) << content;
  EXPECT_THAT(content, HasSubstr(R"(found 1 matches for \"needle\")"));
  EXPECT_THAT(content, HasSubstr("/" + lookalike + "\""));

  const std::string paths = s.Say("open bad", "", "paths");
  ASSERT_TRUE(Succeeded(paths)) << paths;
  EXPECT_THAT(paths, HasSubstr(R"(found 1 path(s))"));

  EXPECT_EQ(s.host().Disk(invalid), "package a // needle\n");
  const std::string log = s.FinishAndLog();
  auto count = [&log](const std::string& needle) {
    size_t n = 0;
    for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("content search for \"needle\": left out 1 line(s)"), 1u) << log;
  EXPECT_EQ(count("file search for \"bad\": left out 1 path(s)"), 1u) << log;
}

}  // namespace
