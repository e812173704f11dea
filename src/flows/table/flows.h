// The flow table: the three voice flows, the routes each offers the classifier, the text the
// model reads for each route, and whether a classified route is answered at once or queued for
// the transcript worker. The table is constant; every lookup hands out fresh copies.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"

namespace flows {

// Names a flow: "root", "workspace_select" or "file_select". Any other value is treated as the
// root flow by the table's lookups.
using ID = std::string;

inline constexpr std::string_view Root = "root";
inline constexpr std::string_view WorkspaceSelect = "workspace_select";
inline constexpr std::string_view FileSelect = "file_select";

// Whether a classified utterance is handled straight away or by the transcript worker in
// arrival order.
enum Execution : int {
  ExecutionImmediate = 0,
  ExecutionSerialized = 1,
};

// Every route any flow offers. The dispatchers switch on this; the model and the wire see the
// route's word (Route::ID).
enum class RouteId {
  WorkspaceSelect,
  FileSelect,
  Create,
  Command,
  Control,
  Irrelevant,
  WorkspaceSelectControl,
  Edit,
  Rename,
  Delete,
  FileSelectControl,
  Move,
  CreateEntry,
  Question,
};

struct Route {
  std::string ID;           // the route's word, as the classifier answers it
  std::string Description;  // shown to the model, byte for byte
  ::flows::Execution Execution = ExecutionSerialized;
  RouteId Id = RouteId::Irrelevant;

  bool operator==(const Route&) const = default;
};

// A flow's definition: what the classifier is told about it, its introduction and its routes.
struct FlowDefinition {
  std::string Intro;          // head of the classifier's system prompt
  std::vector<Route> Routes;  // the six global routes, then the flow's own

  // The route ids in route order.
  std::vector<std::string> RouteIDs() const;

  bool operator==(const FlowDefinition&) const = default;
};

// The six routes every flow offers, in their fixed order. Read only.
const std::vector<Route>& GlobalRoutes();

// The flow's definition, chosen by exact comparison of the whole id; every id other than
// "workspace_select" and "file_select" gets the root flow's. The route list is a new copy.
FlowDefinition DefinitionFor(std::string_view flow);

// No error when the trimmed route is one of the flow's route ids (case-sensitive).
errors::Status ValidateRoute(std::string_view flow, std::string_view route);

// The route the flow offers under word, compared exactly (no trimming, no folding); none when the
// flow offers no such route.
std::optional<RouteId> RouteIdIn(std::string_view flow, std::string_view word);

// The execution class of the flow's route that equals route exactly (no trimming, no folding);
// ExecutionSerialized when none does.
Execution RouteExecution(std::string_view flow, std::string_view route);

}  // namespace flows
