// The shared route handlers: control, irrelevant and the two searches, with the miss completions
// each flow gives when no search runs. The search engine does its own host and session work; the
// handlers only choose what to answer when it declines and keep a file list on screen when a
// path search in the file-select flow finds nothing.
#include <fmt/format.h>

#include "flows/global/global.h"
#include "flows/helpers/helpers.h"
#include "support/text/text.h"
#include "turn/searchapply/searchapply.h"

namespace global {
namespace {

constexpr std::string_view kRoot = "root";
constexpr std::string_view kWorkspaceSelect = "workspace_select";
constexpr std::string_view kFileSelect = "file_select";

protocol::VoiceTranscriptCompletion Skipped() {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.uiDisposition = protocol::kUiSkipped;
  return c;
}

protocol::VoiceTranscriptCompletion Answer(std::string summary, std::string_view disposition) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = std::move(summary);
  c.uiDisposition = std::string(disposition);
  return c;
}

}  // namespace

namespace internal {
namespace {

// What a search that did not run answers: in the file-select flow the path list stays on screen;
// elsewhere the session's content hits stay (keeping) or, without any, the user is asked for a
// query (none).
protocol::VoiceTranscriptCompletion SearchMiss(std::string_view host, const session::VoiceSession* vs,
                                               std::string_view keeping, std::string_view none) {
  if (host == kFileSelect) {
    protocol::VoiceTranscriptCompletion c = Answer("file focus updated", protocol::kUiBrowse);
    c.fileSelection = sessionFileSelection(vs);
    return c;
  }
  if (auto state = WorkspaceSearchStateFromSession(vs)) {
    protocol::VoiceTranscriptCompletion c = Answer(std::string(keeping), protocol::kUiBrowse);
    c.search = std::move(state);
    return c;
  }
  return Answer(std::string(none), protocol::kUiHidden);
}

}  // namespace

std::optional<protocol::VoiceTranscriptFileSearchState> sessionFileSelection(const session::VoiceSession* vs) {
  if (vs == nullptr) return std::nullopt;
  if (!vs->FileSelectionPaths.empty()) {
    return searchapply::FileSearchStateFromPathsWithDir(vs->FileSelectionPaths, vs->FileSelectionIsDir,
                                                        vs->FileSelectionIndex);
  }
  if (!text::IsBlank(vs->FileSelectionFocus)) return searchapply::FileSearchStateFromSinglePath(vs->FileSelectionFocus);
  return std::nullopt;
}

protocol::VoiceTranscriptCompletion nonExitControlIrrelevant(std::string_view host, const session::VoiceSession* vs) {
  protocol::VoiceTranscriptCompletion c = Skipped();
  // Only a focused path brings the list back: a list whose focus was cleared is not re-sent.
  if (host == kFileSelect && vs != nullptr && !text::IsBlank(vs->FileSelectionFocus)) {
    c.fileSelection = sessionFileSelection(vs);
  }
  return c;
}

protocol::VoiceTranscriptCompletion workspaceSelectSearchMiss(std::string_view host, const session::VoiceSession* vs) {
  return SearchMiss(host, vs, "Keeping current search results; add a phrase to search again.",
                    "No search query was provided — say what to look for.");
}

protocol::VoiceTranscriptCompletion selectFileSearchMiss(std::string_view host, const session::VoiceSession* vs) {
  if (host == kRoot) return Skipped();
  return SearchMiss(host, vs, "Keeping current search results; say a file or folder name to search.",
                    "No file name was provided — say a file or folder name to find.");
}

}  // namespace internal

HandlerResult HandleControl(std::string_view host, const protocol::VoiceTranscriptParams& /*params*/,
                            session::VoiceSession* vs, std::string_view text) {
  if (!helpers::IsExitPhrase(text)) return {internal::nonExitControlIrrelevant(host, vs), ""};
  if (host == kFileSelect) {
    session::CloseFileSelectionPhase(vs, /*voice_exit=*/true);
    return {session::FileSelectionClosedCompletion(), ""};
  }
  if (host == kWorkspaceSelect) {
    session::CloseSelectionPhase(vs, /*voice_exit=*/true);
    return {session::SearchSessionClosedCompletion(), ""};
  }
  return {Answer("Closed voice flow", protocol::kUiHidden), ""};
}

HandlerResult HandleIrrelevant(session::VoiceSession* vs, std::string_view host) {
  protocol::VoiceTranscriptCompletion c = Skipped();
  if (host == kFileSelect) c.fileSelection = internal::sessionFileSelection(vs);
  return {std::move(c), ""};
}

searchapply::SearchOutcome TryHandleWorkspaceSelectSearch(const RouteDeps* deps, const protocol::VoiceTranscriptParams& params,
                                             session::VoiceSession* vs, std::string_view searchQuery,
                                             std::string_view searchSymbolKind) {
  const std::string_view q = text::TrimSpace(searchQuery);
  if (q.empty() || deps == nullptr || deps->Search == nullptr) return {};
  searchapply::SearchOutcome got = deps->Search->SearchFromQuery(params, q, text::TrimSpace(searchSymbolKind), vs);
  if (!got.handled) return {};
  if (!text::IsBlank(got.failure)) return {.completion = {}, .handled = true, .failure = std::move(got.failure)};
  return {.completion = std::move(got.completion), .handled = true, .failure = ""};
}

