// The entry of the path list that a delete, move or rename acts on: the one its words name
// ("delete the second to last one"), else the focus.
#pragma once

#include <string_view>

#include "flows/turn/turn.h"

namespace fileselect {

// Runs action (a handler that acts on the focused path) on the entry the utterance names. With no
// position word, or "this", "that", "it", the focus is acted on as it is. A named entry is
// focused on a copy of the session that is kept only when the action succeeds, and the answer's
// summary names it; words that name no single entry of the list (a count of several, a denied
// position, a position past the end) fail with a text that starts with verb, and change nothing.
turn::Reply OnNamedEntry(turn::Context& t, std::string_view verb, turn::Reply (*action)(turn::Context&));

}  // namespace fileselect
