// The route "create": new code written into the file open in the editor, by voice. The edit
// model is shown a numbered snippet of the active file and answers with a placement plan (where
// the block goes, the block, the import lines it needs); the plan becomes one guarded edit batch
// for the host (the import block at the file's import line, then the block, each insert guarded
// by the text read around it, so that a host refuses it once the file moved while the model
// answered); once the host has applied it, the block is found again in the re-read
// file, the editor selects it, and the reply is a one-hit result list on the new code, so that
// the next utterance (rename, delete, next, back) works on it.
#pragma once

#include <string_view>

#include "flows/global/global.h"
#include "flows/turn/turn.h"
#include "turn/session/session.h"
#include "wire/protocol/protocol.h"

namespace workspaceselect {

// The route "create" (the create gate is the dispatcher's). Every failure is the text alone.
turn::Reply HandleCreate(turn::Context& t);

// Only tests call this: the placement meanings the create prompt's user object carries.
std::string_view FileCreatePlacementMeaningForTesting();

}  // namespace workspaceselect
