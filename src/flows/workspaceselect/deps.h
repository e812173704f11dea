// The editor record the root and file-selection flows still hand the create and command routes:
// the host, the edit model, the apply-batch id maker, the hit-navigation builder and the search
// engine. The workspace-selection flow's own handlers take the turn instead.
#pragma once

#include <functional>
#include <string>

#include "services/agent/model.h"
#include "turn/searchapply/search_apply.h"
#include "turn/searchapply/searchapply.h"
#include "wire/interfaces/host.h"

namespace workspaceselect {

struct SelectionDeps {
  interfaces::ExtensionHost* HostApply = nullptr;      // applies directive batches; null when no host is attached
  interfaces::ExtensionHost* ExtensionHost = nullptr;  // file reads and document symbols; null likewise
  agent::ModelClient* EditModel = nullptr;             // edits, creates and command plans; null when none
  std::function<std::string()> NewBatchID;             // the next apply-batch id
  searchapply::NavigateHitFunc HitNavigateDirectives;
  searchapply::WorkspaceSearchApply* Search = nullptr;  // content and file-path search
};

}  // namespace workspaceselect
