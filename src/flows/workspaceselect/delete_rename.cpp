// Delete at the selection, symbol or active hit, and rename at the active hit.
#include "flows/workspaceselect/delete_rename.h"

#include <utility>
#include <vector>

#include "flows/helpers/helpers.h"
#include "flows/workspaceselect/internal.h"
#include "services/search/path_finder.h"
#include "support/text/text.h"
#include "support/paths/paths.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect {

using namespace internal;

namespace {

using turn::Fail;

turn::Reply Hidden(std::string summary) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = std::move(summary);
  c.uiDisposition = protocol::kUiHidden;
  return c;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Byte positions of needle (lower-case ASCII) in s, compared without regard to ASCII case.
// No character outside ASCII folds to the letters of "rename" or "to", so this is the folded
// comparison for these needles, and the positions index the utterance as written (a lower-cased
// copy may differ in length).
size_t FindFoldedAscii(std::string_view s, std::string_view needle, bool last) {
  size_t found = std::string_view::npos;
  if (needle.size() > s.size()) return found;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    size_t k = 0;
    while (k < needle.size() && AsciiLower(s[i + k]) == needle[k]) ++k;
    if (k == needle.size()) {
      found = i;
      if (!last) return found;
    }
  }
  return found;
}

bool IsQuote(char c) { return c == '"' || c == '\'' || c == '`'; }

// The active hit, when the session has one at a valid index.
session::SearchHit* ActiveHit(session::VoiceSession& vs) {
  const int64_t i = vs.ActiveSearchIndex;
  if (i < 0 || i >= static_cast<int64_t>(vs.SearchResults.size())) return nullptr;
  return &vs.SearchResults[static_cast<size_t>(i)];
}

}  // namespace

bool internal::StillWhatWasFound(std::string_view file_text, const session::SearchHit& hit) {
  if (hit.State != session::FoundState::kKnown) return true;
  const std::optional<std::string> now = session::TextAtHit(file_text, hit);
  // The text alone may stand a line up or down as well: the lines around it tell its place.
  return now && *now == hit.Found && session::StillAtPlace(file_text, hit);
}

std::optional<std::string> ParseSpokenRenameNewName(std::string_view utterance) {
  if (FindFoldedAscii(utterance, "rename", false) == std::string_view::npos) return std::nullopt;
  size_t to = FindFoldedAscii(utterance, " to ", true);
  if (to == std::string_view::npos) return std::nullopt;
  // The " to " of "rename the second to last" names the entry, not a new name: the name follows
  // the " to " the list reading cuts the subject at, and there is none where it cuts nothing.
  if (text::ToLower(utterance).size() == utterance.size()) {
    const size_t subject = helpers::ActionSubject(utterance).size();
    if (subject == utterance.size()) return std::nullopt;
    to = subject;
  }
  std::string_view name = text::TrimSpace(utterance.substr(to + 4));
  while (!name.empty() && IsQuote(name.front())) name.remove_prefix(1);
  while (!name.empty() && IsQuote(name.back())) name.remove_suffix(1);
  if (name.empty() || name.find_first_of(" \t\r\n") != std::string_view::npos) return std::nullopt;
  return search::TrimSttTrailingSentenceDot(name);
}

