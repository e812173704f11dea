// Outcome folding. The order of the rules is the contract: a clarification offer hides the
// completion's lists, and search results hide a path list in the same completion.
#include "turn/outcome/outcome.h"

#include "support/text/text.h"
#include "turn/clarify/clarify.h"

namespace outcome {
namespace {

// activeIndex when it names an entry of a list of n, else 0.
int64_t IndexOrZero(const std::optional<int64_t>& active, size_t n) {
  if (active && *active >= 0 && *active < static_cast<int64_t>(n)) return *active;
  return 0;
}

void ClearFileSelection(session::VoiceSession& s) {
  s.FileSelectionPaths.clear();
  s.FileSelectionIsDir.clear();
  s.FileSelectionIndex = 0;
  s.FileSelectionFocus.clear();
}

// Whether a completion's hit shows the stored hit (a stored length of 0 is shown as 1).
bool Shows(const protocol::VoiceTranscriptSearchHit& w, const session::SearchHit& h) {
  const int64_t shown = w.matchLength.value_or(0);
  return w.path == h.Path && w.line == h.Line && w.character == h.Character && w.preview == h.Preview &&
         (shown > 0 ? shown : 1) == (h.Len > 0 ? h.Len : 1);
}

}  // namespace

void Apply(session::VoiceSession* s, const protocol::VoiceTranscriptCompletion& c, std::string_view utterance) {
  if (s == nullptr) return;
  // Hits found by this turn are only ever taken by the search state below.
  std::vector<session::SearchHit> found = std::move(s->HitsFound);
  s->HitsFound.clear();

  if (c.success && c.clarify && !text::IsBlank(c.clarify->targetResolution) && !text::IsBlank(c.summary)) {
    if (!clarify::ValidateForBasePhase(s->BasePhase, c.clarify->targetResolution)) return;
    s->Clarify = session::ClarifyOverlay{
        .TargetResolution = c.clarify->targetResolution,
        .Question = std::string(text::TrimSpace(c.summary)),
        .OriginalTranscript = std::string(utterance),
    };
    return;
  }

  if (c.search && !c.search->results.empty()) {
    const auto& results = c.search->results;
    // What each hit covered is not on the wire: it comes from the hits this turn found, or, for
    // a list shown again, from the hits the session already holds, entry by entry where the
    // completion shows that very hit.
    std::vector<session::SearchHit> known = found.empty() ? s->SearchResults : std::move(found);
    s->SearchResults.clear();
    s->SearchResults.reserve(results.size());
    for (size_t i = 0; i < results.size(); ++i) {
      const auto& h = results[i];
      session::SearchHit hit{
          .Path = h.path,
          .Line = h.line,
          .Character = h.character,
          .Preview = h.preview,
          .Len = h.matchLength.value_or(0),
      };
      if (i < known.size() && Shows(h, known[i])) {
        hit.State = known[i].State;
        hit.Found = std::move(known[i].Found);
        hit.Place = std::move(known[i].Place);
        hit.PlaceAbove = known[i].PlaceAbove;
      }
      s->SearchResults.push_back(std::move(hit));
    }
    s->ActiveSearchIndex = IndexOrZero(c.search->activeIndex, results.size());
    s->BasePhase = session::kBasePhaseSelection;
    return;
  }

  if (c.search && (c.search->closed || c.search->noHits)) {
    s->SearchResults.clear();
    s->ActiveSearchIndex = 0;
    s->BasePhase = session::kBasePhaseMain;
    return;
  }

  if (!c.fileSelection) return;
  const auto& files = *c.fileSelection;

  if (!files.results.empty()) {
    s->FileSelectionPaths.clear();
    s->FileSelectionIsDir.clear();
    s->FileSelectionPaths.reserve(files.results.size());
    s->FileSelectionIsDir.reserve(files.results.size());
    for (const auto& h : files.results) {
      s->FileSelectionPaths.emplace_back(text::TrimSpace(h.path));
      s->FileSelectionIsDir.push_back(h.isDirectory);
    }
    s->FileSelectionIndex = IndexOrZero(files.activeIndex, files.results.size());
    s->FileSelectionFocus = s->FileSelectionPaths[static_cast<size_t>(s->FileSelectionIndex)];
    s->BasePhase = session::kBasePhaseFileSelection;
    s->SearchResults.clear();
    s->ActiveSearchIndex = 0;
    return;
  }

  if (files.closed || files.noHits) {
    ClearFileSelection(*s);
    s->BasePhase = session::kBasePhaseMain;
    return;
  }

  // An empty list that is neither closed nor empty-handed still opens the path phase; the next
  // utterance there finds no paths and returns to the main phase.
  s->BasePhase = session::kBasePhaseFileSelection;
  ClearFileSelection(*s);
  s->SearchResults.clear();
  s->ActiveSearchIndex = 0;
}

}  // namespace outcome
