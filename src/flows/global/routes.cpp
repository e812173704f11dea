// The shared route handlers: control, irrelevant and the two searches, with the miss completions
// each flow gives when no search runs. The search engine does its own host and session work; the
// handlers only choose what to answer when it declines and keep a file list on screen when a
// path search in the file-select flow finds nothing.
#include <fmt/format.h>

#include "flows/global/global.h"
#include "flows/global/internal.h"
#include "flows/helpers/helpers.h"
#include "support/text/text.h"
#include "turn/searchapply/searchapply.h"

namespace global {
namespace {

// The root flow's name: in it a path search that did not run is a skipped turn rather than a miss
// answer.
constexpr std::string_view kRoot = "root";
constexpr std::string_view kWorkspaceSelect = "workspace_select";
constexpr std::string_view kFileSelect = "file_select";

// A successful turn with the skipped disposition and no summary, search state or file selection;
// control and irrelevant turns start from it.
protocol::VoiceTranscriptCompletion Skipped() {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.uiDisposition = protocol::kUiSkipped;
  return c;
}

// A successful answer with a summary and the given disposition and no search state; the callers
// add fileSelection or search to it.
protocol::VoiceTranscriptCompletion Answer(std::string summary, std::string_view disposition) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = std::move(summary);
  c.uiDisposition = std::string(disposition);
  return c;
}

// What a search that did not run answers: in the file-select flow the path list stays on screen;
// elsewhere the session's content hits stay (keeping) or, without any, the user is asked for a
// query (none).
std::optional<protocol::VoiceTranscriptFileSearchState> sessionFileSelection(const session::VoiceSession* vs) {
  // A stored path list wins (with its folder flags and stored index); a lone focused path comes
  // next; with neither, no selection is sent.
  if (vs == nullptr) return std::nullopt;
  if (!vs->FileSelectionPaths.empty()) {
    return searchapply::FileSearchStateFromPathsWithDir(vs->FileSelectionPaths, vs->FileSelectionIsDir,
                                                        vs->FileSelectionIndex);
  }
  if (!text::IsBlank(vs->FileSelectionFocus)) return searchapply::FileSearchStateFromSinglePath(vs->FileSelectionFocus);
  return std::nullopt;
}

protocol::VoiceTranscriptCompletion SearchMiss(std::string_view flow, const session::VoiceSession* vs,
                                               std::string_view keeping, std::string_view none) {
  // In the file-select flow the keeping and none texts are not used: the answer is always "file
  // focus updated" with the browse disposition, even when sessionFileSelection finds nothing to
  // send.
  if (flow == kFileSelect) {
    protocol::VoiceTranscriptCompletion c = Answer("file focus updated", protocol::kUiBrowse);
    c.fileSelection = sessionFileSelection(vs);
    return c;
  }
  // With stored content hits, say two, the answer browses them with the keeping text; with none it
  // is hidden and asks for a query with the none text.
  if (auto state = WorkspaceSearchStateFromSession(vs)) {
    protocol::VoiceTranscriptCompletion c = Answer(std::string(keeping), protocol::kUiBrowse);
    c.search = std::move(state);
    return c;
  }
  return Answer(std::string(none), protocol::kUiHidden);
}

// Used for control utterances that are not exit phrases; unlike Irrelevant, which sends any stored
// list, this one needs a focused path.
protocol::VoiceTranscriptCompletion nonExitControlIrrelevant(std::string_view flow, const session::VoiceSession* vs) {
  protocol::VoiceTranscriptCompletion c = Skipped();
  // Only a focused path brings the list back: a list whose focus was cleared is not re-sent.
  if (flow == kFileSelect && vs != nullptr && !text::IsBlank(vs->FileSelectionFocus)) {
    c.fileSelection = sessionFileSelection(vs);
  }
  return c;
}

turn::Reply Control(std::string_view flow, session::VoiceSession* vs, std::string_view said) {
  // The exit check comes first, so an utterance that is not an exit phrase never closes a phase or
  // changes the session.
  if (!helpers::IsExitPhrase(said)) return nonExitControlIrrelevant(flow, vs);
  if (flow == kFileSelect) {
    // The session's phase is closed before the closing completion is built, and in the same call,
    // so the reply and the session agree.
    session::CloseFileSelectionPhase(vs, /*voice_exit=*/true);
    return session::FileSelectionClosedCompletion();
  }
  if (flow == kWorkspaceSelect) {
    session::CloseSelectionPhase(vs, /*voice_exit=*/true);
    return session::SearchSessionClosedCompletion();
  }
  // Flows without a list of their own (root, for one) leave the session as it is.
  return Answer("Closed voice flow", protocol::kUiHidden);
}

turn::Reply Irrelevant(std::string_view flow, const session::VoiceSession* vs) {
  protocol::VoiceTranscriptCompletion c = Skipped();
  // Sent whenever the file-select flow holds a list or a focus, with no focus check: a list whose
  // focus is blank is still sent.
  if (flow == kFileSelect) c.fileSelection = sessionFileSelection(vs);
  return c;
}

// A search the engine handled: its failure fails the turn with an empty completion.
turn::Reply Handled(searchapply::SearchOutcome got) {
  // A non-blank failure wins: the engine's completion is dropped and the turn fails with the
  // failure text.
  if (!text::IsBlank(got.failure)) return turn::Fail(std::move(got.failure));
  return std::move(got.completion);
}

std::optional<turn::Reply> ContentSearch(searchapply::WorkspaceSearchApply* search,
                                         const protocol::VoiceTranscriptParams& params, session::VoiceSession* vs,
                                         std::string_view searchQuery, std::string_view searchSymbolKind) {
  const std::string_view q = text::TrimSpace(searchQuery);
  // A query of only spaces trims to empty and, like a missing engine, returns none so that the
  // caller answers with its miss.
  if (q.empty() || search == nullptr) return std::nullopt;
  // The symbol kind is trimmed as well, and the session is passed in for the engine to read or
  // update.
  searchapply::SearchOutcome got = search->SearchFromQuery(params, q, text::TrimSpace(searchSymbolKind), vs);
  if (!got.handled) return std::nullopt;
  return Handled(std::move(got));
}

std::optional<turn::Reply> PathSearch(searchapply::WorkspaceSearchApply* search,
                                      const protocol::VoiceTranscriptParams& params, session::VoiceSession* vs,
                                      std::string_view flow, std::string_view searchQuery) {
  const std::string_view q = text::TrimSpace(searchQuery);
  if (q.empty() || search == nullptr) return std::nullopt;
  searchapply::SearchOutcome got = search->FileSearchFromQuery(params, q, vs);
  if (!got.handled) return std::nullopt;
  // Failures are handled before the no-hits check, so a failing path search never falls back to
  // the previous selection.
  if (!text::IsBlank(got.failure)) return Handled(std::move(got));

  // A miss in the file-select flow would close the list being browsed; keep the previous
  // selection instead, and carry it so that the folding leaves the list and phase alone.
  const bool noHits = got.completion.fileSelection && got.completion.fileSelection->noHits;
  // A selection exists when the session holds either a path list or a focused path.
  const bool hasSelection =
      vs != nullptr && (!vs->FileSelectionPaths.empty() || !text::IsBlank(vs->FileSelectionFocus));
  // For example, in the file-select flow with paths [a, b] stored and the query "zzz" giving no
  // hits, the reply browses a and b and its summary names "zzz"; the same miss in another flow
  // passes through unchanged.
  if (noHits && flow == kFileSelect && hasSelection) {
    protocol::VoiceTranscriptCompletion c = internal::selectFileSearchMiss(kFileSelect, vs);
    c.summary = fmt::format("No file path matches for {} — showing your previous selection.", text::Quote(q));
    return turn::Reply(std::move(c));
  }
  // Hits, or a miss outside the file-select flow or with nothing selected, return the engine's
  // completion unchanged.
  return turn::Reply(std::move(got.completion));
}

turn::Reply WorkspaceSelect(searchapply::WorkspaceSearchApply* search, const protocol::VoiceTranscriptParams& params,
                            session::VoiceSession* vs, std::string_view flow, std::string_view searchQuery,
                            std::string_view searchSymbolKind) {
  if (auto got = ContentSearch(search, params, vs, searchQuery, searchSymbolKind)) return std::move(*got);
  // Reached for a blank query, no engine, or a search the engine declined.
  return internal::workspaceSelectSearchMiss(flow, vs);
}

turn::Reply FileSelect(searchapply::WorkspaceSearchApply* search, const protocol::VoiceTranscriptParams& params,
                       session::VoiceSession* vs, std::string_view flow, std::string_view searchQuery) {
  if (auto got = PathSearch(search, params, vs, flow, searchQuery)) return std::move(*got);
  return internal::selectFileSearchMiss(flow, vs);
}

}  // namespace