turn::Reply HandleDelete(turn::Context& t) {
  const std::string& active_file = t.In.ActiveFile;
  if (active_file.empty()) {
    return Fail("Open a file in the editor first. Delete removes text or a target in the active file.");
  }
  if (t.Host == nullptr) return Fail("extension host not configured");

  auto file = t.Host->ReadHostFile(active_file);
  if (!file) return Fail("read file: " + file.error().message());
  const std::string& file_text = *file;

  protocol::TextRange range = resolveEditRange(t.Params, file_text);
  // Nothing narrower was chosen: the active hit in this file is the next best target, while the
  // file still holds there what was found.
  if (IsWholeFileRange(file_text, range)) {
    const session::SearchHit* hit = ActiveHit(t.Session);
    if (hit != nullptr && paths::SameFileFold(hit->Path, active_file)) {
      if (hit->State == session::FoundState::kDeleted) {
        protocol::VoiceTranscriptCompletion c;
        c.success = true;
        c.summary = std::string(kHitAlreadyDeleted);
        c.uiDisposition = protocol::kUiShown;
        return c;
      }
      if (!StillWhatWasFound(file_text, *hit)) return Fail(std::string(kDeleteHitChanged));
      if (auto hit_range = RangeForSearchHit(file_text, *hit)) range = *hit_range;
    }
  }
  if (IsWholeFileRange(file_text, range)) {
    return Fail("delete: select text, a symbol, or a search hit \u2014 whole-file delete is not allowed");
  }
  std::optional<std::string> target_text = extractRangeText(file_text, range);
  if (!target_text) return Fail("delete: invalid target range");
  if (!t.NewBatchID) return Fail("host apply client not configured");

  const std::string batch_id = t.NewBatchID();

  // Guarded by whole lines around the target, widened until they tell its place, so that a line
  // added or deleted above never brings a twin of the target into the range.
  const size_t from = static_cast<size_t>(text::ByteOffsetAtLineChar(file_text, range.startLine, range.startChar));
  const size_t to = static_cast<size_t>(text::ByteOffsetAtLineChar(file_text, range.endLine, range.endChar));
  const insertGuard g = guardReplaceAt(file_text, from, to, "", 0, file_text.size());
  protocol::EditAction del;
  del.kind = protocol::kEditReplaceRange;
  del.path = active_file;
  del.editId = "parlix-delete-" + batch_id;
  del.range = g.range;
  del.newText = g.newText;
  del.expectedSha256 = g.expectedSha256;

  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveEdit;
  d.editDirective = protocol::EditDirective{.kind = protocol::kResultSuccess,
                                            .actions = std::vector<protocol::EditAction>{std::move(del)}};
  std::vector<protocol::VoiceTranscriptDirective> directives;
  directives.push_back(std::move(d));

  auto applied =
      hostdirectives::ApplyBatchWithID(*t.Host, t.Params, &t.Session, batch_id, std::move(directives), /*carrier=*/0);
  if (!applied) return Fail(applied.error().Text("delete"));
  // The hits of this file follow the text after the deleted range; a hit deleted whole is gone.
  session::FollowHostEdit(t.Session.SearchResults, active_file, range, "");
  return Hidden("deleted selection");
}

turn::Reply HandleRename(turn::Context& t) {
  if (t.Host == nullptr || !t.NewBatchID) return Fail("rename: host apply client not configured");
  if (t.Session.SearchResults.empty()) return Fail("rename: no search results");
  const session::SearchHit* hit = ActiveHit(t.Session);
  if (hit == nullptr) return Fail("rename: invalid active hit");
  std::optional<std::string> new_name = ParseSpokenRenameNewName(t.In.Text);
  if (!new_name) return Fail("rename: use \"rename \u2026 to <newName>\" (single identifier)");
  const std::string path(text::TrimSpace(hit->Path));
  if (path.empty()) return Fail("rename: empty hit path");
  if (hit->State == session::FoundState::kDeleted) return Fail(std::string(kRenameHitDeleted));
  if (hit->State == session::FoundState::kKnown) {
    auto file = t.Host->ReadHostFile(path);
    if (!file) return Fail("read file: " + file.error().message());
    if (!StillWhatWasFound(*file, *hit)) return Fail(std::string(kRenameHitChanged));
  }

  const std::string batch_id = t.NewBatchID();
  // The stored column is a UTF-16 column already (hits are converted where they are found), which
  // is what the host's rename position counts.
  protocol::VoiceTranscriptDirective d;
  d.kind = protocol::kDirectiveRename;
  d.renameDirective = protocol::RenameDirective{
      .path = path, .position = protocol::TextPosition{hit->Line, hit->Character}, .newName = *new_name};
  std::vector<protocol::VoiceTranscriptDirective> directives;
  directives.push_back(std::move(d));

  auto applied =
      hostdirectives::ApplyBatchWithID(*t.Host, t.Params, &t.Session, batch_id, std::move(directives), /*carrier=*/0);
  if (!applied) return Fail(applied.error().Text("rename"));
  return Hidden("renamed symbol to " + *new_name);
}

}  // namespace workspaceselect
