// The completion and directive rules: each rule's exact text, and that the first rule broken is
// the one reported when several are.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "wire/protocol/protocol.h"

namespace protocol {
namespace {

// "" when the status holds no error.
std::string ErrorText(const errors::Status& st) { return st ? "" : st.error().message(); }

std::string Repeat(std::string_view unit, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; ++i) s += unit;
  return s;
}

// One table row: name labels the case in SCOPED_TRACE, c is the completion under test, and want is
// the exact error message expected, with "" meaning the completion must pass.
struct CompletionCase {
  std::string name;
  VoiceTranscriptCompletion c;
  std::string want;
};

// Each case sets only the fields it names through designated initializers and leaves the rest at
// their defaults. Rows that break two rules at once fix the order of the checks. On failure,
// grouped fields are reported before uiDisposition. The summary length is checked even when
// success is false. After that the order is summary, question, search, clarify, fileSelection,
// then workspace.
TEST(CompletionValidate, Rules) {
  using Search = VoiceTranscriptWorkspaceSearchState;
  using Files = VoiceTranscriptFileSearchState;
  using Hit = VoiceTranscriptSearchHit;
  using FileHit = VoiceTranscriptFileListHit;
  // Three file hits with only a path set, so the cases that use them test nothing but the
  // activeIndex range. Indices 0 to 2 are accepted, while 3 and -1 are out of range.
  const std::vector<FileHit> three = {{"a"}, {"b"}, {"c"}};
  // Points worth knowing in the table. A blank uiDisposition passes on failure, so the disposition
  // is judged after trimming, yet 8193 blanks still exceed the summary limit, so the summary is
  // not trimmed. 8192 three-byte characters and 8192 invalid bytes both pass while 8193 fail, so
  // the limit counts characters, with each invalid byte counted as one. A search activeIndex of 99
  // with one result and a negative matchLength both pass. Only fileSelection checks its index
  // against its results.
  const CompletionCase cases[] = {
      {"success alone", {.success = true}, ""},
      {"failure alone", {}, ""},
      {"failure with blank disposition", {.uiDisposition = " \t"}, ""},
      {"failure with search (bad hits are not looked at)",
       {.search = Search{.results = {{"", -1}}}},
       "voice transcript result: grouped fields not allowed when success=false"},
      {"failure with question", {.question = VoiceTranscriptQuestionAnswer{"a"}},
       "voice transcript result: grouped fields not allowed when success=false"},
      {"failure with clarify", {.clarify = VoiceTranscriptClarifyOffer{"t"}},
       "voice transcript result: grouped fields not allowed when success=false"},
      {"failure with empty fileSelection", {.fileSelection = Files{}},
       "voice transcript result: grouped fields not allowed when success=false"},
      {"failure with workspace", {.workspace = VoiceTranscriptWorkspaceHints{true}},
       "voice transcript result: grouped fields not allowed when success=false"},
      {"failure with disposition", {.uiDisposition = "shown"},
       "voice transcript result: uiDisposition must be omitted when success=false"},
      {"group before disposition", {.uiDisposition = "shown", .workspace = VoiceTranscriptWorkspaceHints{true}},
       "voice transcript result: grouped fields not allowed when success=false"},
      {"failure with a long summary", {.summary = Repeat("a", 8193)},
       "voice transcript result: summary exceeds max length"},
      {"summary of 8192", {.success = true, .summary = Repeat("a", 8192)}, ""},
      {"summary of 8193", {.success = true, .summary = Repeat("a", 8193)},
       "voice transcript result: summary exceeds max length"},
      {"summary of 8192 three-byte characters", {.success = true, .summary = Repeat("\u20ac", 8192)}, ""},
      {"summary of 8193 three-byte characters", {.success = true, .summary = Repeat("\u20ac", 8193)},
       "voice transcript result: summary exceeds max length"},
      {"summary of 8192 invalid bytes", {.success = true, .summary = Repeat("\xff", 8192)}, ""},
      {"summary of 8193 invalid bytes", {.success = true, .summary = Repeat("\xff", 8193)},
       "voice transcript result: summary exceeds max length"},
      {"summary of 8193 blanks is not trimmed", {.success = true, .summary = Repeat(" ", 8193)},
       "voice transcript result: summary exceeds max length"},
      {"question with blank answer", {.success = true, .question = VoiceTranscriptQuestionAnswer{" \n"}},
       "voice transcript result: question.answerText is required when question is set"},
      {"question with empty answer", {.success = true, .question = VoiceTranscriptQuestionAnswer{}},
       "voice transcript result: question.answerText is required when question is set"},
      {"answer of 8192", {.success = true, .question = VoiceTranscriptQuestionAnswer{Repeat("\u00e9", 8192)}}, ""},
      {"answer of 8193", {.success = true, .question = VoiceTranscriptQuestionAnswer{Repeat("a", 8193)}},
       "voice transcript result: question.answerText exceeds max length"},
      {"summary before question",
       {.success = true, .summary = Repeat("a", 8193), .question = VoiceTranscriptQuestionAnswer{}},
       "voice transcript result: summary exceeds max length"},
      {"question before search",
       {.success = true, .search = Search{.results = {{""}}}, .question = VoiceTranscriptQuestionAnswer{}},
       "voice transcript result: question.answerText is required when question is set"},
      {"search hit with blank path and negative line",
       {.success = true, .search = Search{.results = {{.path = " ", .line = -1}}}},
       "voice transcript result: search.results[].path is required"},
      {"search hit with negative line", {.success = true, .search = Search{.results = {{.path = "a", .line = -1}}}},
       "voice transcript result: search.results[] requires non-negative line/character"},
      {"search hit with negative character",
       {.success = true, .search = Search{.results = {{.path = "a", .character = -1, .preview = std::string("\0", 1)}}}},
       "voice transcript result: search.results[] requires non-negative line/character"},
      {"search hit preview with NUL",
       {.success = true, .search = Search{.results = {{.path = "a", .preview = std::string("x\0y", 3)}}}},
       "voice transcript result: search.results[].preview contains NUL"},
      {"hits in order: the second one is bad",
       {.success = true, .search = Search{.results = {Hit{.path = "a"}, Hit{.path = "b", .line = -2}}}},
       "voice transcript result: search.results[] requires non-negative line/character"},
      {"hits before active index",
       {.success = true, .search = Search{.results = {Hit{.path = ""}}, .activeIndex = -1}},
       "voice transcript result: search.results[].path is required"},
      {"search active index negative", {.success = true, .search = Search{.activeIndex = -1}},
       "voice transcript result: search.activeIndex must be non-negative"},
      {"search active index 99 with results",
       {.success = true, .search = Search{.results = {Hit{.path = "a"}}, .activeIndex = 99}}, ""},
      {"search with negative match length passes",
       {.success = true, .search = Search{.results = {Hit{.path = "a", .matchLength = -5}}}}, ""},
      {"search before clarify",
       {.success = true, .search = Search{.activeIndex = -1}, .clarify = VoiceTranscriptClarifyOffer{}},
       "voice transcript result: search.activeIndex must be non-negative"},
      {"clarify with blank target", {.success = true, .clarify = VoiceTranscriptClarifyOffer{"  "}},
       "voice transcript result: clarify.targetResolution is required when clarify is set"},
      {"clarify with a target", {.success = true, .clarify = VoiceTranscriptClarifyOffer{"file"}}, ""},
      {"clarify before file selection",
       {.success = true, .clarify = VoiceTranscriptClarifyOffer{}, .fileSelection = Files{.activeIndex = 4}},
       "voice transcript result: clarify.targetResolution is required when clarify is set"},
      {"file hit with blank path and NUL preview",
       {.success = true, .fileSelection = Files{.results = {{"\t", std::string("\0", 1)}}, .activeIndex = 0}},
       "voice transcript result: fileSelection.results[].path is required"},
      {"file hit with NUL preview",
       {.success = true, .fileSelection = Files{.results = {{"a", std::string("\0", 1)}}, .activeIndex = 0}},
       "voice transcript result: fileSelection.results[].preview contains NUL"},
      {"file hits before active index", {.success = true, .fileSelection = Files{.results = {{""}}}},
       "voice transcript result: fileSelection.results[].path is required"},
      {"three results without active index", {.success = true, .fileSelection = Files{.results = three}},
       "voice transcript result: fileSelection.activeIndex is required when results is non-empty"},
      {"three results, active index 3", {.success = true, .fileSelection = Files{.results = three, .activeIndex = 3}},
       "voice transcript result: fileSelection.activeIndex out of range for results"},
      {"three results, active index -1", {.success = true, .fileSelection = Files{.results = three, .activeIndex = -1}},
       "voice transcript result: fileSelection.activeIndex out of range for results"},
      {"three results, active index 2", {.success = true, .fileSelection = Files{.results = three, .activeIndex = 2}},
       ""},
      {"three results, active index 0", {.success = true, .fileSelection = Files{.results = three, .activeIndex = 0}},
       ""},
      {"no results, active index 0", {.success = true, .fileSelection = Files{.activeIndex = 0}}, ""},
      {"no results, no active index", {.success = true, .fileSelection = Files{.noHits = true}}, ""},
      {"no results, active index 1", {.success = true, .fileSelection = Files{.activeIndex = 1}},
       "voice transcript result: fileSelection.activeIndex must be omitted or 0 when results is empty"},
      {"no results, active index -1", {.success = true, .fileSelection = Files{.activeIndex = -1}},
       "voice transcript result: fileSelection.activeIndex must be omitted or 0 when results is empty"},
      {"file selection before workspace",
       {.success = true, .fileSelection = Files{.activeIndex = 1}, .workspace = VoiceTranscriptWorkspaceHints{}},
       "voice transcript result: fileSelection.activeIndex must be omitted or 0 when results is empty"},
      {"workspace needing a folder", {.success = true, .workspace = VoiceTranscriptWorkspaceHints{true}}, ""},
      {"workspace not needing a folder", {.success = true, .workspace = VoiceTranscriptWorkspaceHints{false}},
       "voice transcript result: workspace object requires needsFolder=true"},
  };
  // Every row runs through the same check; ErrorText turns a passing status into "" so passing
  // rows compare against an empty want.
  for (const auto& c : cases) {
    // SCOPED_TRACE adds the case name to any failure message raised in this scope, so a mismatch
    // shows which row broke.
    SCOPED_TRACE(c.name);
    // EXPECT_EQ does not stop the test on failure, so every later row still runs and reports its
    // own result.
    EXPECT_EQ(ErrorText(c.c.Validate()), c.want);
  }
}

// One row for an edit directive: a label for the trace, the directive, and the exact message
// wanted, with "" for a pass.
struct EditCase {
  std::string name;
  EditDirective d;
  std::string want;
};

// The actions field tells an absent list apart from a present but empty one. Success passes with
// an empty list but fails with none, and noop passes with an empty list. A noop reason is judged
// on presence alone, so "  " passes, while any success reason fails, even a blank one. Noop
// reports a missing reason before its actions, and success reports missing actions before a
// reason. The kind must match exactly, without case folding or trimming.
TEST(EditDirectiveValidate, Rules) {
  // A single default-built action; the cases only need a non-empty list, because the contents of
  // actions are never checked.
  const std::vector<EditAction> one = {EditAction{}};  // actions are not checked
  // A list that is present but empty, unlike leaving actions unset.
  const std::vector<EditAction> none;
  // Each message here is the bare text, without the "voice transcript" prefix that the other
  // validators add.
  const EditCase cases[] = {
      {"noop with reason", {.kind = "noop", .reason = "nothing to do"}, ""},
      {"noop with blank reason", {.kind = "noop", .reason = "  "}, ""},
      {"noop without reason", {.kind = "noop"}, "noop result must include reason"},
      {"noop without reason and with actions", {.kind = "noop", .actions = one}, "noop result must include reason"},
      {"noop with actions", {.kind = "noop", .actions = one, .reason = "r"}, "noop result must not contain actions"},
      {"noop with an empty list", {.kind = "noop", .actions = none, .reason = "r"}, ""},
      {"success with actions", {.kind = "success", .actions = one}, ""},
      {"success with an empty list", {.kind = "success", .actions = none}, ""},
      {"success without actions", {.kind = "success"}, "success result must include actions"},
      {"success without actions and with reason", {.kind = "success", .reason = "r"},
       "success result must include actions"},
      {"success with reason", {.kind = "success", .actions = one, .reason = "r"},
       "success result must not contain reason"},
      {"success with blank reason", {.kind = "success", .actions = one, .reason = " "},
       "success result must not contain reason"},
      {"capitalised kind", {.kind = "Success", .actions = one}, "unknown edit.dispatch result kind"},
      {"padded kind", {.kind = " noop", .reason = "r"}, "unknown edit.dispatch result kind"},
      {"empty kind", {}, "unknown edit.dispatch result kind"},
  };
  // Same driver as above: label each case, then compare the error text, with "" standing for
  // success.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorText(c.d.Validate()), c.want);
  }
}

