// The hit list of the workspace-selection phase: next, back and pick move the active hit, and
// the editor is then taken to it through one apply batch.
#pragma once

#include "flows/turn/turn.h"

namespace workspaceselect {

// The route "workspace_select_control". An utterance that is not next, back or pick is a skipped
// turn with nothing sent; otherwise the active index moves (wrapping at both ends; a pick out of
// range leaves it) and the active hit is revealed again.
turn::Reply HandleSelectControl(turn::Context& t);

}  // namespace workspaceselect
