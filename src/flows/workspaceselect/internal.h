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
#include "services/imports/imports.h"
#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "support/json/json.h"
#include "support/text/text.h"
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

// Lines, UTF-16 columns and byte offsets are the text module's.
using text::ByteOffsetToUTF16Col;
using text::LineUTF16Len;
using text::SplitFileLines;
using text::UTF16ColToByteOffset;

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

// Whether the file still holds, at the hit, the text the hit covered when it was found, at the
// place it was found (its lines around it). A hit whose text was never known (nor taken at its
// first reveal) is not checked.
bool StillWhatWasFound(std::string_view file_text, const session::SearchHit& hit);

// The exact text the file holds in the range, or nullopt when the range does not fit the file
// (lines outside it, negative chars, chars beyond their line, end before start).
std::optional<std::string> extractRangeText(std::string_view file_text, const protocol::TextRange& r);

// ==== Where proposed import lines go: the import placement module's plan ====

using imports::importInsertion;
using imports::importPlanner;
using imports::mergePeelLeadingImportLines;
using imports::createBeginningEnd;
using imports::peeledReplacement;
using imports::planImportInsert;
using imports::shiftPositionAfterInsert;
using imports::targetTextLooksLikeImportOnlySection;
using imports::textPos;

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
  std::string Placement;  // as decoded; the flow trims and lower-cases it once, before the steps below read it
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

// The import context of a plan (its placement trimmed and lower-cased) against the file as read.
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
// (el, ec) carrying expected_digest. Edit ids are left for the apply step. path is the active
// file as the turn holds it, trimmed where the request entered.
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

// What the revealed hit skips at the head of the core block: its leading blank lines and the
// indentation of its first non-blank line (empty for a block of only blank lines). The hit starts
// after it, where the created text itself starts.
std::string_view createFirstLineIndent(std::string_view core);
// offset moved past that lead when the text holds it there.
int64_t skipCreateIndent(std::string_view text, int64_t offset, std::string_view core);

struct lineChar {
  int64_t line = 0;
  int64_t character = 0;  // UTF-16
  bool operator==(const lineChar&) const = default;
};
// The 0-based line and UTF-16 column of byte offset i (clamped to the text).
lineChar lineCharUTF16FromByteIndex(std::string_view text, int64_t i);

// Where the core block starts in the re-read text (normalised here), looked for where the batch
// put it: `planned` is the text the batch leaves as predicted (the file as read with the batch's
// inserts in) and `core_at` the block's byte offset in it. In order: at that offset with the text
// before it as planned (nothing above it changed); as far from the end as planned with the text
// after it as planned (nothing below it changed, such as imports organised above it); at either
// of those two places alone; then, after an append, the file's last copy (an append goes after
// every copy the file held), and after an insert the copy nearest the planned offset, but only
// when the file as read held none. nullopt otherwise, and whenever the re-read file holds no more
// copies of the block than the file as read (after an append, of its first line: a reworded
// block): the caller keeps the planned position, and an older copy in the file, even one at the
// planned place, is never taken for the new block.
std::optional<int64_t> locatePlannedCore(std::string_view read, std::string_view planned, size_t core_at,
                                         std::string_view reread, std::string_view core, bool appended);

// The anchor of the block after the batch: the file read again from the host and the block
// located in it as above, moved past its leading blank lines and indentation; fallback (the
// planned position) without a host, on a read error or when the block is not found there (a block
// reworded by the host). nullopt when the file is just as it was read (line endings aside): the
// host reported the batch applied, yet the file does not hold the change.
std::optional<lineChar> locatePlannedCoreAnchor(interfaces::ExtensionHost* host, std::string_view path,
                                                std::string_view read, std::string_view planned, size_t core_at,
                                                std::string_view core, bool appended, lineChar fallback);

// Why a create fails whose batch the host reported applied while the file read afterwards is just
// as it was read.
inline constexpr std::string_view kCreateNotInFile = "create: the editor reported the change, but the file does not hold it";

// The active file's symbols as the host reports them now; none on any failure, without a host or
// without a path (the active file as the turn holds it, already trimmed).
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

// ==== Whether the host made the change ====
//
// A batch's edit directive is its first and carries the change. The host's report says whether it
// made it; where the report cannot be read whole (cut short, an unknown status) or the host
// refused, a fresh read of the file tells what it holds. A failure never asks the user to say it
// again when the file already holds the change: saying it again would make it twice.

// The text the edit actions leave in the file as read, applied in order, each against the text
// the one before it left (replace_range over its range, append_to_file at the end; ranges are
// clamped as text::ByteOffsetAtLineChar clamps them), and where the last action's text went: [from, to).
struct plannedText {
  std::string text;
  size_t from = 0;
  size_t to = 0;
};
plannedText planEditActions(std::string_view read, const std::vector<protocol::EditAction>& actions);

// Whether the re-read file holds the planned change at its planned place: it is the planned text,
// or it holds the last action's text where the plan put it, with the text before it (or the text
// after it) as planned, and more copies of that text than the file as read did, so that the same
// text already there is not taken for the change; or, changed on both sides, it holds that text
// with the line before and the line after it as planned more often than the file as read did.
// Line endings are made "\n" first. A file still as read holds nothing.
bool holdsPlannedChange(std::string_view read, const plannedText& plan, std::string_view reread);

// The failure text of an edit batch (the edit or create of route) whose actions, as planned
// against text_read, are `actions`:
//   - the host skipped the edit: "<route>: the editor skipped the change";
//   - the report failed, not past the edit directive, and a fresh read holds the change:
//     "<route>: the file holds the change, but the editor did not confirm it: " + the usual text;
//   - the same, and the fresh read differs from the text read otherwise (the host refused the
//     change because the user changed the file): "<route>: the file changed while the model was
//     answering; say it again";
//   - otherwise the apply failure's usual text.
std::string editBatchFailureText(turn::Context& t, std::string_view path, std::string_view text_read,
                                 const hostdirectives::ApplyFailure& failure, std::string_view route,
                                 const std::vector<protocol::EditAction>& actions);

// ==== Hit-list navigation ====

struct ListNavOp {
  std::string op;    // "next", "back", "pick", "last" or "stay"
  int64_t pick = 0;  // 1-based for "pick"; for "last", entries back from the last (0: the last)
  bool ok = false;
};
// next, back, pick, last or stay from the utterance; an exit word or no navigation is not ok.
ListNavOp listNavOp(std::string_view text);

// Moves the session's ActiveSearchIndex for the operation (trimmed and lower-cased first).
void applySelectControlOp(session::VoiceSession& vs, std::string_view op, int64_t pick);

}  // namespace workspaceselect::internal
