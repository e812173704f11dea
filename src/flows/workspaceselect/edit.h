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
#pragma once

#include "flows/turn/turn.h"

namespace workspaceselect {

// The route "edit". Changes the session only through the apply step's PendingDirectiveApply; on
// success the completion is hidden with the summary "applied edit" and no search state.
turn::Reply HandleEdit(turn::Context& t);

}  // namespace workspaceselect