// One row for a whole step: a label for the trace, the step to validate, and the exact message
// wanted.
struct DirectiveCase {
  std::string name;
  VoiceTranscriptDirective d;
  std::string want;
};

// Wraps a navigation directive in a step whose kind is kDirectiveNavigate and sets only
// navigationDirective. The payload-exclusivity check therefore passes, and the result comes from
// the navigation's own rules.
VoiceTranscriptDirective Navigate(NavigationDirective n) {
  return {.kind = kDirectiveNavigate, .navigationDirective = std::move(n)};
}
// Builds a success navigation that holds the action and no reason, so any error comes from
// checking the action itself.
VoiceTranscriptDirective NavigateTo(NavigationAction a) {
  return Navigate({.kind = kResultSuccess, .action = std::move(a)});
}

// Covers the checks step by step. The kind is matched exactly first, then exclusivity, then each
// payload's own rules. Errors from an edit payload come through without the step prefix.
TEST(DirectiveValidate, Rules) {
  // A valid open_file payload, used wherever a case needs some action present.
  const OpenFileAction open{"/w/a.go"};
  // A valid select_range target: a path followed by four non-negative positions.
  const SelectRangeAction select{{"/w/a.go", 1, 2, 3, 4}};
  // Scope strings for undo and format are trimmed before they are compared, but the error quotes
  // the scope as written. An unknown step kind is quoted raw, with a newline and quotes shown
  // escaped. An unknown navigation action kind is quoted trimmed instead, as " jump " becomes
  // "jump". Ranges are only checked for negative numbers, so one that ends before it starts
  // passes. Two action payloads are caught before the action kind is looked at.
  const DirectiveCase cases[] = {
      // A valid directive of every kind.
      {"edit", {.kind = "edit", .editDirective = EditDirective{.kind = "success", .actions = std::vector<EditAction>{}}}, ""},
      {"undo", {.kind = "undo", .undoDirective = UndoDirective{"last_edit"}}, ""},
      {"format", {.kind = "format", .formatDirective = FormatDirective{"a", "document"}}, ""},
      {"rename at 0,0", {.kind = "rename", .renameDirective = RenameDirective{"a", {0, 0}, "b"}}, ""},
      {"command", {.kind = "command", .commandDirective = CommandDirective{.command = "ls"}}, ""},
      {"navigate", NavigateTo({.kind = "open_file", .openFile = open}), ""},
      {"move_path", {.kind = "move_path", .movePathDirective = MovePathDirective{"a", "b"}}, ""},
      {"code_action", {.kind = "code_action", .codeActionDirective = CodeActionDirective{.path = "a", .actionKind = "k"}}, ""},
      {"delete_file", {.kind = "delete_file", .deleteFileDirective = DeleteFileDirective{"a"}}, ""},
      {"create_folder", {.kind = "create_folder", .createFolderDirective = CreateFolderDirective{"a"}}, ""},

      // Kinds are compared as written.
      {"capital Edit", {.kind = "Edit", .editDirective = EditDirective{.kind = "noop", .reason = "r"}},
       R"(voice transcript step: unknown kind "Edit")"},
      {"padded kind", {.kind = " edit"}, R"(voice transcript step: unknown kind " edit")"},
      {"empty kind", {}, R"(voice transcript step: unknown kind "")"},
      {"unknown kind quoted", {.kind = "zap\n\"x\""}, R"(voice transcript step: unknown kind "zap\n\"x\"")"},

      // Exclusivity comes before the payload's own rules.
      {"edit with a second payload",
       {.kind = "edit", .editDirective = EditDirective{}, .deleteFileDirective = DeleteFileDirective{"a"}},
       "voice transcript step: kind edit requires editDirective and no other directive payloads"},
      {"edit payload error unchanged", {.kind = "edit", .editDirective = EditDirective{.kind = "success"}},
       "success result must include actions"},

      {"undo scope padded", {.kind = "undo", .undoDirective = UndoDirective{" last_transcript\t"}}, ""},
      {"undo scope capitalised", {.kind = "undo", .undoDirective = UndoDirective{"Last_Edit"}},
       R"(voice transcript step: undo scope must be last_edit or last_transcript, got "Last_Edit")"},
      {"undo scope quoted as written", {.kind = "undo", .undoDirective = UndoDirective{" all "}},
       R"(voice transcript step: undo scope must be last_edit or last_transcript, got " all ")"},

      {"format blank path", {.kind = "format", .formatDirective = FormatDirective{" ", "bogus"}},
       "voice transcript step: format requires path"},
      {"format bad scope", {.kind = "format", .formatDirective = FormatDirective{"a", "all", TextRange{-1}}},
       R"(voice transcript step: format scope must be document or selection, got "all")"},
      {"format padded scope", {.kind = "format", .formatDirective = FormatDirective{"a", " selection "}}, ""},
      {"format negative range", {.kind = "format", .formatDirective = FormatDirective{"a", "selection", TextRange{0, 0, 0, -1}}},
       "voice transcript step: format range positions must be non-negative"},
      {"format range ending before its start", {.kind = "format", .formatDirective = FormatDirective{"a", "selection", TextRange{5, 5, 1, 1}}},
       ""},

      {"rename blank path", {.kind = "rename", .renameDirective = RenameDirective{"", {-1, 0}, "b"}},
       "voice transcript step: rename requires path and newName"},
      {"rename blank new name", {.kind = "rename", .renameDirective = RenameDirective{"a", {0, 0}, " "}},
       "voice transcript step: rename requires path and newName"},
      {"rename negative line", {.kind = "rename", .renameDirective = RenameDirective{"a", {-1, 0}, "b"}},
       "voice transcript step: rename requires non-negative position"},
      {"rename negative character", {.kind = "rename", .renameDirective = RenameDirective{"a", {0, -1}, "b"}},
       "voice transcript step: rename requires non-negative position"},

      {"command blank", {.kind = "command", .commandDirective = CommandDirective{.command = " \t"}},
       "voice transcript step: command requires non-empty commandDirective.command"},
      {"command other members are not checked",
       {.kind = "command", .commandDirective = CommandDirective{"ls", {"", " "}, "not/abs", -5, true}}, ""},

      {"move_path blank from", {.kind = "move_path", .movePathDirective = MovePathDirective{" ", "b"}},
       "voice transcript step: move_path requires from and to"},
      {"move_path blank to", {.kind = "move_path", .movePathDirective = MovePathDirective{"a", ""}},
       "voice transcript step: move_path requires from and to"},

      {"code_action blank path", {.kind = "code_action", .codeActionDirective = CodeActionDirective{.actionKind = "k"}},
       "voice transcript step: code_action requires path and actionKind"},
      {"code_action blank kind", {.kind = "code_action", .codeActionDirective = CodeActionDirective{.path = "a", .actionKind = " "}},
       "voice transcript step: code_action requires path and actionKind"},
      {"code_action negative range",
       {.kind = "code_action", .codeActionDirective = CodeActionDirective{.path = "a", .range = TextRange{0, -1, 0, 0}, .actionKind = "k"}},
       "voice transcript step: code_action range positions must be non-negative"},

      {"delete_file blank path", {.kind = "delete_file", .deleteFileDirective = DeleteFileDirective{"\n"}},
       "voice transcript step: delete_file requires path"},
      {"create_folder blank path", {.kind = "create_folder", .createFolderDirective = CreateFolderDirective{}},
       "voice transcript step: create_folder requires path"},

      // Navigation directive.
      {"navigate noop", Navigate({.kind = "noop", .reason = "nothing"}), ""},
      {"navigate noop blank reason", Navigate({.kind = "noop", .action = NavigationAction{}, .reason = "  "}),
       "voice transcript step: navigate noop requires reason"},
      {"navigate noop with action", Navigate({.kind = "noop", .action = NavigationAction{}, .reason = "r"}),
       "voice transcript step: navigate noop must not include action"},
      {"navigate success without action", Navigate({.kind = "success", .reason = "r"}),
       "voice transcript step: navigate success requires navigationDirective.action"},
      {"navigate success with blank reason",
       Navigate({.kind = "success", .action = NavigationAction{.kind = "open_file", .openFile = open}, .reason = " "}),
       "voice transcript step: navigate success must not include reason"},
      {"navigate kind capitalised", Navigate({.kind = "Success"}),
       R"(voice transcript step: unknown navigation directive kind "Success")"},
      {"navigate kind padded", Navigate({.kind = "noop ", .reason = "r"}),
       R"(voice transcript step: unknown navigation directive kind "noop ")"},

      // Navigation action.
      {"action kind blank", NavigateTo({.kind = " ", .openFile = open}),
       "voice transcript step: navigate requires non-empty navigationDirective.action.kind"},
      {"two payloads, before the kind is looked at", NavigateTo({.kind = "bogus", .openFile = open, .selectRange = select}),
       "voice transcript step: navigate requires exactly one navigation action payload"},
      {"no payload", NavigateTo({.kind = "open_file"}),
       "voice transcript step: navigate requires exactly one navigation action payload"},
      {"open_file padded kind", NavigateTo({.kind = "  open_file\t", .openFile = open}), ""},
      {"open_file with another payload", NavigateTo({.kind = "open_file", .revealEdit = RevealEditAction{"e"}}),
       "voice transcript step: open_file requires openFile.path"},
      {"open_file blank path", NavigateTo({.kind = "open_file", .openFile = OpenFileAction{" "}}),
       "voice transcript step: open_file requires openFile.path"},
      {"move_cursor", NavigateTo({.kind = "move_cursor", .moveCursor = MoveCursorAction{{"", 0, 0}}}), ""},
      {"move_cursor negative char", NavigateTo({.kind = "move_cursor", .moveCursor = MoveCursorAction{{"a", 0, -1}}}),
       "voice transcript step: move_cursor requires moveCursor.target with non-negative line/char"},
      {"move_cursor negative line", NavigateTo({.kind = "move_cursor", .moveCursor = MoveCursorAction{{"a", -1, 0}}}),
       "voice transcript step: move_cursor requires moveCursor.target with non-negative line/char"},
      {"move_cursor without its payload", NavigateTo({.kind = "move_cursor", .openFile = open}),
       "voice transcript step: move_cursor requires moveCursor.target with non-negative line/char"},
      {"reveal_edit", NavigateTo({.kind = "reveal_edit", .revealEdit = RevealEditAction{"e-1"}}), ""},
      {"reveal_edit blank id", NavigateTo({.kind = "reveal_edit", .revealEdit = RevealEditAction{" "}}),
       "voice transcript step: reveal_edit requires revealEdit.editId"},
      {"select_range", NavigateTo({.kind = "select_range", .selectRange = select}), ""},
      {"select_range without its payload", NavigateTo({.kind = "select_range", .openFile = open}),
       "voice transcript step: select_range requires selectRange.target"},
      {"select_range negative end", NavigateTo({.kind = "select_range", .selectRange = SelectRangeAction{{"a", 0, 0, 0, -1}}}),
       "voice transcript step: select_range requires non-negative target positions"},
      {"reveal_symbol", NavigateTo({.kind = "reveal_symbol", .revealSymbol = RevealSymbolAction{.symbolName = "Main"}}), ""},
      {"reveal_symbol blank name", NavigateTo({.kind = "reveal_symbol", .revealSymbol = RevealSymbolAction{"a", " ", "k"}}),
       "voice transcript step: reveal_symbol requires revealSymbol.symbolName"},
      {"unknown action kind quoted trimmed", NavigateTo({.kind = " jump ", .openFile = open}),
       R"(voice transcript step: unknown navigation kind "jump")"},
      {"action kind is case-sensitive", NavigateTo({.kind = "Open_File", .openFile = open}),
       R"(voice transcript step: unknown navigation kind "Open_File")"},
  };
  // Same driver again: each case gets its trace label and its error text compared, with "" meaning
  // valid.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ErrorText(c.d.Validate()), c.want);
  }
}

