// The pieces the file-selection handlers share (see common.h), and the session's list
// bookkeeping after a path has moved.
#include "flows/fileselect/common.h"

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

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

// A path read the three ways Place compares: as written (cleaned), as the entry it names (its
// folder with every link followed, the last segment kept) and as what it leads to. The last two
// are empty when a chain of links cannot be followed.
struct Readings {
  std::string written;
  std::string entry;
  std::string target;
};

Readings Read(std::string_view path) {
  Readings r;
  r.written = paths::Clean(text::TrimSpace(path));
  auto target = fsys::ResolvePath(r.written);
  auto folder = fsys::ResolvePath(paths::Dir(r.written));
  if (!target || !folder) return r;
  r.target = std::move(*target);
  const std::string base = paths::Base(r.written);
  r.entry = base == "/" ? std::string("/") : paths::Join({*folder, base});
  return r;
}

// The readings that can be compared: written ones only when absolute, since a relative one
// names no place by itself; the others are absolute whenever they are there.
std::vector<std::string> Comparable(const Readings& r) {
  std::vector<std::string> out;
  if (paths::IsAbs(r.written)) out.push_back(r.written);
  if (!r.entry.empty()) out.push_back(r.entry);
  if (!r.target.empty()) out.push_back(r.target);
  return out;
}

bool StrictlyWithin(std::string_view folder, std::string_view p) { return p != folder && paths::IsWithin(folder, p); }

// The segment of path longer than kMaxNameBytes, if any: the host's file system would refuse
// it, and only after what was sent before it (a symbol rename) had been applied.
bool HasOverlongSegment(std::string_view path) {
  for (std::string_view seg : text::Split(path, "/")) {
    if (seg.size() > kMaxNameBytes) return true;
  }
  return false;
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
  if (action.GuardWorkspaceFolder) {
    if (internal::isOpenedWorkspaceRoot(t, from)) return Refuse(name + ": cannot " + name + " the workspace folder");
    // Without any workspace folder the target's check below refuses, with the operation's
    // own words.
    switch (internal::PlaceInWorkspace(t, from)) {
      case internal::Place::kWorkspaceFolder:
        return Refuse(name + ": cannot " + name + " the workspace folder");
      case internal::Place::kHoldsWorkspace:
        return Refuse(name + ": cannot " + name + " a folder that holds the workspace folder");
      case internal::Place::kOutside:
        return Refuse(name + ": source is outside the workspace folder");
      case internal::Place::kInside:
      case internal::Place::kNoWorkspace:
        break;
    }
  }

  std::expected<std::string, std::string> target = action.Target(from);
  if (!target) return Refuse(std::move(target.error()));
  const std::string& to = *target;
  if (HasOverlongSegment(to)) {
    return Refuse(name + ": new name is longer than " + std::to_string(kMaxNameBytes) + " bytes");
  }
  switch (internal::PlaceInWorkspace(t, to)) {
    case internal::Place::kInside:
      break;
    case internal::Place::kNoWorkspace:
      return Refuse(name + ": no workspace folder to keep the " + std::string(action.Occupant) + " in");
    case internal::Place::kWorkspaceFolder:
    case internal::Place::kHoldsWorkspace:
    case internal::Place::kOutside:
      return Refuse(name + ": " + std::string(action.Occupant) + " is outside the workspace folder");
  }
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
  const std::string effective(workspace::EffectiveWorkspaceRoot(t.In.WorkspaceRoot, t.In.ActiveFile));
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

Place PlaceInWorkspace(const turn::Context& t, std::string_view path) {
  const Readings p = Read(path);
  const std::vector<std::string> ps = Comparable(p);

  // Every folder the request names as the workspace: the base folder, the root it sends and
  // the active file's folder that stands in for a root. "." names none of them.
  const std::string base = BaseFolder(t);
  std::vector<Readings> roots;
  for (const std::string& root :
       {base, paths::Clean(t.In.WorkspaceRoot),
        paths::Clean(workspace::EffectiveWorkspaceRoot(t.In.WorkspaceRoot, t.In.ActiveFile))}) {
    if (!root.empty() && root != ".") roots.push_back(Read(root));
  }
  for (const Readings& root : roots) {
    for (const std::string& r : Comparable(root)) {
      for (const std::string& q : ps) {
        if (text::EqualFold(q, r)) return Place::kWorkspaceFolder;
      }
    }
  }

  if (base.empty() || base == ".") return Place::kNoWorkspace;
  const Readings w = Read(base);
  for (const std::string& r : Comparable(w)) {
    for (const std::string& q : ps) {
      if (StrictlyWithin(q, r)) return Place::kHoldsWorkspace;
    }
  }
  if (w.target.empty() || p.entry.empty()) return Place::kOutside;
  if (!StrictlyWithin(w.target, p.entry) || !StrictlyWithin(w.target, p.target)) return Place::kOutside;
  return Place::kInside;
}

bool isOpenedWorkspaceRoot(const turn::Context& t, std::string_view path) {
  const std::string p = paths::Clean(text::TrimSpace(path));
  if (p == ".") return false;
  const std::string root = paths::Clean(t.In.WorkspaceRoot);
  const std::string effective =
      paths::Clean(workspace::EffectiveWorkspaceRoot(t.In.WorkspaceRoot, t.In.ActiveFile));
  if (text::EqualFold(p, root) || text::EqualFold(p, effective)) return true;
  // The same folder spelled another way: through a link, or as the real path of a root given
  // through one.
  return PlaceInWorkspace(t, p) == Place::kWorkspaceFolder;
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
