// The workspace-selection flow's own steps, shared by its sources and reached by its tests. Only
// this module and its tests include this header; other modules use the handlers and the
// dispatcher in the module's other headers.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/turn/turn.h"
#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "support/json/json.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "turn/session/session.h"
#include "wire/interfaces/host.h"
#include "wire/protocol/protocol.h"

namespace workspaceselect::internal {

// ==== The text model of the editing handlers (edit, delete, create) ====
//
// The active file's text as the host returned it, cut into lines at "\n", against the editor's
// positions (0-based lines, columns in UTF-16 code units). It converts columns and byte offsets,
// picks the range an edit or delete targets (the selection, else the smallest symbol at the
// cursor, else the whole file), normalises and checks ranges, extracts the exact text of a range
// (whose SHA-256 guards the edit on the host), and turns a stored search hit into a range.
//
// Stored hits carry UTF-16 columns and lengths: ripgrep's byte columns are converted where its
// output is read, and the host's own symbol hits and a create's reveal count UTF-16 already.
// RangeForSearchHit therefore takes a hit's Character and Len as they are, never converting them
// again.
//
// Nothing here reports a message: every operation answers with a value or nothing, and every
// check happens before any slicing, so no range, column or hit can make it read outside a line.

// The file's lines: the pieces between "\n" (a "\r" stays in its line). Never empty: the empty
// text is one empty line, and a text ending in "\n" has an empty last line. The views point
// into text.
std::vector<std::string_view> SplitFileLines(std::string_view text);

// The line's length in UTF-16 code units (an invalid UTF-8 byte counts one).
int64_t LineUTF16Len(std::string_view line);

// The UTF-16 column of a byte offset in the line; offsets are clamped to [0, line length], and a
// character cut by the offset counts its leading bytes as invalid bytes.
int64_t ByteOffsetToUTF16Col(std::string_view line, int64_t byte_offset);

// The byte offset of a UTF-16 column in the line: 0 for a column <= 0, the start of the
// character when the column falls inside a surrogate pair, the line's length beyond its end.
int64_t UTF16ColToByteOffset(std::string_view line, int64_t col);

// The byte offset of (line, UTF-16 column) in text: a negative line counts as line 0, a line
// beyond the text gives the text's length, and the column is clamped to its line.
int64_t byteOffsetAtLineChar(std::string_view text, int64_t line, int64_t column);

// The range an edit or delete targets: the request's selection when it is not empty and
// normalizeRange accepts it; else the range of the smallest symbol containing the cursor, as the
// host gave it; else the whole file (a text has at least one line).
protocol::TextRange resolveEditRange(const protocol::VoiceTranscriptParams& params, std::string_view file_text);

// Puts a range in order against the lines, in place: false (range untouched) when a line is
// outside the file; otherwise swaps start and end when the end line is above the start line,
// raises negative chars to 0 and cuts chars beyond their line's end. A one-line range whose end
// char is before its start char is left so, for extractRangeText to refuse.
bool normalizeRange(const std::vector<std::string_view>& lines, protocol::TextRange& r);

// Whether the range starts at (0, 0) and ends at the end of the last line.
bool IsWholeFileRange(std::string_view file_text, const protocol::TextRange& r);

// The range of a stored hit (UTF-16 Character and Len, see above): starting at the hit, running
// Len columns (1 when Len <= 0), a line break counting one. nullopt when the hit's line is not in
// the file, its column is beyond its line, or the match runs past the last line. A match ending
// just after the last line's (absent) line break gives an end line equal to the number of lines,
// which extractRangeText refuses.
std::optional<protocol::TextRange> RangeForSearchHit(std::string_view file_text, const session::SearchHit& hit);

// The exact text the file holds in the range, or nullopt when the range does not fit the file
// (lines outside it, negative chars, chars beyond their line, end before start).
std::optional<std::string> extractRangeText(std::string_view file_text, const protocol::TextRange& r);

// ==== Where proposed import lines go ====
//
// The model writes code plus import lines; the daemon keeps only the lines the file does not
// already hold, joins them into one block and chooses the line the block is inserted at by the
// import conventions of the file's language (Go, JavaScript/TypeScript, Python, or a generic
// rule), so the model never decides placement. The edit flow also moves import lines the model
// wrongly put at the head of its replacement text into the proposals.
//
// The block goes in as a zero-width edit, at column 0 of the insert line or, where a statement
// shares its line with what follows (or a byte order mark leads the file), inside that line; every
// position at or after it moves past it. When the insert line is the end of the text, the block
// goes at the end of the last line instead (on a line of its own when that line holds text), so
// no position sent lies past the last line. All functions are pure text functions; "import"
// counts only as a word, so `important = 1` is code.
//
// Proposals are compared with the file by whole lines and whole statements, never as parts of
// them: `import re` is new next to `import requests`, and a statement the file holds over several
// lines is not added again however its lines are broken. In Go a line going into an `import ( ... )` group is written as
// the group's spec line, indented like its neighbours.

// A zero-width position: 0-based line, UTF-16 column.
struct textPos {
  int64_t line = 0;
  int64_t character = 0;
  bool operator==(const textPos&) const = default;
  auto operator<=>(const textPos&) const = default;
};

enum importLang : int {
  importLangUnknown = 0,
  importLangGo = 1,
  importLangJSTS = 2,
  importLangPython = 3,
};

// The lower-cased extension of the trimmed path's base name, without its dot; empty for none.
std::string importPathExt(std::string_view path);

// By the lower-cased extension of the trimmed path's base name.
importLang importLanguageForPath(std::string_view path);

// The 0-based line the block goes in before (the number of lines means the end of the text).
int64_t importInsertLine(const std::vector<std::string_view>& lines, std::string_view path);

// ---- The leading region as the language reads it ----
//
// Where the block goes is decided by a small scanner of the file's leading region per language
// (see leading_region.cpp): block comments are skipped whole, strings and comments never count,
// statements that span lines (Python brackets and backslashes, JS/TS `import { ... } from`, Go
// groups of any shape) are one statement, and what must stay first stays first (a byte order
// mark, a `#!` line, PHP's `<?php` with its `declare`/`namespace`, a Python docstring with its
// `from __future__` imports, a JS/TS directive prologue, Rust's `#![...]` and `//!`, C#'s `extern
// alias`). In the generic rule an attribute, annotation or item doc comment belongs to the item
// after it: before code it is code, before a package line or an import it is part of it. PHP's
// `?>` ends a line comment and stands for a statement's `;` (a block after such a statement
// brings the `;`); in a PHP file of several namespaces the block goes into the one holding the
// change.

// One Go import spec: its name ("" when none, "_", "." or an identifier) and its path.
struct goImportSpec {
  std::string name;
  std::string path;
  bool operator==(const goImportSpec&) const = default;
};

// Where a block goes.
struct importSite {
  int64_t line = 0;                // column 0 of this line (the number of lines: the end of the text)
  std::optional<textPos> within;   // set when the block must go inside a line, at this position
  bool breakBefore = false;        // within: the block starts a new line there
  bool midLine = false;            // within is inside the line's text (not just after a byte order mark)
  bool intoGoGroup = false;        // the block goes into a Go import group: spec lines
  std::string goIndent;            // intoGoGroup: the indentation of the group's specs
  bool semicolonBefore = false;    // within: the statement before it lacks its ";" (PHP's "?>" ended
                                   // it), so the block brings one
};
// lines: the text's lines (SplitFileLines), whose starts give every line number. near: the byte
// offset of the change the imports are for; in a PHP file of several namespaces the block goes
// into the one that holds it (npos: the first).
importSite findImportSite(std::string_view file_text, const std::vector<std::string_view>& lines,
                          std::string_view path, size_t near);
importSite findImportSite(std::string_view file_text, std::string_view path);

// The byte offset after what must stay first in the file, as its language reads it: a byte order
// mark, a `#!` line (up to its line break), an encoding declaration on the first two lines (`#
// -*- coding: … -*-`), PHP's opening `<?php` with the `declare` statements right after it. 0 for
// a file that starts with none of them.
size_t mustStayFirstEnd(std::string_view file_text);

// The import specs of a Go file's leading region.
std::vector<goImportSpec> goImportSpecsOf(std::string_view file_text);
// The same, each spec handed over as views into the text (the path without its quotes), so that a
// large file is read without keeping its specs.
using goSpecSink = std::function<void(std::string_view name, std::string_view path)>;
void forEachGoImportSpec(std::string_view file_text, const goSpecSink& fn);

// The end (in the trimmed line) of a JS/TS re-export, an `export` statement whose `from` is
// followed by the quoted module name that ends it; npos for any other line.
size_t jsReexportEndForLine(std::string_view line);

// The number of lines the import statement starting the text spans (brackets it opens close on
// the last, a final backslash continues a line), its comments and literals read as the language
// of path writes them; 0 when it never ends.
size_t importStatementLineCount(std::string_view text_from_line, std::string_view path);

// Line tests for one line taken alone (each trims its line first): a Go line opening an import
// group; an import or re-export line, for peeling a replacement and for the JS/TS empty line
// after the block ("import" as a word, never `import(` or `import.meta`).
bool goImportParenBlockStart(std::string_view line);
bool isJsTsImportOrReexportFromLine(std::string_view line);
bool looksLikeSingleFileImportLine(std::string_view line);

// The trimmed, non-blank proposals that match no whole line or import statement of the file (nor
// an earlier proposal), in proposal order. Outside Go, proposals are taken as statements: lines
// of one statement that spans several (given as one proposal or one a line) are one result,
// joined with "\n", statements side by side on one line are taken one by one, and each is
// compared with the file's lines, its statements over several lines (read as the language of
// path writes comments and literals; without a path, as lang's) and the statements that share a
// line (cut after each ";"). Lines and statements are compared by their import keys: trimmed,
// without trailing ";", white space kept only as one space between two word characters (outside
// quotes), no comma before a closing bracket; in Go also without the leading "import" keyword,
// so `import "p"` equals the group spec `"p"`.
std::vector<std::string> filterNewImportLines(std::string_view file_text, const std::vector<std::string>& proposals,
                                              importLang lang, std::string_view path = {});

// The lines joined with "\n" and ended with "\n"; empty for no lines.
std::string importBlockForInsert(const std::vector<std::string>& lines);

// For JS/TS: one more "\n" so that an empty line separates the new imports from code that
// follows them directly.
std::string jstsFinalizeImportBlock(const std::vector<std::string_view>& lines, int64_t insert_line, std::string block);

// Whether every non-blank line of the target is an import line (and there is at least one).
bool targetTextLooksLikeImportOnlySection(std::string_view target_text);

struct peeledReplacement {
  std::string rest;                 // the replacement without its leading import lines
  std::vector<std::string> peeled;  // those lines, indentation kept, trailing "\r" removed
};
// Takes the import lines off the head of a replacement (unless the target is itself an import
// section); with nothing peeled, rest is the replacement unchanged. path: the file's, whose
// language says where a statement spanning lines ends.
peeledReplacement mergePeelLeadingImportLines(std::string_view replacement, std::string_view target_text,
                                              std::string_view path);

// Where a block for the insert line really goes: column 0 of that line, or, for the end of the
// text, the end of the last line (never a line past the last).
textPos importInsertPosition(const std::vector<std::string_view>& lines, int64_t insert_line);

// The import insert for a file as a whole: the new lines (filtered by whole lines and statements,
// Go lines shaped for a group they go into or for the top level), the text to insert (the block,
// finalised for JS/TS, with a leading line break when it goes at the end of a last line holding
// text, every line break the file's own) and where.
struct importInsertion {
  std::vector<std::string> fresh;  // the proposals that are new, as the model wrote them (trimmed)
  std::string text;                // empty when nothing is new
  textPos at;                      // computed also when nothing is new
  bool active() const { return !text.empty(); }
};
// near: where the edit or create happens (see findImportSite); none: the file's first namespace.
importInsertion planImportInsert(std::string_view file_text, std::string_view path,
                                 const std::vector<std::string>& proposals, std::optional<textPos> near = std::nullopt);

// The same plan for one text read once: its lines split and its import site found at
// construction, then where a block goes (at) and any proposals planned against them, so an edit
// that asks where the block would go and then plans it reads the file once.
class importPlanner {
 public:
  importPlanner(std::string_view file_text, std::string_view path, std::optional<textPos> near = std::nullopt);
  textPos at() const { return at_; }
  importInsertion plan(const std::vector<std::string>& proposals) const;

