// The workspace-selection flow's route table. The shared handlers get the turn of this flow, so
// their answers keep the hit list on screen.
#include "flows/workspaceselect/dispatch.h"

#include <optional>
#include <utility>

#include "flows/router/router.h"
#include "flows/table/flows.h"
#include "flows/workspaceselect/create.h"
#include "flows/workspaceselect/delete_rename.h"
#include "flows/workspaceselect/edit.h"
#include "flows/workspaceselect/named_hit.h"
#include "flows/workspaceselect/select_control.h"

namespace workspaceselect {

namespace {

// Code is never inserted while the editor holds a selection the user may have meant to edit.
turn::Reply GatedCreate(turn::Context& t) {
  if (std::optional<turn::Failure> refused = router::RejectCreateWhenEditorSelection(t)) {
    return std::unexpected(std::move(*refused));
  }
  return HandleCreate(t);
}

}  // namespace

turn::Reply DispatchRoute(turn::Context& t, std::string_view route, std::string_view searchQuery,
                          std::string_view searchSymbolKind) {
  const std::optional<flows::RouteId> id = flows::RouteIdIn(flows::WorkspaceSelect, route);
  if (!id) return global::HandleIrrelevant(t);
  switch (*id) {
    case flows::RouteId::Control:
      return global::HandleControl(t);
    case flows::RouteId::WorkspaceSelectControl:
      return HandleSelectControl(t);
    case flows::RouteId::WorkspaceSelect:
      return global::HandleWorkspaceSelect(t, searchQuery, searchSymbolKind);
    case flows::RouteId::FileSelect:
      return global::HandleFileSelect(t, searchQuery, searchSymbolKind);
    case flows::RouteId::Edit:
      return OnNamedHit(t, "edit", ActsOn::kEditorSelection, HandleEdit);
    case flows::RouteId::Create:
      return GatedCreate(t);
    case flows::RouteId::Command:
      return global::HandleCommand(t);
    case flows::RouteId::Rename:
      return OnNamedHit(t, "rename", ActsOn::kActiveHit, HandleRename);
    case flows::RouteId::Delete:
      return OnNamedHit(t, "delete", ActsOn::kEditorSelection, HandleDelete);
    default:
      // "irrelevant", and any route of the table this flow has no handler of its own for.
      return global::HandleIrrelevant(t);
  }
}

}  // namespace workspaceselect
