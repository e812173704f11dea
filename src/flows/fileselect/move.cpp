// "move": the focused file or folder goes to another place in the workspace. The destination is
// the model's answer (given the workspace's folder names) or the words after a spoken "... to";
// it is resolved against the folders on this machine, turned into the new full path, and
// refused when that path would leave the workspace root (links followed), put a folder into
// itself, or land where something already sits, whatever the speech or the model said; the
// workspace folder, a folder that holds it and a focus outside it are never moved.
#include <algorithm>
#include <expected>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flows/fileselect/common.h"
#include "flows/fileselect/fileselect.h"
#include "flows/fileselect/internal.h"
#include "flows/helpers/helpers.h"
#include "support/fsys/fsys.h"
#include "support/json/json.h"
#include "support/paths/paths.h"
#include "services/search/path_finder.h"
#include "services/search/relative_path.h"
#include "support/text/text.h"
#include "services/workspace/roots.h"

namespace fileselect {
namespace {

// The most folder names the model is shown.
constexpr int moveWorkspaceDirHintCap = 400;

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

constexpr char kIntoItself[] = "move: cannot move a folder into itself";

// Whether to lies in from or below it where the folders really are: the folders on the way to to
// read with every link followed, from both as the entry it names and as what it leads to (a
// link to a folder is moved like the folder). The host would recurse, or fail after making the
// folders on the way.
bool IntoItself(std::string_view from, std::string_view to) {
  auto toFolder = fsys::ResolvePath(paths::Dir(to));
  auto fromTarget = fsys::ResolvePath(from);
  auto fromFolder = fsys::ResolvePath(paths::Dir(paths::Clean(from)));
  if (!toFolder || !fromTarget || !fromFolder) return true;  // a loop of links leads nowhere safe
  const std::string realTo = paths::Join({*toFolder, paths::Base(to)});
  const std::string fromEntry = paths::Join({*fromFolder, paths::Base(paths::Clean(from))});
  auto below = [&realTo](const std::string& folder) { return realTo != folder && paths::IsWithin(folder, realTo); };
  return below(*fromTarget) || below(fromEntry);
}

struct moveExtract {
  std::string destination;
};

bool FromJson(json::Element e, moveExtract& r) {
  json::Mapper m(e);
  m.Map("destination", r.destination);
  return m.ok();
}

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

std::string moveUserText(const turn::Context& t, std::string_view fromPath) {
  const std::string root(workspace::EffectiveWorkspaceRoot(t.In.WorkspaceRoot, t.In.ActiveFile));
  const std::vector<std::string> hints = internal::workspaceDirectoryHints(root);
  json::Value subdirs;  // null when there are none
  if (!hints.empty()) subdirs = json::Array(hints.begin(), hints.end());
  return json::ToIndentedString(json::Value(json::Object{
      {"sourcePath", fromPath},
      {"transcript", t.In.Text},
      {"workspaceRoot", root},
      {"workspaceRootBasename", paths::Base(paths::Clean(root))},
      {"workspaceSubdirectories", std::move(subdirs)},
  }));
}

}  // namespace

turn::Reply HandleMove(turn::Context& t) {
  return RunFocusedPathAction(
      t, FocusedPathAction{
             .Name = "move",
             .GuardWorkspaceFolder = true,
             .Target = [&](const std::string& from) -> std::expected<std::string, std::string> {
               std::string destination;
               if (t.Model != nullptr) {
                 auto extracted = internal::extractMoveDestination(*t.Model, t, from);
                 if (!extracted || text::IsBlank(*extracted)) return std::unexpected(kCannotInfer);
                 destination = std::move(*extracted);
               } else {
                 internal::MoveDestination spoken = internal::parseMoveToDestination(t.In.Text);
                 if (!spoken.ok) return std::unexpected(kNeedModelOrSpokenForm);
                 destination = std::move(spoken.destination);
               }
               internal::MoveTarget target = internal::resolveMoveTarget(t, from, destination);
               if (!target.refusal.empty()) return std::unexpected(std::move(target.refusal));
               return std::move(target.to);
             },
             .Unchanged = "move: path unchanged",
             .Directive = MovePath,
             .FollowInList = true,
             // A folder that exists at the new path (the host has moved it there) is not opened.
             .OpenAfter =
                 [](const std::string& to) {
                   const fsys::PathStatus st = fsys::Stat(to);
                   return !(st.exists && st.is_dir);
                 },
             .Summary = [](const std::string& to) { return "moved to " + paths::Base(to); },
             .UiDisposition = protocol::kUiBrowse,
         });
}

namespace internal {

errors::Result<std::string> extractMoveDestination(agent::ModelClient& model, const turn::Context& t,
                                                   std::string_view fromPath) {
  agent::CompletionRequest req;
  req.System = kMoveSystemPrompt;
  req.User = moveUserText(t, fromPath);
  req.JSONSchema = moveResponseSchema();
  auto answer = agent::AskJSON<moveExtract>(model, req);
  if (!answer) return std::unexpected(ExtractError(std::move(answer.error()), "move"));
  return search::TrimSttTrailingSentenceDot(answer->destination);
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
  const Lowered low(t);
  if (low.str().find("move") == std::string::npos) return {};
  const size_t at = low.str().rfind(" to ");
  if (at == std::string::npos) return {};
  size_t from = low.Original(at + 4);
  // The " to " of "move the second to last one" names the entry, not a destination: the
  // destination follows the " to " the list reading cuts the subject at, and there is none where
  // it cuts nothing.
  if (text::ToLower(t).size() == t.size()) {
    const size_t subject = helpers::ActionSubject(t).size();
    if (subject == t.size()) return {};
    from = subject + 4;
  }
  std::string dest(TrimQuotes(text::TrimSpace(t.substr(from))));
  if (dest.empty()) return {};
  return {std::move(dest), true};
}

MoveTarget resolveMoveTarget(const turn::Context& t, std::string_view fromPath, std::string_view destination) {
  const std::string d(TrimQuotes(text::TrimSpace(destination)));
  if (d.empty()) return {"", "move: empty destination path"};
  const std::string base = paths::Base(paths::Clean(text::TrimSpace(fromPath)));

  const std::string root = BaseFolder(t);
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
  // Where the files really are: a link inside the workspace that leads out of it ("linkout ->
  // ../outside") cannot carry the entry out, and the base folder itself is never a destination.
  if (PlaceInWorkspace(t, to) != Place::kInside) return {"", kOutsideWorkspace};
  if (IntoItself(fromPath, to)) return {"", kIntoItself};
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

}  // namespace internal
}  // namespace fileselect
