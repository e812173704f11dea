// A change is done only when the host made it, judged by the files on disk and the replies: the
// real daemon on real pipes, the real rg, a local stand-in for the model service and a host that
// really applies every directive to a temporary workspace. The host here declines directives
// ("skipped") or sends a report cut short or with a status it does not define; the daemon must
// then fail without showing or keeping anything as if the change were made, must never show an
// older copy of a created block as the new one, and must never ask to say again a change the
// file already holds.
#include <functional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/applying_host.h"
#include "support/applying_workspace.h"
#include "support/host_replies.h"
#include "support/scripted_model.h"
#include "wire/protocol/protocol.h"

namespace {

using testsupport::ApplyingHost;
using testsupport::ApplyMode;
using testsupport::ClassifierReply;
using testsupport::CreateReply;
using testsupport::EditReply;
using testsupport::kAllModes;
using testsupport::Quoted;
using testsupport::Selection;
using ::testing::HasSubstr;

const char kDaemon[] = ZV_DAEMON;

bool Succeeded(const std::string& reply) { return reply.find(R"("result":{"success":true)") != std::string::npos; }

std::string Failure(const std::string& text) { return R"("message":)" + Quoted(text); }

// One workspace (files by relative name), one daemon and one applying host; every utterance is
// about the active file. The model stand-in classifies the utterances below and answers the edit
// and create calls with the given reply.
class Workspace : public testsupport::ApplyingWorkspace {
 public:
  Workspace(const std::vector<std::pair<std::string, std::string>>& files, std::string active, const ApplyMode& mode,
            const std::string& model_reply)
      : ApplyingWorkspace("zv-report", mode), active_(std::move(active)) {
    if (root().empty()) return;
    for (const auto& [name, text] : files) Write(name, text);

    Classify(testsupport::kRootClassifier, "find price", ClassifierReply("workspace_select", "price"));
    Classify(testsupport::kRootClassifier, "add the code", ClassifierReply("create"));
    Classify(testsupport::kRootClassifier, "open gamma", ClassifierReply("file_select", "gamma"));
    Classify(testsupport::kRootClassifier, "delete that", ClassifierReply("irrelevant"));
    Classify(testsupport::kWorkspaceSelectClassifier, "change the code", ClassifierReply("edit"));
    Classify(testsupport::kWorkspaceSelectClassifier, "delete that", ClassifierReply("delete"));
    Classify(testsupport::kWorkspaceSelectClassifier, "rename that to assist", ClassifierReply("rename"));
    Classify(testsupport::kFileSelectClassifier, "delete it", ClassifierReply("delete"));
    Classify(testsupport::kFileSelectClassifier, "rename it to omega.txt", ClassifierReply("rename"));
    OnSystemPrefix("You are Parlix's scoped edit model", model_reply);
    OnSystemPrefix("You are Parlix's file-create helper", model_reply);
    Start(kDaemon);
  }

  using ApplyingWorkspace::Disk;
  std::string Disk() const { return Disk(active_); }

  // Sends one utterance; the reply line.
  std::string Say(const std::string& text, const std::string& extra = "") {
    daemon().host().Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) +
                         R"(,"method":"voice.transcript","params":{"text":)" + Quoted(text) +
                         R"(,"contextSessionId":"report","workspaceRoot":)" + Quoted(root()) + R"(,"activeFile":)" +
                         Quoted(root() + "/" + active_) + extra + "}}");
    return daemon().host().NextReply().value_or("(no reply)");
  }

  // The number of host.applyDirectives requests so far.
  size_t Batches() { return daemon().RequestsOf("host.applyDirectives").size(); }

 private:
  std::string active_;
  int id_ = 0;
};

// One utterance and what its reply must hold.
struct Step {
  std::string said;
  std::string extra = "";  // request members beside the text (a selection)
  std::string want = "";   // a failure text; empty: the turn succeeds
};

std::vector<ApplyMode> AllModes() { return {std::begin(kAllModes), std::end(kAllModes)}; }

// ---- "skipped" for the directive carrying the change ----

