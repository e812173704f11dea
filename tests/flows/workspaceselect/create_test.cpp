// The create route up to the host's apply: the prompt, user object and schema sent to the model
// (against hand-written golden files), the numbered snippet, the checks on the request and the
// plan, the line breaks around the block and the edit batch, checked by applying the batch to
// the file the way the editor does.
#include "flows/workspaceselect/create.h"

#include <climits>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "services/agent/openai/openai.h"
#include "support/digest/digest.h"
#include "flows/global/fakes.h"
#include "flows/workspaceselect/create_fixture.h"
#include "flows/workspaceselect/edit.h"
#include "flows/workspaceselect/internal.h"
#include "flows/workspaceselect/turn_fixture.h"
#include "support/json/json.h"
#include "support/fake_model_server.h"
#include "support/source_file.h"

namespace workspaceselect {
namespace {

using wstest::RunTurn;

// Joins the name onto the testdata directory, so every golden file is read from the source tree
// and compared byte for byte, line breaks included.
std::string ReadFixture(const std::string& name) {
  return testsupport::ReadSourceFile("tests/flows/workspaceselect/testdata/" + name);
}

// The model's reply for a plan; organize absent when not given.
std::string PlanReply(std::string placement, int64_t line, std::string new_text,
                      std::vector<std::string> imports = {}, std::optional<bool> organize = std::nullopt) {
  // importLines is always written, even when empty, because the schema lists it as required
  // (checked in ExactBodyThroughModelClient); a caller's vector is moved from, so each call needs
  // its own list.
  json::Array lines;
  for (auto& l : imports) lines.emplace_back(std::move(l));
  json::Object o{{"placement", std::move(placement)},
                 {"line", line},
                 {"newText", std::move(new_text)},
                 {"importLines", std::move(lines)}};
  // organizeImports is written only when given, so by default a reply exercises the decoder's
  // absent case, which shouldOrganizeImports reads as true.
  if (organize) o.emplace("organizeImports", *organize);
  // The compact JSON text becomes the whole reply the scripted model or the server returns, with
  // nothing around the object.
  return json::ToString(json::Value(std::move(o)));
}

// Only activeFile is set; every other field keeps its default, so no workspacePromptAddendum is
// sent unless a test sets one.
protocol::VoiceTranscriptParams Params(std::string active_file) {
  protocol::VoiceTranscriptParams p;
  p.activeFile = std::move(active_file);
  return p;
}

// The edit actions of the first batch sent.
std::vector<protocol::EditAction> FirstBatchActions(const testsupport::FakeHost& host) {
  // Returns an empty list when nothing was applied, when the first request has no directives, or
  // when its first directive carries no edit actions, so callers fail on a size check rather than
  // on a bad access.
  const auto applies = host.ApplyRequests();
  if (applies.empty() || !applies[0].directives || applies[0].directives->empty()) return {};
  const auto& d = applies[0].directives->front();
  if (!d.editDirective || !d.editDirective->actions) return {};
  return *d.editDirective->actions;
}

// ---- Prompt, user object and schema ----

TEST(CreatePromptTest, SystemPromptMatchesGolden) {
  // Byte-for-byte equality with the golden file catches any change to the prompt wording.
  EXPECT_EQ(internal::fileCreateSystemPrompt(), ReadFixture("create_system.txt"));
  // With the equality above, these two checks also pin the golden file's edges: a leading blank or
  // a trailing line feed saved into it would fail here.
  EXPECT_TRUE(internal::fileCreateSystemPrompt().starts_with("You are"));
  EXPECT_TRUE(internal::fileCreateSystemPrompt().ends_with("organizeImports."));
}

TEST(CreatePromptTest, SchemaMatchesGolden) {
  // The golden holds the indented form for readability; the form actually sent is compact and is
  // checked separately in ExactBodyThroughModelClient.
  EXPECT_EQ(json::ToIndentedString(json::Value(internal::fileCreatePlanSchema())), ReadFixture("create_schema.json"));
}

TEST(CreatePromptTest, UserObjectMatchesGolden) {
  EXPECT_EQ(FileCreatePlacementMeaningForTesting(), ReadFixture("create_placement_meaning.txt"));
  // "const a = 1;\r\n" splits into two lines, "const a = 1;\r" and an empty one, which is why 2 is
  // passed as the total line count below.
  const std::string snippet = internal::numberedFileSnippet(internal::SplitFileLines("const a = 1;\r\n"));
  // The instruction holds <, > and &, so the golden also fixes how the JSON writer renders those
  // characters, whatever form it uses.
  EXPECT_EQ(internal::fileCreateUserText("add a <T> & helper", "/w/src/a.ts", 2, snippet),
            ReadFixture("create_user_small.json"));
}

TEST(CreatePromptTest, RequestCarriesAddendaAfterPromptAndDecodesPlan) {
  // The reply sets every member, organizeImports false included, so decoding is checked against a
  // plan with no defaults.
  flowtest::ScriptedModel model(PlanReply("after_line", 2, "x();", {"import x"}, false));
  auto plan =
      internal::callFileCreatePlanModel(model, "add x", "/w/a.py", 3, "1|a\n", "\n## Project (.parlix)\nuse tabs\n");
  ASSERT_TRUE(plan.has_value()) << plan.error().message();
  // Aggregate order is Placement, Line, NewText, ImportLines, OrganizeImports.
  EXPECT_EQ(*plan, (internal::fileCreatePlan{"after_line", 2, "x();", {"import x"}, false}));
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_EQ(model.requests[0].System, ReadFixture("create_system.txt") + "\n## Project (.parlix)\nuse tabs\n");
  // The schema goes out as an object in the request, equal to the one the schema golden is built
  // from.
  EXPECT_EQ(model.requests[0].JSONSchema, internal::fileCreatePlanSchema());
}

TEST(CreatePromptTest, PlanReading) {
  struct Row {
    const char* name;
    std::string reply;
    std::optional<internal::fileCreatePlan> want;  // nullopt: a decode failure
  };
  // Keys are matched without regard to case and unknown keys are skipped, but values stay as sent
  // ("END" is kept, placement is folded later); a missing line decodes as 0 and a null
  // organizeImports as absent; anything other than one bare JSON object with an integer line fails
  // to decode, including a code fence or trailing words.
  const Row rows[] = {
      {"all members", R"({"placement":"end","line":0,"newText":"x","importLines":[],"organizeImports":true})",
       internal::fileCreatePlan{"end", 0, "x", {}, true}},
      {"organize absent", R"({"placement":"end","newText":"x","importLines":["a"]})",
       internal::fileCreatePlan{"end", 0, "x", {"a"}, std::nullopt}},
      {"folded names, unknown ignored, blanks around", "  {\"Placement\":\"END\",\"NEWTEXT\":\"x\",\"extra\":1}\n",
       internal::fileCreatePlan{"END", 0, "x", {}, std::nullopt}},
      {"organize null", R"({"placement":"end","newText":"x","organizeImports":null})",
       internal::fileCreatePlan{"end", 0, "x", {}, std::nullopt}},
      {"empty reply", "", std::nullopt},
      {"fenced", "```json\n{\"placement\":\"end\",\"newText\":\"x\"}\n```", std::nullopt},
      {"text after the object", R"({"placement":"end","newText":"x"} done)", std::nullopt},
      {"fractional line", R"({"placement":"end","line":1.5,"newText":"x"})", std::nullopt},
      {"line as string", R"({"placement":"end","line":"3","newText":"x"})", std::nullopt},
      {"not an object", R"(["end"])", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    flowtest::ScriptedModel model(row.reply);
    auto plan = internal::callFileCreatePlanModel(model, "i", "/w/a", 1, "1|\n", "");
    if (row.want) {
      ASSERT_TRUE(plan.has_value()) << plan.error().message();
      EXPECT_EQ(*plan, *row.want);
      // shouldOrganizeImports is true unless the model sent false: absent and null both give true.
      EXPECT_EQ(plan->shouldOrganizeImports(), row.want->OrganizeImports.value_or(true));
    } else {
      ASSERT_FALSE(plan.has_value());
      // A decode failure carries a fixed prefix followed by a non-empty reason, and the next check
      // proves the reason is not blank.
      EXPECT_TRUE(plan.error().message().starts_with("decode model json: ")) << plan.error().message();
      EXPECT_GT(plan.error().message().size(), std::string("decode model json: ").size());
    }
  }
}

TEST(CreatePromptTest, ModelErrorReturnedUnchanged) {
  // A transport error from the model is passed through with no decode prefix; HandleCreate later
  // adds "create model: " in front of it, as the FailuresBeforeAnyEdit rows show.
  flowtest::ScriptedModel model(errors::Fail("openai: HTTP 500: down"));
  auto plan = internal::callFileCreatePlanModel(model, "i", "/w/a", 1, "1|\n", "");
  ASSERT_FALSE(plan.has_value());
  EXPECT_EQ(plan.error().message(), "openai: HTTP 500: down");
}

// The whole request as the OpenAI client sends it, through the local model stand-in.
TEST(CreatePromptTest, ExactBodyThroughModelClient) {
  // A local HTTP server answers every request with the same plan text and keeps each request it
  // receives, so the exact body the OpenAI client writes can be inspected.
  fakemodel::FakeModelServer server;
  server.SetDefault(fakemodel::Reply::Text(PlanReply("end", 0, "b();")));
  openai::Client client;
  client.APIKey = "sk-test";
  // The /v1 suffix makes the client's request paths land on the local server.
  client.BaseURL = server.BaseURL() + "/v1";
  client.Model = "gpt-test";

  // The same CR LF one-line file as UserObjectMatchesGolden, so the same user-object golden must
  // come out of the full handler.
  createtest::Editor ed("/w/src/a.ts", "const a = 1;\r\n");
  ed.deps.Model = &client;
  auto p = Params("/w/src/a.ts");
  // The blanks around the addendum are kept in the test input; the expected system text is built
  // by StackPromptAddenda itself, so this test does not fix how those blanks are treated.
  p.workspacePromptAddendum = " keep it short ";
  // The utterance has blanks around it, yet the user object equals the golden built from "add a
  // <T> & helper", so the handler trims the instruction before building the request.
  auto r = RunTurn(HandleCreate, &ed.deps, p, nullptr, "  add a <T> & helper ");
  ASSERT_EQ(r.failure, "");

  const auto requests = server.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].system,
            ReadFixture("create_system.txt") + internal::StackPromptAddenda({}, " keep it short "));
  EXPECT_EQ(requests[0].user, ReadFixture("create_user_small.json"));
  // The schema goes out compact, with its keys sorted at every level.
  std::string schema = json::ToString(json::Value(internal::fileCreatePlanSchema()));
  // The compact schema must appear verbatim after "schema": in the body, which ties the wire form
  // to fileCreatePlanSchema.
  EXPECT_NE(requests[0].body.find("\"schema\":" + schema), std::string::npos);
  // The required list keeps its declared order even though object keys are sorted.
  EXPECT_NE(schema.find(R"("required":["placement","line","newText","importLines"])"), std::string::npos);
}

// ---- Numbered snippet ----

TEST(CreateSnippetTest, FormatKeepsCarriageReturnAndCountsFromFirst) {
  // Each line becomes number, "|", the line and a line feed; the "\r" stays inside its line, and
  // numbering starts from the given first number: 7, 8, 9.
  EXPECT_EQ(internal::formatNumberedLines({"a\r", "", "c"}, 7), "7|a\r\n8|\n9|c\n");
  // No lines give an empty snippet, not a lone line feed.
  EXPECT_EQ(internal::formatNumberedLines({}, 1), "");
  // The numbers saturate rather than wrap.
  EXPECT_EQ(internal::formatNumberedLines({"a", "b"}, INT64_MAX), "9223372036854775807|a\n9223372036854775807|b\n");
}

TEST(CreateSnippetTest, WholeUpTo120LinesThenHeadAndTail) {
  // Builds "l1" to "ln" joined by line feeds with no final one, so the split gives exactly n lines
  // and line i reads "li".
  auto file_of = [](int n) {
    std::string t;
    for (int i = 1; i <= n; ++i) t += "l" + std::to_string(i) + (i < n ? "\n" : "");
    return t;
  };
  const std::string f120 = file_of(120);
  const std::string s120 = internal::numberedFileSnippet(internal::SplitFileLines(f120));
  EXPECT_TRUE(s120.starts_with("1|l1\n2|l2\n"));
  EXPECT_TRUE(s120.ends_with("119|l119\n120|l120\n"));
  // At exactly 120 lines the whole file is numbered and no omission marker appears.
  EXPECT_EQ(s120.find("omitted"), std::string::npos);

  const std::string f121 = file_of(121);
  const std::string s121 = internal::numberedFileSnippet(internal::SplitFileLines(f121));
  std::string want;
  for (int i = 1; i <= 80; ++i) want += std::to_string(i) + "|l" + std::to_string(i) + "\n";
  want += "... (1 lines omitted) ...\n";
  for (int i = 82; i <= 121; ++i) want += std::to_string(i) + "|l" + std::to_string(i) + "\n";
  EXPECT_EQ(s121, want);

  const std::string s500 = internal::numberedFileSnippet(internal::SplitFileLines(file_of(500)));
  // For 500 lines the head ends at 80 and the tail starts at 461, so 500 - 80 - 40 = 380 lines are
  // reported as omitted.
  EXPECT_NE(s500.find("80|l80\n... (380 lines omitted) ...\n461|l461\n"), std::string::npos);
  EXPECT_TRUE(s500.ends_with("500|l500\n"));
}

TEST(CreateSnippetTest, FinalLineFeedMakesAnEmptyLastLine) {
  createtest::Editor ed("/w/a.txt", "a\nb\n");
  flowtest::ScriptedModel model(PlanReply("before_line", 4, "x"));
  ed.deps.Model = &model;
  auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.txt"), nullptr, "add x");
  EXPECT_EQ(r.failure, "create: line 4 out of range (file has 3 line(s))");
  ASSERT_EQ(model.requests.size(), 1u);
  EXPECT_NE(model.requests[0].User.find("\"totalLines\": 3"), std::string::npos);
  // The empty third line shows up as "3|" with nothing after the bar.
  EXPECT_NE(model.requests[0].User.find(R"("numberedSnippet": "1|a\n2|b\n3|\n")"), std::string::npos);
}

// ---- Request and plan checks ----

TEST(CreateHandleTest, FailuresBeforeAnyEdit) {
  // Each flag removes one dependency or makes the file read fail; reply is left empty when the
  // model must not be reached, and want_model_calls counts the requests the model should receive.
  struct Row {
    const char* name;
    std::string utterance;
    std::string active_file;
    bool no_deps = false;
    bool no_ext_host = false;
    bool no_model = false;
    bool read_fails = false;
    std::optional<errors::Result<std::string>> reply;  // the model's answer; none: not asked
    std::string want;
    size_t want_model_calls = 0;
  };
  const std::string long_placement =
      "create: model placement must be \"beginning\", \"end\", \"before_line\", or \"after_line\"";
  // The file is "a\nb", which has 2 lines, so valid lines are 1 and 2 for both line placements;
  // "line" is read like before_line, "top" and an empty placement are refused, and a newText of
  // only blanks and tabs counts as empty.
  const Row rows[] = {
      {"blank utterance", " \t ", "/w/a.go", false, false, false, false, {}, "create: empty instruction"},
      {"blank active file", "add x", "  ", false, false, false, false, {},
       "Open a file in the editor first. Create adds new content to the active editor buffer."},
      {"no deps", "add x", "/w/a.go", true, false, false, false, {}, "extension host not configured"},
      {"no host", "add x", "/w/a.go", false, true, false, false, {}, "extension host not configured"},
      {"no model", "add x", "/w/a.go", false, false, true, false, {},
       "create: no model configured (set VIZURI_AGENT_PROVIDER=openai and API keys)"},
      {"read fails", "add x", "/w/a.go", false, false, false, true, {}, "read file: no such file"},
      {"model fails", "add x", "/w/a.go", false, false, false, false, errors::Fail("boom"), "create model: boom", 1},
      {"unreadable plan", "add x", "/w/a.go", false, false, false, false, std::string("sure!"),
       "create model: decode model json: ", 1},
      {"empty newText", "add x", "/w/a.go", false, false, false, false, PlanReply("end", 0, ""),
       "create: model returned empty newText", 1},
      {"blank newText", "add x", "/w/a.go", false, false, false, false, PlanReply("end", 0, " \t "),
       "create: model returned empty newText", 1},
      {"placement top", "add x", "/w/a.go", false, false, false, false, PlanReply("top", 0, "x"), long_placement, 1},
      {"placement empty", "add x", "/w/a.go", false, false, false, false, PlanReply("", 0, "x"), long_placement, 1},
      {"before_line 0", "add x", "/w/a.go", false, false, false, false, PlanReply("before_line", 0, "x"),
       "create: line 0 out of range (file has 2 line(s))", 1},
      {"after_line 0", "add x", "/w/a.go", false, false, false, false, PlanReply("after_line", 0, "x"),
       "create: line 0 out of range (file has 2 line(s))", 1},
      {"after_line beyond", "add x", "/w/a.go", false, false, false, false, PlanReply("after_line", 3, "x"),
       "create: line 3 out of range (file has 2 line(s))", 1},
      {"negative line", "add x", "/w/a.go", false, false, false, false, PlanReply("line", -1, "x"),
       "create: line -1 out of range (file has 2 line(s))", 1},
      {"largest line", "add x", "/w/a.go", false, false, false, false, PlanReply("after_line", INT64_MAX, "x"),
       "create: line 9223372036854775807 out of range (file has 2 line(s))", 1},
      {"smallest line", "add x", "/w/a.go", false, false, false, false, PlanReply("before_line", INT64_MIN, "x"),
       "create: line -9223372036854775808 out of range (file has 2 line(s))", 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts from a fresh two-line file with no final line feed, which gives the "file
    // has 2 line(s)" wording.
    createtest::Editor ed("/w/a.go", "a\nb");
    // Replacing the file with an error makes the host's read of it fail, and the failure text
    // shows the host's reason after "read file: ".
    if (row.read_fails) ed.host.SetFile("/w/a.go", errors::Fail("no such file"));
    flowtest::ScriptedModel model;
    if (row.reply) model.replies.push_back(*row.reply);
    ed.deps.Model = row.no_model ? nullptr : &model;
    if (row.no_ext_host) ed.deps.Host = nullptr;
    session::VoiceSession vs;
    // A search result is seeded so the equality check below proves that a failed create leaves the
    // session's results as they were.
    vs.SearchResults = {{"/w/b.go", 1, 2, "p", 3}};
    const session::VoiceSession before = vs;

    // no_deps passes a null dependency pointer instead of a Deps with a null host; both give the
    // same failure text.
    auto r = RunTurn(HandleCreate, row.no_deps ? nullptr : &ed.deps, Params(row.active_file), &vs, row.utterance);
    createtest::ExpectFailureText(r.failure, row.want);
    // A failure yields a default completion: no summary, no search results, no success flag.
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_EQ(model.requests.size(), row.want_model_calls);
    // No row may send anything to the host, including those that failed after the model answered.
    EXPECT_TRUE(ed.host.ApplyRequests().empty());
    EXPECT_EQ(vs, before);
  }
}

TEST(CreateHandleTest, NewTextOfOnlyLineFeedsPasses) {
  createtest::Editor ed("/w/a.go", "a\nb");
  // A newText of a blank, a line feed and a blank passes the empty-newText check, while " \t " in
  // FailuresBeforeAnyEdit does not.
  flowtest::ScriptedModel model(PlanReply("end", 0, " \n "));
  ed.deps.Model = &model;
  auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.go"), nullptr, "add a blank line");
  EXPECT_EQ(r.failure, "");
  EXPECT_TRUE(r.completion.success);
}

// The line handlers refuse a line outside the file themselves, whoever calls them, and send
// nothing.
TEST(CreateHandleTest, LineHandlersRefuseLinesOutsideTheFile) {
  createtest::Editor ed("/w/a.go", "a\nb");
  const std::string file = "a\nb";
  const auto lines = internal::SplitFileLines(file);
  // With a two-line file every line below 1 or above 2 is refused; fmt prints INT64_MIN and
  // INT64_MAX in full, so the expected text matches the handler's own wording.
  for (int64_t line : {INT64_MIN, int64_t{-1}, int64_t{0}, int64_t{3}, INT64_MAX}) {
    SCOPED_TRACE(line);
    const std::string want = fmt::format("create: line {} out of range (file has 2 line(s))", line);
    const protocol::VoiceTranscriptParams p = Params("/w/a.go");
    session::VoiceSession vs;
    // The utterance is empty here because the line handlers are called directly and never read it.
    turn::Context t = wstest::Turn(&ed.deps, p, vs, "");
    // Both handlers get the same file, lines and bad line, and each must fail with the same text.
    auto r = wstest::Flatten(internal::applyCreateBeforeLine(t, "/w/a.go", file, lines, line, "x", {}));
    EXPECT_EQ(r.failure, want);
    r = wstest::Flatten(internal::applyCreateAfterLine(t, "/w/a.go", file, lines, line, "x", {}));
    EXPECT_EQ(r.failure, want);
  }
  // Neither handler sent an apply request for any of the bad lines.
  EXPECT_TRUE(ed.host.ApplyRequests().empty());
}

TEST(CreateHandleTest, NoApplyClientAfterTheModelWasAsked) {
  for (const char* placement : {"beginning", "end", "before_line", "after_line"}) {
    SCOPED_TRACE(placement);
    createtest::Editor ed("/w/a.go", "a\nb");
    flowtest::ScriptedModel model(PlanReply(placement, 1, "x"));
    ed.deps.Model = &model;
    // With NewBatchID null there is no way to build a batch, and the failure comes only after the
    // model was asked, for every placement.
    ed.deps.NewBatchID = nullptr;
    auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.go"), nullptr, "add x");
    EXPECT_EQ(r.failure, "host apply client not configured");
    EXPECT_EQ(model.requests.size(), 1u);
    EXPECT_TRUE(ed.host.ApplyRequests().empty());
  }
}

// ---- Zero-width placements, applied by the editor ----

TEST(CreatePlacementTest, InsertsAndLineBreaks) {
  // Line numbers in the plan are 1-based; want_range and the hit position are 0-based line and
  // UTF-16 character of the insert point.
  struct Row {
    const char* name;
    std::string file;
    std::string placement;
    int64_t line;
    std::string new_text;
    protocol::TextRange want_range;
    std::string want_payload;
    std::string want_file;
    std::string want_summary;
    int64_t want_hit_line;
    int64_t want_hit_char;
  };
  const std::string smile = "h\xc3\xa9llo \xf0\x9f\x98\x80";  // "héllo 😀": 8 UTF-16 units
  const Row rows[] = {
      {"beginning", "a\nb", "beginning", 7, "X", {0, 0, 0, 0}, "X\n", "X\na\nb", "added at beginning of file", 0, 0},
      {"start and bof mean beginning", "a\nb", " BOF ", 0, "X", {0, 0, 0, 0}, "X\n", "X\na\nb",
       "added at beginning of file", 0, 0},
      {"before_line 1", "a\nb", "before_line", 1, "X", {0, 0, 0, 0}, "X\n", "X\na\nb", "added before line 1", 0, 0},
      {"line is before_line", "a\nb", "line", 2, "X", {1, 0, 1, 0}, "X\n", "a\nX\nb", "added before line 2", 1, 0},
      {"after_line in capitals with blanks", "a\nb", "  AFTER_LINE ", 1, "X", {1, 0, 1, 0}, "X\n", "a\nX\nb",
       "added after line 1", 1, 0},
      {"after_line 2 of a,b,c", "a\nb\nc", "after_line", 2, "X", {2, 0, 2, 0}, "X\n", "a\nb\nX\nc",
       "added after line 2", 2, 0},
      {"after the last line without final line feed", "a\nb\nc", "after_line", 3, "X", {2, 1, 2, 1}, "\nX\n",
       "a\nb\nc\nX\n", "added after line 3", 3, 0},
      {"after the empty last line", "a\nb\n", "after_line", 3, "X", {2, 0, 2, 0}, "X", "a\nb\nX",
       "added after line 3", 2, 0},
      {"before the empty last line", "a\nb\n", "before_line", 3, "X", {2, 0, 2, 0}, "X", "a\nb\nX",
       "added before line 3", 2, 0},
      {"before an empty line takes its place", "a\n\nb", "before_line", 2, "X", {1, 0, 1, 0}, "X", "a\nX\nb",
       "added before line 2", 1, 0},
      {"trailing line feeds dropped", "a\nb", "before_line", 2, "f() {\n}\n\n\n", {1, 0, 1, 0}, "f() {\n}\n",
       "a\nf() {\n}\nb", "added before line 2", 1, 0},
      // The core block itself starts with the line break, at the end of "b"; the hit is the line
      // it adds, not the break before it.
      {"leading line feed kept", "a\nb", "after_line", 2, "\nX", {1, 1, 1, 1}, "\nX\n", "a\nb\nX\n",
       "added after line 2", 2, 0},
      {"end of a line in UTF-16 units", smile, "after_line", 1, "X", {0, 8, 0, 8}, "\nX\n", smile + "\nX\n",
       "added after line 1", 1, 0},
      {"empty file", "", "beginning", 0, "X", {0, 0, 0, 0}, "X", "X", "added at beginning of file", 0, 0},
      // CR LF files: a "\r" belongs to its line, so the break put after the block is a bare "\n".
      {"CR LF file, before a line", "a\r\nb\r\n", "before_line", 2, "X", {1, 0, 1, 0}, "X\n", "a\r\nX\nb\r\n",
       "added before line 2", 1, 0},
      {"CR LF file, after the last line", "a\r\nb", "after_line", 2, "X", {1, 1, 1, 1}, "\nX\n", "a\r\nb\nX\n",
       "added after line 2", 2, 0},
      // The end of a last line ending in a lone "\r" is after it; the block is still found.
      {"last line ending in a lone CR", "a\r\nb\r", "after_line", 2, "X", {1, 2, 1, 2}, "\nX\n",
       "a\r\nb\r\nX\n", "added after line 2", 2, 0},
      // Invalid bytes count one UTF-16 unit each.
      {"invalid UTF-8", "\xff\nb\xc3", "after_line", 2, "X", {1, 2, 1, 2}, "\nX\n", "\xff\nb\xc3\nX\n",
       "added after line 2", 2, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    createtest::Editor ed("/w/a.txt", row.file);
    flowtest::ScriptedModel model(PlanReply(row.placement, row.line, row.new_text));
    ed.deps.Model = &model;
    auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.txt"), nullptr, "add it");
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(ed.refused, "");
    const auto actions = FirstBatchActions(ed.host);
    // An insert at the very end of a file goes in by an append behind a check of the text before.
    const auto* append = createtest::AppendAfter(actions, 0);
    ASSERT_EQ(actions.size(), append != nullptr ? 2u : 1u);
    // The helper applies the action to the file as the editor would and returns the resulting
    // text; the flag is false only for the empty file, where no text sits next to the insert to be
    // checked.
    EXPECT_EQ(createtest::ExpectGuardedInsert(row.file, actions[0], row.want_range.startLine,
                                              row.want_range.startChar, row.want_payload, !row.file.empty(), append),
              row.want_file);
    // The editor's own text must match too, so the batch actually sent was accepted, not only the
    // first action as checked by the helper.
    EXPECT_EQ(ed.text(), row.want_file);
    EXPECT_EQ(r.completion.summary, row.want_summary);
    ASSERT_TRUE(r.completion.search.has_value());
    ASSERT_EQ(r.completion.search->results.size(), 1u);
    EXPECT_EQ(r.completion.search->results[0].line, row.want_hit_line);
    EXPECT_EQ(r.completion.search->results[0].character, row.want_hit_char);
  }
}

TEST(CreatePlacementTest, EmptyTextDigestIsTheDigestOfNothing) {
  // Sha256Hex returns a value that may be absent, so presence is checked before the comparison.
  auto d = digest::Sha256Hex("");
  ASSERT_TRUE(d.has_value());
  // The constant is the digest of the empty text, which is what a zero-width range is guarded
  // with.
  EXPECT_EQ(*d, internal::kEmptyTextSha256);
}

TEST(CreatePlacementTest, AffixRules) {
  // line and column are 0-based positions in lines; want is the pair of break put before and after
  // core.
  struct Row {
    const char* name;
    std::vector<std::string_view> lines;
    int64_t line, column;
    std::string core;
    internal::createAffix want;
  };
  const Row rows[] = {
      {"empty core", {"a"}, 0, 0, "", {"", ""}},
      {"column 0 before a line", {"a", "b"}, 1, 0, "X", {"", "\n"}},
      {"column 0 on an empty line", {"a", ""}, 1, 0, "X", {"", ""}},
      {"column 0 core ending in line feed", {"a"}, 0, 0, "X\n", {"", ""}},
      {"column 0 beyond the lines", {"a"}, 1, 0, "X", {"", ""}},
      {"end of a middle line", {"ab", "c"}, 0, 2, "X", {"\n", ""}},
      {"end of the last line", {"a", "bc"}, 1, 2, "X", {"\n", "\n"}},
      {"end of line, core starts with line feed", {"a"}, 0, 1, "\nX", {"", "\n"}},
      {"not the end of the line", {"abc"}, 0, 1, "X", {"", ""}},
      {"column beyond the line", {"abc"}, 0, 9, "X", {"", ""}},
      {"column > 0 beyond the lines", {"a"}, 3, 1, "X", {"", ""}},
      {"negative line", {"a"}, -1, 0, "X", {"", ""}},
      {"negative column matches no rule", {"a"}, 0, -1, "X", {"", ""}},
      {"largest line and column", {"a"}, INT64_MAX, INT64_MAX, "X", {"", ""}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Comparing the whole createAffix checks the prefix and the suffix together.
    EXPECT_EQ(internal::insertAffixForZeroWidth(row.lines, row.line, row.column, row.core), row.want);
  }
}

TEST(CreatePlacementTest, EditActionsBuilder) {
  // InsertLine 2 is a 0-based line, so the import block goes at the start of the third line.
  internal::createImportContext ictx{.Block = "import a\n", .InsertLine = 2, .Organize = true};
  // The arguments after ictx are the expected digest of the core range, its start line and
  // character, its end line and character, and the payload; the output below shows where each one
  // lands.
  auto actions = internal::buildCreateEditActions("/w/a.go", ictx, "abc", 4, 1, 5, 2, "X\n");
  ASSERT_EQ(actions.size(), 2u);
  // The import action is a zero-width replace at (InsertLine, 0), guarded with the empty-text
  // digest because it replaces no text.
  EXPECT_EQ(json::ToString(actions[0]),
            R"({"kind":"replace_range","path":"/w/a.go","newText":"import a\n","range":{"startLine":2,"startChar":0,)"
            R"("endLine":2,"endChar":0},"expectedSha256":")" +
                std::string(internal::kEmptyTextSha256) + "\"}");
  // The core action carries the given range and digest unchanged, here 4,1 to 5,2 with "abc".
  EXPECT_EQ(json::ToString(actions[1]),
            R"({"kind":"replace_range","path":"/w/a.go","newText":"X\n","range":{"startLine":4,"startChar":1,)"
            R"("endLine":5,"endChar":2},"expectedSha256":"abc"})");
  // Without an import block one action; an empty payload leaves newText out on the wire.
  actions = internal::buildCreateEditActions("/w/a.go", internal::createImportContext{}, internal::kEmptyTextSha256, 0, 0,
                                            0, 0, "");
  ASSERT_EQ(actions.size(), 1u);
  // With no import block only the core action is built, and an empty payload leaves newText out of
  // its JSON.
  EXPECT_EQ(json::ToString(actions[0]).find("newText"), std::string::npos);
}

// ---- Imports ----

TEST(CreateImportTest, ImportsAlreadyInTheFileAddNothing) {
  // Both organize values behave the same, because no import is added and so there is nothing to
  // organize.
  for (bool organize : {true, false}) {
    SCOPED_TRACE(organize);
    const std::string file = "import { a } from \"a\";\n\nexport const b = a;\n";
    createtest::Editor ed("/w/src/app.ts", file);
    // The import line has leading blanks yet matches the one already in the file, so no import
    // block is made and no organize action is sent, even with organize true.
    flowtest::ScriptedModel model(PlanReply("end", 0, "export const c = a;", {"  import { a } from \"a\";"}, organize));
    ed.deps.Model = &model;
    auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/src/app.ts"), nullptr, "add c");
    ASSERT_EQ(r.failure, "");
    const auto applies = ed.host.ApplyRequests();
    ASSERT_GE(applies.size(), 1u);
    ASSERT_EQ(applies[0].directives->size(), 1u);
    const auto actions = FirstBatchActions(ed.host);
    ASSERT_EQ(actions.size(), 1u);
    // The append is guarded by the file's last line (the one after the final line feed is empty).
    createtest::ExpectGuardedInsert(file, actions[0], 3, 0, "export const c = a;\n");
    EXPECT_EQ(ed.text(), file + "export const c = a;\n");
  }
}

TEST(CreateImportTest, NewImportsGoFirstWithOrganizeUnlessSwitchedOff) {
  struct Row {
    const char* name;
    std::optional<bool> organize;
    bool want_code_action;
  };
  // Absent and true both send the organize-imports code action; only an explicit false leaves it
  // out.
  const Row rows[] = {{"organize absent", std::nullopt, true},
                      {"organize true", true, true},
                      {"organize false", false, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string file = "package main\n\nimport \"fmt\"\n\nfunc main() {\n\tfmt.Println()\n}\n";
    createtest::Editor ed("/w/main.go", file);
    // "import \"fmt\"" is already in the file, so only the os import goes into the block.
    flowtest::ScriptedModel model(
        PlanReply("after_line", 7, "func g() { os.Exit(1) }", {"import \"os\"", "import \"fmt\""}, row.organize));
    ed.deps.Model = &model;
    // The active file has blanks around it: the apply requests keep it as sent, while the action
    // paths below are trimmed.
    auto p = Params(" /w/main.go  ");
    session::VoiceSession vs;
    std::vector<std::optional<session::DirectiveApplyBatch>> in_flight;
    // Records the session's pending batch at each apply request, that is, the batch the handler
    // marked as in flight while that request was out.
    ed.observe = [&](const protocol::HostApplyParams&) { in_flight.push_back(vs.PendingDirectiveApply); };
    auto r = RunTurn(HandleCreate, &ed.deps, p, &vs, "add g");
    ASSERT_EQ(r.failure, "");
    EXPECT_EQ(ed.refused, "");
    // The batch in flight counts the code action too; nothing is left in flight afterwards.
    ASSERT_EQ(in_flight.size(), 2u);
    // The first batch's count is the number of directives sent: 2 with the code action, otherwise
    // 1.
    EXPECT_EQ(in_flight[0], (session::DirectiveApplyBatch{"core-1", row.want_code_action ? 2 : 1}));
    EXPECT_EQ(in_flight[1], (session::DirectiveApplyBatch{"core-2", 2}));
    EXPECT_FALSE(vs.PendingDirectiveApply.has_value());

    const auto applies = ed.host.ApplyRequests();
    ASSERT_EQ(applies.size(), 2u);  // the edit, then the reveal
    EXPECT_EQ(applies[0].applyBatchId, "core-1");
    EXPECT_EQ(applies[0].activeFile, " /w/main.go  ");
    EXPECT_EQ(applies[1].activeFile, " /w/main.go  ");
    const auto& dirs = *applies[0].directives;
    ASSERT_EQ(dirs.size(), row.want_code_action ? 2u : 1u);
    EXPECT_EQ(dirs[0].kind, "edit");
    EXPECT_EQ(dirs[0].editDirective->kind, "success");
    const auto& actions = *dirs[0].editDirective->actions;
    // The block goes at the very end, so by an append after the check of the text before it.
    ASSERT_EQ(actions.size(), 3u);
    EXPECT_EQ(actions[0].editId, "parlix-create-import-core-1");
    EXPECT_EQ(actions[0].path, "/w/main.go");
    // The import position comes from planImportInsert, so this test follows that function's rule
    // for Go files instead of fixing a line here.
    const internal::textPos at = internal::planImportInsert(file, "/w/main.go", {"import \"os\""}).at;
    const std::string with_import = createtest::ExpectGuardedInsert(file, actions[0], at.line, at.character,
                                                                    "import \"os\"\n");
    EXPECT_EQ(actions[1].editId, "parlix-create-core-1");
    EXPECT_EQ(actions[1].path, "/w/main.go");
    // The block's line is shifted below the import line added above it.
    createtest::ExpectGuardedInsert(with_import, actions[1], 8, 0, "func g() { os.Exit(1) }", true, &actions[2]);
    if (row.want_code_action) {
      // The code action names the trimmed path and the organize-imports action kind.
      EXPECT_EQ(json::ToString(dirs[1]),
                R"({"kind":"code_action","codeActionDirective":{"path":"/w/main.go","actionKind":"source.organizeImports"}})");
    }
    EXPECT_NE(ed.text().find("import \"os\"\n"), std::string::npos);
    // Line 7 is the empty line after the final line feed: the block takes its place.
    EXPECT_TRUE(ed.text().ends_with("}\nfunc g() { os.Exit(1) }")) << ed.text();
    EXPECT_EQ(r.completion.summary, "added after line 7");
  }
}

TEST(CreateImportTest, SeparatedImportBlockMovesTheBeginningBelowIt) {
  // The JS/TS rule puts an empty line after the new import when code follows it directly, so the
  // block adds two lines, and the create goes in after both; its line break is decided on the
  // file's first line as read.
  const std::string file = "const x = 1;\n";
  // The file is one line followed by a final line feed, so it splits into "const x = 1;" and an
  // empty line.
  createtest::Editor ed("/w/a.ts", file);
  flowtest::ScriptedModel model(PlanReply("beginning", 0, "function f() {}", {"import { y } from \"y\";"}));
  ed.deps.Model = &model;
  auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.ts"), nullptr, "add f");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(ed.refused, "");
  const auto actions = FirstBatchActions(ed.host);
  ASSERT_EQ(actions.size(), 2u);
  // Both go in at the start of the file: the import block guards with the file's first line, and
  // the create goes in right after it, where nothing else is left to guard it.
  const std::string with_import =
      createtest::ExpectGuardedInsert(file, actions[0], 0, 0, "import { y } from \"y\";\n\n");
  createtest::ExpectGuardedInsert(with_import, actions[1], 2, 0, "function f() {}\n", false);
  EXPECT_EQ(ed.text(), "import { y } from \"y\";\n\nfunction f() {}\nconst x = 1;\n");
  EXPECT_EQ(r.completion.search->results[0].line, 2);
  EXPECT_EQ(r.completion.summary, "added at beginning of file");
}

// The import block never goes to a line past the last one, and the new code never sticks to it.
TEST(CreateImportTest, ImportsAtTheEndOfTheTextStayInsideIt) {
  // The body has no final line feed, so the expected texts show where the handler adds one.
  const std::string body = "def f():\n    return json.dumps(1)";
  struct Row {
    const char* name;
    std::string file;
    std::string reply;
    protocol::TextRange want_import_range;
    std::string want_text;
    // Rows that insert at the end of a line with no final line feed override this with a text that
    // starts with a break.
    std::string want_import_text = "import json\n";
  };
  const std::vector<Row> rows = {
      {"empty file, beginning", "", PlanReply("beginning", 0, body, {"import json"}), {0, 0, 0, 0},
       "import json\n" + body},
      {"empty file, end", "", PlanReply("end", 0, body, {"import json"}), {0, 0, 0, 0}, "import json\n" + body + "\n"},
      {"imports only, no final line feed, after the last line", "import os\nimport sys",
       PlanReply("after_line", 2, "x = json.dumps(1)", {"import json"}), {1, 10, 1, 10},
       "import os\nimport sys\nimport json\nx = json.dumps(1)", "\nimport json\n"},
      {"imports only, final line feed, end", "import os\n", PlanReply("end", 0, "x = 1", {"import json"}),
       {1, 0, 1, 0}, "import os\nimport json\nx = 1\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    createtest::Editor ed("/w/a.py", r.file);
    flowtest::ScriptedModel model(r.reply);
    ed.deps.Model = &model;
    auto got = RunTurn(HandleCreate, &ed.deps, Params("/w/a.py"), nullptr, "add it");
    ASSERT_EQ(got.failure, "");
    EXPECT_EQ(ed.refused, "");
    const auto actions = FirstBatchActions(ed.host);
    ASSERT_FALSE(actions.empty());
    // The import action is checked against the file as read; an append, when there is one, comes
    // right after it.
    createtest::ExpectGuardedInsert(r.file, actions[0], r.want_import_range.startLine, r.want_import_range.startChar,
                                    r.want_import_text, !r.file.empty(), createtest::AppendAfter(actions, 0));
    EXPECT_EQ(ed.text(), r.want_text);
  }
}

TEST(CreateImportTest, BuildImportContext) {
  const std::string file = "import os\n\nprint(1)\n";
  // The list holds an import already in the file, a duplicate and a blank entry; only "import sys"
  // survives, once.
  internal::fileCreatePlan plan{"end", 0, "x", {"import os", "import sys", "import sys", "  "}, std::nullopt};
  internal::createImportContext ictx = internal::buildCreateImportContext(plan, file, "/w/a.py");
  EXPECT_EQ(ictx.Block, "import sys\n");
  // Organize is on because the plan left it absent and a block will be inserted.
  EXPECT_TRUE(ictx.Organize);
  EXPECT_TRUE(ictx.active());

  plan.ImportLines = {"import os"};
  ictx = internal::buildCreateImportContext(plan, file, "/w/a.py");
  EXPECT_FALSE(ictx.active());
  // Without a block Organize is false even though the plan left organize absent, so no code action
  // follows an empty import step.
  EXPECT_FALSE(ictx.Organize);
  EXPECT_EQ(ictx.InsertLine, 2);  // under `import os` and its empty line: computed also for no block
}

// A create takes the namespace of the line its text goes at, in a PHP file of several namespaces.
TEST(CreateImportTest, PhpUseGoesIntoTheNamespaceOfTheCreate) {
  // The trailing numbers are 0-based line numbers of the file as split.
  const std::string unbraced =
      "<?php\n"                           // 0
      "declare(strict_types=1);\n"        // 1
      "namespace Nette\\Utils;\n"         // 2
      "use Nette\\A;\n"                   // 3
      "class Html {}\n"                   // 4
      "namespace Nette\\Localization;\n"  // 5
      "interface Translator {}\n"         // 6
      "$x = new Probe();\n";              // 7
  struct CreateRow {
    const char* placement;
    int64_t line;
    int64_t want_insert_line;
  };
  // before_line 8 and after_line 7 put the code in the second namespace, whose use line goes at 6;
  // after_line 4 follows "use Nette\\A;" in the first, so 4; "beginning" uses the first namespace
  // and "end" the last.
  const std::vector<CreateRow> creates = {
      {"before_line", 8, 6}, {"after_line", 7, 6}, {"after_line", 4, 4}, {"beginning", 0, 4}, {"end", 0, 6},
  };
  for (const CreateRow& c : creates) {
    SCOPED_TRACE(std::string(c.placement) + " " + std::to_string(c.line));
    internal::fileCreatePlan plan;
    plan.Placement = c.placement;
    plan.Line = c.line;
    plan.ImportLines = {"use Zv\\Probe;"};
    // The ".php" path picks the PHP import rule; only the insert line is checked.
    EXPECT_EQ(internal::buildCreateImportContext(plan, unbraced, "x.php").InsertLine, c.want_insert_line);
  }
}

// ---- Placement "end" ----

TEST(CreateAppendTest, TextToAppend) {
  struct Row {
    const char* name;
    std::string file;
    std::string new_text;
    // want holds the text to append, the core left after trimming, and a count that, in these
    // rows, is 1 only when a line break is put in front of the core.
    internal::createAppend want;
  };
  // "a" plus "X" appends "\nX\n"; "a\n" plus "X\n\n" appends "X\n" because the final line feed
  // already ends the last line; a newText of only line feeds leaves an empty core and appends at
  // most one "\n".
  const Row rows[] = {
      {"no final line feed", "a", "X", {"\nX\n", "X", 1}},
      {"final line feed", "a\n", "X\n\n", {"X\n", "X", 0}},
      {"empty file", "", "X", {"X\n", "X", 0}},
      {"ends in a lone CR", "a\r", "X", {"X\n", "X", 0}},
      {"ends in CR LF", "a\r\n", "X", {"X\n", "X", 0}},
      {"core begins with a line feed", "a", "\nX", {"\nX\n", "\nX", 0}},
      {"only line feeds, no final line feed", "a", "\n\n", {"\n", "", 0}},
      {"only line feeds, final line feed", "a\n", "\n\n", {"", "", 0}},
      {"only line feeds, empty file", "", "\n", {"\n", "", 0}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(internal::appendCreateToAppend(row.file, row.new_text), row.want);
  }
}

TEST(CreateAppendTest, AppendActionAndResult) {
  for (const char* placement : {"end", " EOF", "append"}) {
    SCOPED_TRACE(placement);
    createtest::Editor ed("/w/a.py", "a = 1");
    flowtest::ScriptedModel model(PlanReply(placement, 99, "def f():\n    pass\n"));
    ed.deps.Model = &model;
    auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.py"), nullptr, "add f");
    ASSERT_EQ(r.failure, "");
    const auto actions = FirstBatchActions(ed.host);
    ASSERT_EQ(actions.size(), 2u);
    // The last line it goes after ("a = 1") is checked, and the block goes after whatever the
    // user typed at the end meanwhile, as an append does.
    EXPECT_EQ(json::ToString(actions[0]),
              R"({"kind":"replace_range","path":"/w/a.py","newText":"a = 1",)"
              R"("editId":"parlix-create-core-1","range":{"startLine":0,"startChar":0,"endLine":0,"endChar":5},)"
              R"("expectedSha256":")" + digest::Sha256Hex("a = 1").value_or("") + R"("})");
    // The body's own final line feed is kept, and a break is put before it because "a = 1" has
    // none.
    EXPECT_EQ(json::ToString(actions[1]),
              R"({"kind":"append_to_file","path":"/w/a.py","editId":"parlix-create-core-1","text":"\ndef f():\n    pass\n"})");
    EXPECT_EQ(ed.text(), "a = 1\ndef f():\n    pass\n");
    EXPECT_EQ(r.completion.summary, "appended to file");
    ASSERT_EQ(r.completion.search->results.size(), 1u);
    EXPECT_EQ(r.completion.search->results[0].line, 1);
    EXPECT_EQ(r.completion.search->results[0].character, 0);
  }
}

// A file read whole (its line of markup fits the host's reply) takes a create next to its long
// line: the guards cover only the text near each insert, so the apply request, whose writer
// escapes each '<' in six bytes, stays far inside the line limit the host reads.
TEST(CreateApplyTest, LongLineNextToTheInsertKeepsTheRequestShort) {
  // 300 * 1024 = 307200 '<' characters, which would be 1843200 bytes once escaped, far above the
  // 65536 checked below, if any guard covered this line.
  const std::string markup = "const svg = '" + std::string(300 * 1024, '<') + "';";
  const std::string file = markup + "\nf();\n";
  struct Row {
    const char* name;
    std::string reply;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"at the end", PlanReply("end", 0, "g();"), file + "g();\n"},
      {"after the long line", PlanReply("after_line", 1, "g();"), markup + "\ng();\nf();\n"},
      {"before the long line, with an import above it",
       PlanReply("before_line", 1, "g(x);", {"import { x } from \"x\";"}),
       "import { x } from \"x\";\n\ng(x);\n" + file},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    createtest::Editor ed("/w/a.ts", file);
    flowtest::ScriptedModel model(row.reply);
    ed.deps.Model = &model;
    auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.ts"), nullptr, "add g");
    ASSERT_EQ(r.failure, "");
    ASSERT_FALSE(ed.host.ApplyRequests().empty());
    // The serialized apply request must stay under 64 * 1024 bytes in every row.
    EXPECT_LT(json::ToString(ed.host.ApplyRequests()[0]).size(), size_t{64 * 1024});
    EXPECT_EQ(ed.refused, "");
    EXPECT_EQ(ed.text(), row.want);
  }
}

TEST(CreateAppendTest, WithImportBlockTheImportInsertComesFirst) {
  // 0-based lines: "import os", an empty line, "x = os.sep", and the empty line after the final
  // line feed.
  createtest::Editor ed("/w/a.py", "import os\n\nx = os.sep\n");
  flowtest::ScriptedModel model(PlanReply("end", 0, "y = sys.argv", {"import sys"}));
  ed.deps.Model = &model;
  auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.py"), nullptr, "add y");
  ASSERT_EQ(r.failure, "");
  EXPECT_EQ(ed.refused, "");
  const auto applies = ed.host.ApplyRequests();
  // Two directives: the edit and the organize-imports action, since the plan left organize absent.
  ASSERT_EQ(applies[0].directives->size(), 2u);
  const auto actions = FirstBatchActions(ed.host);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_EQ(actions[0].editId, "parlix-create-import-core-1");
  EXPECT_EQ(actions[1].editId, "parlix-create-core-1");
  // The import block goes in before "x = os.sep" and guards with the empty line above it; the
  // append guards with the last line.
  const std::string with_import =
      createtest::ExpectGuardedInsert("import os\n\nx = os.sep\n", actions[0], 2, 0, "import sys\n");
  createtest::ExpectGuardedInsert(with_import, actions[1], 4, 0, "y = sys.argv\n");
  EXPECT_EQ(r.completion.search->results[0].line, 4);
}

// ---- The edit batch ----

TEST(CreateApplyTest, SendAndReportFailures) {
  struct Row {
    const char* name;
    // script sets up the host's answer to the apply request before the turn runs.
    std::function<void(testsupport::FakeHost&)> script;
    std::string want;
  };
  // A send error, a failed status, and more statuses than the batch has directives (there is no
  // import, so only one) all fail the turn.
  const Row rows[] = {
      {"send error", [](testsupport::FakeHost& h) { h.PushApplyError("pipe closed"); },
       "host.applyDirectives failed: pipe closed"},
      {"failed item", [](testsupport::FakeHost& h) { h.PushApplyStatuses({"failed"}); }, "host apply failed: "},
      {"wrong item count", [](testsupport::FakeHost& h) { h.PushApplyStatuses({"ok", "ok"}); },
       "host apply failed: "},
  };
  // One line placement and the end placement, so both the plain insert and the append paths are
  // covered.
  for (const char* placement : {"before_line", "end"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(placement) + ": " + row.name);
      createtest::Editor ed("/w/a.go", "a\nb");
      row.script(ed.host);
      flowtest::ScriptedModel model(PlanReply(placement, 1, "x"));
      ed.deps.Model = &model;
      session::VoiceSession vs;
      std::optional<session::DirectiveApplyBatch> in_flight;
      // The batch is marked in flight as "core-1" with one directive while the request is out.
      ed.host.OnApply([&](const protocol::HostApplyParams&) { in_flight = vs.PendingDirectiveApply; });
      auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.go"), &vs, "add x");
      createtest::ExpectFailureText(r.failure, row.want);
      EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
      EXPECT_EQ(in_flight, (session::DirectiveApplyBatch{"core-1", 1}));
      // After the failure the pending batch is cleared, so a later turn does not wait on it.
      EXPECT_FALSE(vs.PendingDirectiveApply.has_value());
      EXPECT_EQ(ed.host.ApplyRequests().size(), 1u);  // no reveal after a failed edit
    }
  }
}

// A refused batch after the file changed under the model says so, for every placement; a refusal
// of an unchanged file keeps the host's reason. No reveal follows and the session stays as it was.
TEST(CreateApplyTest, RefusalOfAChangedFileSaysItChanged) {
  for (const char* placement : {"before_line", "end"}) {
    for (bool user_changes_file : {true, false}) {
      SCOPED_TRACE(std::string(placement) + (user_changes_file ? ", the file changed" : ", the file as read"));
      createtest::Editor ed("/w/a.py", "a = 1\nb = 2\n");
      ed.host.OnApply([&](const protocol::HostApplyParams&) {
        // The user's typing is simulated during the apply: the file on the host no longer matches
        // the text the create read.
        if (user_changes_file) ed.host.SetFile("/w/a.py", "# typed\na = 1\nb = 2\n");
      });
      // The host reports the edit directive as failed in both cases; only the file's content
      // decides which text is shown.
      ed.host.PushApplyStatuses({"failed"});
      flowtest::ScriptedModel model(PlanReply(placement, 2, "x = 9", {"import os"}));
      ed.deps.Model = &model;
      session::VoiceSession vs;
      // A hit and an active index are seeded so the equality below shows that neither is moved by
      // the failed create.
      vs.SearchResults = {session::SearchHit{"/w/a.py", 1, 0, "b = 2", 5}};
      vs.ActiveSearchIndex = 0;
      const session::VoiceSession before = vs;
      auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.py"), &vs, "add x");
      // The handler tells the two cases apart by the file's content after the refusal, not by the
      // host's reason.
      createtest::ExpectFailureText(r.failure, user_changes_file
                                                   ? "create: the file changed while the model was answering; say it again"
                                                   : "host apply failed: ");
      EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
      EXPECT_EQ(ed.host.ApplyRequests().size(), 1u);  // no reveal
      EXPECT_EQ(vs, before);
    }
  }
}

// The edit went in and the organize-imports action after it failed: the file differs from the
// text read by the create's own insert, which is no sign of the user's typing; the host's reason
// is the failure, not a request to say it again (that would add the block twice).
TEST(CreateApplyTest, FailedOrganizeImportsAfterTheEditKeepsTheHostsReason) {
  for (const char* placement : {"before_line", "end"}) {
    SCOPED_TRACE(placement);
    createtest::Editor ed("/w/a.py", "a = 1\nb = 2\n");
    // The edit succeeds and the organize-imports action that follows it, sent because of the new
    // import, fails.
    ed.host.PushApplyStatuses({"ok", "failed"});
    flowtest::ScriptedModel model(PlanReply(placement, 2, "x = os.sep", {"import os"}));
    ed.deps.Model = &model;
    auto r = RunTurn(HandleCreate, &ed.deps, Params("/w/a.py"), nullptr, "add x");
    EXPECT_EQ(ed.refused, "");
    // The text differs from what was read, yet the failure keeps the host's reason because the
    // change is the create's own insert.
    EXPECT_NE(ed.text(), "a = 1\nb = 2\n") << "the edit went in";
    createtest::ExpectFailureText(r.failure, "host apply failed: ");
  }
}

}  // namespace
}  // namespace workspaceselect
