// The file-selection flow's dispatcher: one classified route, one handler. The shared routes get
// the turn as it is, whose flow is this one, so their answers keep the path list on screen.
#include <optional>
#include <utility>

#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/named_entry.h"
#include "flows/global/global.h"
#include "flows/router/router.h"
#include "flows/table/flows.h"
#include "flows/workspaceselect/create.h"

namespace fileselect {

turn::Reply DispatchRoute(turn::Context& t, std::string_view route, std::string_view searchQuery,
                          std::string_view searchSymbolKind) {
  const std::optional<flows::RouteId> id = flows::RouteIdIn(flows::FileSelect, route);
  if (!id) return global::HandleIrrelevant(t);
  switch (*id) {
    case flows::RouteId::Control:
      return global::HandleControl(t);
    case flows::RouteId::FileSelectControl:
      return HandleSelectFileControl(t);
    case flows::RouteId::WorkspaceSelect:
      return global::HandleWorkspaceSelect(t, searchQuery, searchSymbolKind);
    case flows::RouteId::FileSelect:
      return global::HandleFileSelect(t, searchQuery, searchSymbolKind);
    case flows::RouteId::Delete:
      return OnNamedEntry(t, "delete", HandleDelete);
    case flows::RouteId::Move:
      return OnNamedEntry(t, "move", HandleMove);
    case flows::RouteId::Rename:
      return OnNamedEntry(t, "rename", HandleRename);
    case flows::RouteId::Create: {
      if (std::optional<turn::Failure> refused = router::RejectCreateWhenEditorSelection(t)) {
        return std::unexpected(std::move(*refused));
      }
      return workspaceselect::HandleCreate(t);
    }
    case flows::RouteId::Command:
      return global::HandleCommand(t);
    case flows::RouteId::CreateEntry:
      return HandleCreateEntry(t);
    default:
      return global::HandleIrrelevant(t);  // "irrelevant", and any route the table adds unhandled
  }
}

}  // namespace fileselect
