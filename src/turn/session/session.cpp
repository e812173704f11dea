// Voice sessions, the report check of the batch in flight, and the keyed session store.
#include "turn/session/session.h"

#include <algorithm>

#include "support/text/text.h"

namespace session {

errors::Status DirectiveApplyBatch::ConsumeHostApplyReport(
    std::string_view batch_id, const std::vector<protocol::VoiceTranscriptDirectiveApplyItem>& items) const {
  if (text::TrimSpace(batch_id) != ID) return errors::Fail("directive apply batch: applyBatchId mismatch");
  if (static_cast<int64_t>(items.size()) != NumDirectives) {
    return errors::Fail("directive apply batch: apply items length mismatch");
  }
  for (const auto& item : items) {
    std::string_view status = text::TrimSpace(item.status);
    if (status == "ok" || status == "skipped") continue;
    if (status == "failed") {
      std::string_view message = text::TrimSpace(item.message);
      return errors::Fail(message.empty() ? std::string("host apply failed") : std::string(message));
    }
    return errors::Fail("directive apply batch: unknown status " + text::Quote(item.status));
  }
  return {};
}

errors::Status ConsumeHostApplyReport(const DirectiveApplyBatch* batch, std::string_view batch_id,
                                      const std::vector<protocol::VoiceTranscriptDirectiveApplyItem>& items) {
  if (batch == nullptr) return errors::Fail("directive apply batch: nil batch");
  return batch->ConsumeHostApplyReport(batch_id, items);
}

bool VoiceSession::FileFocusIsDir() const {
  if (FileSelectionPaths.empty()) return false;
  if (FileSelectionIndex < 0 || FileSelectionIndex >= static_cast<int64_t>(FileSelectionPaths.size())) return false;
  if (FileSelectionIndex >= static_cast<int64_t>(FileSelectionIsDir.size())) return false;
  return FileSelectionIsDir[static_cast<size_t>(FileSelectionIndex)];
}

// Every member is a value or, for Gathered, meant to be shared, so a member-wise copy is the
// independent copy the store and the pipeline need.
VoiceSession CloneVoiceSession(const VoiceSession& s) { return s; }

VoiceSessionStore::VoiceSessionStore() : VoiceSessionStore(nullptr, kDefaultMaxSessions) {}

VoiceSessionStore::VoiceSessionStore(Clock clock, int max_sessions)
    : clock_(clock ? std::move(clock) : Clock([] { return std::chrono::steady_clock::now(); })),
      maxSessions_(max_sessions) {}

int VoiceSessionStore::Capacity() const { return maxSessions_ > 0 ? maxSessions_ : kDefaultMaxSessions; }

VoiceSession VoiceSessionStore::Get(std::string_view key, std::chrono::nanoseconds idle_reset) {
  std::string_view k = text::TrimSpace(key);
  if (k.empty()) return VoiceSession{};
  // The clock is read before the lock so that no callback runs under it.
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mu_);
  auto it = data_.find(std::string(k));
  if (it == data_.end()) return VoiceSession{};
  if (idle_reset > std::chrono::nanoseconds::zero()) {
    const auto elapsed = now - it->second.lastPut;
    if (elapsed > idle_reset) {
      data_.erase(it);
      return VoiceSession{};
    }
  }
  return CloneVoiceSession(it->second.session);
}

void VoiceSessionStore::Put(std::string_view key, const VoiceSession& s) {
  std::string_view k = text::TrimSpace(key);
  if (k.empty()) return;
  const auto now = clock_();
  std::lock_guard<std::mutex> lock(mu_);
  std::string skey(k);
  auto existing = data_.find(skey);
  if (existing != data_.end()) {
    // Replacing an entry needs no room, so nobody else's session is dropped for it.
    existing->second = voiceSessionEntry{CloneVoiceSession(s), now};
    return;
  }
  const size_t capacity = static_cast<size_t>(Capacity());
  while (!data_.empty() && data_.size() >= capacity) {
    // The entry stored longest ago is the one least likely to be wanted again.
    auto oldest = std::min_element(data_.begin(), data_.end(), [](const auto& a, const auto& b) {
      return a.second.lastPut < b.second.lastPut;
    });
    data_.erase(oldest);
  }
  data_.emplace(std::move(skey), voiceSessionEntry{CloneVoiceSession(s), now});
}

size_t VoiceSessionStore::Size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return data_.size();
}

std::unique_ptr<VoiceSessionStore> NewVoiceSessionStore() { return std::make_unique<VoiceSessionStore>(); }

void CloseSelectionPhase(VoiceSession* s, bool voice_exit) {
  if (s == nullptr) return;
  s->SearchResults.clear();
  s->ActiveSearchIndex = 0;
  s->PendingDirectiveApply.reset();
  if (voice_exit || s->BasePhase == kBasePhaseSelection) s->BasePhase = kBasePhaseMain;
}

void CloseFileSelectionPhase(VoiceSession* s, bool voice_exit) {
  if (s == nullptr) return;
  s->FileSelectionPaths.clear();
  s->FileSelectionIndex = 0;
  s->FileSelectionFocus.clear();
  if (voice_exit || s->BasePhase == kBasePhaseFileSelection) s->BasePhase = kBasePhaseMain;
}

protocol::VoiceTranscriptCompletion SearchSessionClosedCompletion() {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = "Search session closed";
  c.uiDisposition = protocol::kUiBrowse;
  c.search = protocol::VoiceTranscriptWorkspaceSearchState{.closed = true};
  return c;
}

protocol::VoiceTranscriptCompletion FileSelectionClosedCompletion() {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = "File selection closed";
  c.uiDisposition = protocol::kUiBrowse;
  c.fileSelection = protocol::VoiceTranscriptFileSearchState{.closed = true};
  return c;
}

}  // namespace session
