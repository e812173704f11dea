// The shared routes' internals: inner steps the routes use and their tests may call. Only the
// global module and its tests include this header.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "flows/turn/turn.h"
#include "support/json/json.h"
#include "turn/session/session.h"
#include "wire/interfaces/host.h"
#include "wire/protocol/protocol.h"

namespace global::internal {

// What a search that did not run answers in each flow.
protocol::VoiceTranscriptCompletion workspaceSelectSearchMiss(std::string_view flow, const session::VoiceSession* vs);
protocol::VoiceTranscriptCompletion selectFileSearchMiss(std::string_view flow, const session::VoiceSession* vs);

// ---- Command planner steps ----

// The manifests read from the workspace root, in reading order.
const std::vector<std::string>& commandContextProbeFiles();

// Whether the trimmed program's base name ('/' the only separator), lower-cased, is a known shell.
bool isAllowedShellCommand(std::string_view cmd);

struct WorkspaceCommandContext {
  std::string blocks;              // the file blocks, joined
  std::vector<std::string> found;  // probe names read with non-blank text, in probe order
};
// Reads the probe files of root (trimmed) through host (a read error counts as a missing file).
WorkspaceCommandContext gatherWorkspaceCommandContext(interfaces::ExtensionHost* host, std::string_view root);

// The nearest folder at or above the (trimmed) active file's folder holding a non-blank
// package.json; empty when none (the walk ends at "/" or ".").
std::string nearestPackageJSONRoot(interfaces::ExtensionHost* host, std::string_view activeFile);

json::Object voiceCommandResponseSchema();
// The planner's system prompt, trimmed.
std::string voiceCommandSystemPrompt();
// The user message for the request's trimmed utterance and editor state and what was gathered.
std::string voiceCommandUserText(const turn::Trimmed& in, const WorkspaceCommandContext& gathered,
                                 std::string_view nearest);

// The longest prefix of s of at most limit bytes that ends on a UTF-8 character boundary.
std::string truncateUTF8(std::string_view s, int64_t limit);
// Whether b can begin a UTF-8 character (is not a continuation byte).
bool utf8RuneStart(unsigned char b);

}  // namespace global::internal