namespace internal {

protocol::VoiceTranscriptCompletion workspaceSelectSearchMiss(std::string_view flow, const session::VoiceSession* vs) {
  return SearchMiss(flow, vs, "Keeping current search results; add a phrase to search again.",
                    "No search query was provided — say what to look for.");
}

protocol::VoiceTranscriptCompletion selectFileSearchMiss(std::string_view flow, const session::VoiceSession* vs) {
  // The root flow gets a plain skipped turn, with no summary and no file selection.
  if (flow == kRoot) return Skipped();
  return SearchMiss(flow, vs, "Keeping current search results; say a file or folder name to search.",
                    "No file name was provided — say a file or folder name to find.");
}

}  // namespace internal

// The control route reads the utterance text as received; IsExitPhrase does its own lower-casing
// and trimming.
turn::Reply HandleControl(turn::Context& t) { return Control(t.Flow, &t.Session, t.In.Text); }

turn::Reply HandleIrrelevant(turn::Context& t) { return Irrelevant(t.Flow, &t.Session); }

std::optional<turn::Reply> TryHandleWorkspaceSelectSearch(turn::Context& t, std::string_view searchQuery,
                                                          std::string_view searchSymbolKind) {
  return ContentSearch(t.Search, t.Params, &t.Session, searchQuery, searchSymbolKind);
}

