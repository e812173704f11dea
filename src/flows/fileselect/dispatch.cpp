// The file-selection flow's dispatcher: one classified route, one handler. The shared routes get
// this flow's id, so their answers keep the path list on screen.
#include <string>
#include <utility>

#include "flows/fileselect/fileselect.h"
#include "flows/table/flows.h"
#include "flows/router/router.h"
#include "flows/workspaceselect/create.h"
#include "flows/workspaceselect/dispatch.h"

namespace fileselect {
global::HandlerResult DispatchRoute(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                    session::VoiceSession* vs, std::string_view text, std::string_view route,
                                    std::string_view searchQuery, std::string_view searchSymbolKind) {
  const global::RouteDeps search = internal::routeDeps(deps);
  const std::string_view flow = flows::FileSelect;

  if (route == "control") return global::HandleControl(flow, params, vs, text);
  if (route == "file_select_control") return HandleSelectFileControl(deps, params, vs, text);
  if (route == "workspace_select") {
    return global::HandleWorkspaceSelect(&search, params, vs, flow, searchQuery, searchSymbolKind);
  }
  if (route == "file_select") return global::HandleFileSelect(&search, params, vs, flow, searchQuery, searchSymbolKind);
  if (route == "delete") return HandleDelete(deps, params, vs, text);
  if (route == "move") return HandleMove(deps, params, vs, text);
  if (route == "rename") return HandleRename(deps, params, vs, text);
  if (route == "create") {
    // The gate runs only once create could run at all, so a missing editor is an irrelevant turn
    // whatever the selection.
    if (deps == nullptr || deps->Editor == nullptr) return global::HandleIrrelevant(vs, flow);
    router::CreateGate gate = router::RejectCreateWhenEditorSelection(params);
    if (gate.rejected) return {std::move(gate.completion), std::move(gate.failure)};
    return workspaceselect::HandleCreate(deps->Editor, params, vs, text);
  }
  if (route == "command") {
    if (deps == nullptr || deps->Editor == nullptr) return global::HandleIrrelevant(vs, flow);
    const global::CommandDeps command = workspaceselect::CommandDepsFromSelection(*deps->Editor);
    return global::HandleCommand(&command, params, vs, text);
  }
  if (route == "create_entry") return HandleCreateEntry(deps, params, vs, text);
  return global::HandleIrrelevant(vs, flow);  // "irrelevant" and every unknown route
}

turn::Reply DispatchRoute(turn::Context& t, std::string_view route, std::string_view searchQuery,
                          std::string_view searchSymbolKind) {
  const workspaceselect::SelectionDeps editor = workspaceselect::SelectionDepsOf(t);
  SelectFileDeps deps;
  deps.HostApply = t.Host;
  deps.NewBatchID = t.NewBatchID;
  deps.Search = t.Search;
  deps.Editor = &editor;
  return global::ToReply(DispatchRoute(&deps, t.Params, &t.Session, t.Text, route, searchQuery, searchSymbolKind));
}

namespace internal {

global::RouteDeps routeDeps(const SelectFileDeps* deps) {
  return global::RouteDeps{.Search = deps != nullptr ? deps->Search : nullptr};
}

}  // namespace internal
}  // namespace fileselect