// The host declines the directive that carries the change. The turn fails saying so, the file is
// as it was, nothing is revealed, and the session is as before: the next utterance, with the host
// applying again, acts on what the session held before (and, after a create, never on the user's
// older copy of the block, which a reveal of it would have made the active hit).
TEST(HostReportEndToEnd, SkippedChangeFailsAndLeavesNothingBehind) {
  const std::string py = "x = 1\nprice = 2\n";
  const std::string helper = "a = 1\nhelper()\n";
  struct Row {
    const char* name;
    std::string file;
    std::string text;
    std::string reply;             // the edit or create model's
    std::vector<Step> before;      // succeed first
    std::string skip;              // the directive kind the host declines
    Step turn;                     // fails with the skipped text
    std::vector<Step> after;       // with the host applying again
    std::string want;              // the file at the end
    std::string check_file = "";   // the file the end state is judged by, when not the active one
  };
  const std::vector<Row> rows = {
      {"edit with an import above the hit: the hit does not move", "app.py", py,
       EditReply("price = 3", {"import os"}), {{"find price"}}, protocol::kDirectiveEdit,
       {"change the code", Selection(1, 0, 1, 9), "edit: the editor skipped the change"},
       {{"delete that"}}, "x = 1\n = 2\n"},
      {"create before a line: the older copy below is not revealed", "app.py", helper,
       CreateReply("before_line", 1, "helper()", {}), {}, protocol::kDirectiveEdit,
       {"add the code", "", "create: the editor skipped the change"}, {{"delete that"}}, helper},
      {"create at the end: the older copy above is not revealed", "app.py", "helper()\na = 1\n",
       CreateReply("end", 0, "helper()", {}), {}, protocol::kDirectiveEdit,
       {"add the code", "", "create: the editor skipped the change"}, {{"delete that"}}, "helper()\na = 1\n"},
      {"create with imports: neither insert is kept", "app.py", helper,
       CreateReply("after_line", 2, "helper()", {"import os"}), {}, protocol::kDirectiveEdit,
       {"add the code", "", "create: the editor skipped the change"}, {{"delete that"}}, helper},
      {"delete at a hit: the hit is not taken for deleted", "app.py", py, "", {{"find price"}},
       protocol::kDirectiveEdit, {"delete that", "", "delete: the editor skipped the change"}, {{"delete that"}},
       "x = 1\n = 2\n"},
      {"rename at a hit", "app.py", py, "", {{"find price"}}, protocol::kDirectiveRename,
       {"rename that to assist", "", "rename: the editor skipped the change"}, {}, py},
      {"file-selection delete: the list stays", "app.py", py, "", {{"open gamma"}}, protocol::kDirectiveDeleteFile,
       {"delete it", "", "delete: the editor skipped the change"}, {{"delete it"}}, "(missing)", "gamma.txt"},
      {"file-selection rename: the list keeps the old name", "app.py", py, "", {{"open gamma"}},
       protocol::kDirectiveMovePath, {"rename it to omega.txt", "", "rename: the editor skipped the change"},
       {{"rename it to omega.txt"}}, "keep\n", "omega.txt"},
  };
  for (const Row& row : rows) {
    for (const ApplyMode& mode : kAllModes) {
      SCOPED_TRACE(std::string(row.name) + " [" + mode.name + "]");
      Workspace ws({{row.file, row.text}, {"gamma.txt", "keep\n"}}, row.file, mode, row.reply);
      ASSERT_TRUE(ws.ok());
      for (const Step& s : row.before) ASSERT_TRUE(Succeeded(ws.Say(s.said, s.extra))) << s.said;
      const std::string file_before = ws.Disk();
      const std::string gamma_before = ws.Disk("gamma.txt");
      const size_t batches_before = ws.Batches();
      const auto selection_before = ws.host().LastSelection();

      ws.host().SkipDirectivesOfKind(row.skip);
      const std::string reply = ws.Say(row.turn.said, row.turn.extra);
      EXPECT_THAT(reply, HasSubstr(Failure(row.turn.want))) << reply;
      EXPECT_EQ(ws.Disk(), file_before);
      EXPECT_EQ(ws.Disk("gamma.txt"), gamma_before);
      EXPECT_TRUE(ws.host().LastSelection() == selection_before) << "nothing revealed";
      EXPECT_EQ(ws.Batches(), batches_before + 1) << "no reveal or open after the skipped change";

      ws.host().SkipDirectivesOfKind("");
      for (const Step& s : row.after) ws.Say(s.said, s.extra);
      EXPECT_EQ(ws.Disk(row.check_file.empty() ? row.file : row.check_file), row.want);
      EXPECT_THAT(ws.host().Refusals(), ::testing::IsEmpty());
    }
  }
}

