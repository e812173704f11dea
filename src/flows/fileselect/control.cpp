// The file list itself: next / back / pick over the paths (opening the focused file), and delete
// of the focused file, which must really lie inside the workspace folder (links followed).
#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include <sys/stat.h>

#include "flows/fileselect/common.h"
#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/internal.h"
#include "flows/helpers/helpers.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "turn/searchapply/searchapply.h"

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

// The list as the answer shows it: the whole list, else the focus alone (after a delete emptied
// the list), else nothing.
std::optional<protocol::VoiceTranscriptFileSearchState> ListOrFocus(const session::VoiceSession& s) {
  if (!s.FileSelectionPaths.empty()) {
    return searchapply::FileSearchStateFromPathsWithDir(s.FileSelectionPaths, s.FileSelectionIsDir,
                                                        s.FileSelectionIndex);
  }
  if (!text::IsBlank(s.FileSelectionFocus)) return searchapply::FileSearchStateFromSinglePath(s.FileSelectionFocus);
  return std::nullopt;
}

}  // namespace

turn::Reply HandleSelectFileControl(turn::Context& t) {
  session::VoiceSession& s = t.Session;

  const internal::ListNavOp nav = internal::listNavOp(t.In.Text);
  if (!nav.ok) {
    // Not navigation: the same skipped turn as a control utterance without an exit word. Only a
    // focused path brings the list back: a list whose focus was cleared is not re-sent.
    protocol::VoiceTranscriptCompletion skipped;
    skipped.success = true;
    skipped.uiDisposition = protocol::kUiSkipped;
    if (!text::IsBlank(s.FileSelectionFocus)) skipped.fileSelection = ListOrFocus(s);
    return skipped;
  }

  internal::applyFileSelectionControlOp(s, nav.op, nav.pick);

  const std::string_view focus = text::TrimSpace(s.FileSelectionFocus);
  if (HostClientReady(t) && !s.FileSelectionPaths.empty() && !s.FileFocusIsDir() && !focus.empty()) {
    auto opened = hostdirectives::ApplyBatch(*t.Host, t.NewBatchID, t.Params, &s,
                                             searchapply::OpenFirstFileDirectivesForPath(focus));
    if (!opened) return turn::Fail(opened.error().Text());
  }

  protocol::VoiceTranscriptCompletion done;
  done.success = true;
  done.summary = "file focus updated";
  done.uiDisposition = protocol::kUiBrowse;
  done.fileSelection = ListOrFocus(s);
  return done;
}

turn::Reply HandleDelete(turn::Context& t) {
  const std::string p(text::TrimSpace(t.Session.FileSelectionFocus));
  if (p.empty()) return turn::Fail("delete: no file path");
  if (internal::isOpenedWorkspaceRoot(t, p)) return turn::Fail("delete: cannot delete the workspace folder");
  switch (internal::PlaceInWorkspace(t, p)) {
    case internal::Place::kInside:
      break;
    case internal::Place::kWorkspaceFolder:
      return turn::Fail("delete: cannot delete the workspace folder");
    case internal::Place::kHoldsWorkspace:
      return turn::Fail("delete: cannot delete a folder that holds the workspace folder");
    case internal::Place::kOutside:
      return turn::Fail("delete: path is outside the workspace folder");
    case internal::Place::kNoWorkspace:
      return turn::Fail("delete: no workspace folder to keep the path in");
  }
  if (!HostClientReady(t)) return turn::Fail(kNoHostClient);

  const StatOutcome st = statPath(p);
  if (!st.error.empty()) return turn::Fail("delete: " + st.error);
  if (st.is_dir) return turn::Fail("delete folder not supported; delete a file");

  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveDeleteFile;
  d.deleteFileDirective = protocol::DeleteFileDirective{p};
  auto applied =
      hostdirectives::ApplyBatch(*t.Host, t.NewBatchID, t.Params, &t.Session, {std::move(d)}, /*carrier=*/0);
  if (!applied) return turn::Fail(applied.error().Text("delete"));

  t.Session.FileSelectionPaths.clear();
  protocol::VoiceTranscriptCompletion done;
  done.success = true;
  done.summary = "delete file";
  done.uiDisposition = protocol::kUiShown;
  return done;
}

namespace internal {

ListNavOp listNavOp(std::string_view text) {
  const helpers::Nav nav = helpers::ParseNav(text);
  if (!nav.ok) return {};
  if (nav.kind == helpers::kNavPick) return {nav.kind, nav.ordinal, true};
  if (nav.kind == helpers::kNavBack || nav.kind == helpers::kNavNext || nav.kind == helpers::kNavStay) {
    return {nav.kind, 0, true};
  }
  if (nav.kind == helpers::kNavLast) return {nav.kind, nav.ordinal, true};
  return {};
}

void applyFileSelectionControlOp(session::VoiceSession& vs, std::string_view op, int64_t pick) {
  const std::string o = text::ToLower(text::TrimSpace(op));
  const int64_t n = static_cast<int64_t>(vs.FileSelectionPaths.size());
  int64_t& i = vs.FileSelectionIndex;
  if (o == helpers::kNavBack) {
    if (n > 0) i = i > 0 ? i - 1 : n - 1;
  } else if (o == helpers::kNavNext) {
    if (n > 0) i = i < n - 1 ? i + 1 : 0;
  } else if (o == helpers::kNavPick) {
    if (pick >= 1 && pick <= n) i = pick - 1;
  } else if (o == helpers::kNavLast) {
    // pick counts back from the last entry; a count past the first entry moves nothing.
    if (pick >= 0 && pick < n) i = n - 1 - pick;
  }
  if (n > 0 && i >= 0 && i < n) vs.FileSelectionFocus = vs.FileSelectionPaths[static_cast<size_t>(i)];
}

}  // namespace internal
}  // namespace fileselect
