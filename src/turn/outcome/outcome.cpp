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

}  // namespace

void Apply(session::VoiceSession* s, const protocol::VoiceTranscriptCompletion& c,
           const protocol::VoiceTranscriptParams& params) {
  if (s == nullptr) return;

  if (c.success && c.clarify && !text::IsBlank(c.clarify->targetResolution) && !text::IsBlank(c.summary)) {
    if (!clarify::ValidateForBasePhase(s->BasePhase, c.clarify->targetResolution)) return;
    s->Clarify = session::ClarifyOverlay{
        .TargetResolution = c.clarify->targetResolution,
        .Question = std::string(text::TrimSpace(c.summary)),
        .OriginalTranscript = std::string(text::TrimSpace(params.text)),
    };
    return;
  }

  if (c.search && !c.search->results.empty()) {
    const auto& results = c.search->results;
    s->SearchResults.clear();
    s->SearchResults.reserve(results.size());
    for (const auto& h : results) {
      s->SearchResults.push_back(session::SearchHit{
          .Path = h.path,
          .Line = h.line,
          .Character = h.character,
          .Preview = h.preview,
          .Len = h.matchLength.value_or(0),
      });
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