// "skipped" keeps its meaning for the directives that carry no change of their own: an
// organize-imports action with nothing to do, a navigation.
TEST(HostReportEndToEnd, SkippedCodeActionOrNavigationIsNoFailure) {
  struct Row {
    const char* name;
    std::string skip;
    bool revealed;
  };
  const Row rows[] = {
      {"organize imports skipped", protocol::kDirectiveCodeAction, true},
      {"the reveal skipped", protocol::kDirectiveNavigate, false},
  };
  for (const Row& row : rows) {
    for (const ApplyMode& mode : AllModes()) {
      SCOPED_TRACE(std::string(row.name) + " [" + mode.name + "]");
      Workspace ws({{"app.py", "a = 1\n"}}, "app.py", mode, CreateReply("after_line", 1, "b = os.sep", {"import os"}));
      ASSERT_TRUE(ws.ok());
      ws.host().SkipDirectivesOfKind(row.skip);
      const std::string reply = ws.Say("add the code");
      EXPECT_TRUE(Succeeded(reply)) << reply;
      EXPECT_THAT(reply, HasSubstr(R"("summary":"added after line 1")"));
      EXPECT_EQ(ws.Disk(), "import os\na = 1\nb = os.sep");
      EXPECT_EQ(ws.host().LastSelection().has_value(), row.revealed);
    }
  }
}

// ---- The reveal finds the new block, not an older copy ----

// The file already holds the created block elsewhere; the import block the create adds moves
// everything below it. The reveal selects the new block, and "delete that" deletes it, never the
// user's own copy.
TEST(HostReportEndToEnd, RevealSelectsTheNewBlockNotAnOlderCopy) {
  struct Row {
    const char* name;
    std::string before;
    std::string reply;
    std::string created;        // the file after the create
    int64_t selected_line;      // where the reveal selects
    std::string after_delete;   // the file after "delete that"
  };
  const Row rows[] = {
      {"before a line, an older copy above", "helper()\nx = 1\ny = 2\n",
       CreateReply("before_line", 3, "helper()", {"import os"}), "import os\nhelper()\nx = 1\nhelper()\ny = 2\n", 3,
       "import os\nhelper()\nx = 1\n\ny = 2\n"},
      {"after the last line, an older copy above", "helper()\nx = 1\n",
       CreateReply("after_line", 2, "helper()", {"import os"}), "import os\nhelper()\nx = 1\nhelper()", 3,
       "import os\nhelper()\nx = 1\n"},
      {"at the end, an older copy above", "helper()\nx = 1\n", CreateReply("end", 0, "helper()", {"import os"}),
       "import os\nhelper()\nx = 1\nhelper()\n", 3, "import os\nhelper()\nx = 1\n\n"},
      {"at the beginning, an older copy below", "x = 1\nhelper()\n", CreateReply("beginning", 0, "helper()", {}),
       "helper()\nx = 1\nhelper()\n", 0, "\nx = 1\nhelper()\n"},
  };
  for (const Row& row : rows) {
    for (const ApplyMode& mode : AllModes()) {
      SCOPED_TRACE(std::string(row.name) + " [" + mode.name + "]");
      Workspace ws({{"app.py", row.before}}, "app.py", mode, row.reply);
      ASSERT_TRUE(ws.ok());
      const std::string reply = ws.Say("add the code");
      ASSERT_TRUE(Succeeded(reply)) << reply;
      EXPECT_EQ(ws.Disk(), row.created);
      ASSERT_TRUE(ws.host().LastSelection().has_value());
      EXPECT_EQ(ws.host().LastSelection()->startLine, row.selected_line);
      EXPECT_EQ(ws.host().LastSelectedText(), "helper()");
      EXPECT_THAT(reply, HasSubstr(R"("line":)" + std::to_string(row.selected_line) + ","));
      EXPECT_TRUE(Succeeded(ws.Say("delete that")));
      EXPECT_EQ(ws.Disk(), row.after_delete);
    }
  }
}

// A host that reports "ok" for a create it did not make: the file, read again, is just as it was
// read, holding only the user's copy of the block, above the end or right where the block was
// planned. The turn fails saying so and reveals nothing, so "delete that" leaves the user's code.
TEST(HostReportEndToEnd, OkWithoutTheChangeNeverRevealsTheUsersCopy) {
  struct Row {
    const char* name;
    std::string before;
    std::string reply;
  };
  const Row rows[] = {
      {"at the end, an older copy above", "helper()\nx = 1\n", CreateReply("end", 0, "helper()", {})},
      {"before a line that holds an older copy", "x = 1\nhelper()\n", CreateReply("before_line", 2, "helper()", {})},
      {"after a line, an older copy below", "x = 1\nhelper()\n", CreateReply("after_line", 1, "helper()", {})},
  };
  for (const Row& row : rows) {
    for (const ApplyMode& mode : AllModes()) {
      SCOPED_TRACE(std::string(row.name) + " [" + mode.name + "]");
      Workspace ws({{"app.py", row.before}}, "app.py", mode, row.reply);
      ASSERT_TRUE(ws.ok());
      ws.host().SkipDirectivesOfKind(protocol::kDirectiveEdit);
      ws.host().AlterNextReport([](ApplyingHost::ReportItems& items) { items.front().status = "ok"; });
      const size_t batches_before = ws.Batches();
      const std::string reply = ws.Say("add the code");
      EXPECT_THAT(reply, HasSubstr(Failure("create: the editor reported the change, but the file does not hold it")))
          << reply;
      EXPECT_EQ(ws.Batches(), batches_before + 1) << "no reveal";
      EXPECT_FALSE(ws.host().LastSelection().has_value());
      ws.host().SkipDirectivesOfKind("");
      EXPECT_EQ(ws.Disk(), row.before);
      ws.Say("delete that");
      EXPECT_EQ(ws.Disk(), row.before);
    }
  }
}

