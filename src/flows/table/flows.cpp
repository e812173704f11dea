// The flow table's data and lookups. The texts are what the model reads, byte for byte: keep
// their typographic quotes, dashes, arrows and ellipses as they are.
#include "flows/table/flows.h"

#include <algorithm>

#include "support/text/text.h"

namespace flows {
namespace {

// The workspace_select flow's own routes. DefinitionFor places them after the six global routes,
// so this order is their order in the definition's list and in RouteIDs. The function-local static
// is built on the first call and shared by every later one.
const std::vector<Route>& WorkspaceSelectOwnRoutes() {
  static const std::vector<Route> routes = {
      {"workspace_select_control",
       R"~(Only for the current workspace hit list: next, previous, pick by position (e.g. first hit, third result). Not for utterances that name a new symbol or file to find — those are workspace_select or file_select with a fresh search_query.)~",
       ExecutionImmediate, RouteId::WorkspaceSelectControl},
      {"edit",
       R"~(Replace or update code in the current selection (or symbol scope when the caret is inside a symbol). Use whenever hasNonemptySelection is true and they want to change the highlight: add state, hooks, handlers, JSX, fix logic, or vague “fix this” / “make it work”. Create is unavailable while text is selected.)~",
       ExecutionSerialized, RouteId::Edit},
      {"rename",
       R"~(Rename the thing at the current hit or selection (e.g. rename X to Y, call it Z).)~",
       ExecutionSerialized, RouteId::Rename},
      {"delete",
       R"~(Delete the current selection or hit.)~",
       ExecutionSerialized, RouteId::Delete},
  };
  return routes;
}

// The file_select flow's own routes. "rename" and "delete" reuse the word and RouteId of the
// workspace_select routes, with descriptions of their own, so the flow decides what they act on.
// create_entry is the file-on-disk counterpart of the global create route.
const std::vector<Route>& FileSelectOwnRoutes() {
  static const std::vector<Route> routes = {
      {"file_select_control",
       R"~(Navigate the file hit list (next, previous, pick by number, etc.).)~",
       ExecutionImmediate, RouteId::FileSelectControl},
      {"move",
       R"~(Move the selected file or folder to another path.)~",
       ExecutionSerialized, RouteId::Move},
      {"rename",
       R"~(Rename the selected file or folder.)~",
       ExecutionSerialized, RouteId::Rename},
      {"create_entry",
       R"~(New file or folder on disk under the focused list row (add/make/create/new + a name). Not the editor-buffer create route. search_query must be empty.)~",
       ExecutionSerialized, RouteId::CreateEntry},
      {"delete",
       R"~(Delete the selected file. (Workspace root and folders are not deletable via this route.))~",
       ExecutionSerialized, RouteId::Delete},
  };
  return routes;
}

// The root flow offers one route of its own, so its definition holds seven routes in all: the six
// global ones, then question.
const std::vector<Route>& RootOwnRoutes() {
  static const std::vector<Route> routes = {
      {"question",
       R"~(Informational intent only: how/what/why, explanations. If they want a command run now (including polite “can you run …?”), that is command, not question.)~",
       ExecutionImmediate, RouteId::Question},
  };
  return routes;
}

// The intros become the head of each flow's system prompt. The root one alone carries tie-break
// rules between routes.
constexpr std::string_view kRootIntro = R"~(You are Parlix's classifier for the ROOT flow. Input is speech-to-text; expect informal phrasing.

The user is not in a sub-flow. User JSON may include activeFile, hasNonemptySelection, workspaceRoot, hostPlatform, workspaceFolderOpen.

Tie-breaks (ROOT):
- Compound utterance (search + create/command in one line): prefer workspace_select or file_select over create or command (search wins this turn).
- control vs thanks/okay: real exit/dismiss → control; casual thanks without leaving → irrelevant (see irrelevant route).

Choose exactly one route. You only classify; details are resolved later.)~";

constexpr std::string_view kWorkspaceSelectIntro = R"~(You are Parlix's classifier for the WORKSPACE SELECT flow: the user has workspace search hits; the editor may have a non-empty selection. Input is speech-to-text. User JSON may include hasNonemptySelection and activeFile. Follow each route's description and the global Rules (especially search_query and workspace_select vs file_select).

Choose exactly one route. You only classify; details are resolved later.)~";

constexpr std::string_view kFileSelectIntro = R"~(You are Parlix's classifier for the SELECT FILE flow: the user has file/folder path hits. Speech-to-text. Follow Routes and global Rules (search_query, workspace vs file, create vs create_entry).

Choose exactly one route. You only classify; details are resolved later.)~";

// Copies the global routes first and then the flow's own, so every call hands out a fresh list. No
// own id repeats a global id, so ids stay unique: file_select gets 6 + 5 = 11 routes,
// workspace_select 6 + 4 = 10, and root 6 + 1 = 7.
FlowDefinition MakeDefinition(std::string_view intro, const std::vector<Route>& own) {
  FlowDefinition s;
  s.Intro = std::string(intro);
  s.Routes = GlobalRoutes();
  s.Routes.insert(s.Routes.end(), own.begin(), own.end());
  return s;
}

