// The file list itself: next / back / pick over the paths (opening the focused file), delete of
// the focused file, and the guards and list bookkeeping the path handlers share.
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "flows/fileselect/common.h"
#include "flows/fileselect/fileselect.h"
#include "flows/table/flows.h"
#include "flows/helpers/helpers.h"
#include "support/paths/paths.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "turn/searchapply/searchapply.h"
#include "services/workspace/roots.h"

namespace fileselect {
namespace {

// Whether path is a folder on this machine, or why its status could not be read.
struct StatOutcome {
  bool is_dir = false;
  std::string error;  // non-empty when the status could not be read
};
StatOutcome statPath(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    const int err = errno;
    return {false, "stat " + path + ": " + std::error_code(err, std::generic_category()).message()};
  }
  return {S_ISDIR(st.st_mode), ""};
}

}  // namespace

global::HandlerResult HandleSelectFileControl(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                              session::VoiceSession* vs, std::string_view text) {
  session::VoiceSession none;
  session::VoiceSession& s = vs != nullptr ? *vs : none;

  const internal::ListNavOp nav = internal::listNavOp(text);
  // Not navigation: the same skipped turn as a control utterance without an exit word.
  if (!nav.ok) return {global::internal::nonExitControlIrrelevant(flows::FileSelect, &s), ""};

  internal::applyFileSelectionControlOp(&s, nav.op, nav.pick);

  const std::string_view focus = text::TrimSpace(s.FileSelectionFocus);
  if (detail::HostClientReady(deps) && !s.FileSelectionPaths.empty() && !s.FileFocusIsDir() && !focus.empty()) {
    auto opened = hostdirectives::ApplyBatch(*deps->HostApply, deps->NewBatchID, params, &s,
                                             searchapply::OpenFirstFileDirectivesForPath(focus));
    if (!opened) return detail::Failure(opened.error().Text());
  }

  global::HandlerResult done;
  done.completion.success = true;
  done.completion.summary = "file focus updated";
  done.completion.uiDisposition = protocol::kUiBrowse;
  done.completion.fileSelection = global::internal::sessionFileSelection(&s);
  return done;
}

global::HandlerResult HandleDelete(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                   session::VoiceSession* vs, std::string_view /*text*/) {
  const std::string_view focus = vs != nullptr ? text::TrimSpace(vs->FileSelectionFocus) : std::string_view();
  return internal::fileSelectionDeletePath(deps, params, vs, focus);
}

namespace internal {

ListNavOp listNavOp(std::string_view text) {
  const helpers::Nav nav = helpers::ParseNav(text);
  if (!nav.ok) return {};
  if (nav.kind == helpers::kNavPick) return {nav.kind, nav.ordinal, true};
  if (nav.kind == helpers::kNavBack || nav.kind == helpers::kNavNext) return {nav.kind, 0, true};
  return {};
}

void applyFileSelectionControlOp(session::VoiceSession* vs, std::string_view op, int64_t pick) {
  if (vs == nullptr) return;
  const std::string o = text::ToLower(text::TrimSpace(op));
  const int64_t n = static_cast<int64_t>(vs->FileSelectionPaths.size());
  int64_t& i = vs->FileSelectionIndex;
  if (o == helpers::kNavBack) {
    if (n > 0) i = i > 0 ? i - 1 : n - 1;
  } else if (o == helpers::kNavNext) {
    if (n > 0) i = i < n - 1 ? i + 1 : 0;
  } else if (o == helpers::kNavPick) {
    if (pick >= 1 && pick <= n) i = pick - 1;
  }
  if (n > 0 && i >= 0 && i < n) vs->FileSelectionFocus = vs->FileSelectionPaths[static_cast<size_t>(i)];
}

global::HandlerResult fileSelectionDeletePath(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                              session::VoiceSession* vs, std::string_view path) {
  const std::string p(text::TrimSpace(path));
  if (p.empty()) return detail::Failure("delete: no file path");
  if (isOpenedWorkspaceRoot(params, p)) return detail::Failure("delete: cannot delete the workspace folder");
  if (!detail::HostClientReady(deps)) return detail::Failure(detail::kNoHostClient);

  const StatOutcome st = statPath(p);
  if (!st.error.empty()) return detail::Failure("delete: " + st.error);
  if (st.is_dir) return detail::Failure("delete folder not supported; delete a file");

  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveDeleteFile;
  d.deleteFileDirective = protocol::DeleteFileDirective{p};
  auto applied = hostdirectives::ApplyBatch(*deps->HostApply, deps->NewBatchID, params, vs, {std::move(d)});
  if (!applied) return detail::Failure(applied.error().Text());

  if (vs != nullptr) vs->FileSelectionPaths.clear();
  global::HandlerResult done;
  done.completion.success = true;
  done.completion.summary = "delete file";
  done.completion.uiDisposition = protocol::kUiShown;
  return done;
}

bool isOpenedWorkspaceRoot(const protocol::VoiceTranscriptParams& params, std::string_view path) {
  const std::string p = paths::Clean(text::TrimSpace(path));
  if (p == ".") return false;
  const std::string root = paths::Clean(text::TrimSpace(params.workspaceRoot));
  const std::string effective =
      paths::Clean(text::TrimSpace(workspace::EffectiveWorkspaceRoot(params.workspaceRoot, params.activeFile)));
  return text::EqualFold(p, root) || text::EqualFold(p, effective);
}

void syncFileSelectionIndexToFocus(session::VoiceSession* vs) {
  if (vs == nullptr || vs->FileSelectionPaths.empty()) return;
  const std::string focus = paths::Clean(text::TrimSpace(vs->FileSelectionFocus));
  for (size_t i = 0; i < vs->FileSelectionPaths.size(); ++i) {
    if (text::EqualFold(paths::Clean(text::TrimSpace(vs->FileSelectionPaths[i])), focus)) {
      vs->FileSelectionIndex = static_cast<int64_t>(i);
      return;
    }
  }
}

std::optional<protocol::VoiceTranscriptFileSearchState> voiceFileSelectionFromSession(const session::VoiceSession* vs) {
  if (vs == nullptr || vs->FileSelectionPaths.empty()) return std::nullopt;
  return searchapply::FileSearchStateFromPathsWithDir(vs->FileSelectionPaths, vs->FileSelectionIsDir,
                                                      vs->FileSelectionIndex);
}

}  // namespace internal
}  // namespace fileselect
