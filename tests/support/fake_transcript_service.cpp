// The utterance-driven fake transcript service.
#include "support/fake_transcript_service.h"

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace testsupport {
namespace {

// The view is shortened only when the prefix matches; otherwise it is left as it was, so the
// caller can try several prefixes on the same view one after another.
bool TakePrefix(std::string_view& s, std::string_view prefix) {
  if (s.substr(0, prefix.size()) != prefix) return false;
  s.remove_prefix(prefix.size());
  return true;
}

interfaces::TranscriptOutcome Succeeded(std::string summary) {
  interfaces::TranscriptOutcome out;
  out.accepted = true;
  out.completion.success = true;
  out.completion.summary = std::move(summary);
  return out;
}

// Accepted, but completion.success keeps its default and the reason is set. Succeeded sets success
// and the summary instead.
interfaces::TranscriptOutcome Failed(std::string reason) {
  interfaces::TranscriptOutcome out;
  out.accepted = true;
  out.reason = std::move(reason);
  return out;
}

}  // namespace

interfaces::TranscriptOutcome FakeTranscriptService::AcceptTranscript(const protocol::VoiceTranscriptParams& params) {
  std::string_view text = params.text;
  // "reject" is checked before recording, so a rejected request never appears in Received().
  if (text == "reject") return interfaces::TranscriptOutcome{};
  {
    std::lock_guard lock(mu_);
    received_.push_back(params);
  }
  // The prefix is taken from text itself, so the reason is everything after "fail:", blanks
  // included.
  if (TakePrefix(text, "fail:")) return Failed(std::string(text));
  if (text == "invalid") {
    auto out = Succeeded("invalid");
    out.completion.workspace = protocol::VoiceTranscriptWorkspaceHints{};  // needsFolder false is refused
    return out;
  }

  // The host is loaded once per call. While it is null, every host prefix falls through to
  // "heard:". arg is a separate view so each failed prefix test leaves it whole for the next one.
  interfaces::ExtensionHost* host = host_.load();
  std::string_view arg = text;
  if (host != nullptr && TakePrefix(arg, "read:")) {
    auto got = host->ReadHostFile(std::string(arg));
    return got ? Succeeded("read: " + *got) : Failed(got.error().message());
  }
  if (host != nullptr && TakePrefix(arg, "symbols:")) {
    auto got = host->GetDocumentSymbols(protocol::HostGetDocumentSymbolsParams{std::string(arg)});
    if (!got) return Failed(got.error().message());
    // A reply with no symbol list counts as 0, not as a failure.
    return Succeeded(fmt::format("symbols: {}", got->symbols ? got->symbols->size() : 0));
  }
  if (host != nullptr && TakePrefix(arg, "search:")) {
    protocol::HostWorkspaceSymbolSearchParams p;
    p.query = std::string(arg);
    auto got = host->WorkspaceSymbolSearch(p);
    if (!got) return Failed(got.error().message());
    return Succeeded(fmt::format("hits: {}", got->hits ? got->hits->size() : 0));
  }
  // The batch id comes from the utterance, and the batch holds a single navigate directive that
  // opens params.activeFile.
  if (host != nullptr && TakePrefix(arg, "apply:")) {
    protocol::HostApplyParams p;
    p.applyBatchId = std::string(arg);
    p.activeFile = params.activeFile;
    protocol::VoiceTranscriptDirective d;
    d.kind = protocol::kDirectiveNavigate;
    protocol::NavigationDirective nav;
    nav.kind = protocol::kResultSuccess;
    protocol::NavigationAction action;
    action.kind = protocol::kNavOpenFile;
    action.openFile = protocol::OpenFileAction{params.activeFile};
    nav.action = action;
    d.navigationDirective = nav;
    p.directives = std::vector<protocol::VoiceTranscriptDirective>{d};
    auto got = host->ApplyDirectives(p);
    if (!got) return Failed(got.error().message());
    return Succeeded(fmt::format("items: {}", got->items ? got->items->size() : 0));
  }
  // Uses the full params.text, not the view, so the summary keeps the whole utterance.
  return Succeeded("heard: " + std::string(params.text));
}

std::vector<protocol::VoiceTranscriptParams> FakeTranscriptService::Received() const {
  std::lock_guard lock(mu_);
  return received_;
}

}  // namespace testsupport
