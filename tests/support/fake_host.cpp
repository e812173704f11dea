// The scripted host for unit tests.
#include "support/fake_host.h"

#include <optional>
#include <utility>

namespace testsupport {

// Queued first in, first out; each ApplyDirectives call takes one reply.
void FakeHost::PushApplyReply(errors::Result<protocol::HostApplyResult> reply) {
  std::lock_guard<std::mutex> lock(mu_);
  apply_replies_.push_back(std::move(reply));
}

void FakeHost::PushApplyStatuses(const std::vector<std::string>& statuses) {
  protocol::HostApplyResult r;
  r.items.emplace();
  // items is made present even when statuses is empty, so the reply carries an empty list rather
  // than none.
  for (const auto& s : statuses) r.items->push_back(protocol::VoiceTranscriptDirectiveApplyItem{s, ""});
  PushApplyReply(std::move(r));
}

// Queued as a failed request, so that ApplyDirectives returns this error.
void FakeHost::PushApplyError(const std::string& message) { PushApplyReply(errors::Fail(message)); }

void FakeHost::OnApply(std::function<void(const protocol::HostApplyParams&)> hook) {
  std::lock_guard<std::mutex> lock(mu_);
  // Replaces any earlier hook; later apply requests see only this one.
  apply_hook_ = std::move(hook);
}

void FakeHost::SetDocumentSymbols(const std::string& path,
                                  errors::Result<protocol::HostGetDocumentSymbolsResult> reply) {
  std::lock_guard<std::mutex> lock(mu_);
  // A later call for the same path replaces the earlier reply.
  symbols_.insert_or_assign(path, std::move(reply));
}

void FakeHost::SetFile(const std::string& path, errors::Result<std::string> text) {
  std::lock_guard<std::mutex> lock(mu_);
  files_.insert_or_assign(path, std::move(text));
}

void FakeHost::PushWorkspaceSymbolReply(errors::Result<protocol::HostWorkspaceSymbolSearchResult> reply) {
  std::lock_guard<std::mutex> lock(mu_);
  ws_replies_.push_back(std::move(reply));
}

// Each getter returns a copy made under the lock, so callers can inspect it while other threads
// keep calling in.
std::vector<std::string> FakeHost::Methods() const {
  std::lock_guard<std::mutex> lock(mu_);
  return methods_;
}
std::vector<protocol::HostApplyParams> FakeHost::ApplyRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return apply_requests_;
}
std::vector<protocol::HostGetDocumentSymbolsParams> FakeHost::SymbolRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return symbol_requests_;
}
std::vector<std::string> FakeHost::ReadRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return read_requests_;
}
std::vector<protocol::HostWorkspaceSymbolSearchParams> FakeHost::WorkspaceSymbolRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return ws_requests_;
}

// Records the request and takes the next scripted reply under the lock, then runs the hook and
// answers outside it.
errors::Result<protocol::HostApplyResult> FakeHost::ApplyDirectives(const protocol::HostApplyParams& params) {
  std::function<void(const protocol::HostApplyParams&)> hook;
  std::optional<errors::Result<protocol::HostApplyResult>> scripted;
  {
    std::lock_guard<std::mutex> lock(mu_);
    methods_.emplace_back(protocol::kMethodHostApplyDirectives);
    apply_requests_.push_back(params);
    // The hook is copied so it can run after the lock is released, even if OnApply replaces it
    // meanwhile.
    hook = apply_hook_;
    if (!apply_replies_.empty()) {
      scripted.emplace(std::move(apply_replies_.front()));
      apply_replies_.pop_front();
    }
  }
  // The hook runs unlocked so it may call back into the fake.
  if (hook) hook(params);
  // A scripted reply is returned as is, whatever the batch size.
  if (scripted) return std::move(*scripted);
  protocol::HostApplyResult ok;
  ok.items.emplace();
  // With no directives, the default reply has zero items but a present, empty list.
  const size_t n = params.directives ? params.directives->size() : 0;
  for (size_t i = 0; i < n; ++i) ok.items->push_back(protocol::VoiceTranscriptDirectiveApplyItem{"ok", ""});
  return ok;
}

errors::Result<protocol::HostGetDocumentSymbolsResult> FakeHost::GetDocumentSymbols(
    const protocol::HostGetDocumentSymbolsParams& params) {
  std::lock_guard<std::mutex> lock(mu_);
  methods_.emplace_back(protocol::kMethodHostGetDocumentSymbols);
  symbol_requests_.push_back(params);
  // The stored reply is returned, not removed, so the same path answers every time.
  if (auto it = symbols_.find(params.path); it != symbols_.end()) return it->second;
  protocol::HostGetDocumentSymbolsResult none;
  none.symbols.emplace();
  return none;
}

errors::Result<std::string> FakeHost::ReadHostFile(const std::string& path) {
  std::lock_guard<std::mutex> lock(mu_);
  methods_.emplace_back(protocol::kMethodHostReadFile);
  read_requests_.push_back(path);
  // Paths never given to SetFile fail with this message, including the path asked for.
  if (auto it = files_.find(path); it != files_.end()) return it->second;
  return errors::Fail("-32000: file not found: " + path);
}

errors::Result<protocol::HostWorkspaceSymbolSearchResult> FakeHost::WorkspaceSymbolSearch(
    const protocol::HostWorkspaceSymbolSearchParams& params) {
  std::lock_guard<std::mutex> lock(mu_);
  methods_.emplace_back(protocol::kMethodHostWorkspaceSymbolSearch);
  ws_requests_.push_back(params);
  // The default reply: a present, empty hit list.
  protocol::HostWorkspaceSymbolSearchResult none;
  none.hits.emplace();
  if (ws_replies_.empty()) return none;
  // Copied, then popped, so each scripted reply is used exactly once.
  const errors::Result<protocol::HostWorkspaceSymbolSearchResult> r = ws_replies_.front();
  ws_replies_.pop_front();
  return r;
}

}  // namespace testsupport
