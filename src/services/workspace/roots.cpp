// Workspace roots from the request's fields.
#include "services/workspace/roots.h"

#include "support/paths/paths.h"
#include "support/text/text.h"

namespace workspace {

// Trimming first means a root of only spaces counts as absent: workspaceRoot "  " with activeFile
// "src/a.go" falls through to the active file's folder, "src".
std::string EffectiveWorkspaceRoot(std::string_view workspaceRoot, std::string_view activeFile) {
  if (const std::string_view root = text::TrimSpace(workspaceRoot); !root.empty()) return paths::Clean(root);
  if (const std::string_view active = text::TrimSpace(activeFile); !active.empty()) {
    return paths::Dir(paths::Clean(active));
  }
  // Both inputs blank: the caller gets an empty root.
  return "";
}

std::string EffectiveWorkspaceRoot(const protocol::VoiceTranscriptParams& params) {
  return EffectiveWorkspaceRoot(params.workspaceRoot, params.activeFile);
}

std::string PathSearchWorkspaceRoot(std::string_view workspaceRoot, std::string_view pathSearchRoot,
                                    std::string_view activeFile) {
  // A non-blank path-search root overrides both the workspace root and the active file; only when
  // it is blank does the effective-root rule apply.
  if (const std::string_view root = text::TrimSpace(pathSearchRoot); !root.empty()) return paths::Clean(root);
  return EffectiveWorkspaceRoot(workspaceRoot, activeFile);
}

std::string PathSearchWorkspaceRoot(const protocol::VoiceTranscriptParams& params) {
  return PathSearchWorkspaceRoot(params.workspaceRoot, params.pathSearchWorkspaceRoot, params.activeFile);
}

}  // namespace workspace
