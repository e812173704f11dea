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

#include <string>
#include <string_view>
#include <vector>

#include "flows/turn/turn.h"

namespace workspaceselect {

// The route "edit". Changes the session only through the apply step's PendingDirectiveApply; on
// success the completion is hidden with the summary "applied edit" and no search state.
turn::Reply HandleEdit(turn::Context& t);

// What to append to a system prompt for the request's skill ids and project addendum: each
// known skill's text in id order (repeats kept), then, when the trimmed addendum is not blank,
// "\n## Project (.parlix)\n" + addendum + "\n" (one more line break first when a skill came
// before). Empty when neither gives anything.
std::string StackPromptAddenda(const std::vector<std::string>& skill_ids, std::string_view prompt_addendum);

// The built-in skill text for one id (trimmed, lower-cased): "expo", "rn-expo",
// "react-native-expo" and "react_native_expo" name the React Native / Expo skill; anything
// else gives the empty text.
std::string BuiltinSkillText(std::string_view id);

}  // namespace workspaceselect
