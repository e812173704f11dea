// "move": the focused file or folder goes to another place in the workspace. The destination is
// the model's answer (given the workspace's folder names) or the words after a spoken "... to";
// it is resolved against the folders on this machine, turned into the new full path, and
// refused when that path would leave the workspace root (links followed) or when something
// already sits there, whatever the speech or the model said.
// Also the rewrite of the session's path list after a move or a rename.
#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "flows/fileselect/common.h"
#include "flows/fileselect/fileselect.h"
#include "support/fsys/fsys.h"
#include "support/json/json.h"
#include "support/paths/paths.h"
#include "services/search/path_finder.h"
#include "services/search/relative_path.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "services/workspace/roots.h"

namespace fileselect {
namespace {

constexpr char kMoveSystemPrompt[] =
    "You decide where to move the selected file or folder. Return JSON only: { \"destination\": \"<relative path or "
    "absolute if they asked>\" }.\n"
    "\n"
    "- Paths are relative to workspaceRoot (slash-separated). Absolute only if they clearly asked for a full system "
    "path.\n"
    "- To mean the workspace root, output workspaceRootBasename exactly as that folder is named (see JSON), or \".\". "
    "The host treats that name as the root folder.\n"
    "- For a subfolder, use its path under the root (workspaceSubdirectories lists real names; spelling can be "
    "approximate).\n"
    "- Directory destination only (no trailing source filename). Strip filler words; do not paste sourcePath as "
    "destination.";

constexpr char kCannotInfer[] = "move: could not infer destination from speech \u2014 check the model or workspace path";
constexpr char kNeedModelOrSpokenForm[] =
    "move: configure an agent model for natural-language destinations, or say \"move \u2026 to exact/relative/path\"";
constexpr char kOutsideWorkspace[] = "move: destination is outside the workspace folder";

constexpr char kNoWorkspaceFolder[] = "move: no workspace folder to keep the destination in";

// Whether the new path stays inside the base folder where the files really are: the folders on
// the way to it are read on disk with every symbolic link followed, so a link inside the
// workspace that leads out of it ("linkout -> ../outside") cannot carry the entry out. The last
// segment is not followed: a move onto a link replaces the link itself. The base folder itself is
// never a destination.
bool StaysInside(std::string_view base, std::string_view to) {
  auto realBase = fsys::ResolvePath(base);
  auto realParent = fsys::ResolvePath(paths::Dir(to));
  if (!realBase || !realParent) return false;  // a loop of links leads nowhere safe
  const std::string realTo = paths::Join({*realParent, paths::Base(to)});
  return realTo != *realBase && paths::IsWithin(*realBase, realTo);
}

}  // namespace

global::HandlerResult HandleMove(const SelectFileDeps* deps, const protocol::VoiceTranscriptParams& params,
                                 session::VoiceSession* vs, std::string_view text) {
  const std::string from(vs != nullptr ? text::TrimSpace(vs->FileSelectionFocus) : std::string_view());
  if (from.empty()) return detail::Failure("move: no file or folder selected");
  if (internal::isOpenedWorkspaceRoot(params, from)) return detail::Failure("move: cannot move the workspace folder");

  const std::string_view t = text::TrimSpace(text);
  std::string destination;
  if (deps != nullptr && deps->Editor != nullptr && deps->Editor->EditModel != nullptr) {
    auto extracted = internal::extractMoveDestination(*deps->Editor->EditModel, params, from, t);
    if (!extracted || text::IsBlank(*extracted)) return detail::Failure(kCannotInfer);
    destination = std::move(*extracted);
  } else {
    internal::MoveDestination spoken = internal::parseMoveToDestination(t);
    if (!spoken.ok) return detail::Failure(kNeedModelOrSpokenForm);
    destination = std::move(spoken.destination);
  }

  const internal::MoveTarget target = internal::resolveMoveTarget(params, from, destination);
  if (!target.refusal.empty()) return detail::Failure(target.refusal);
  const std::string& to = target.to;
  if (text::EqualFold(paths::Clean(from), paths::Clean(to))) return detail::Failure("move: path unchanged");
  // Whatever sits there (a file, a folder, a link) would be replaced or merged by the host.
  if (fsys::Occupied(to)) return detail::Failure("move: destination already exists: " + detail::ShownPath(params, to));

  if (!detail::HostClientReady(deps)) return detail::Failure(detail::kNoHostClient);

  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveMovePath;
  d.movePathDirective = protocol::MovePathDirective{from, to};
  auto moved = hostdirectives::ApplyBatch(*deps->HostApply, deps->NewBatchID, params, vs, {std::move(d)});
  if (!moved) return detail::Failure(moved.error().Text());

  internal::updateFileSelectionPaths(vs, from, to);
  internal::syncFileSelectionIndexToFocus(vs);

  std::string openError;
  const fsys::PathStatus st = fsys::Stat(to);
  if (!(st.exists && st.is_dir)) openError = detail::OpenResult(*deps, params, vs, to);

  global::HandlerResult done;
  done.completion.success = true;
  done.completion.summary = detail::WithOpenFailure("moved to " + paths::Base(to), openError);
  done.completion.uiDisposition = protocol::kUiBrowse;
  done.completion.fileSelection = internal::voiceFileSelectionFromSession(vs);
  return done;
}

namespace internal {

bool FromJson(json::Element e, moveExtract& r) {
  json::Mapper m(e);
  m.Map("destination", r.destination);
  return m.ok();
}

std::string moveSystemPrompt() { return kMoveSystemPrompt; }

json::Object moveResponseSchema() {
  return json::Object{
      {"type", "object"},
      {"properties",
       json::Object{{"destination",
                     json::Object{{"type", "string"},
                                  {"description",
                                   "Path relative to workspace root (e.g. src/lib). For the workspace root itself, use "
                                   "workspaceRootBasename from the user JSON or \".\". No filler words. Absolute only "
                                   "if user clearly asked for a full system path."}}}}},
      {"required", json::Array{"destination"}},
      {"additionalProperties", false},
  };
}

std::string moveUserText(const protocol::VoiceTranscriptParams& params, std::string_view fromPath,
                         std::string_view transcript) {
  const std::string root(text::TrimSpace(workspace::EffectiveWorkspaceRoot(params.workspaceRoot, params.activeFile)));
  const std::vector<std::string> hints = workspaceDirectoryHints(root);
  json::Value subdirs;  // null when there are none
  if (!hints.empty()) subdirs = json::Array(hints.begin(), hints.end());
  return json::ToIndentedString(json::Value(json::Object{
      {"sourcePath", fromPath},
      {"transcript", text::TrimSpace(transcript)},
      {"workspaceRoot", root},
      {"workspaceRootBasename", paths::Base(paths::Clean(root))},
      {"workspaceSubdirectories", std::move(subdirs)},
  }));
}

errors::Result<std::string> extractMoveDestination(agent::ModelClient& model, const protocol::VoiceTranscriptParams& params,
                                                   std::string_view fromPath, std::string_view transcript) {
  agent::CompletionRequest req;
  req.System = moveSystemPrompt();
  req.User = moveUserText(params, fromPath, transcript);
  req.JSONSchema = moveResponseSchema();
  auto reply = model.Call(req);
  if (!reply) return std::unexpected(reply.error());
  auto decoded = json::Decode<moveExtract>(text::TrimSpace(*reply));
  if (!decoded) return std::unexpected(errors::Wrapf(decoded.error(), "decode move extract json: {}", decoded.error()));
  return search::TrimSttTrailingSentenceDot(text::TrimSpace(decoded->destination));
}

std::vector<std::string> workspaceDirectoryHints(std::string_view rootIn) {
  const std::string_view trimmed = text::TrimSpace(rootIn);
  if (trimmed.empty()) return {};
  const std::string root = paths::Clean(trimmed);
  const fsys::PathStatus st = fsys::Stat(root);
  if (!st.exists || !st.is_dir) return {};
  auto top = fsys::ListDir(root);
  if (!top) return {};

  std::set<std::string> added;  // sorted in byte order, duplicates dropped
  auto add = [&added](std::string_view rel) {
    rel = text::TrimSpace(rel);
    while (!rel.empty() && (rel.front() == '/' || rel.front() == '\\')) rel.remove_prefix(1);
    while (!rel.empty() && (rel.back() == '/' || rel.back() == '\\')) rel.remove_suffix(1);
    if (rel.empty() || rel.find("..") != std::string_view::npos) return;
    added.emplace(rel);
  };
  auto visible = [](const fsys::DirEntry& e) { return !e.name.empty() && e.name.front() != '.' && e.is_dir; };

  for (const fsys::DirEntry& e : *top) {
    if (!visible(e)) continue;
    add(e.name);
    auto sub = fsys::ListDir(paths::Join({root, e.name}));
    if (!sub) continue;
    for (const fsys::DirEntry& s : *sub) {
      if (visible(s)) add(e.name + "/" + s.name);
    }
  }
  std::vector<std::string> hints(added.begin(), added.end());
  if (hints.size() > static_cast<size_t>(moveWorkspaceDirHintCap)) hints.resize(moveWorkspaceDirHintCap);
  return hints;
}

MoveDestination parseMoveToDestination(std::string_view text) {
  const std::string_view t = text::TrimSpace(text);
  const detail::Lowered low(t);
  if (low.str().find("move") == std::string::npos) return {};
  const size_t at = low.str().rfind(" to ");
  if (at == std::string::npos) return {};
  std::string dest(detail::TrimQuotes(text::TrimSpace(t.substr(low.Original(at + 4)))));
  if (dest.empty()) return {};
  return {std::move(dest), true};
}

MoveTarget resolveMoveTarget(const protocol::VoiceTranscriptParams& params, std::string_view fromPath,
                             std::string_view destination) {
  const std::string d(detail::TrimQuotes(text::TrimSpace(destination)));
  if (d.empty()) return {"", "move: empty destination path"};
  const std::string base = paths::Base(paths::Clean(text::TrimSpace(fromPath)));

  const std::string root = detail::BaseFolder(params);
  std::string fullDest;
  if (paths::IsAbs(d)) {
    fullDest = paths::Clean(d);
  } else {
    if (root.empty()) return {"", "move: workspace root or absolute destination required"};
    const std::string rel = normalizeMoveDestinationRel(root, d);
    std::optional<std::string> resolved = search::ResolveWorkspaceRelativePath(root, rel);
    fullDest = resolved ? std::move(*resolved) : paths::Clean(paths::Join({root, rel}));
  }
  std::string to = moveTargetFromFullDest(fullDest, base);

  // Neither a spoken "..", an absolute path nor a link may take the entry out of the folder the
  // destination was resolved against. Without any such folder there is nothing to check an
  // absolute destination against, so it is refused rather than sent unchecked.
  if (root.empty()) return {"", kNoWorkspaceFolder};
  if (!StaysInside(root, to)) return {"", kOutsideWorkspace};
  return {std::move(to), ""};
}

std::string normalizeMoveDestinationRel(std::string_view root, std::string_view destination) {
  std::string d(text::TrimSpace(destination));
  if (d.empty() || paths::IsAbs(d) || d == ".") return d;
  const std::string rootBase = paths::Base(paths::Clean(text::TrimSpace(root)));
  if (rootBase == ".") return d;
  for (;;) {
    std::vector<std::string> segs = moveDestSegments(d);
    if (segs.empty()) return ".";
    if (segs.front() == "..") return d;
    if (!segmentNamesWorkspaceRoot(segs.front(), rootBase)) return d;
    segs.erase(segs.begin());
    if (segs.empty()) return ".";
    d = text::Join(segs, "/");
  }
}

std::vector<std::string> moveDestSegments(std::string_view path) {
  std::vector<std::string> segs;
  for (std::string_view part : text::Split(path, "/")) {
    part = text::TrimSpace(part);
    if (part.empty() || part == ".") continue;
    segs.emplace_back(part);
  }
  return segs;
}

bool segmentNamesWorkspaceRoot(std::string_view segment, std::string_view rootBase) {
  if (segment.empty() || rootBase.empty()) return false;
  return text::EqualFold(segment, rootBase) ||
         search::NormalizePathTokenForMatch(segment) == search::NormalizePathTokenForMatch(rootBase);
}

std::string moveTargetFromFullDest(std::string_view fullDest, std::string_view sourceBase) {
  const std::string dest(fullDest);
  const fsys::PathStatus st = fsys::Stat(dest);
  if (st.exists) return st.is_dir ? paths::Join({dest, sourceBase}) : dest;
  const size_t slash = dest.rfind('/');
  const std::string_view last = slash == std::string::npos ? std::string_view(dest) : std::string_view(dest).substr(slash + 1);
  if (last.find('.') != std::string_view::npos) return dest;
  return paths::Join({dest, sourceBase});
}

void updateFileSelectionPaths(session::VoiceSession* vs, std::string_view from, std::string_view to) {
  if (vs == nullptr) return;
  const std::string f = paths::Clean(text::TrimSpace(from));
  const std::string t = paths::Clean(text::TrimSpace(to));
  if (text::EqualFold(text::TrimSpace(vs->FileSelectionFocus), f)) vs->FileSelectionFocus = t;
  for (std::string& p : vs->FileSelectionPaths) {
    if (text::EqualFold(paths::Clean(text::TrimSpace(p)), f)) p = t;
  }
}

}  // namespace internal
}  // namespace fileselect