HandlerResult HandleWorkspaceSelect(const RouteDeps* deps, const protocol::VoiceTranscriptParams& params,
                                    session::VoiceSession* vs, std::string_view host,
                                    std::string_view searchQuery, std::string_view searchSymbolKind) {
  searchapply::SearchOutcome got = TryHandleWorkspaceSelectSearch(deps, params, vs, searchQuery, searchSymbolKind);
  if (got.handled) return {std::move(got.completion), std::move(got.failure)};
  return {internal::workspaceSelectSearchMiss(host, vs), ""};
}

searchapply::SearchOutcome TryHandleFileSelectSearch(const RouteDeps* deps, const protocol::VoiceTranscriptParams& params,
                                        session::VoiceSession* vs, std::string_view searchQuery,
                                        std::string_view /*searchSymbolKind*/, std::string_view host) {
  const std::string_view q = text::TrimSpace(searchQuery);
  if (q.empty() || deps == nullptr || deps->Search == nullptr) return {};
  searchapply::SearchOutcome got = deps->Search->FileSearchFromQuery(params, q, vs);
  if (!got.handled) return {};
  if (!text::IsBlank(got.failure)) return {.completion = {}, .handled = true, .failure = std::move(got.failure)};

  // A miss in the file-select flow would close the list being browsed; keep the previous
  // selection instead, and carry it so that the folding leaves the list and phase alone.
  const bool noHits = got.completion.fileSelection && got.completion.fileSelection->noHits;
  const bool hasSelection =
      vs != nullptr && (!vs->FileSelectionPaths.empty() || !text::IsBlank(vs->FileSelectionFocus));
  if (noHits && host == kFileSelect && hasSelection) {
    protocol::VoiceTranscriptCompletion c = internal::selectFileSearchMiss(kFileSelect, vs);
    c.summary = fmt::format("No file path matches for {} — showing your previous selection.", text::Quote(q));
    return {.completion = std::move(c), .handled = true, .failure = ""};
  }
  return {.completion = std::move(got.completion), .handled = true, .failure = ""};
}

HandlerResult HandleFileSelect(const RouteDeps* deps, const protocol::VoiceTranscriptParams& params,
                               session::VoiceSession* vs, std::string_view host, std::string_view searchQuery,
                               std::string_view searchSymbolKind) {
  searchapply::SearchOutcome got = TryHandleFileSelectSearch(deps, params, vs, searchQuery, searchSymbolKind, host);
  if (got.handled) return {std::move(got.completion), std::move(got.failure)};
  return {internal::selectFileSearchMiss(host, vs), ""};
}

std::optional<protocol::VoiceTranscriptWorkspaceSearchState> WorkspaceSearchStateFromSession(
    const session::VoiceSession* vs) {
  if (vs == nullptr || vs->SearchResults.empty()) return std::nullopt;
  protocol::VoiceTranscriptWorkspaceSearchState st;
  st.results = SearchHitsToWire(vs->SearchResults);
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
    w.matchLength = h.Len > 0 ? h.Len : 1;
    out.push_back(std::move(w));
  }
  return out;
}

turn::Reply ToReply(HandlerResult r) {
  if (text::IsBlank(r.failure)) return std::move(r.completion);
  return turn::Fail(std::move(r.failure), std::move(r.completion));
}

HandlerResult FromReply(turn::Reply r) {
  if (r) return HandlerResult{std::move(*r), {}};
  return HandlerResult{std::move(r.error().Completion), std::move(r.error().Text)};
}

turn::Reply HandleControl(turn::Context& t) { return ToReply(HandleControl(t.Flow, t.Params, &t.Session, t.Text)); }

turn::Reply HandleIrrelevant(turn::Context& t) { return ToReply(HandleIrrelevant(&t.Session, t.Flow)); }

turn::Reply HandleWorkspaceSelect(turn::Context& t, std::string_view searchQuery, std::string_view searchSymbolKind) {
  const RouteDeps deps{.Search = t.Search};
  return ToReply(HandleWorkspaceSelect(&deps, t.Params, &t.Session, t.Flow, searchQuery, searchSymbolKind));
}

turn::Reply HandleFileSelect(turn::Context& t, std::string_view searchQuery, std::string_view searchSymbolKind) {
  const RouteDeps deps{.Search = t.Search};
  return ToReply(HandleFileSelect(&deps, t.Params, &t.Session, t.Flow, searchQuery, searchSymbolKind));
}

turn::Reply HandleCommand(turn::Context& t) {
  const CommandDeps deps{.HostApply = t.Host, .ExtensionHost = t.Host, .EditModel = t.Model, .NewBatchID = t.NewBatchID};
  return ToReply(HandleCommand(&deps, t.Params, &t.Session, t.Text));
}

}  // namespace global
