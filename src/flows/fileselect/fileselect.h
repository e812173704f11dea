// The file-selection flow: what a voice session can do while it holds a list of workspace paths
// found by a file search. Next, back and pick move the focus through the list and open the
// focused file; delete, create entry, move and rename act on the focused path on the host; the
// dispatcher hands each classified utterance to one of these or to the routes all flows share.
//
// Create entry, move and rename share one shape: refuse early with a plain text, ask the model
// (when there is one) for a name or destination, check the result so that it stays inside the
// workspace, send one batch, rewrite the session's list (move, rename), and open the result in a
// second batch whose failure never fails the turn (the main work is done by then).
//
// Nothing here keeps state or takes a lock: the handlers run inside one pipeline run, under the
// transcript service's execute lock, and change only the turn's session.
#pragma once

#include <string_view>

#include "flows/turn/turn.h"

namespace fileselect {

// "file_select_control": next / back / pick move the focus and the focused file is opened; any
// other utterance is a skipped turn that sends the current selection back.
turn::Reply HandleSelectFileControl(turn::Context& t);

// "delete": deletes the focused file on the host (never a folder or the workspace folder).
turn::Reply HandleDelete(turn::Context& t);

// "create_entry": creates a new empty file beside the focused entry (inside it when it is a
// folder), named from the utterance, and opens it.
turn::Reply HandleCreateEntry(turn::Context& t);

// "move": moves the focused file or folder to a destination inside the workspace.
turn::Reply HandleMove(turn::Context& t);

// "rename": gives the focused file or folder a new base name in its own folder, first renaming
// the file's main symbol through the editor when it can.
turn::Reply HandleRename(turn::Context& t);

// Hands the utterance to the handler of route, the classifier's word for this flow (exact,
// case-sensitive); an unknown route is an irrelevant turn. The shared routes answer as this
// flow's, so their answers keep the path list on screen. Never fails on its own.
turn::Reply DispatchRoute(turn::Context& t, std::string_view route, std::string_view searchQuery,
                          std::string_view searchSymbolKind);

}  // namespace fileselect
