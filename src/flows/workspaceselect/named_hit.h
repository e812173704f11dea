// The hit a delete, rename or edit of the hit list acts on: the one its words name ("delete the
// second to last one"), else the active hit with the editor as it is.
#pragma once

#include <string_view>

#include "flows/turn/turn.h"

namespace workspaceselect {

// What the action works at. A delete or an edit changes the editor's selection, so a named hit
// becomes the turn's editor: its file is the active file and what revealing it selects (the
// smallest symbol around it, else its matched text) the selection. A rename works at the active
// hit, which the named hit becomes.
enum class ActsOn { kEditorSelection, kActiveHit };

// Runs action on the hit the utterance names. With no position word, or "this", "that", "it",
// the turn is handed on as it is. A named hit is acted on only while its file holds there what was
// found, on a copy of the session that is kept (with the active hit left where it was) only when
// the action succeeds; the answer's summary names the hit. Words that name no single hit (a count
// of several, a denied position, a position past the end) fail with a text that starts with
// verb, and change nothing.
turn::Reply OnNamedHit(turn::Context& t, std::string_view verb, ActsOn acts_on, turn::Reply (*action)(turn::Context&));

}  // namespace workspaceselect
