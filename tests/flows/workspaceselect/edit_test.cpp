// The edit route: failure texts in their order, the model request (prompt, addenda, user record,
// schema), peeling and placing imports, the guarded replacement and the apply batch on the wire.
#include "flows/workspaceselect/edit.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "flows/workspaceselect/create_fixture.h"
#include "flows/workspaceselect/internal.h"
#include "flows/workspaceselect/turn_fixture.h"
#include "support/fake_host.h"
#include "support/source_file.h"
#include "support/text/text.h"

namespace workspaceselect {
namespace {

using protocol::TextRange;
using wstest::FlatReply;
using wstest::RunTurn;

// Exercises HandleEdit end to end against FakeHost and a scripted FakeModel. A transcript becomes
// a target range and a model request built from the edit prompt, skill texts and project addendum.
// The decoded reply has its import lines peeled off and placed by planImportInsert, giving one
// apply batch of guarded edit actions plus an optional organize-imports code action. EditTest
// wires both fakes into Deps with batch id "core-7", and each test reads back the model's recorded
// requests and the host's apply requests to check prompts, ranges, hashes and failure texts.
constexpr char kEmptySha[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string Fixture(const std::string& name) {
  return testsupport::ReadSourceFile("tests/flows/workspaceselect/testdata/" + name);
}

// Records every request; answers from a script (an empty script answers an error).
class FakeModel : public agent::ModelClient {
 public:
  // Replies are served in push order, one per Call.
  void Push(errors::Result<std::string> reply) { replies_.push_back(std::move(reply)); }
  // Each call is recorded before the script is checked, so a call that fails still counts in
  // requests.
  errors::Result<std::string> Call(const agent::CompletionRequest& req) override {
    requests.push_back(req);
    if (replies_.empty()) return errors::Fail("no scripted reply");
    auto r = std::move(replies_.front());
    replies_.pop_front();
    return r;
  }
  // Public so tests can clear it and inspect what HandleEdit sent.
  std::vector<agent::CompletionRequest> requests;

 private:
  std::deque<errors::Result<std::string>> replies_;
};

class EditTest : public ::testing::Test {
 public:  // the failure table's setup lambdas reach the members through EditTest&
  // FailuresInOrder restores these three fields before each row, because its setups set them to
  // null.
  EditTest() {
    deps.Host = &host;
    deps.Model = &model;
    deps.NewBatchID = [] { return std::string("core-7"); };
  }

  // A request on `path` (as the host sends it, maybe with spaces) whose file holds `file`.
  protocol::VoiceTranscriptParams Params(const std::string& path, const std::string& file) {
    // The file is stored under the trimmed path while activeFile keeps the raw one, so the read
    // succeeds only if the handler trims before reading.
    host.SetFile(std::string(text::TrimSpace(path)), file);
    protocol::VoiceTranscriptParams p;
    p.activeFile = path;
    return p;
  }

  FlatReply Run(const protocol::VoiceTranscriptParams& p, std::string_view utterance = "make it nicer") {
    return RunTurn(HandleEdit, &deps, p, &vs, utterance);
  }

  // Copies: the fake hands out its records by value.
  std::vector<protocol::EditAction> Actions(size_t request = 0) {
    // Takes the edit actions of the first directive in the given apply request. at() throws if
    // that request was never sent.
    return *host.ApplyRequests().at(request).directives->at(0).editDirective->actions;
  }

  testsupport::FakeHost host;
  FakeModel model;
  wstest::Deps deps;
  session::VoiceSession vs;
};

// ---- Prompt texts, schema and user record ----

TEST(EditPrompt, SystemPromptAndSchemaMatchGoldens) {
  // The prompt must match its golden byte for byte. The serialized schema plus a line feed must
  // equal the schema fixture.
  EXPECT_EQ(internal::kScopedEditSystemPrompt, Fixture("scoped_edit_system.txt"));
  EXPECT_EQ(json::ToString(internal::ScopedEditReplySchema()) + "\n", Fixture("schema_scoped_edit.json"));
}

// The three descriptions, kept unescaped in their own fixtures, are the ones the schema carries;
// the schema golden above pins the escaping and the key order.
TEST(EditPrompt, SchemaDescriptionsMatchTheirFixtures) {
  const json::Object want{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::Array{"replacementText", "importLines"}},
      {"properties",
       json::Object{
           {"replacementText",
            json::Object{{"type", "string"}, {"description", Fixture("schema_replacement_text_description.txt")}}},
           {"importLines", json::Object{{"type", "array"},
                                        {"items", json::Object{{"type", "string"}}},
                                        {"description", Fixture("schema_import_lines_description.txt")}}},
           {"organizeImports",
            json::Object{{"type", "boolean"}, {"description", Fixture("schema_organize_imports_description.txt")}}},
       }},
  };
  // Comparing serialized strings also checks key order. required names only replacementText and
  // importLines, so organizeImports is optional.
  EXPECT_EQ(json::ToString(internal::ScopedEditReplySchema()), json::ToString(want));
}

TEST(EditPrompt, UserRecordMatchesGolden) {
  const std::string file = "const a = 1 < 2;\nconst b = \"x\";\n";
  // The file holds "<" and quotes, so the golden pins how the record escapes them.
  EXPECT_EQ(internal::ScopedEditUserRecord("make it bigger", "src/a.ts", TextRange{1, 0, 1, 14}, "const b = \"x\";",
                                           file) +
                "\n",
            Fixture("edit_user_record.json"));
}

TEST(EditPrompt, SkillTexts) {
  const std::string skill = Fixture("skill_expo.txt");
  // Matching ignores case and surrounding spaces and accepts each listed alias. Every alias gives
  // the one expo skill text.
  for (const char* id : {"expo", "rn-expo", "react-native-expo", "react_native_expo", "  EXPO ", "React-Native-Expo"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(internal::BuiltinSkillText(id), skill);
  }
  // Anything else, including near misses with a space or another suffix, yields the empty string.
  for (const char* id : {"", "react", "expo-router", "rn expo"}) {
    SCOPED_TRACE(id);
    EXPECT_EQ(internal::BuiltinSkillText(id), "");
  }
}

TEST(EditPrompt, StackPromptAddenda) {
  const std::string skill = Fixture("skill_expo.txt");
  struct Row {
    const char* name;
    std::vector<std::string> ids;
    std::string addendum;
    std::string want;
  };
  // Skill texts are appended in id order with no deduplication. The addendum is trimmed, and if
  // anything is left it follows under the "## Project (.parlix)" heading. That heading is preceded
  // by "\n" alone, or by "\n\n" after a skill, and the trimmed text ends with one line feed.
  const std::vector<Row> rows = {
      {"nothing", {}, "", ""},
      {"unknown id appends nothing", {"swift"}, "", ""},
      {"blank addendum adds no heading", {}, " \n\t ", ""},
      {"two ids naming one skill add it twice", {"Expo", "rn-expo"}, "", skill + skill},
      {"addendum alone", {}, "  Use tabs.\n", "\n## Project (.parlix)\nUse tabs.\n"},
      {"skill then addendum", {"expo", "other"}, "Use tabs.", skill + "\n\n## Project (.parlix)\nUse tabs.\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::StackPromptAddenda(r.ids, r.addendum), r.want);
  }
}

TEST(EditPrompt, TruncateFileContext) {
  // The marker appended after a cut; its exact bytes are pinned here.
  const std::string marker = "\n\xE2\x80\xA6(truncated for model context)\xE2\x80\xA6";
  const std::string acute = "\xC3\xA9";         // 2 bytes
  const std::string astral = "\xF0\x9F\x98\x80";  // 4 bytes
  struct Row {
    const char* name;
    std::string in;
    std::string want;
  };
  // The limit is 120000 bytes, and a longer text is cut at the last character boundary at or
  // before it. A multi-byte character straddling the limit is therefore dropped whole. Stray
  // continuation bytes count as one-byte characters, so in the last row the cut falls right at
  // 120000 and keeps two of the four.
  const std::vector<Row> rows = {
      {"at the limit: whole", std::string(120000, 'a'), std::string(120000, 'a')},
      {"one byte over: cut at the limit", std::string(120001, 'a'), std::string(120000, 'a') + marker},
      {"two-byte character across the cut moves back", std::string(119999, 'a') + acute + "b",
       std::string(119999, 'a') + marker},
      {"two-byte character ending at the cut stays", std::string(119998, 'a') + acute + "b",
       std::string(119998, 'a') + acute + marker},
      {"four-byte character across the cut moves back", std::string(119997, 'a') + astral + "b",
       std::string(119997, 'a') + marker},
      {"stray continuation bytes are characters of their own",
       std::string(119998, 'a') + "\x80\x80\x80\x80" + "b", std::string(119998, 'a') + "\x80\x80" + marker},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(internal::truncateScopedEditFileContext(r.in), r.want);
  }
}

TEST(EditPrompt, ReplyDecoding) {
  struct Row {
    const char* name;
    std::string reply;
    std::optional<internal::scopedEditModelOut> want;
  };
  // The reply must be exactly one JSON object, white space aside, so fences or prose around it
  // fail. replacementText must be a string. importLines defaults to empty and a null
  // organizeImports counts as absent. The "ReplacementText" row shows the key is matched
  // regardless of case.
  const std::vector<Row> rows = {
      {"all keys", R"({"replacementText":"x","importLines":["a","b"],"organizeImports":false})",
       internal::scopedEditModelOut{"x", {"a", "b"}, false}},
      {"null organizeImports is absent", R"({"replacementText":"x","importLines":[],"organizeImports":null})",
       internal::scopedEditModelOut{"x", {}, std::nullopt}},
      {"missing import keys, extra keys ignored, white space around", "  \n{\"replacementText\":\"\",\"other\":1}\n ",
       internal::scopedEditModelOut{}},
      {"replacementText missing", R"({"importLines":["import a"]})", std::nullopt},
      {"replacementText null", R"({"replacementText":null,"importLines":[]})", std::nullopt},
      {"replacementText under another case", R"({"ReplacementText":"x"})", internal::scopedEditModelOut{"x", {}, {}}},
      {"not an object", "null", std::nullopt},
      {"markdown fence", "```json\n{\"replacementText\":\"x\",\"importLines\":[]}\n```", std::nullopt},
      {"text around the object", "Here: {\"replacementText\":\"x\",\"importLines\":[]}", std::nullopt},
      {"wrong type", R"({"replacementText":3,"importLines":[]})", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    FakeModel m;
    m.Push(r.reply);
    // The prompt arguments do not matter here; only the scripted reply is decoded.
    auto got = internal::callScopedEditModel(m, "i", "f.ts", TextRange{}, "", "", "");
    if (r.want) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *r.want);
    } else {
      ASSERT_FALSE(got);
      // Each decode failure carries the "decode model json: " prefix.
      EXPECT_TRUE(text::HasPrefix(got.error().message(), "decode model json: ")) << got.error().message();
    }
  }
}

// ---- Failures, in order ----

TEST_F(EditTest, FailuresInOrder) {
  struct Row {
    const char* name;
    std::function<void(EditTest&, protocol::VoiceTranscriptParams&)> setup;
    std::string utterance;
    std::string want;
    size_t model_calls;
  };
  const std::string file = "const x = 1;\n";
  // Rows follow the handler's order of checks, each setup breaking one thing. model_calls shows
  // which failures come before the model call and which after it: the model error and the missing
  // batch id maker. Each failure leaves no apply request, an empty completion and no pending
  // batch.
  const std::vector<Row> rows = {
      {"blank utterance", {}, " \t", "edit: empty instruction", 0},
      {"no active file", [](EditTest&, protocol::VoiceTranscriptParams& p) { p.activeFile = "   "; }, "go",
       "Open a file in the editor first. Edit changes code in the active editor.", 0},
      {"no host", [](EditTest& t, protocol::VoiceTranscriptParams&) { t.deps.Host = nullptr; }, "go",
       "extension host not configured", 0},
      {"no model", [](EditTest& t, protocol::VoiceTranscriptParams&) { t.deps.Model = nullptr; }, "go",
       "edit: no model configured (set VIZURI_AGENT_PROVIDER=openai and API keys)", 0},
      {"read fails", [](EditTest&, protocol::VoiceTranscriptParams& p) { p.activeFile = "/w/missing.ts"; }, "go",
       "read file: -32000: file not found: /w/missing.ts", 0},
      {"one-line selection end before start",
       [](EditTest&, protocol::VoiceTranscriptParams& p) { p.activeSelection = TextRange{0, 6, 0, 2}; }, "go",
       "edit: invalid target range", 0},
      {"model error", [](EditTest& t, protocol::VoiceTranscriptParams&) { t.model.Push(errors::Fail("boom")); }, "go",
       "edit model: boom", 1},
      {"batch id maker missing, checked after the model",
       [](EditTest& t, protocol::VoiceTranscriptParams&) {
         t.model.Push(R"({"replacementText":"y","importLines":[]})");
         t.deps.NewBatchID = nullptr;
       },
       "go", "host apply client not configured", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The rows share one fixture, so the deps and the recorded requests are restored before each
    // setup runs.
    EditTest& t = *this;
    t.deps.Host = &host;
    t.deps.Model = &model;
    t.deps.NewBatchID = [] { return std::string("core-7"); };
    model.requests.clear();
    protocol::VoiceTranscriptParams p = Params("/w/a.ts", file);
    if (r.setup) r.setup(t, p);
    // The host keeps its records across rows, so applies are compared with the count taken before
    // the run.
    const size_t applies_before = host.ApplyRequests().size();
    FlatReply got = Run(p, r.utterance);
    EXPECT_EQ(got.failure, r.want);
    EXPECT_EQ(got.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(model.requests.size(), r.model_calls);
    EXPECT_EQ(host.ApplyRequests().size(), applies_before);
    EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
  }
  // Null deps fail with the same text as a missing host.
  EXPECT_EQ(RunTurn(HandleEdit, nullptr, Params("/w/a.ts", file), &vs, "go").failure, "extension host not configured");
}

TEST_F(EditTest, BadRepliesFailWithDecodeMessage) {
  // A missing or null replacement says nothing: it never deletes the target.
  for (const char* reply : {"```json\n{\"replacementText\":\"x\",\"importLines\":[]}\n```",
                            "Sure! {\"replacementText\":\"x\",\"importLines\":[]}", "{\"importLines\":[]}",
                            "{\"replacementText\":null,\"importLines\":[]}", "{}"}) {
    SCOPED_TRACE(reply);
    model.Push(std::string(reply));
    FlatReply got = Run(Params("/w/a.ts", "x\n"));
    // The failure is "edit model: " plus the decode message, and some detail always follows that
    // prefix.
    EXPECT_TRUE(text::HasPrefix(got.failure, "edit model: decode model json: ")) << got.failure;
    EXPECT_GT(got.failure.size(), std::string("edit model: decode model json: ").size());
  }
  EXPECT_TRUE(host.ApplyRequests().empty());
}

TEST_F(EditTest, ApplyFailuresClearThePendingBatch) {
  const std::string ok_reply = R"({"replacementText":"y","importLines":[]})";
  // First run: the applyDirectives call itself fails.
  model.Push(ok_reply);
  host.PushApplyError("connection closed");
  FlatReply sent = Run(Params("/w/a.ts", "x\n"));
  EXPECT_EQ(sent.failure, "host.applyDirectives failed: connection closed");
  // The pending batch set for the apply is cleared even when the call fails.
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());

  model.Push(ok_reply);
  // Second run: the call returns, but the host reports the edit's status as "failed".
  host.PushApplyStatuses({"failed"});
  FlatReply report = Run(Params("/w/a.ts", "x\n"));
  EXPECT_TRUE(text::HasPrefix(report.failure, "host apply failed: ")) << report.failure;
  EXPECT_EQ(report.completion, protocol::VoiceTranscriptCompletion{});
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
}

// A refused batch after the file changed under the model says so; a refusal of an unchanged file
// keeps the host's reason, and so does a failed organize-imports after the edit went in (the file
// differs then by the edit itself); an edit the host skipped says so. Either way the session's
// hits stay as they were.
TEST_F(EditTest, RefusalOfAChangedFileSaysItChanged) {
  struct Row {
    const char* name;
    bool user_changes_file;
    std::string want;  // exact, or a prefix when it ends in ": "
    std::vector<std::string> statuses = {"failed"};
  };
  // statuses are the host's per-directive results. The edit comes first, then organize imports,
  // which this reply's import line brings in.
  const std::vector<Row> rows = {
      {"the file changed while the model answered", true,
       "edit: the file changed while the model was answering; say it again"},
      {"the file is as read", false, "host apply failed: "},
      {"the edit went in, organizing the imports failed", true, "host apply failed: ", {"ok", "failed"}},
      {"the host skipped the edit", false, "edit: the editor skipped the change", {"skipped", "ok"}},
      {"the host skipped the edit, the file changed meanwhile", true, "edit: the editor skipped the change",
       {"skipped", "skipped"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string file = "import os\n\nx = 1\n";
    protocol::VoiceTranscriptParams p = Params("/w/m.py", file);
    p.activeSelection = TextRange{2, 0, 2, 5};
    vs.SearchResults = {session::SearchHit{"/w/m.py", 2, 0, "x = 1", 1}};
    // A copy of the session taken before the run, compared afterwards to show that a failed apply
    // leaves every field, search hits included, unchanged.
    const session::VoiceSession before = vs;
    model.Push(R"({"replacementText":"x = sys.argv","importLines":["import sys"]})");
    // The callback runs when the batch reaches the host, so prepending a line there mimics the
    // user typing while the model answered.
    host.OnApply([&](const protocol::HostApplyParams&) {
      if (r.user_changes_file) host.SetFile("/w/m.py", "# typed\n" + file);
    });
    host.PushApplyStatuses(r.statuses);
    FlatReply got = Run(p);
    createtest::ExpectFailureText(got.failure, r.want);
    EXPECT_EQ(got.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(vs, before);
  }
}

// ---- The batch ----

TEST_F(EditTest, TsxEditPeelsImportsAndMatchesWireGolden) {
  const std::string file =
      "import { useState } from \"react\";\n"
      "import { View } from \"react-native\";\n"
      "export function App() {\n"
      "  return <View />;\n"
      "}\n";
  protocol::VoiceTranscriptParams p = Params("  /w/App.tsx ", file);
  p.activeSelection = TextRange{2, 0, 4, 1};
  p.workspaceSkillIds = {"expo"};
  p.workspacePromptAddendum = "  Prefer Pressable. ";
  // The replacement begins with import lines, and importLines lists one import the file lacks and
  // one it has. Peeling and placing them is pinned by the edit_apply_tsx.json golden.
  model.Push(
      R"({"replacementText":"import { Text } from \"react-native\";\nimport { useState } from \"react\";\n\nexport function App() {\n  return <Text>hi</Text>;\n}",)"
      R"("importLines":["import { Pressable } from \"react-native\";","import { View } from \"react-native\";"]})");
  std::optional<session::DirectiveApplyBatch> pending_during_apply;
  // Captures the pending batch while the host holds the request, to show it is set during the
  // apply.
  host.OnApply([&](const protocol::HostApplyParams&) { pending_during_apply = vs.PendingDirectiveApply; });

  FlatReply got = Run(p, "  show hi  ");
  ASSERT_EQ(got.failure, "");
  protocol::VoiceTranscriptCompletion want;
  want.success = true;
  want.summary = "applied edit";
  want.uiDisposition = protocol::kUiHidden;
  EXPECT_EQ(got.completion, want);

  // The file is read with the trimmed path; the host gets the path as received.
  EXPECT_EQ(host.ReadRequests(), std::vector<std::string>{"/w/App.tsx"});
  ASSERT_EQ(host.ApplyRequests().size(), 1u);
  EXPECT_EQ(json::ToIndentedString(host.ApplyRequests()[0]) + "\n", Fixture("edit_apply_tsx.json"));
  ASSERT_TRUE(pending_during_apply);
  // The pending batch names "core-7" while the apply runs and is cleared once the host has
  // answered.
  EXPECT_EQ(*pending_during_apply, (session::DirectiveApplyBatch{"core-7", 2}));
  EXPECT_FALSE(vs.PendingDirectiveApply.has_value());

  // The model saw the trimmed instruction, the prompt with the skill and the project addendum.
  ASSERT_EQ(model.requests.size(), 1u);
  const agent::CompletionRequest& req = model.requests[0];
  // The skill text follows the prompt directly, then comes the trimmed addendum under its heading.
  EXPECT_EQ(req.System, Fixture("scoped_edit_system.txt") + Fixture("skill_expo.txt") +
                            "\n\n## Project (.parlix)\nPrefer Pressable.\n");
  // The user record gets the trimmed utterance and path, and the target text without the file's
  // final line feed.
  EXPECT_EQ(req.User, internal::ScopedEditUserRecord("show hi", "/w/App.tsx", TextRange{2, 0, 4, 1},
                                                     "export function App() {\n  return <View />;\n}", file));
  EXPECT_EQ(json::ToString(req.JSONSchema) + "\n", Fixture("schema_scoped_edit.json"));
}

TEST_F(EditTest, GoGroupedImportGoesInsideTheGroup) {
  const std::string file = "package m\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\nfunc f() {}\n";
  protocol::VoiceTranscriptParams p = Params("/w/m.go", file);
  p.activeSelection = TextRange{7, 0, 7, 11};
  // "fmt" is already in the group, so only "strings" is inserted.
  model.Push(R"({"replacementText":"func f() { strings.ToLower(\"\") }","importLines":["\t\"strings\"","\"fmt\""]})");
  ASSERT_EQ(Run(p).failure, "");
  const auto actions = Actions();
  ASSERT_EQ(actions.size(), 2u);
  // Indented like the group, no empty line for Go; guarded by the lines around it.
  createtest::ExpectGuardedInsert(file, actions[0], 5, 0, "\t\"strings\"\n");
  EXPECT_EQ(actions[1].range, (TextRange{8, 0, 8, 11}));
  EXPECT_EQ(actions[1].expectedSha256, "73d166c9a55453d0835ca86a3183b02e583433210fe3046940ea6ead382010f6");
  // Two directives: the edit, and the organize-imports code action that the non-empty importLines
  // brings with organizeImports absent.
  EXPECT_EQ(host.ApplyRequests()[0].directives->size(), 2u);
}

TEST_F(EditTest, ImportsAlreadyInTheFileAddNothing) {
  const std::string file = "import os\n\nx = 1\n";
  protocol::VoiceTranscriptParams p = Params("/w/m.py", file);
  p.activeSelection = TextRange{2, 0, 2, 5};
  // importLines holds an import already present, written with extra spaces, plus a blank entry, so
  // nothing is inserted. The "import os" line leading the replacement is peeled off because the
  // file already has it.
  model.Push(R"({"replacementText":"import os\nx = 2\n","importLines":["import  os"," "],"organizeImports":true})");
  ASSERT_EQ(Run(p).failure, "");
  ASSERT_EQ(host.ApplyRequests().size(), 1u);
  const auto directives = *host.ApplyRequests()[0].directives;
  ASSERT_EQ(directives.size(), 1u);  // no code action without a block
  const auto actions = Actions();
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].editId, "parlix-edit-core-7");
  EXPECT_EQ(actions[0].range, (TextRange{2, 0, 2, 5}));  // not shifted
  EXPECT_EQ(actions[0].newText, "x = 2\n");             // the peeled line is gone
  EXPECT_EQ(actions[0].expectedSha256, "8ff436def1451285599a1b1ad70800493b8dcafde2912e1a38345633054e4c26");
}

TEST_F(EditTest, OrganizeImportsFlag) {
  struct Row {
    const char* name;
    std::string organize;  // JSON member text, empty for absent
    bool want_code_action;
  };
  // Only an explicit false drops the code action; absent and null count as true.
  const std::vector<Row> rows = {
      {"absent", "", true},
      {"true", R"(,"organizeImports":true)", true},
      {"null", R"(,"organizeImports":null)", true},
      {"false", R"(,"organizeImports":false)", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t before = host.ApplyRequests().size();
    protocol::VoiceTranscriptParams p = Params("/w/a.ts", "const x = 1;\n");
    p.activeSelection = TextRange{0, 0, 0, 12};
    // The flag member is spliced in after the import list to build each variant of the reply.
    model.Push(R"({"replacementText":"const x = y;","importLines":["import { y } from \"y\";"])" + r.organize + "}");
    ASSERT_EQ(Run(p).failure, "");
    ASSERT_EQ(host.ApplyRequests().size(), before + 1);
    const auto directives = *host.ApplyRequests().back().directives;
    ASSERT_EQ(directives.size(), r.want_code_action ? 2u : 1u);
    if (r.want_code_action) {
      EXPECT_EQ(directives[1].kind, "code_action");
      EXPECT_EQ(directives[1].codeActionDirective,
                (protocol::CodeActionDirective{.path = "/w/a.ts", .actionKind = "source.organizeImports"}));
    }
  }
}

TEST_F(EditTest, RangeShiftAboveAndBelowTheTarget) {
  struct Row {
    const char* name;
    std::string path;
    std::string file;
    TextRange selection;
    TextRange want;
    // Defaults for the Python rows. The Go row overrides both fields, because its "import" lines
    // turn into group specs.
    std::string want_block = "import a1\nimport a2\n";
    std::vector<std::string> imports = {"import a1", "import a2"};
  };
  const std::vector<Row> rows = {
      // Python inserts above the first code line (2): a target on lines 3-4 moves down two.
      {"block above the target", "/w/m.py", "import os\n\nx = 1\ny = 2\nz = 3\n", {3, 0, 4, 5}, {5, 0, 6, 5}},
      // Go with a grouped import closing on line 5: a target on the package clause stays; the
      // lines go into the group as its specs.
      {"block below the target", "/w/m.go", "package m\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n", {0, 0, 0, 9},
       {0, 0, 0, 9}, "\t\"a1\"\n\t\"a2\"\n", {"import \"a1\"", "import \"a2\""}},
      // A block at the target's first line moves it.
      {"block at the target's first line", "/w/m.py", "import os\nx = 1\n", {1, 0, 1, 5}, {3, 0, 3, 5}},
      // A block at the target's end (the same line) goes after it and moves nothing.
      {"block at the target's end", "/w/m.py", "import os\nx = 1\n", {0, 3, 1, 0}, {0, 3, 1, 0},
       "import a1\nimport a2\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t before = host.ApplyRequests().size();
    protocol::VoiceTranscriptParams p = Params(r.path, r.file);
    p.activeSelection = r.selection;
    json::Array lines;
    for (const std::string& l : r.imports) lines.emplace_back(l);
    model.Push(json::ToString(json::Value(json::Object{{"replacementText", "q"}, {"importLines", std::move(lines)}})));
    ASSERT_EQ(Run(p).failure, "");
    ASSERT_EQ(host.ApplyRequests().size(), before + 1);
    const auto actions = Actions(before);
    ASSERT_EQ(actions.size(), 2u);
    // The expected insertion point comes from planImportInsert itself, so this test checks the
    // guard and the shift, not the placement rule.
    const internal::textPos at = internal::planImportInsert(r.file, r.path, r.imports).at;
    createtest::ExpectGuardedInsert(r.file, actions[0], at.line, at.character, r.want_block);
    // The target moves down by the inserted lines only when the block lands at or before its
    // start.
    EXPECT_EQ(actions[1].range, r.want);
  }
}

// When the target holds the import region, the replacement is the new region: one action, the new
// lines inside it, and nothing the model kept there peeled off.
TEST_F(EditTest, TargetsHoldingTheImportRegionTakeTheImportsIntoTheReplacement) {
  struct Row {
    const char* name;
    std::string path;
    std::string file;
    std::optional<TextRange> selection;  // none: the whole file
    std::string reply;
    std::string want_text;  // the one action's newText
    bool want_code_action;
  };
  const std::string py = "import os\n\nprint(os.name)\n";
  // want_code_action is true just where a listed import is actually added; an import already in
  // the replacement adds nothing.
  const std::vector<Row> rows = {
      {"whole file, imports kept in the replacement", "/w/m.py", py, std::nullopt,
       R"({"replacementText":"import os\nimport sys\n\nprint(os.name, sys.argv)\n","importLines":[]})",
       "import os\nimport sys\n\nprint(os.name, sys.argv)\n", false},
      {"whole file, the new import listed apart", "/w/m.py", py, std::nullopt,
       R"({"replacementText":"import os\n\nprint(os.name, sys.argv)\n","importLines":["import sys"]})",
       "import os\n\nimport sys\nprint(os.name, sys.argv)\n", true},
      {"whole file, the listed import already in the replacement", "/w/m.py", py, std::nullopt,
       R"({"replacementText":"import os\nimport sys\nprint(sys.argv)\n","importLines":["import sys"]})",
       "import os\nimport sys\nprint(sys.argv)\n", false},
      {"go whole file: into the replacement's group", "/w/m.go", "package m\n\nimport (\n\t\"fmt\"\n)\n",
       std::nullopt, R"({"replacementText":"package m\n\nimport (\n\t\"fmt\"\n)\n","importLines":["import \"os\""]})",
       "package m\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n", true},
      {"selection of the import lines ending at the insertion point", "/w/m.py", "import os\nx = 1\n",
       TextRange{0, 0, 1, 0}, R"({"replacementText":"import os\nimport re\n","importLines":["import sys"]})",
       "import os\nimport re\nimport sys\n", true},
      {"insertion point strictly inside the selection", "/w/m.py", py, TextRange{0, 0, 2, 5},
       R"({"replacementText":"import os\n\nprint(sys","importLines":["import sys"]})",
       "import os\n\nimport sys\nprint(sys", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t before = host.ApplyRequests().size();
    protocol::VoiceTranscriptParams p = Params(r.path, r.file);
    if (r.selection) p.activeSelection = *r.selection;
    model.Push(r.reply);
    ASSERT_EQ(Run(p).failure, "");
    ASSERT_EQ(host.ApplyRequests().size(), before + 1);
    const auto actions = Actions(before);
    ASSERT_EQ(actions.size(), 1u);
    EXPECT_EQ(actions[0].editId, "parlix-edit-core-7");
    EXPECT_EQ(actions[0].newText, r.want_text);
    // With no selection, the expected range is the whole-file target from resolveEditRange.
    EXPECT_EQ(actions[0].range, r.selection.value_or(internal::resolveEditRange(p, r.file)));
    EXPECT_EQ(host.ApplyRequests().back().directives->size(), r.want_code_action ? 2u : 1u);
  }
}

TEST_F(EditTest, EmptyReplacementDeletesTheTarget) {
  protocol::VoiceTranscriptParams p = Params("/w/a.ts", "abc\n");
  p.activeSelection = TextRange{0, 0, 0, 3};
  model.Push(R"({"replacementText":"","importLines":[]})");
  ASSERT_EQ(Run(p).failure, "");
  // The empty replacement still carries the guard hash of the three target bytes, so the host
  // deletes only the text the model saw.
  const auto a = Actions().at(0);
  EXPECT_EQ(a.newText, "");
  EXPECT_EQ(a.expectedSha256, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // An empty newText is left out of the serialized action instead of being written as an empty
  // string.
  EXPECT_EQ(json::ToString(a).find("newText"), std::string::npos);
}

TEST_F(EditTest, TargetFromCursorSymbolOrWholeFile) {
  const std::string file = "package m\n\nfunc f() {\n\treturn\n}\n";
  protocol::HostDocumentSymbol f;
  f.name = "f";
  f.kind = "function";
  f.range = TextRange{2, 0, 4, 1};
  f.selectionRange = TextRange{2, 5, 2, 6};

  protocol::VoiceTranscriptParams p = Params("/w/m.go", file);
  p.activeSelection = TextRange{3, 1, 3, 1};  // empty: ignored
  p.cursorPosition = protocol::TextPosition{3, 1};
  p.activeFileSymbols = {f};
  model.Push(R"({"replacementText":"func f() {}","importLines":[]})");
  ASSERT_EQ(Run(p).failure, "");
  EXPECT_EQ(Actions(0).at(0).range, (TextRange{2, 0, 4, 1}));

  p.cursorPosition = protocol::TextPosition{0, 0};  // outside every symbol: the whole file
  model.Push(R"({"replacementText":"package m\n","importLines":[]})");
  ASSERT_EQ(Run(p).failure, "");
  EXPECT_EQ(Actions(1).at(0).range, (TextRange{0, 0, 5, 0}));
  // The target text appears escaped as a JSON string inside the user record.
  EXPECT_NE(model.requests.back().User.find("\"targetText\": \"package m\\n\\nfunc f() {\\n\\treturn\\n}\\n\""),
            std::string::npos);
}

TEST_F(EditTest, LargeFileIsCutButTheTargetIsSentWhole) {
  std::string file = std::string(119999, 'a') + "\xC3\xA9" + "\n";
  const std::string tail = "function tail() { return 1; }";
  file += tail;
  protocol::VoiceTranscriptParams p = Params("/w/big.ts", file);
  p.activeSelection = TextRange{1, 0, 1, static_cast<int64_t>(tail.size())};
  model.Push(R"({"replacementText":"x","importLines":[]})");
  ASSERT_EQ(Run(p).failure, "");
  const std::string& user = model.requests.at(0).User;
  EXPECT_NE(user.find("\"fullFile\": \"" + std::string(119999, 'a') + "\\n\xE2\x80\xA6(truncated for model context)\xE2\x80\xA6\""),
            std::string::npos);
  // The target text is sent whole even though the cut file context no longer holds it.
  EXPECT_NE(user.find("\"targetText\": \"" + tail + "\""), std::string::npos);
}

// Files and numbers as a host may send them: no read outside the text, a refusal where the range
// does not fit, and every guard the hash of the exact bytes the range holds.
TEST_F(EditTest, OddFilesAndHostNumbers) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  struct Row {
    const char* name;
    std::string path;
    std::string file;
    std::function<void(protocol::VoiceTranscriptParams&)> setup;
    std::string import_lines;  // JSON list
    std::string want_failure;
    std::vector<TextRange> want_ranges;  // of the actions, in order
    std::vector<std::string> want_shas;
  };
  // Builds a setup that sets only the selection.
  auto select = [](TextRange r) { return [r](protocol::VoiceTranscriptParams& p) { p.activeSelection = r; }; };
  // A selection that cannot fit the file, like the extreme one, falls back to the whole file. An
  // over-long end char is clamped to the line's length counting its "\r" (3 on "ab\r"). A symbol
  // past the text is refused before any model call. In the CRLF row the import action's range
  // spans the two guard lines above the insertion point, and the target moves down one line.
  const std::vector<Row> rows = {
      {"empty file: the whole-file target is zero-width", "/w/e.ts", "", nullptr, "[]", "", {{0, 0, 0, 0}},
       {kEmptySha}},
      {"empty file with an import: the whole-file replacement takes it, no line past the text", "/w/e.ts", "",
       nullptr, R"(["import a from \"a\";"])", "", {{0, 0, 0, 0}}, {kEmptySha}},
      {"CRLF file: a line of only \\r is blank, a \\r stays in its line", "/w/m.py", "import os\r\n\r\nx = 1\r\n",
       select({2, 0, 2, 5}), R"(["import sys"])", "", {{0, 0, 2, 0}, {3, 0, 3, 5}},
       // The import block is guarded by the "\r\n" line above it and, since that line alone
       // does not tell its place, by the line above that.
       {"982f6afeec14d13097d64402113790d068dca76de18ac8de08a91f37135c4b04",
        "8ff436def1451285599a1b1ad70800493b8dcafde2912e1a38345633054e4c26"}},
      {"selection cut at the end of a CRLF line keeps its carriage return", "/w/a.txt", "ab\r\ncd",
       select({0, 0, 0, 99}), "[]", "", {{0, 0, 0, 3}},
       {"8575fe6058bdae536796911772b66e07f93000e10b88b0c24b3e52d4d1d8b195"}},
      {"invalid UTF-8 is hashed as read", "/w/a.txt", "a\xFF\xFE" "b\n", select({0, 1, 0, 3}), "[]", "",
       {{0, 1, 0, 3}}, {"b3d510ef04275ca8e698e5b3cbb0ece3949ef9252f0cdc839e9ee347409a2209"}},
      {"selection with extreme numbers: the whole file", "/w/a.txt", "ab\n", select({kMin, kMax, kMax, kMin}), "[]",
       "", {{0, 0, 1, 0}}, {"a63d8014dba891345b30174df2b2a57efbb65b4f9f09b98f245d1b3192277ece"}},
      {"host symbol beyond the text: refused before the model", "/w/a.txt", "ab\n",
       [](protocol::VoiceTranscriptParams& p) {
         p.cursorPosition = protocol::TextPosition{0, 0};
         protocol::HostDocumentSymbol s;
         s.name = "huge";
         s.range = TextRange{0, 0, kMax, kMax};
         p.activeFileSymbols = {s};
       },
       "[]", "edit: invalid target range", {}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const size_t applies_before = host.ApplyRequests().size();
    const size_t calls_before = model.requests.size();
    protocol::VoiceTranscriptParams p = Params(r.path, r.file);
    if (r.setup) r.setup(p);
    // Failing rows push no reply, so a stray model call would show up both in the count and as a
    // different failure.
    if (r.want_failure.empty()) model.Push(R"({"replacementText":"z","importLines":)" + r.import_lines + "}");
    FlatReply got = Run(p);
    EXPECT_EQ(got.failure, r.want_failure);
    if (!r.want_failure.empty()) {
      // A refusal must come before the model call and leave the host untouched.
      EXPECT_EQ(model.requests.size(), calls_before);
      EXPECT_EQ(host.ApplyRequests().size(), applies_before);
      continue;
    }
    ASSERT_EQ(host.ApplyRequests().size(), applies_before + 1);
    const auto actions = Actions(applies_before);
    ASSERT_EQ(actions.size(), r.want_ranges.size());
    for (size_t i = 0; i < actions.size(); ++i) {
      EXPECT_EQ(actions[i].range, r.want_ranges[i]) << i;
      EXPECT_EQ(actions[i].expectedSha256, r.want_shas[i]) << i;
    }
  }
}

}  // namespace
}  // namespace workspaceselect
