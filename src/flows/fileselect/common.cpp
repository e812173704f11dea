// The pieces the file-selection handlers share (see common.h).
#include "flows/fileselect/common.h"

#include <algorithm>
#include <utility>

#include "support/fsys/fsys.h"
#include "support/paths/paths.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "turn/searchapply/searchapply.h"
#include "services/workspace/roots.h"

namespace fileselect::detail {

bool HostClientReady(const SelectFileDeps* deps) {
  return deps != nullptr && deps->HostApply != nullptr && static_cast<bool>(deps->NewBatchID);
}

global::HandlerResult Failure(std::string text) { return global::HandlerResult{{}, std::move(text)}; }

std::string OpenResult(const SelectFileDeps& deps, const protocol::VoiceTranscriptParams& params,
                       session::VoiceSession* vs, std::string_view path) {
  auto opened = hostdirectives::ApplyBatch(*deps.HostApply, deps.NewBatchID, params, vs,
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

std::string BaseFolder(const protocol::VoiceTranscriptParams& params) {
  const std::string_view root = text::TrimSpace(params.workspaceRoot);
  if (!root.empty()) return paths::Clean(root);
  const std::string_view focused = text::TrimSpace(params.focusedWorkspacePath);
  if (!focused.empty()) {
    std::string folder = paths::Clean(focused);
    const fsys::PathStatus st = fsys::Stat(folder);
    return st.exists && !st.is_dir ? paths::Dir(folder) : folder;
  }
  const std::string effective(
      text::TrimSpace(workspace::EffectiveWorkspaceRoot(params.workspaceRoot, params.activeFile)));
  return effective.empty() ? "" : paths::Clean(effective);
}

std::string ShownPath(const protocol::VoiceTranscriptParams& params, std::string_view path) {
  const std::string base = BaseFolder(params);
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

}  // namespace fileselect::detail
