// The workspace-selection flow's dispatcher: an utterance classified while the session browses
// content hits goes to exactly one handler (hit-list navigation, edit, delete, rename, create, or
// a route all flows share).
#pragma once

#include <string_view>

#include "flows/global/global.h"
#include "flows/turn/turn.h"

namespace workspaceselect {

// Hands the turn to the handler of route (the classifier's word, compared exactly: case-sensitive,
// untrimmed) and returns its answer unchanged; a route this flow does not offer is an irrelevant
// turn.
turn::Reply DispatchRoute(turn::Context& t, std::string_view route, std::string_view searchQuery,
                          std::string_view searchSymbolKind);

}  // namespace workspaceselect