turn::Reply HandleWorkspaceSelect(turn::Context& t, std::string_view searchQuery, std::string_view searchSymbolKind) {
  return WorkspaceSelect(t.Search, t.Params, &t.Session, t.Flow, searchQuery, searchSymbolKind);
}

std::optional<turn::Reply> TryHandleFileSelectSearch(turn::Context& t, std::string_view searchQuery) {
  return PathSearch(t.Search, t.Params, &t.Session, t.Flow, searchQuery);
}

// The symbol kind is accepted for a signature like HandleWorkspaceSelect's but is not passed on,
// since path search takes none.
turn::Reply HandleFileSelect(turn::Context& t, std::string_view searchQuery, std::string_view /*searchSymbolKind*/) {
  return FileSelect(t.Search, t.Params, &t.Session, t.Flow, searchQuery);
}

std::optional<protocol::VoiceTranscriptWorkspaceSearchState> WorkspaceSearchStateFromSession(
    const session::VoiceSession* vs) {
  // Both a null session and an empty hit list give none, so a caller can use the result as a test
  // for stored hits.
  if (vs == nullptr || vs->SearchResults.empty()) return std::nullopt;
  protocol::VoiceTranscriptWorkspaceSearchState st;
  st.results = SearchHitsToWire(vs->SearchResults);
  // The index is copied as stored and is not checked against the number of results.
  st.activeIndex = vs->ActiveSearchIndex;
  return st;
}

std::vector<protocol::VoiceTranscriptSearchHit> SearchHitsToWire(const std::vector<session::SearchHit>& hits) {
  std::vector<protocol::VoiceTranscriptSearchHit> out;
  out.reserve(hits.size());
  for (const session::SearchHit& h : hits) {
    protocol::VoiceTranscriptSearchHit w;
    w.path = h.Path;
    w.line = h.Line;
    w.character = h.Character;
    w.preview = h.Preview;
    // A stored length of 5 stays 5; a length of 0 or -3 becomes 1, so every hit on the wire marks
    // at least one character.
    w.matchLength = h.Len > 0 ? h.Len : 1;
    out.push_back(std::move(w));
  }
  return out;
}

}  // namespace global