// ---- A report cut short or unreadable ----

// The host applies the batch but its report is cut short or carries a status it does not define.
// The turn still fails (the daemon cannot tell what else the host did), but when the file holds
// the change it says so instead of asking to say it again, which would make the change twice.
// Where the change is not in the file, the usual texts stay.
TEST(HostReportEndToEnd, ReportCutShortAfterTheChangeWentInNeverAsksToSayItAgain) {
  using Items = ApplyingHost::ReportItems;
  const auto cut = [](Items& items) { items.pop_back(); };
  const auto unknown = [](Items& items) { items.front().status = "done"; };
  const std::string holds = "the file holds the change, but the editor did not confirm it: host apply failed: ";
  const std::string mismatch = "directive apply batch: apply items length mismatch";
  const std::string py = "a = 1\nb = 2\n";
  struct Row {
    const char* name;
    ApplyMode mode;
    std::string reply;
    Step turn;
    std::function<void(Items&)> alter;
    std::string user_typed;  // the file as the user leaves it before the apply; empty: untouched
    std::string skip;        // a directive kind the host declines
    std::string want_disk;
  };
  const std::vector<Row> rows = {
      {"create, report cut short", testsupport::kStrictAllAtOnce, CreateReply("after_line", 1, "x = 9", {}),
       {"add the code", "", "create: " + holds + mismatch}, cut, "", "", "a = 1\nx = 9\nb = 2\n"},
      {"create with imports, report cut short", testsupport::kStrictAllAtOnce,
       CreateReply("after_line", 1, "x = os.sep", {"import os"}), {"add the code", "", "create: " + holds + mismatch},
       cut, "", "", "import os\na = 1\nx = os.sep\nb = 2\n"},
      {"create at the end, unknown status", testsupport::kClampingActionByAction, CreateReply("end", 0, "x = 9", {}),
       {"add the code", "", "create: " + holds + "directive apply batch: unknown status \"done\""}, unknown, "", "",
       py + "x = 9\n"},
      {"edit, report cut short", testsupport::kStrictAllAtOnce, EditReply("b = 3", {}),
       {"change the code", Selection(1, 0, 1, 5), "edit: " + holds + mismatch}, cut, "", "", "a = 1\nb = 3\n"},
      {"edit, the user typed a line at the end meanwhile", testsupport::kStrictAllAtOnce, EditReply("a = 3", {}),
       {"change the code", Selection(0, 0, 0, 5), "edit: " + holds + mismatch}, cut, py + "c = 3\n", "",
       "a = 3\nb = 2\nc = 3\n"},
      {"create, the user typed above, the host refused it", testsupport::kStrictAllAtOnce,
       CreateReply("after_line", 2, "x = 9", {}),
       {"add the code", "", "create: the file changed while the model was answering; say it again"},
       [](Items& items) { items.push_back({"ok", ""}); }, "# typed\n" + py, "", "# typed\n" + py},
      {"create, report cut short, the change not made", testsupport::kStrictAllAtOnce,
       CreateReply("after_line", 1, "x = 9", {}), {"add the code", "", "host apply failed: " + mismatch}, cut, "",
       protocol::kDirectiveEdit, py},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.name) + " [" + row.mode.name + "]");
    Workspace ws({{"app.py", py}, {"marker.txt", "price\n"}}, "app.py", row.mode, row.reply);
    ASSERT_TRUE(ws.ok());
    if (row.turn.said == "change the code") {
      ASSERT_TRUE(Succeeded(ws.Say("find price")));
    }
    if (!row.user_typed.empty()) {
      ws.host().ChangeBeforeNextApply("app.py", [typed = row.user_typed](std::string) { return typed; });
    }
    ws.host().SkipDirectivesOfKind(row.skip);
    ws.host().AlterNextReport(row.alter);
    const size_t batches_before = ws.Batches();
    const std::string reply = ws.Say(row.turn.said, row.turn.extra);
    EXPECT_THAT(reply, HasSubstr(Failure(row.turn.want))) << reply;
    EXPECT_EQ(ws.Disk(), row.want_disk);
    EXPECT_EQ(ws.Batches(), batches_before + 1) << "no reveal after a failed turn";
  }
}

}  // namespace