// Picks the same list DefinitionFor does, with unknown flows falling to root. RouteIdIn relies on
// this match to agree with ValidateRoute.
const std::vector<Route>& OwnRoutes(std::string_view flow) {
  if (flow == FileSelect) return FileSelectOwnRoutes();
  if (flow == WorkspaceSelect) return WorkspaceSelectOwnRoutes();
  return RootOwnRoutes();
}

}  // namespace

// The six routes offered by every flow, placed first in each definition.
const std::vector<Route>& GlobalRoutes() {
  static const std::vector<Route> routes = {
      {"workspace_select",
       R"~(Search symbols and text inside files (not path basenames). Default when they are not clearly browsing paths. search_query = identifier or literal substring; optional search_symbol_kind when sure (see Rules).)~",
       ExecutionSerialized, RouteId::WorkspaceSelect},
      {"file_select",
       R"~(Browse files/folders by path: they said file, folder, directory, or open <name>, or an obvious filename. search_query = one basename segment; see Rules (activeFile, no slashes).)~",
       ExecutionSerialized, RouteId::FileSelect},
      {"create",
       R"~(Add new content by inserting at a line boundary in the active editor (no text selected). Only when hasNonemptySelection is false; otherwise classify as edit (or irrelevant). The user must name or clearly imply what to add — e.g. a function, method, variable, class, interface, type, comment, import, test, or block of code. Vague "add something" / "put code here" with no identifiable what → not create.)~",
       ExecutionSerialized, RouteId::Create},
      {"command",
       R"~(Run terminal/shell work now: install, scaffold, git init, run tests/build, dev server, etc. Use for clear execute-now intent, including polite questions like “can you run the tests?” when they mean execution, not an explanation.)~",
       ExecutionSerialized, RouteId::Command},
      {"control",
       R"~(Dismiss or leave the current flow only: exit, cancel, go back, stop, quit, never mind, and short synonyms.)~",
       ExecutionImmediate, RouteId::Control},
      {"irrelevant",
       R"~(Not actionable in this flow, off-topic, talking to someone else, noise, or nonsensical. Also: thanks/okay/got it (not clearly exit); vague create with no “what”; ROOT + selection + only “fix this”/“make it work” with no named what to add.)~",
       ExecutionImmediate, RouteId::Irrelevant},
  };
  return routes;
}

// Reserving once avoids regrowth, since the count is known from Routes.
std::vector<std::string> FlowDefinition::RouteIDs() const {
  std::vector<std::string> ids;
  ids.reserve(Routes.size());
  for (const Route& r : Routes) ids.push_back(r.ID);
  return ids;
}

// The comparison is exact. "file_select " (trailing space) or "File_Select" gets the root
// definition.
FlowDefinition DefinitionFor(std::string_view flow) {
  if (flow == FileSelect) return MakeDefinition(kFileSelectIntro, FileSelectOwnRoutes());
  if (flow == WorkspaceSelect) return MakeDefinition(kWorkspaceSelectIntro, WorkspaceSelectOwnRoutes());
  return MakeDefinition(kRootIntro, RootOwnRoutes());
}

// The route is trimmed, but the comparison keeps case. " edit " passes in workspace_select, while
// "Edit" fails there, and "edit" fails in root because root does not offer it.
errors::Status ValidateRoute(std::string_view flow, std::string_view route) {
  std::string_view r = text::TrimSpace(route);
  if (r.empty()) return errors::Fail("flow classifier: empty route");
  // This builds a whole definition copy on every call, descriptions included.
  const FlowDefinition def = DefinitionFor(flow);
  const bool known = std::any_of(def.Routes.begin(), def.Routes.end(),
                                 [&](const Route& x) { return x.ID == r; });
  // An empty Status means the route is valid. The failure below names both the route and the flow,
  // each quoted.
  if (known) return {};
  return std::unexpected(errors::Errorf("flow classifier: unknown route {} for flow {}",
                                        text::Quote(r), text::Quote(flow)));
}

// Unlike ValidateRoute, the word is not trimmed here, so " edit" validates yet finds no RouteId.
// Callers must pass the trimmed word. Global routes are searched before own routes, but no word is
// in both, so the order never changes the result.
std::optional<RouteId> RouteIdIn(std::string_view flow, std::string_view word) {
  // Read in place: a dispatch needs no copy of the table.
  for (const std::vector<Route>* routes : {&GlobalRoutes(), &OwnRoutes(flow)}) {
    // The first match returns its RouteId. The shared words rename and delete map to the same
    // RouteId in both select flows.
    for (const Route& r : *routes) {
      if (r.ID == word) return r.Id;
    }
  }
  return std::nullopt;
}

// Matches the route word exactly, with no trimming, against a fresh definition of the flow. For
// example, "control" yields ExecutionImmediate in every flow.
Execution RouteExecution(std::string_view flow, std::string_view route) {
  for (const Route& r : DefinitionFor(flow).Routes) {
    if (r.ID == route) return r.Execution;
  }
  // Any unmatched word falls to serialized, so "Control" or an unknown route is queued for the
  // worker rather than handled at once.
  return ExecutionSerialized;
}

}  // namespace flows