// For every kind: its payload missing (another one in its place) and its payload doubled by
// another one both give the kind's exclusivity text.
TEST(DirectiveValidate, ExclusivityPerKind) {
  // One row per step kind. kind is the value to set, and field is the payload name that appears in
  // the exclusivity message.
  struct Row {
    std::string kind;
    std::string field;
    // Emplaces a default-built payload for the row's own kind. The lambdas below capture nothing,
    // so they convert to this plain function pointer.
    void (*set)(VoiceTranscriptDirective&);
  };
  // Ten rows, one for each kind that has a valid case in the Rules table above.
  const Row rows[] = {
      {"edit", "editDirective", [](VoiceTranscriptDirective& d) { d.editDirective.emplace(); }},
      {"undo", "undoDirective", [](VoiceTranscriptDirective& d) { d.undoDirective.emplace(); }},
      {"format", "formatDirective", [](VoiceTranscriptDirective& d) { d.formatDirective.emplace(); }},
      {"rename", "renameDirective", [](VoiceTranscriptDirective& d) { d.renameDirective.emplace(); }},
      {"command", "commandDirective", [](VoiceTranscriptDirective& d) { d.commandDirective.emplace(); }},
      {"navigate", "navigationDirective", [](VoiceTranscriptDirective& d) { d.navigationDirective.emplace(); }},
      {"move_path", "movePathDirective", [](VoiceTranscriptDirective& d) { d.movePathDirective.emplace(); }},
      {"code_action", "codeActionDirective", [](VoiceTranscriptDirective& d) { d.codeActionDirective.emplace(); }},
      {"delete_file", "deleteFileDirective", [](VoiceTranscriptDirective& d) { d.deleteFileDirective.emplace(); }},
      {"create_folder", "createFolderDirective", [](VoiceTranscriptDirective& d) { d.createFolderDirective.emplace(); }},
  };
  // other is the next row, wrapping around, so the last kind (create_folder) is paired with edit.
  // Each kind is therefore always paired with a payload that is not its own.
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    // The modulo makes the index wrap: with ten rows, i of 9 gives (9 + 1) % 10, which is 0.
    const Row& other = rows[(i + 1) % std::size(rows)];
    // Built from the row, so for undo it reads "voice transcript step: kind undo requires
    // undoDirective and no other directive payloads".
    const std::string want =
        "voice transcript step: kind " + row.kind + " requires " + row.field + " and no other directive payloads";
    {
      // First shape: only the kind is set, and no payload at all.
      SCOPED_TRACE(row.kind + ": no payload");
      // Every payload is left unset here, so only the missing own payload can trigger the error.
      VoiceTranscriptDirective d{.kind = row.kind};
      EXPECT_EQ(ErrorText(d.Validate()), want);
    }
    {
      // Second shape: the wrong kind's payload stands in for the missing one, and the message must
      // still be the exclusivity text, not an error from the payload.
      SCOPED_TRACE(row.kind + ": another kind's payload");
      VoiceTranscriptDirective d{.kind = row.kind};
      // Sets exactly one payload, and it belongs to a different kind.
      other.set(d);
      EXPECT_EQ(ErrorText(d.Validate()), want);
    }
    {
      // Third shape: the right payload plus an extra one. The exclusivity text must come back,
      // because exclusivity is checked before the payload's own rules, which the default-built
      // payload never reaches.
      SCOPED_TRACE(row.kind + ": its payload and another");
      VoiceTranscriptDirective d{.kind = row.kind};
      // The kind's own payload goes in first, so the only fault left is the extra payload added
      // next.
      row.set(d);
      other.set(d);
      // The same message is expected in all three shapes, so a missing payload, a wrong one and an
      // extra one cannot be told apart by their text.
      EXPECT_EQ(ErrorText(d.Validate()), want);
    }
  }
}

}  // namespace
}  // namespace protocol
