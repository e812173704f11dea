// The folder an operation works under. The host sends a workspace root, a separate root for
// file-path search and the active file with every transcript, any of which may be empty; these
// turn them into the one folder a search or path operation uses.
#pragma once

#include <string>
#include <string_view>

#include "wire/protocol/protocol.h"

namespace workspace {

// The cleaned workspace root, else the folder of the active file ("." for a bare file name),
// else empty.
std::string EffectiveWorkspaceRoot(std::string_view workspaceRoot, std::string_view activeFile);
std::string EffectiveWorkspaceRoot(const protocol::VoiceTranscriptParams& params);

// The folder the file-path search walks: the cleaned path-search root when one is given, else
// the effective workspace root.
std::string PathSearchWorkspaceRoot(std::string_view workspaceRoot, std::string_view pathSearchRoot,
                                    std::string_view activeFile);
std::string PathSearchWorkspaceRoot(const protocol::VoiceTranscriptParams& params);

}  // namespace workspace
