// What the workspace-selection flow's handlers (hit-list navigation, edit, delete, rename,
// create) receive: the host, the edit model, the apply-batch id maker, the hit-navigation
// builder and the search engine. The pipeline makes a fresh record for every request; the same
// record is the Editor of the root and file-selection flows' dependencies. Handlers receive it
// by reference and never change it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "services/agent/model.h"
#include "turn/searchapply/search_apply.h"
#include "wire/protocol/protocol.h"
#include "wire/interfaces/host.h"

namespace workspaceselect {

// Sends one directive batch and returns the host's report. The host connection plays this role,
// so it is the host interface itself; only ApplyDirectives is used through it.
using protocolHostApply = interfaces::ExtensionHost;

// The directives that reveal a hit: open the file, then select the hit (or the smallest symbol
// around it). Line, character and length are passed exactly as the session stores them.
using HitNavigateFunc = std::function<std::vector<protocol::VoiceTranscriptDirective>(
    const protocol::VoiceTranscriptParams& params, const std::string& path, int64_t line, int64_t character,
    int64_t length)>;

struct SelectionDeps {
  protocolHostApply* HostApply = nullptr;      // null when no host client is attached
  interfaces::ExtensionHost* ExtensionHost = nullptr;  // file reads and document symbols; null likewise
  agent::ModelClient* EditModel = nullptr;      // edits, creates and command plans; null when none
  std::function<std::string()> NewBatchID;     // the next apply-batch id
  HitNavigateFunc HitNavigateDirectives;
  searchapply::WorkspaceSearchApply* Search = nullptr;  // content and file-path search
};

}  // namespace workspaceselect
