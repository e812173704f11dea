// Which hit a delete, rename or edit of the hit list acts on.
#include "flows/workspaceselect/named_hit.h"

#include <string>
#include <utility>

#include "flows/helpers/helpers.h"
#include "flows/workspaceselect/delete_rename.h"
#include "flows/workspaceselect/internal.h"
#include "support/paths/paths.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect {
namespace {

std::string NameHit(int64_t index, int64_t count, const session::SearchHit& hit) {
  return " (hit " + std::to_string(index + 1) + " of " + std::to_string(count) + ": " +
         std::string(text::TrimSpace(hit.Path)) + ":" + std::to_string(hit.Line + 1) + ")";
}

}  // namespace

turn::Reply OnNamedHit(turn::Context& t, std::string_view verb, ActsOn acts_on, turn::Reply (*action)(turn::Context&)) {
  using Kind = helpers::NamedEntry::Kind;
  const helpers::NamedEntry named =
      helpers::ReadNamedEntry(helpers::ActionSubject(t.In.Text), helpers::Reading::kAction);
  // Unnamed and focused entries run action on the caller's context unchanged, so no hit check is
  // done and no suffix is added.
  if (named.kind == Kind::kUnnamed || named.kind == Kind::kFocused) return action(t);

  session::VoiceSession& vs = t.Session;
  const int64_t count = static_cast<int64_t>(vs.SearchResults.size());
  // EntryIndex resolves the words against the hit count and the active index. An empty result
  // means the words name no single hit, and the refusal leaves the session as it was.
  const std::optional<int64_t> index = helpers::EntryIndex(named, count, vs.ActiveSearchIndex);
  if (!index) return turn::Fail(helpers::RefuseNamedEntry(verb, named, count));
  // The hit is copied by value, so it stays valid after vs is replaced below.
  const session::SearchHit hit = vs.SearchResults[static_cast<size_t>(*index)];
  const std::string hit_path(text::TrimSpace(hit.Path));

  // The session, params and input are copies, so action can change them without reaching the
  // caller's state until its reply comes back without error.
  session::VoiceSession named_session = vs;
  named_session.ActiveSearchIndex = *index;
  protocol::VoiceTranscriptParams params = t.Params;
  turn::Trimmed in = t.In;

  if (acts_on == ActsOn::kEditorSelection && t.Host != nullptr && !hit_path.empty()) {
    // What the user would see selected after revealing the hit, checked first against what the
    // search found there: text that moved since would put the selection on other code.
    if (hit.State == session::FoundState::kDeleted) {
      // A delete of text already deleted answers as a success, so repeating it is not an error.
      // Every other verb is refused.
      if (verb == "delete") {
        protocol::VoiceTranscriptCompletion c;
        c.success = true;
        c.summary = std::string(kHitAlreadyDeleted) + NameHit(*index, count, hit);
        c.uiDisposition = protocol::kUiShown;
        return c;
      }
      return turn::Fail(std::string(verb) + ": the text of this search hit was deleted; search again");
    }
    auto file = t.Host->ReadHostFile(hit_path);
    if (!file) return turn::Fail("read file: " + file.error().message());
    if (!internal::StillWhatWasFound(*file, hit)) {
      return turn::Fail(std::string(verb) +
                        ": the text at the search hit has changed since it was found; search again");
    }
    // This is compared before the copied input's active file is overwritten. Symbols of the old
    // file are kept only when the hit lies in that same file.
    const bool same_file = paths::SameFileFold(hit_path, t.In.ActiveFile);
    std::optional<protocol::TextRange> selection;
    const std::vector<hostdirectives::DocumentSymbol> symbols =
        hostdirectives::DocumentSymbolsForPath(t.Host, t.Params, hit_path);
    // The smallest enclosing symbol is preferred. Without one, the selection is the range of the
    // matched text.
    if (auto r = hostdirectives::SmallestSymbolContainingRange(symbols, hit.Line, hit.Character)) {
      selection = protocol::TextRange{r->StartLine, r->StartChar, r->EndLine, r->EndChar};
    } else {
      selection = internal::RangeForSearchHit(*file, hit);
    }
    params.activeFile = hit_path;
    params.activeSelection = selection;
    params.cursorPosition = protocol::TextPosition{hit.Line, hit.Character};
    if (!same_file) params.activeFileSymbols.clear();
    in.ActiveFile = hit_path;
  }

  turn::Context on_hit{params,  named_session, t.Flow,       std::move(in), t.Host,
                       t.Model, t.Search,      t.NewBatchID, t.HitNavigate};
  turn::Reply reply = action(on_hit);
  // An error reply returns before vs is touched. A reply whose success is false still has its
  // session kept, but gets no suffix.
  if (!reply) return reply;
  // The editor still shows the hit that was active, so it stays the one "it" and "this" name.
  named_session.ActiveSearchIndex = vs.ActiveSearchIndex;
  vs = std::move(named_session);
  if (reply->success) reply->summary += NameHit(*index, count, hit);
  return reply;
}

}  // namespace workspaceselect
