// Deletes and renames at a stored search or create hit, judged by the files they leave on disk:
// the real daemon on real pipes, the real rg, a local stand-in for the model service and a host
// that really applies every directive to a temporary workspace, in each of the ways editors
// differ. A hit is acted on only while the file holds there what was found: after the daemon's
// own changes it follows them or is gone, and never cuts other text. Files whose names are not
// UTF-8 are never offered, since the host could only be sent a look-alike name.
#include <algorithm>
#include <iostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/applying_workspace.h"
#include "support/host_replies.h"
#include "support/scripted_model.h"

namespace {

using testsupport::ApplyMode;
using testsupport::ClassifierReply;
using testsupport::EditReply;
using testsupport::kAllModes;
using testsupport::Selection;
using testsupport::Quoted;
using ::testing::HasSubstr;

const char kDaemon[] = ZV_DAEMON;

bool Succeeded(const std::string& reply) { return reply.find(R"("result":{"success":true)") != std::string::npos; }

// One workspace (files by relative name), one daemon and one applying host. Every utterance is
// about the active file; the model stand-in classifies the utterances the tests say and answers
// the edit and create calls with the given replies.
class Session : public testsupport::ApplyingWorkspace {
 public:
  Session(const std::vector<std::pair<std::string, std::string>>& files, std::string active, const ApplyMode& mode,
          const std::string& model_reply = "")
      : ApplyingWorkspace("zv-hits", mode), active_(std::move(active)) {
    if (root().empty()) return;
    for (const auto& [name, text] : files) Write(name, text);

    Classify(testsupport::kRootClassifier, "find price", ClassifierReply("workspace_select", "price"));
    Classify(testsupport::kRootClassifier, "find helper", ClassifierReply("workspace_select", "helper"));
    Classify(testsupport::kRootClassifier, "find needle", ClassifierReply("workspace_select", "needle"));
    Classify(testsupport::kRootClassifier, "find timeHi", ClassifierReply("workspace_select", "timeHi"));
    Classify(testsupport::kRootClassifier, "open bad", ClassifierReply("file_select", "bad"));
    Classify(testsupport::kRootClassifier, "add the code", ClassifierReply("create"));
    Classify(testsupport::kWorkspaceSelectClassifier, "change the code", ClassifierReply("edit"));
    Classify(testsupport::kWorkspaceSelectClassifier, "delete that", ClassifierReply("delete"));
    Classify(testsupport::kWorkspaceSelectClassifier, "rename that to assist", ClassifierReply("rename"));
    Classify(testsupport::kWorkspaceSelectClassifier, "delete the second to last one", ClassifierReply("delete"));
    Classify(testsupport::kWorkspaceSelectClassifier, "change the second to last one", ClassifierReply("edit"));
    Classify(testsupport::kWorkspaceSelectClassifier, "next", ClassifierReply("workspace_select_control"));
    Classify(testsupport::kWorkspaceSelectClassifier, "back", ClassifierReply("workspace_select_control"));
    Classify(testsupport::kWorkspaceSelectClassifier, "add the code", ClassifierReply("create"));
    OnSystemPrefix("You are Parlix's scoped edit model", model_reply);
    OnSystemPrefix("You are Parlix's file-create helper", model_reply);
    Start(kDaemon);
  }

  // The host answers every later request of this method with reply.
  void HostAnswers(const std::string& method, const std::string& result) {
    daemon().host().Answer(method, testsupport::HostReply::Result(result));
  }
  // The user changes a file behind the daemon's back.
  void UserWrites(const std::string& name, const std::string& text) { Write(name, text); }
  std::string Disk() const { return ApplyingWorkspace::Disk(active_); }

  // Sends one utterance; the reply line.
  std::string Say(const std::string& text, const std::string& extra = "", const std::string& key = "hits") {
    daemon().host().Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(++id_) +
                         R"(,"method":"voice.transcript","params":{"text":)" + Quoted(text) +
                         R"(,"contextSessionId":)" + Quoted(key) + R"(,"workspaceRoot":)" + Quoted(root()) + R"(,"activeFile":)" +
                         Quoted(root() + "/" + active_) + extra + "}}");
    return daemon().host().NextReply().value_or("(no reply)");
  }

  // The params of every host.applyDirectives request so far.
  std::vector<std::string> Batches() const {
    std::vector<std::string> out;
    for (const auto& r : daemon().host().Requests()) {
      if (r.method == "host.applyDirectives") out.push_back(r.params);
    }
    return out;
  }