 private:
  std::string_view text_;
  std::string path_;
  importLang lang_;
  std::vector<std::string_view> lines_;
  importSite site_;
  textPos at_;
};

// The file's line ending: "\r\n" when more of its lines end in CR LF than in a bare LF, else "\n".
// Inserted lines take it, so that a file does not end up with both.
std::string_view fileLineEnding(std::string_view file_text);

// The text with every line break (LF or CR LF) made eol.
std::string withLineEnding(std::string_view text, std::string_view eol);

// Where the position p lies once inserted has gone in at `at` (a position at `at` moves past the
// inserted text; one before it stays).
textPos shiftPositionAfterInsert(textPos p, textPos at, std::string_view inserted);

// ==== The edit's model call, and the prompt addenda of both model calls (edit and create) ====

// What to append to a system prompt for the request's skill ids and project addendum: each
// known skill's text in id order (repeats kept), then, when the trimmed addendum is not blank,
// "\n## Project (.parlix)\n" + addendum + "\n" (one more line break first when a skill came
// before). Empty when neither gives anything.
std::string StackPromptAddenda(const std::vector<std::string>& skill_ids, std::string_view prompt_addendum);

// The built-in skill text for one id (trimmed, lower-cased): "expo", "rn-expo",
// "react-native-expo" and "react_native_expo" name the React Native / Expo skill; anything
// else gives the empty text.
std::string BuiltinSkillText(std::string_view id);

// The scoped edit system prompt, without a trailing line break.
extern const std::string_view kScopedEditSystemPrompt;
// The React Native / Expo skill text (two leading line breaks, every line ended).
extern const std::string_view kExpoSkillText;

// The model's answer.
struct scopedEditModelOut {
  std::string ReplacementText;
  std::vector<std::string> ImportLines;
  std::optional<bool> OrganizeImports;  // absent when the reply gives none (or null)
  bool operator==(const scopedEditModelOut&) const = default;
};

// The reply schema: replacementText and importLines required, organizeImports optional.
json::Object ScopedEditReplySchema();

// The text sent as "fullFile": whole up to 120000 bytes; otherwise cut back to a character
// boundary within that many bytes and followed by "\n…(truncated for model context)…".
std::string truncateScopedEditFileContext(std::string_view file_text);

// The user record: the indented JSON mapping activeFile, fullFile, instruction, target,
// targetText (keys in that, sorted, order).
std::string ScopedEditUserRecord(std::string_view instruction, std::string_view active_file,
                                 const protocol::TextRange& range, std::string_view target_text,
                                 std::string_view file_text);

// One model call: the scoped edit prompt followed directly by the addenda, the user record and
// the reply schema. The model's error comes back unchanged; a reply that is not the JSON object
// (only white space is removed first), or one without a replacementText (absent or null), gives
// "decode model json: " + the decoder's message.
errors::Result<scopedEditModelOut> callScopedEditModel(agent::ModelClient& model, std::string_view instruction,
                                                       std::string_view active_file, const protocol::TextRange& range,
                                                       std::string_view target_text, std::string_view file_text,
                                                       std::string_view addenda);

// ==== Create: the plan ====
//
// Positions are the editor's: 0-based lines, columns in UTF-16 code units. Texts are compared as
// bytes after line endings are made "\n" (the host may rewrite CR LF), and byte offsets are
// turned back into lines and UTF-16 columns at the end. The inserts are built zero-width, then
// guarded by the text around them (see "Guarding inserts" below).

// The lower-case hexadecimal SHA-256 of the empty text: the expectedSha256 of an insert with no
// text around it to guard it (into the empty file).
inline constexpr char kEmptyTextSha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// The model's reply.
struct fileCreatePlan {
  std::string Placement;  // read trimmed and lower-cased
  int64_t Line = 0;       // 1-based snippet line for the line placements
  std::string NewText;
  std::vector<std::string> ImportLines;
  std::optional<bool> OrganizeImports;

