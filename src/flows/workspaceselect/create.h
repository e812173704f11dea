// The route "create": new code written into the file open in the editor, by voice. The edit
// model is shown a numbered snippet of the active file and answers with a placement plan (where
// the block goes, the block, the import lines it needs); the plan becomes one guarded edit batch
// for the host (the import block at the file's import line, then the block as a zero-width
// insert or an append); once the host has applied it, the block is found again in the re-read
// file, the editor selects it, and the reply is a one-hit result list on the new code, so that
// the next utterance (rename, delete, next, back) works on it.
//
// Positions are the editor's: 0-based lines, columns in UTF-16 code units. Texts are compared as
// bytes after line endings are made "\n" (the host may rewrite CR LF), and byte offsets are
// turned back into lines and UTF-16 columns at the end.
//
// Every zero-width insert carries the SHA-256 of the empty text as its expectedSha256, so the
// host applies it only where the range is still empty.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services/agent/model.h"
#include "flows/global/global.h"
#include "flows/workspaceselect/deps.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "turn/session/session.h"

namespace workspaceselect {

// The route "create". deps is what the dispatcher hands every editing handler (a null deps
// counts as one without a host). Every failure returns a completion with success false only.
global::HandlerResult HandleCreate(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                   session::VoiceSession* vs, std::string_view text);

// Internal steps, exposed for their tests.
namespace internal {

// The lower-case hexadecimal SHA-256 of the empty text: the expectedSha256 of every zero-width
// insert.
inline constexpr char kEmptyTextSha256[] = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// ---- The plan ----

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
  std::string Block;       // the new import lines, each ending in "\n" (a leading "\n" at the
                           // end of a last line holding text); empty when none
  int64_t InsertLine = 0;  // 0-based line of the file as read where Block goes in
  int64_t LineOff = 0;     // the number of "\n" in Block
  bool Organize = false;   // send the organize-imports code action
  int64_t InsertChar = 0;  // UTF-16 column at InsertLine: 0, or the end of the last line

  bool active() const { return !Block.empty(); }

  bool operator==(const createImportContext&) const = default;
};

// The import context of a plan against the file as read (lines are the file's lines).
createImportContext buildCreateImportContext(const fileCreatePlan& plan, std::string_view file_text,
                                             const std::vector<std::string_view>& lines, std::string_view path);

// ---- The model call ----

// "N|line\n" per line, N counting up from first; a "\r" stays in its line.
std::string formatNumberedLines(const std::vector<std::string_view>& lines, int64_t first);

// All lines when there are at most 120; otherwise the first 80, an omission line, the last 40.
std::string numberedFileSnippet(const std::vector<std::string_view>& lines);

// The fixed system text (without the stack addenda), the placement meanings, the user object
// and the reply schema.
const std::string& fileCreateSystemPrompt();
const std::string& fileCreatePlacementMeaning();
std::string fileCreateUserText(std::string_view instruction, std::string_view active_file, int64_t total_lines,
                               std::string_view snippet);
json::Object fileCreatePlanSchema();

// One model call. A call error is returned unchanged; a reply that is not a plan gives
// "decode model json: " and the reader's text.
errors::Result<fileCreatePlan> callFileCreatePlanModel(agent::ModelClient& model, std::string_view instruction,
                                                       std::string_view active_file, int64_t total_lines,
                                                       std::string_view snippet, std::string_view addenda);

// ---- Placement ----

// The core block: the text without its trailing "\n"s (nothing else is removed).
std::string_view createCoreBlock(std::string_view new_text);

// The file's lines once the import block is in at insert_line; views into lines and block.
// Unchanged when the block holds nothing but its final "\n".
std::vector<std::string_view> syntheticFileLinesAfterImport(const std::vector<std::string_view>& lines,
                                                            int64_t insert_line, std::string_view block);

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
  std::string text;      // what append_to_file adds
  std::string core;      // the core block
  int64_t leadLen = 0;   // length of the line break put before the core block (0 or 1)
  bool operator==(const createAppend&) const = default;
};
// The append for placement "end" (the file's line endings are normalised for the tests only).
createAppend appendCreateToAppend(std::string_view file_text, std::string_view new_text);

// The placement handlers. path is the trimmed active file path; line is the model's 1-based line.
global::HandlerResult applyCreateBeginning(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                           session::VoiceSession* vs, std::string_view path,
                                           std::string_view file_text, const std::vector<std::string_view>& lines,
                                           std::string_view new_text, const createImportContext& ictx);
global::HandlerResult applyCreateBeforeLine(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                            session::VoiceSession* vs, std::string_view path,
                                            std::string_view file_text, const std::vector<std::string_view>& lines,
                                            int64_t line, std::string_view new_text,
                                            const createImportContext& ictx);
global::HandlerResult applyCreateAfterLine(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                           session::VoiceSession* vs, std::string_view path,
                                           std::string_view file_text, const std::vector<std::string_view>& lines,
                                           int64_t line, std::string_view new_text, const createImportContext& ictx);
global::HandlerResult applyCreateAppend(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                        session::VoiceSession* vs, std::string_view path, std::string_view file_text,
                                        std::string_view new_text, const createImportContext& ictx);

// Sends the edit batch of a zero-width placement, then locates and reveals the block.
global::HandlerResult applyCreateEditActions(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                             session::VoiceSession* vs, std::string_view path,
                                             std::string_view text_before, std::vector<protocol::EditAction> actions,
                                             const createImportContext& ictx, std::string_view prefix,
                                             std::string_view payload, std::string_view core, std::string_view summary,
                                             int64_t line, int64_t column, bool multi_step);

// ---- Locating the block after the edit ----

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

// The byte offset of (line, UTF-16 column) in text; the text's length for a line beyond it.
int64_t byteOffsetAtLineChar(std::string_view text, int64_t line, int64_t column);

// The leading white space of the core block's first line (empty for a blank first line). The
// revealed hit starts after it, where the created text itself starts.
std::string_view createFirstLineIndent(std::string_view core);
// offset moved past that indentation when the text holds it there.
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
// holds the block's trimmed first line, at that text's first occurrence in it.
std::optional<lineChar> insertionAnchorAfterAppend(const SelectionDeps* deps, std::string_view path,
                                                   std::string_view core);

// The active file's symbols as the host reports them now; none on any failure.
std::vector<hostdirectives::DocumentSymbol> documentSymbolsForCreateReveal(const SelectionDeps* deps,
                                                                           std::string_view path);

// Opens the file and selects the block (or the smallest fresh symbol around it) through one
// apply batch; the failure text, empty on success or when there is nothing to send with.
std::string applyHostRevealAfterCreate(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                       session::VoiceSession* vs, std::string_view path, int64_t line, int64_t column,
                                       int64_t length, const std::vector<hostdirectives::DocumentSymbol>& fresh);

// The reveal and the one-hit completion on the block at (line, column).
global::HandlerResult finishCreateWithWorkspaceSelection(const SelectionDeps* deps,
                                                         const protocol::VoiceTranscriptParams& params,
                                                         session::VoiceSession* vs, std::string_view path,
                                                         int64_t line, int64_t column, std::string_view core,
                                                         std::string_view summary);

// The anchor after an append: from the re-read file, falling back to the last-resort search,
// then to (0, 0).
lineChar locateAfterAppend(const SelectionDeps* deps, std::string_view path, std::string_view before,
                           int64_t lead_len, std::string_view core, bool multi_step);

}  // namespace internal

}  // namespace workspaceselect