 private:
  std::string active_;
  int id_ = 0;
};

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
    Session s({{"tools.py", kHelperFile}}, "tools.py", mode, EditReply("return json.dumps(1)", {"import json"}));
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
            EditReply("return json.dumps(1)", {"import json"}));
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
            EditReply("def assist():", {"import json"}));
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

// ---- A hit's place tells it from its twin a line up or down ----

// The hit is checked by the lines around it as found, not by its word alone: when the user adds
// or deletes a line above it, its twin comes to stand at its line and column, and a check of the
// word alone would act on the twin. The same holds for a hit the words name by its position.
TEST(HitSafetyEndToEnd, AHitIsToldFromItsTwinALineUpOrDown) {
  const std::string file =
      "package uuid\n\nimport \"time\"\n\nfunc f(now uint64) {\n\ttimeLow := uint32(now & 0xffffffff)\n"
      "\ttimeHi := uint16((now >> 48) & 0x0fff)\n\ttimeHi |= 0x1000\n\t_ = time.Now\n}\n";
  const auto without_line = [](const std::string& text, const std::string& line) {
    std::string out = text;
    out.erase(out.find(line), line.size());
    return out;
  };
  const std::string low = "\ttimeLow := uint32(now & 0xffffffff)\n";
  struct Row {
    const char* name;
    bool rename;
    int next;                   // "next" said this often after the search: the hit acted on
    std::string user;           // the file as the user leaves it before the delete or rename ("": untouched)
    bool refused;
    std::string want;           // the file afterwards (a rename changes nothing on disk here)
    int64_t want_line = 0;      // a rename: the line it is sent for
    std::string said = "";      // said instead of "delete that" or "rename that to assist"
  };
  const std::string hi_deleted = std::string(file).replace(file.find("\ttimeHi :="), 7, "\t");
  const std::string hi_changed = std::string(file).replace(file.find("\ttimeHi :="), 7, "\ttimeHI");
  const std::vector<Row> rows = {
      {"delete, nothing changed", false, 0, "", false, hi_deleted},
      {"delete, a line deleted above (its twin a line down moves in)", false, 0, without_line(file, low), true,
       without_line(file, low)},
      {"delete, a line added above (its twin a line up moves in)", false, 1, "// note\n" + file, true,
       "// note\n" + file},
      {"delete, the user typed on the last line", false, 0, file + "// end", false, hi_deleted + "// end"},
      {"delete, the user added a line after the last", false, 0, file + "var x = 1\n", false,
       hi_deleted + "var x = 1\n"},
      {"rename, nothing changed", true, 0, "", false, file, 6},
      {"rename, a line deleted above", true, 0, without_line(file, low), true, without_line(file, low)},
      {"rename, a line added above", true, 1, "// note\n" + file, true, "// note\n" + file},
      {"rename, the user typed on the last line", true, 1, file + "// end", false, file + "// end", 7},
      // "the second to last one" of the two hits names the first, as it stood when found.
      {"named delete, nothing changed", false, 1, "", false, hi_deleted, 0, "delete the second to last one"},
      {"named delete, a line deleted above", false, 1, without_line(file, low), true, without_line(file, low), 0,
       "delete the second to last one"},
      {"named edit, nothing changed", false, 1, "", false, hi_changed, 0, "change the second to last one"},
      {"named edit, a line deleted above", false, 1, without_line(file, low), true, without_line(file, low), 0,
       "change the second to last one"},
  };
  int refused = 0, applied = 0;
  for (const Row& r : rows) {
    for (const ApplyMode& mode : kAllModes) {
      SCOPED_TRACE(std::string(r.name) + " [" + mode.name + "]");
      Session s({{"uuid.go", file}}, "uuid.go", mode, R"({"replacementText":"timeHI","importLines":[]})");
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(Succeeded(s.Say("find timeHi")));
      for (int i = 0; i < r.next; ++i) ASSERT_TRUE(Succeeded(s.Say("next")));
      if (!r.user.empty()) s.UserWrites("uuid.go", r.user);
      const size_t batches = s.Batches().size();
      const std::string reply = s.Say(!r.said.empty() ? r.said : r.rename ? "rename that to assist" : "delete that");
      if (r.refused) {
        EXPECT_THAT(reply, HasSubstr("has changed since it was found; search again")) << reply;
        EXPECT_EQ(s.Batches().size(), batches) << "nothing is sent";
        ++refused;
      } else {
        EXPECT_TRUE(Succeeded(reply)) << reply;
        if (r.rename) {
          EXPECT_THAT(s.Batches().back(),
                      HasSubstr(R"("position":{"line":)" + std::to_string(r.want_line) + R"(,"character":1})"));
        }
        ++applied;
      }
      EXPECT_EQ(s.Disk(), r.want);
      EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
    }
  }
  std::cout << "[ hits and their twins ] " << refused << " turns refused, " << applied << " applied as planned\n";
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

// ---- The reveal after a create never uses the symbols of the file before it ----

// The request's symbols describe the file as it was before the insert: with no fresh symbols
// from the host the created line itself is selected, so that a delete of the selection removes
// exactly it.
TEST(HitSafetyEndToEnd, CreateRevealWithoutFreshSymbolsSelectsTheCreatedLine) {
  const std::string file = "class A:\n    def f(self):\n        x = 1\n        return x\n";
  const std::string plan = R"({"placement":"before_line","line":3,"newText":"        # note","importLines":[]})";
  const std::string stale =
      R"(,"cursorPosition":{"line":2,"character":8},"activeFileSymbols":[)"
      R"({"name":"A","kind":"class","range":{"startLine":0,"startChar":0,"endLine":3,"endChar":16},)"
      R"("selectionRange":{"startLine":0,"startChar":6,"endLine":0,"endChar":7}},)"
      R"({"name":"f","kind":"method","range":{"startLine":1,"startChar":4,"endLine":3,"endChar":16},)"
      R"("selectionRange":{"startLine":1,"startChar":8,"endLine":1,"endChar":9}}])";
  struct Row {
    const char* name;
    std::string extra;
  };
  const Row rows[] = {{"the request carries the symbols of the file before the insert", stale},
                      {"the request carries no symbols", ""}};
  for (const Row& row : rows) {
    for (const ApplyMode& mode : kAllModes) {
      SCOPED_TRACE(std::string(row.name) + ", " + mode.name);
      Session s({{"a.py", file}}, "a.py", mode, plan);
      ASSERT_TRUE(s.ok());
      const std::string created = s.Say("add the code", row.extra);
      ASSERT_TRUE(Succeeded(created)) << created;
      EXPECT_THAT(created, HasSubstr(R"("line":2,"character":8,"preview":"        # note","matchLength":6)"));
      const auto sel = s.host().LastSelection();
      ASSERT_TRUE(sel.has_value());
      EXPECT_EQ(s.host().LastSelectedText(), "# note");
      ASSERT_TRUE(Succeeded(s.Say("delete that", Selection(sel->startLine, sel->startChar, sel->endLine, sel->endChar))));
      EXPECT_EQ(s.Disk(), "class A:\n    def f(self):\n        \n        x = 1\n        return x\n");
      EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
    }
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


// ---- Several hits of one file, acted on one after another ----

std::string PlainEdit(std::string_view replacement) {
  return R"({"replacementText":)" + Quoted(replacement) + R"(,"importLines":[]})";
}

// rg gives one hit per line: the first hit's line is edited before it, then each hit is deleted
// in turn through next; the list wraps to the first, whose text is gone.
TEST(HitSafetyEndToEnd, HitsOnSeveralLinesFollowAnEditAndEachDelete) {
  for (const ApplyMode& mode : kAllModes) {
    SCOPED_TRACE(mode.name);
    Session s({{"cost.py", "total = price + tax\nb = price\n"}}, "cost.py", mode, PlainEdit("grand_total"));
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(Succeeded(s.Say("find price")));
    ASSERT_TRUE(Succeeded(s.Say("change the code", Selection(0, 0, 0, 5))));
    ASSERT_EQ(s.Disk(), "grand_total = price + tax\nb = price\n");
    EXPECT_TRUE(Succeeded(s.Say("delete that")));
    EXPECT_EQ(s.Disk(), "grand_total =  + tax\nb = price\n");
    EXPECT_TRUE(Succeeded(s.Say("next")));
    EXPECT_TRUE(Succeeded(s.Say("delete that")));
    EXPECT_EQ(s.Disk(), "grand_total =  + tax\nb = \n");
    EXPECT_TRUE(Succeeded(s.Say("next")));
    const std::string again = s.Say("delete that");
    EXPECT_THAT(again, HasSubstr("already deleted"));
    EXPECT_EQ(s.Disk(), "grand_total =  + tax\nb = \n");
    EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
  }
}

// Host symbol hits may share a line: deleting the first moves the second left, and an edit that
// puts a line break before it moves it to a new line and column.
TEST(HitSafetyEndToEnd, HitsOnOneLineFollowEachDeleteAndALineBreakBeforeThem) {
  for (const ApplyMode& mode : kAllModes) {
    SCOPED_TRACE(mode.name);
    Session s({{"cost.py", "a = price + price\nb = price\n"}}, "cost.py", mode, PlainEdit("x\ny = (1 +"));
    ASSERT_TRUE(s.ok());
    const std::string p = Quoted(s.root() + "/cost.py");
    s.HostAnswers("host.workspaceSymbolSearch",
                  R"({"hits":[{"path":)" + p + R"(,"line":0,"character":4,"preview":"a = price + price","matchLength":5},)" +
                      R"({"path":)" + p + R"(,"line":0,"character":12,"preview":"a = price + price","matchLength":5},)" +
                      R"({"path":)" + p + R"(,"line":1,"character":4,"preview":"price","matchLength":5}]})");
    ASSERT_TRUE(Succeeded(s.Say("find price")));
    EXPECT_TRUE(Succeeded(s.Say("delete that")));
    EXPECT_EQ(s.Disk(), "a =  + price\nb = price\n");
    ASSERT_TRUE(Succeeded(s.Say("change the code", Selection(0, 0, 0, 1))));
    ASSERT_EQ(s.Disk(), "x\ny = (1 + =  + price\nb = price\n");
    EXPECT_TRUE(Succeeded(s.Say("next")));
    EXPECT_TRUE(Succeeded(s.Say("delete that")));
    EXPECT_EQ(s.Disk(), "x\ny = (1 + =  + \nb = price\n");
    EXPECT_TRUE(Succeeded(s.Say("next")));
    EXPECT_TRUE(Succeeded(s.Say("delete that")));
    EXPECT_EQ(s.Disk(), "x\ny = (1 + =  + \nb = \n");
    EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
  }
}

// A selection wider than the hit deleted its text with the rest: the text that slid into the
// hit's place ("price" from further on) is not the hit's, and the hit is gone.
TEST(HitSafetyEndToEnd, HitDeletedWithAWiderSelectionIsGone) {
  for (const ApplyMode& mode : kAllModes) {
    SCOPED_TRACE(mode.name);
    Session s({{"cost.py", "total = price + price\n"}}, "cost.py", mode);
    ASSERT_TRUE(s.ok());
    ASSERT_TRUE(Succeeded(s.Say("find price")));
    ASSERT_TRUE(Succeeded(s.Say("delete that", Selection(0, 8, 0, 16))));
    ASSERT_EQ(s.Disk(), "total = price\n");
    const size_t batches = s.Batches().size();
    const std::string again = s.Say("delete that");
    EXPECT_THAT(again, HasSubstr("already deleted"));
    EXPECT_EQ(s.Batches().size(), batches);
    EXPECT_EQ(s.Disk(), "total = price\n");
  }
}

// ---- The stored texts survive the list's navigation; the user's own changes are caught ----

TEST(HitSafetyEndToEnd, FileChangedByTheUserAfterNavigationIsRefused) {
  Session s({{"cost.py", "a = price\nb = price\n"}}, "cost.py", testsupport::kStrictAllAtOnce);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(Succeeded(s.Say("find price")));
  ASSERT_TRUE(Succeeded(s.Say("next")));
  ASSERT_TRUE(Succeeded(s.Say("back")));
  s.UserWrites("cost.py", "# note\na = price\nb = price\n");
  const size_t batches = s.Batches().size();
  for (const std::string said : {"delete that", "rename that to assist"}) {
    SCOPED_TRACE(said);
    const std::string reply = s.Say(said);
    EXPECT_FALSE(Succeeded(reply));
    EXPECT_THAT(reply, HasSubstr("search again"));
  }
  EXPECT_EQ(s.Batches().size(), batches);
  EXPECT_EQ(s.Disk(), "# note\na = price\nb = price\n");
}

// ---- Host symbol hits whose preview does not hold the hit's text ----

// The text is read from the file when the hit is revealed: a preview without the line's
// indentation, or the bare name, does not make the hit look changed; a change after the reveal
// is caught.
TEST(HitSafetyEndToEnd, HostSymbolHitsWhosePreviewLacksTheirText) {
  const std::string file = "def f():\n    x = helper(a, b, c)\n";
  for (const std::string preview : {"x = helper(a, b, c)", "helper"}) {
    SCOPED_TRACE(preview);
    Session s({{"tools.py", file}}, "tools.py", testsupport::kStrictAllAtOnce);
    ASSERT_TRUE(s.ok());
    const std::string p = Quoted(s.root() + "/tools.py");
    s.HostAnswers("host.workspaceSymbolSearch",
                  R"({"hits":[{"path":)" + p + R"(,"line":0,"character":4,"preview":"f","matchLength":1},)" +
                      R"({"path":)" + p + R"(,"line":1,"character":8,"preview":)" + Quoted(preview) +
                      R"(,"matchLength":6}]})");
    ASSERT_TRUE(Succeeded(s.Say("find helper")));
    ASSERT_TRUE(Succeeded(s.Say("next")));
    const std::string deleted = s.Say("delete that");
    EXPECT_TRUE(Succeeded(deleted)) << deleted;
    EXPECT_EQ(s.Disk(), "def f():\n    x = (a, b, c)\n");

    ASSERT_TRUE(Succeeded(s.Say("back")));
    s.UserWrites("tools.py", "def g():\n    x = (a, b, c)\n");
    const std::string changed = s.Say("delete that");
    EXPECT_THAT(changed, HasSubstr("search again"));
    EXPECT_EQ(s.Disk(), "def g():\n    x = (a, b, c)\n");
  }
}

// ---- Created hits, line endings and UTF-16 columns ----

// The created hit is found again after the import block the create put above it, in files with
// either line ending and with its first line indented.
TEST(HitSafetyEndToEnd, CreatedHitAfterTheImportsItAdded) {
  struct Row {
    const char* name;
    std::string file;
    std::string plan;
  };
  const Row rows[] = {
      {"at the beginning", kHelperFile,
       R"({"placement":"beginning","line":0,"newText":"def g():\n    return 2\n","importLines":["import json"]})"},
      {"indented, before a line", kHelperFile,
       R"({"placement":"before_line","line":5,"newText":"    def g():\n","importLines":["import json"]})"},
      {"at the end of a CRLF file, after blank lines", "x = 1\r\n",
       R"({"placement":"end","line":0,"newText":"\n\n  def g():\n    return 2\n","importLines":["import json"]})"},
  };
  for (const Row& row : rows) {
    for (const ApplyMode& mode : kAllModes) {
      SCOPED_TRACE(std::string(row.name) + ", " + mode.name);
      Session s({{"tools.py", row.file}}, "tools.py", mode, row.plan);
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(Succeeded(s.Say("find helper")));
      const std::string created = s.Say("add the code");
      ASSERT_TRUE(Succeeded(created)) << created;
      const std::string after = s.Disk();
      ASSERT_THAT(after, HasSubstr("import json"));
      ASSERT_TRUE(Succeeded(s.Say("delete that")));
      std::string want = after;
      want.replace(want.find("def g():"), 8, "");
      EXPECT_EQ(s.Disk(), want) << created;
      EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
    }
  }
}

// An edit that adds an import and changes text before the hit on its line, then a delete: in a
// CRLF file, and with characters beyond U+FFFF (two UTF-16 units each) before the hit.
TEST(HitSafetyEndToEnd, HitFollowsAnEditInCrlfFilesAndAfterAstralCharacters) {
  const std::string grin = "\xF0\x9F\x98\x80";
  struct Row {
    const char* name;
    std::string file;
    std::string reply;
    protocol::TextRange selection;
    std::string want;
  };
  const Row rows[] = {
      {"CRLF", "a = 1\r\nb = price\r\n", EditReply("a = json.dumps(1)", {"import json"}), {0, 0, 0, 5},
       "import json\r\na = json.dumps(1)\r\nb = \r\n"},
      {"astral characters", "s = '" + grin + "' + price\n", EditReply("'" + grin + grin + "'", {"import json"}),
       {0, 4, 0, 8}, "import json\ns = '" + grin + grin + "' + \n"},
  };
  for (const Row& row : rows) {
    for (const ApplyMode& mode : kAllModes) {
      SCOPED_TRACE(std::string(row.name) + ", " + mode.name);
      Session s({{"cost.py", row.file}}, "cost.py", mode, row.reply);
      ASSERT_TRUE(s.ok());
      ASSERT_TRUE(Succeeded(s.Say("find price")));
      const protocol::TextRange& r = row.selection;
      ASSERT_TRUE(Succeeded(s.Say("change the code", Selection(r.startLine, r.startChar, r.endLine, r.endChar))));
      EXPECT_TRUE(Succeeded(s.Say("delete that")));
      EXPECT_EQ(s.Disk(), row.want);
      EXPECT_THAT(s.host().Refusals(), ::testing::IsEmpty());
    }
  }
}

// ---- A hit in another file; a rename, then a delete ----

TEST(HitSafetyEndToEnd, HitInAnotherFileThanTheActiveOne) {
  Session s({{"a.py", "x = 1\n"}, {"b.py", "y = price\n"}}, "a.py", testsupport::kStrictAllAtOnce,
            EditReply("x = json.dumps(1)", {"import json"}));
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(Succeeded(s.Say("find price")));
  ASSERT_TRUE(Succeeded(s.Say("change the code", Selection(0, 0, 0, 5))));
  const std::string deleted = s.Say("delete that");
  EXPECT_THAT(deleted, HasSubstr("whole-file delete is not allowed"));
  EXPECT_EQ(s.host().Disk("b.py"), "y = price\n");
  const std::string renamed = s.Say("rename that to assist");
  ASSERT_TRUE(Succeeded(renamed)) << renamed;
  EXPECT_THAT(s.Batches().back(), HasSubstr(R"("position":{"line":0,"character":4})"));
}

TEST(HitSafetyEndToEnd, RenameThenDelete) {
  Session s({{"tools.py", kHelperFile}}, "tools.py", testsupport::kStrictAllAtOnce);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(Succeeded(s.Say("find helper")));
  ASSERT_TRUE(Succeeded(s.Say("rename that to assist")));
  // This host's rename changes nothing on disk: the hit still holds what was found.
  EXPECT_TRUE(Succeeded(s.Say("delete that")));
  EXPECT_EQ(s.Disk(), "def ():\n    return 1\n\n\ndef main():\n    return helper()\n");
}

// ---- A file that begins with a byte order mark ----

// rg counts a first line's columns from after the mark, while this host's text (the file's bytes)
// holds it: the hit, the selection that reveals it, and the delete or rename at it are all at the
// text that was found, with the editor's revealed selection or without one.
TEST(HitSafetyEndToEnd, FirstLineHitsOfAFileWithAByteOrderMark) {
  const std::string bom = "\xEF\xBB\xBF";
  struct Row {
    const char* name;
    bool revealedSelection;  // the delete comes with the selection the search left
  };
  for (const ApplyMode& mode : kAllModes) {
    for (Row row : {Row{"delete at the revealed selection", true}, Row{"delete at the hit", false}}) {
      SCOPED_TRACE(std::string(mode.name) + ", " + row.name);
      Session s({{"app.py", bom + "needle = 1\nprint(needle)\n"}}, "app.py", mode);
      ASSERT_TRUE(s.ok());
      const std::string found = s.Say("find needle");
      ASSERT_TRUE(Succeeded(found)) << found;
      EXPECT_THAT(found, HasSubstr(R"("line":0,"character":1,"preview":"needle = 1","matchLength":6)"));
      EXPECT_EQ(s.host().LastSelectedText(), "needle");
      auto sel = s.host().LastSelection();
      ASSERT_TRUE(sel.has_value());
      const std::string selection = Selection(sel->startLine, sel->startChar, sel->endLine, sel->endChar);
      const std::string deleted = s.Say("delete that", row.revealedSelection ? selection : "");
      ASSERT_TRUE(Succeeded(deleted)) << deleted;
      EXPECT_EQ(s.Disk(), bom + " = 1\nprint(needle)\n");
    }
  }
  Session s({{"app.py", bom + "needle = 1\nprint(needle)\n"}}, "app.py", testsupport::kStrictAllAtOnce);
  ASSERT_TRUE(s.ok());
  ASSERT_TRUE(Succeeded(s.Say("find needle")));
  const std::string renamed = s.Say("rename that to assist");
  ASSERT_TRUE(Succeeded(renamed)) << renamed;
  ASSERT_FALSE(s.Batches().empty());
  EXPECT_THAT(s.Batches().back(), HasSubstr(R"("position":{"line":0,"character":1},"newName":"assist")"));
  EXPECT_EQ(s.Disk(), bom + "needle = 1\nprint(needle)\n");
}

}  // namespace
