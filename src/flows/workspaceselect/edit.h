// The route "edit": rewrite one range of the active file by voice. The range is the selection,
// else the smallest symbol around the cursor, else the whole file; the model receives the
// instruction, the file and the exact text of the range, and answers with the replacement and
// the import lines it needs. New imports go in at the file's import region, the target range
// shifts below them, and one batch goes to the host: an edit directive (the import insert, then
// the replacement guarded by the SHA-256 of the text it replaces) and, when imports were added,
// an organize-imports code action. When the target itself holds the import region (the whole
// file, the import lines, or the insertion point inside it) the replacement is that region: the
// new lines go into it and nothing the model kept there is peeled off. A reply without a
// replacement (absent or null) fails to decode; only an explicit "" deletes the target.
//
// Also here: the prompt addenda that both model calls of the editing flows (edit and create)
// append to their system prompts, the built-in skill texts chosen by the request's skill ids and
// the request's project addendum.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "flows/global/global.h"
#include "flows/workspaceselect/deps.h"
#include "flows/workspaceselect/imports.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace workspaceselect {

// The route "edit". Changes the session only through the apply step's PendingDirectiveApply; on
// success the completion is hidden with the summary "applied edit" and no search state.
global::HandlerResult HandleEdit(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                 session::VoiceSession* vs, std::string_view text);

// What to append to a system prompt for the request's skill ids and project addendum: each
// known skill's text in id order (repeats kept), then, when the trimmed addendum is not blank,
// "\n## Project (.parlix)\n" + addendum + "\n" (one more line break first when a skill came
// before). Empty when neither gives anything.
std::string StackPromptAddenda(const std::vector<std::string>& skill_ids, std::string_view prompt_addendum);

// The built-in skill text for one id (trimmed, lower-cased): "expo", "rn-expo",
// "react-native-expo" and "react_native_expo" name the React Native / Expo skill; anything
// else gives the empty text.
std::string BuiltinSkillText(std::string_view id);

// Internal steps, exposed for their tests.
namespace internal {

// The scoped edit system prompt, without a trailing line break.
extern const std::string_view kScopedEditSystemPrompt;
// The React Native / Expo skill text (two leading line breaks, every line ended).
extern const std::string_view kExpoSkillText;

// The most bytes of the file sent to the model.
inline constexpr size_t scopedEditFullFileContextMaxBytes = 120000;

// The model's answer.
struct scopedEditModelOut {
  std::string ReplacementText;
  std::vector<std::string> ImportLines;
  std::optional<bool> OrganizeImports;  // absent when the reply gives none (or null)
  bool operator==(const scopedEditModelOut&) const = default;
};
bool FromJson(json::Element e, scopedEditModelOut& r);

// The target as the model sees it (0-based lines, UTF-16 columns).
struct targetPayload {
  std::string Path;
  int64_t StartLine = 0;
  int64_t StartChar = 0;
  int64_t EndLine = 0;
  int64_t EndChar = 0;
  bool operator==(const targetPayload&) const = default;
};
void ToJson(json::Writer& w, const targetPayload& r);

// Whether the reply's JSON object carries a replacementText that is not null.
bool HasReplacementText(std::string_view reply_json);

// The byte offset of a position in the text (UTF-16 column; the end of the text past the last line).
size_t ByteOffsetOf(std::string_view file_text, textPos p);
// The byte offsets of the range's start and end; nullopt for a range extractRangeText refuses.
std::optional<std::pair<size_t, size_t>> TargetByteSpan(std::string_view file_text, const protocol::TextRange& r);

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
// (only white space is removed first) gives "decode model json: " + the decoder's message.
errors::Result<scopedEditModelOut> callScopedEditModel(agent::ModelClient& model, std::string_view instruction,
                                                       std::string_view active_file, const protocol::TextRange& range,
                                                       std::string_view target_text, std::string_view file_text,
                                                       std::string_view addenda);

}  // namespace internal

}  // namespace workspaceselect
