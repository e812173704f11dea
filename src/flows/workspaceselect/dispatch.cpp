// The workspace-selection flow's route table. The shared handlers always get this flow's id, so
// their answers keep the hit list on screen.
#include "flows/workspaceselect/dispatch.h"

#include <utility>

#include "flows/table/flows.h"
#include "flows/router/router.h"
#include "flows/workspaceselect/create.h"
#include "flows/workspaceselect/delete_rename.h"
#include "flows/workspaceselect/edit.h"
#include "flows/workspaceselect/select_control.h"

namespace workspaceselect {

namespace internal {

global::RouteDeps routeDeps(const SelectionDeps* deps) {
  return global::RouteDeps{.Search = deps != nullptr ? deps->Search : nullptr};
}

}  // namespace internal

global::CommandDeps CommandDepsFromSelection(const SelectionDeps& deps) {
  global::CommandDeps d;
  d.HostApply = deps.HostApply;
  d.ExtensionHost = deps.ExtensionHost;
  d.EditModel = deps.EditModel;
  d.NewBatchID = deps.NewBatchID;
  return d;
}

global::HandlerResult DispatchRoute(const SelectionDeps* deps, const protocol::VoiceTranscriptParams& params,
                                    session::VoiceSession* vs, std::string_view text, std::string_view route,
                                    std::string_view searchQuery, std::string_view searchSymbolKind) {
  const std::string_view flow = flows::WorkspaceSelect;

  if (route == "control") return global::HandleControl(flow, params, vs, text);
  if (route == "workspace_select_control") return HandleSelectControl(deps, params, vs, text);
  if (route == "workspace_select") {
    const global::RouteDeps search = internal::routeDeps(deps);
    return global::HandleWorkspaceSelect(&search, params, vs, flow, searchQuery, searchSymbolKind);
  }
  if (route == "file_select") {
    const global::RouteDeps search = internal::routeDeps(deps);
    return global::HandleFileSelect(&search, params, vs, flow, searchQuery, searchSymbolKind);
  }
  if (route == "edit") return HandleEdit(deps, params, vs, text);
  if (route == "create") {
    // Code is never inserted while the editor holds a selection the user may have meant to edit.
    router::CreateGate gate = router::RejectCreateWhenEditorSelection(params);
    if (gate.rejected) return {std::move(gate.completion), std::move(gate.failure)};
    return HandleCreate(deps, params, vs, text);
  }
  if (route == "command") {
    if (deps == nullptr) return global::HandleIrrelevant(vs, flow);
    const global::CommandDeps command = CommandDepsFromSelection(*deps);
    return global::HandleCommand(&command, params, vs, text);
  }
  if (route == "rename") return HandleRename(deps, params, vs, text);
  if (route == "delete") return HandleDelete(deps, params, vs, text);
  return global::HandleIrrelevant(vs, flow);  // "irrelevant" and every route outside the table
}

SelectionDeps SelectionDepsOf(const turn::Context& t) {
  SelectionDeps d;
  d.HostApply = t.Host;
  d.ExtensionHost = t.Host;
  d.EditModel = t.Model;
  d.NewBatchID = t.NewBatchID;
  d.HitNavigateDirectives = t.HitNavigate;
  d.Search = t.Search;
  return d;
}

turn::Reply DispatchRoute(turn::Context& t, std::string_view route, std::string_view searchQuery,
                          std::string_view searchSymbolKind) {
  const SelectionDeps deps = SelectionDepsOf(t);
  return global::ToReply(DispatchRoute(&deps, t.Params, &t.Session, t.Text, route, searchQuery, searchSymbolKind));
}

turn::Reply HandleCreate(turn::Context& t) {
  const SelectionDeps deps = SelectionDepsOf(t);
  return global::ToReply(HandleCreate(&deps, t.Params, &t.Session, t.Text));
}

}  // namespace workspaceselect