  // True when OrganizeImports is absent, else its value.
  bool shouldOrganizeImports() const { return OrganizeImports.value_or(true); }

  bool operator==(const fileCreatePlan&) const = default;
};
bool FromJson(json::Element e, fileCreatePlan& r);

// The import part of one create.
struct createImportContext {
  std::string Block;       // the new import lines, each ending in the file's line break (one
                           // before them at the end of a last line holding text); empty when none
  int64_t InsertLine = 0;  // 0-based line of the file as read where Block goes in
  bool Organize = false;   // send the organize-imports code action
  int64_t InsertChar = 0;  // UTF-16 column at InsertLine: 0, or the end of the last line

  bool active() const { return !Block.empty(); }

  bool operator==(const createImportContext&) const = default;
};

// The import context of a plan against the file as read.
createImportContext buildCreateImportContext(const fileCreatePlan& plan, std::string_view file_text,
                                             std::string_view path);

// "N|line\n" per line, N counting up from first; a "\r" stays in its line.
std::string formatNumberedLines(const std::vector<std::string_view>& lines, int64_t first);

// All lines when there are at most 120; otherwise the first 80, an omission line, the last 40.
std::string numberedFileSnippet(const std::vector<std::string_view>& lines);

// The fixed system text (without the stack addenda), the user object and the reply schema.
const std::string& fileCreateSystemPrompt();
std::string fileCreateUserText(std::string_view instruction, std::string_view active_file, int64_t total_lines,
                               std::string_view snippet);
json::Object fileCreatePlanSchema();

// One model call. A call error is returned unchanged; a reply that is not a plan gives
// "decode model json: " and the reader's text.
errors::Result<fileCreatePlan> callFileCreatePlanModel(agent::ModelClient& model, std::string_view instruction,
                                                       std::string_view active_file, int64_t total_lines,
                                                       std::string_view snippet, std::string_view addenda);

// ==== Create: placement ====

// The core block: the text without its trailing "\n"s (nothing else is removed).
std::string_view createCoreBlock(std::string_view new_text);

struct createAffix {
  std::string prefix;
  std::string suffix;
  bool operator==(const createAffix&) const = default;
};
// The line breaks put around a core block inserted at (line, column) of lines.
createAffix insertAffixForZeroWidth(const std::vector<std::string_view>& lines, int64_t line, int64_t column,
                                    std::string_view core);

// The import insert (when ictx is active) then the block's replace_range from (sl, sc) to
// (el, ec) carrying expected_digest. Edit ids are left for the apply step.
std::vector<protocol::EditAction> buildCreateEditActions(std::string_view path, const createImportContext& ictx,
                                                         std::string_view expected_digest, int64_t sl, int64_t sc,
                                                         int64_t el, int64_t ec, std::string_view payload);

struct createAppend {
  std::string text;     // what append_to_file adds
  std::string core;     // the core block
  int64_t leadLen = 0;  // length of the line break put before the core block (0 or 1)
  bool operator==(const createAppend&) const = default;
};
// The append for placement "end" (the file's line endings are normalised for the tests only).
createAppend appendCreateToAppend(std::string_view file_text, std::string_view new_text);

// The line placements. path is the trimmed active file path; line is the model's 1-based line.
turn::Reply applyCreateBeforeLine(turn::Context& t, std::string_view path, std::string_view file_text,
                                  const std::vector<std::string_view>& lines, int64_t line, std::string_view new_text,
                                  const createImportContext& ictx);
turn::Reply applyCreateAfterLine(turn::Context& t, std::string_view path, std::string_view file_text,
                                 const std::vector<std::string_view>& lines, int64_t line, std::string_view new_text,
                                 const createImportContext& ictx);

// ==== Create: finding the block after the edit, and revealing it ====

// CR LF, then every lone CR, become LF.
std::string normalizeEOL(std::string_view text);

// Where the core block starts in the re-read text (normalised here); nullopt when not found.
// multi_step: an import block went in too, so the first occurrence anywhere is taken.
std::optional<int64_t> anchorCreateCoreByteOffset(std::string_view before, std::string_view reread,
                                                  std::string_view core, std::string_view prefix,
                                                  std::string_view payload, int64_t line, int64_t column,
                                                  bool multi_step);

// The prediction for an insert without an import block: exact where the host applied the
// payload byte for byte, else the first occurrence at or after the insertion offset, else the
// first anywhere.
std::optional<int64_t> createReplaceCoreByteOffset(std::string_view before, std::string_view after, int64_t line,
                                                   int64_t column, std::string_view prefix, std::string_view payload,
                                                   std::string_view core);

// What the revealed hit skips at the head of the core block: its leading blank lines and the
// indentation of its first non-blank line (empty for a block of only blank lines). The hit starts
// after it, where the created text itself starts.
std::string_view createFirstLineIndent(std::string_view core);
// offset moved past that lead when the text holds it there.
int64_t skipCreateIndent(std::string_view text, int64_t offset, std::string_view core);

// The offset where the core block actually starts, near the estimate o.
int64_t alignCoreAnchorByteOffset(std::string_view text, int64_t o, std::string_view core);

struct lineChar {
  int64_t line = 0;
  int64_t character = 0;  // UTF-16
  bool operator==(const lineChar&) const = default;
};
// The 0-based line and UTF-16 column of byte offset i (clamped to the text).
lineChar lineCharUTF16FromByteIndex(std::string_view text, int64_t i);

// Where an appended core block starts in the re-read text (both normalised here).
std::optional<int64_t> appendInsertionByteOffset(std::string_view before, std::string_view after, int64_t lead_len,
                                                 std::string_view core);

// The last resort after an append: the last line of a fresh read of path (not normalised) that
// holds the block's trimmed first line, at that text's first occurrence in it. None without a
// host.
std::optional<lineChar> insertionAnchorAfterAppend(interfaces::ExtensionHost* host, std::string_view path,
                                                   std::string_view core);

// The anchor after an append: from the re-read file, falling back to the last-resort search,
// then to (0, 0).
lineChar locateAfterAppend(interfaces::ExtensionHost* host, std::string_view path, std::string_view before,
                           int64_t lead_len, std::string_view core, bool multi_step);

// The active file's symbols as the host reports them now; none on any failure or without a host.
std::vector<hostdirectives::DocumentSymbol> documentSymbolsForCreateReveal(interfaces::ExtensionHost* host,
                                                                           std::string_view path);

// Opens the file and selects the block (or the smallest fresh symbol around it; without fresh
// symbols the block itself, never a symbol of the request, which describes the file before the
// insert) through one apply batch. Nothing is sent, and nothing fails, without a host or a batch
// id maker.
std::expected<void, turn::Failure> applyHostRevealAfterCreate(turn::Context& t, std::string_view path, int64_t line,
                                                              int64_t column, int64_t length,
                                                              const std::vector<hostdirectives::DocumentSymbol>& fresh);

// The reveal and the one-hit completion on the block at (line, column).
turn::Reply finishCreateWithWorkspaceSelection(turn::Context& t, std::string_view path, int64_t line, int64_t column,
                                               std::string_view core, std::string_view summary);

// ==== Guarding inserts ====
//
// An insert into a range that holds nothing would carry the SHA-256 of the empty text, which
// every position satisfies: while the model answers the user may add or change lines, and the
// block would land where the text has moved. So each insert is widened over the text the daemon
// read next to it (the line before it and the rest of its own line, each with its line feed),
// repeats that text around the inserted text, and carries that text's SHA-256: a host that checks
// the hash refuses the insert when the text there changed. The file the insert leaves is the
// same either way.
//
// The covered text tells the insert's place: when it occurs more than once in the file as read (a
// short line and its twin one line up or down, a `}` at the end without a final line feed and the
// `}\n` above it), neighbouring lines are taken in until it occurs once, so that a line added or
// deleted above always changes what the range holds. An insert at the very end of the file cannot
// be guarded against what the user types there (it lies past every range). Where an insert in
// front of that text would split the last line (a block that starts a new line) or be glued to it
// (a block that does not end its line after a final line feed), the guard only checks the text
// before and the block goes in by an append, after whatever was typed.
//
// The actions of one batch are applied in order, each against the text the previous one left, so
// each insert is guarded in the text it applies to, and within a window: two actions of a batch
// never cover the same read text (nor the text an earlier action wrote), so each guard is text
// the daemon read, checked once.

// The most bytes a guard covers on either side of its insert: far more than a line of code, and
// little enough that the guards of a batch never make its request much longer than its inserts.
inline constexpr size_t kInsertGuardMaxSideBytes = 4096;

struct insertGuard {
  protocol::TextRange range;   // the widened range (zero-width at the insert when nothing is covered)
  std::string newText;         // the text before the insert, the inserted text, the text after it
  std::string expectedSha256;  // of the covered text; the empty text's when nothing is covered
  size_t from = 0;             // the covered bytes of the text, [from, to)
  size_t to = 0;
  // An insert at the very end of the text: the range only checks the text before it (newText
  // is that text unchanged) and `appended` goes in by an append after it, behind whatever the
  // user typed at the end meanwhile.
  bool appendAfter = false;
  std::string appended;
  bool anchored() const { return to > from; }
};

// The guard of inserting `inserted` at byte `at` of `text`, covering only bytes in [lo, hi].
// Nothing is covered when the window holds no text next to the insert (the empty file, or an
// insert whose neighbours an earlier action of the batch already covers).
insertGuard guardInsertAt(std::string_view text, size_t at, std::string_view inserted, size_t lo, size_t hi);

// The guard of replacing bytes [from, to) of `text` by `replacement`, covering only bytes in
// [lo, hi]: the range alone when its text occurs once in the text; else the whole lines it
// touches, widened by neighbouring lines until the covered text occurs once (each side within
// kInsertGuardMaxSideBytes), so that a line added or deleted above moves other text into the
// range. newText repeats the covered text around the replacement: when nothing changed, the file
// the change leaves is the same.
insertGuard guardReplaceAt(std::string_view text, size_t from, size_t to, std::string_view replacement, size_t lo,
                           size_t hi);

// An action carrying the guard: a replace_range over guard.range with its text and hash. For an
// insert at the very end (guard.appendAfter) the action becomes the check and the returned
// append_to_file, which goes right after it in the batch, carries the inserted text.
std::optional<protocol::EditAction> applyInsertGuard(protocol::EditAction& action, const insertGuard& guard);

// Where an insert's guard may reach when a second insert goes into the same batch: the first
// insert at byte p1 of the text as read, the second at p2 of that text (the second goes after
// the first's text when p1 == p2). The first's window in the text as read; the second's window is
// then secondInsertWindow() in the text the first leaves.
struct insertWindow {
  size_t lo = 0;
  size_t hi = 0;
};
insertWindow firstInsertWindow(std::string_view text, size_t p1, size_t p2);
insertWindow secondInsertWindow(size_t size_after_first, size_t p1, size_t p2, size_t first_len,
                                const insertGuard& first);

// Whether the host refused a batch because the file is no longer the text read: the report
// failed, not past the edit directive (the batch's first), and a fresh read differs. The route's text for that case, "<route>: the file changed
// while the model was answering; say it again"; otherwise the apply failure's usual text.
std::string editBatchFailureText(turn::Context& t, std::string_view path, std::string_view text_read,
                                 const hostdirectives::ApplyFailure& failure, std::string_view route);

// ==== Hit-list navigation ====

struct ListNavOp {
  std::string op;    // "next", "back", "pick" or "last"
  int64_t pick = 0;  // 1-based, only for "pick"
  bool ok = false;
};
// next, back, pick or last from the utterance; an exit word or no navigation is not ok.
ListNavOp listNavOp(std::string_view text);

// Moves the session's ActiveSearchIndex for the operation (trimmed and lower-cased first).
void applySelectControlOp(session::VoiceSession& vs, std::string_view op, int64_t pick);

}  // namespace workspaceselect::internal
