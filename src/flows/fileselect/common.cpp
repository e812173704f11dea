// The pieces the file-selection handlers share (see common.h), and the session's list
// bookkeeping after a path has moved.
#include "flows/fileselect/common.h"

#include <algorithm>
#include <utility>

#include "flows/fileselect/internal.h"
#include "services/workspace/roots.h"
#include "support/fsys/fsys.h"
#include "support/paths/paths.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "turn/searchapply/searchapply.h"

namespace fileselect {
namespace {

turn::Reply Refuse(std::string text) { return turn::Fail(std::move(text)); }

// Opens path in a batch of its own after the main work. Returns the transport error's text when
// the send failed, else empty; a report that does not accept the batch is not a failure here,
// since the main work has already been done. Requires HostClientReady(t).
std::string OpenResult(turn::Context& t, std::string_view path) {
  auto opened = hostdirectives::ApplyBatch(*t.Host, t.NewBatchID, t.Params, &t.Session,
                                           searchapply::OpenFirstFileDirectivesForPath(path));
  if (opened || opened.error().stage != hostdirectives::ApplyFailure::Stage::kSend) return "";
  return opened.error().error.message();
}

std::string WithOpenFailure(std::string summary, std::string_view openError) {
  if (openError.empty()) return summary;
  summary += " (open failed: ";
  summary += openError;
  summary += ")";
  return summary;
}

}  // namespace

bool HostClientReady(const turn::Context& t) { return t.Host != nullptr && static_cast<bool>(t.NewBatchID); }

turn::Reply RunFocusedPathAction(turn::Context& t, const FocusedPathAction& action) {
  const std::string name(action.Name);
  const std::string from(text::TrimSpace(t.Session.FileSelectionFocus));
  if (from.empty()) return Refuse(name + ": no file or folder selected");
  if (action.GuardWorkspaceFolder && internal::isOpenedWorkspaceRoot(t, from)) {
    return Refuse(name + ": cannot " + name + " the workspace folder");
  }

  std::expected<std::string, std::string> target = action.Target(from);
  if (!target) return Refuse(std::move(target.error()));
  const std::string& to = *target;
  if (!action.Unchanged.empty() && text::EqualFold(paths::Clean(from), paths::Clean(to))) {
    return Refuse(std::string(action.Unchanged));
  }
  // Whatever sits there (a file, a folder, a link) would be replaced, merged or emptied by the
  // host; the user asked for a new entry.
  if (fsys::Occupied(to)) {
    return Refuse(name + ": " + std::string(action.Occupant) + " already exists: " + ShownPath(t, to));
  }
  if (!HostClientReady(t)) return Refuse(kNoHostClient);

  if (action.Prepare) action.Prepare(from, to);
  const std::string batchID = t.NewBatchID();
  auto applied = hostdirectives::ApplyBatchWithID(*t.Host, t.Params, &t.Session, batchID,
                                                  {action.Directive(from, to, batchID)}, /*carrier=*/0);
  if (!applied) return Refuse(applied.error().Text(name));

  if (action.FollowInList) {
    internal::updateFileSelectionPaths(t.Session, from, to);
    internal::syncFileSelectionIndexToFocus(t.Session);
  }
  const std::string openError = action.OpenAfter(to) ? OpenResult(t, to) : "";

  protocol::VoiceTranscriptCompletion done;
  done.success = true;
  done.summary = WithOpenFailure(action.Summary(to), openError);
  done.uiDisposition = std::string(action.UiDisposition);
  if (action.FollowInList) done.fileSelection = internal::voiceFileSelectionFromSession(t.Session);
  return done;
}

protocol::VoiceTranscriptDirective MovePath(const std::string& from, const std::string& to,
                                            const std::string& /*batchID*/) {
  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveMovePath;
  d.movePathDirective = protocol::MovePathDirective{from, to};
  return d;
}

errors::Error ExtractError(agent::AskFailure failure, std::string_view what) {
  if (failure.What == agent::AskFailure::Kind::Call) return std::move(failure.Error);
  return errors::Wrapf(failure.Error, "decode {} extract json: {}", what, failure.Error);
}

std::string BaseFolder(const turn::Context& t) {
  if (!t.In.WorkspaceRoot.empty()) return paths::Clean(t.In.WorkspaceRoot);
  if (!t.In.FocusedPath.empty()) {
    std::string folder = paths::Clean(t.In.FocusedPath);
    const fsys::PathStatus st = fsys::Stat(folder);
    return st.exists && !st.is_dir ? paths::Dir(folder) : folder;
  }
  const std::string effective(text::TrimSpace(workspace::EffectiveWorkspaceRoot(t.In.WorkspaceRoot, t.In.ActiveFile)));
  return effective.empty() ? "" : paths::Clean(effective);
}

std::string ShownPath(const turn::Context& t, std::string_view path) {
  const std::string base = BaseFolder(t);
  const std::string clean = paths::Clean(path);
  if (base.empty() || clean == base || !paths::IsWithin(base, clean)) return std::string(path);
  auto rel = paths::Rel(base, clean);
  return rel ? *rel : std::string(path);
}

bool HasControlCharacter(std::string_view name) {
  while (!name.empty()) {
    const text::DecodedRune r = text::DecodeRune(name);
    // An invalid byte decodes as U+FFFD of width 1 and is no control character.
    if (r.rune < 0x20 || (r.rune >= 0x7F && r.rune <= 0x9F) || r.rune == 0x2028 || r.rune == 0x2029) return true;
    name.remove_prefix(r.width);
  }
  return false;
}

std::expected<std::string, std::string> SafeNewName(std::string_view name, std::string_view controlPrefix,
                                                    std::string_view invalid) {
  // Checked on the whole answer, before any folder part is dropped: a name that holds a line
  // break or a NUL is no name the user meant, whichever part of it would be kept.
  const std::string_view trimmed = text::TrimSpace(name);
  if (HasControlCharacter(trimmed)) return std::unexpected(std::string(controlPrefix) + text::Quote(trimmed));
  std::string safe = internal::sanitizeNewFileName(name);
  if (safe.empty()) return std::unexpected(std::string(invalid));
  return safe;
}

std::string_view TrimQuotes(std::string_view s) {
  auto quote = [](char c) { return c == '"' || c == '\''; };
  while (!s.empty() && quote(s.front())) s.remove_prefix(1);
  while (!s.empty() && quote(s.back())) s.remove_suffix(1);
  return s;
}

Lowered::Lowered(std::string_view original) {
  lower_.reserve(original.size());
  origin_.reserve(original.size() + 1);
  size_t i = 0;
  while (i < original.size()) {
    text::DecodedRune r = text::DecodeRune(original.substr(i));
    const size_t before = lower_.size();
    if (r.rune == text::kReplacementChar && r.width == 1) {
      lower_.push_back(original[i]);  // an invalid byte stays as it is
    } else {
      text::AppendRune(lower_, text::ToLowerRune(r.rune));
    }
    origin_.insert(origin_.end(), lower_.size() - before, i);
    i += r.width;
  }
  origin_.push_back(original.size());
}

size_t Lowered::Original(size_t lowerOffset) const {
  return origin_[std::min(lowerOffset, origin_.size() - 1)];
}

namespace internal {

bool isOpenedWorkspaceRoot(const turn::Context& t, std::string_view path) {
  const std::string p = paths::Clean(text::TrimSpace(path));
  if (p == ".") return false;
  const std::string root = paths::Clean(t.In.WorkspaceRoot);
  const std::string effective =
      paths::Clean(text::TrimSpace(workspace::EffectiveWorkspaceRoot(t.In.WorkspaceRoot, t.In.ActiveFile)));
  return text::EqualFold(p, root) || text::EqualFold(p, effective);
}

void syncFileSelectionIndexToFocus(session::VoiceSession& vs) {
  if (vs.FileSelectionPaths.empty()) return;
  const std::string focus = paths::Clean(text::TrimSpace(vs.FileSelectionFocus));
  for (size_t i = 0; i < vs.FileSelectionPaths.size(); ++i) {
    if (text::EqualFold(paths::Clean(text::TrimSpace(vs.FileSelectionPaths[i])), focus)) {
      vs.FileSelectionIndex = static_cast<int64_t>(i);
      return;
    }
  }
}

std::optional<protocol::VoiceTranscriptFileSearchState> voiceFileSelectionFromSession(const session::VoiceSession& vs) {
  if (vs.FileSelectionPaths.empty()) return std::nullopt;
  return searchapply::FileSearchStateFromPathsWithDir(vs.FileSelectionPaths, vs.FileSelectionIsDir,
                                                      vs.FileSelectionIndex);
}

void updateFileSelectionPaths(session::VoiceSession& vs, std::string_view from, std::string_view to) {
  const std::string f = paths::Clean(text::TrimSpace(from));
  const std::string t = paths::Clean(text::TrimSpace(to));
  if (text::EqualFold(text::TrimSpace(vs.FileSelectionFocus), f)) vs.FileSelectionFocus = t;
  for (std::string& p : vs.FileSelectionPaths) {
    if (text::EqualFold(paths::Clean(text::TrimSpace(p)), f)) p = t;
  }
}

}  // namespace internal
}  // namespace fileselect
