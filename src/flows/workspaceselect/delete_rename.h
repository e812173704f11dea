// The routes "delete" and "rename" of the workspace-selection flow, which change code without
// asking the model. Delete removes the selection, else the symbol around the cursor, else the
// active search hit when it lies in the active file, guarded by the SHA-256 of the exact text it
// removes; it never deletes a whole file's text. Rename asks the host for a language-aware rename
// of the symbol at the active hit to the name spoken after the last " to ". Each sends one
// directive in one apply batch and answers with a hidden completion.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "flows/turn/turn.h"

namespace workspaceselect {

// A delete or rename at the active hit acts only while the file holds there the text the hit
// covered when it was found. A hit the daemon itself deleted is gone: a delete on it sends
// nothing and says so (shown, successful); a rename on it fails. Any other change at the hit
// fails the turn, nothing sent, with the text telling the user to search again.
inline constexpr std::string_view kHitAlreadyDeleted =
    "Nothing deleted: the text of this search hit was already deleted. Search again to pick another target.";
inline constexpr std::string_view kDeleteHitChanged =
    "delete: the text at the search hit has changed since it was found; search again";
inline constexpr std::string_view kRenameHitDeleted =
    "rename: the text of this search hit was deleted; search again";
inline constexpr std::string_view kRenameHitChanged =
    "rename: the text at the search hit has changed since it was found; search again";

// The route "delete". The utterance is not read. On success: hidden, "deleted selection".
turn::Reply HandleDelete(turn::Context& t);

// The route "rename". Reads no file. On success: hidden, "renamed symbol to " + the new name.
turn::Reply HandleRename(turn::Context& t);

// The single-token new name after the last " to " of an utterance that mentions "rename" (both
// found without regard to case; the name keeps its case), with surrounding quotes and backticks
// removed and a spoken sentence dot trimmed. nullopt when there is none.
std::optional<std::string> ParseSpokenRenameNewName(std::string_view utterance);

}  // namespace workspaceselect
