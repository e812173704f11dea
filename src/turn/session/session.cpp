// Voice sessions, the report check of the batch in flight, and the keyed session store.
#include "turn/session/session.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "support/paths/paths.h"
#include "support/text/text.h"

namespace session {

errors::Status DirectiveApplyBatch::ConsumeHostApplyReport(
    std::string_view batch_id, const std::vector<protocol::VoiceTranscriptDirectiveApplyItem>& items) const {
  if (text::TrimSpace(batch_id) != ID) return errors::Fail("directive apply batch: applyBatchId mismatch");
  if (static_cast<int64_t>(items.size()) != NumDirectives) {
    return errors::Fail("directive apply batch: apply items length mismatch");
  }
  const std::optional<size_t> unpassed = FirstUnpassedApplyItem(items);
  if (!unpassed) return {};
  const auto& item = items[*unpassed];
  if (text::TrimSpace(item.status) == "failed") {
    std::string_view message = text::TrimSpace(item.message);
    return errors::Fail(message.empty() ? std::string("host apply failed") : std::string(message));
  }
  return errors::Fail("directive apply batch: unknown status " + text::Quote(item.status));
}

std::optional<size_t> FirstUnpassedApplyItem(const std::vector<protocol::VoiceTranscriptDirectiveApplyItem>& items) {
  for (size_t i = 0; i < items.size(); ++i) {
    const std::string_view status = text::TrimSpace(items[i].status);
    if (status != "ok" && status != "skipped") return i;
  }
  return std::nullopt;
}

bool ApplyItemSkipped(const protocol::VoiceTranscriptDirectiveApplyItem& item) {
  return text::TrimSpace(item.status) == "skipped";
}

errors::Status ConsumeHostApplyReport(const DirectiveApplyBatch* batch, std::string_view batch_id,
                                      const std::vector<protocol::VoiceTranscriptDirectiveApplyItem>& items) {
  if (batch == nullptr) return errors::Fail("directive apply batch: nil batch");
  return batch->ConsumeHostApplyReport(batch_id, items);
}

namespace {

// One character of a text as the editor counts it: an invalid byte is a character of one byte,
// and a character at or above U+10000 takes two UTF-16 code units.
struct EditorChar {
  size_t bytes;
  int64_t units;
};
EditorChar NextEditorChar(std::string_view s) {
  const text::DecodedRune r = text::DecodeRune(s);
  return {r.width, r.rune >= 0x10000 ? 2 : 1};
}

struct Pos {
  int64_t line = 0;
  int64_t ch = 0;
  auto operator<=>(const Pos&) const = default;
};

int64_t Units(std::string_view s) { return static_cast<int64_t>(text::Utf16Len(s)); }

// Where the hit's text ends: by the text itself when it is known (it may span lines), else Len
// columns on its own line.
Pos HitEnd(const SearchHit& h) {
  if (h.State == FoundState::kKnown) {
    const size_t nl = h.Found.rfind('\n');
    if (nl == std::string::npos) return {h.Line, h.Character + Units(h.Found)};
    const int64_t breaks = std::count(h.Found.begin(), h.Found.end(), '\n');
    return {h.Line + breaks, Units(std::string_view(h.Found).substr(nl + 1))};
  }
  return {h.Line, h.Character + (h.Len > 0 ? h.Len : 1)};
}

// Where p, at or after the end e of the range [s, e), lies once the range holds t instead.
Pos ShiftPast(Pos p, Pos s, Pos e, std::string_view t) {
  const int64_t breaks = std::count(t.begin(), t.end(), '\n');
  const size_t last = t.rfind('\n');
  const int64_t tail = Units(last == std::string_view::npos ? t : t.substr(last + 1));
  if (p.line == e.line) return {s.line + breaks, (breaks == 0 ? s.ch : 0) + tail + (p.ch - e.ch)};
  return {p.line - (e.line - s.line) + breaks, p.ch};
}

}  // namespace

std::optional<std::string> TextAtHit(std::string_view file, const SearchHit& hit) {
  if (hit.Line < 0 || hit.Character < 0) return std::nullopt;
  size_t b = 0;
  for (int64_t l = 0; l < hit.Line; ++l) {
    const size_t nl = file.find('\n', b);
    if (nl == std::string_view::npos) return std::nullopt;
    b = nl + 1;
  }
  const size_t line_end = std::min(file.find('\n', b), file.size());
  for (int64_t col = 0; col < hit.Character;) {
    if (b >= line_end) return std::nullopt;
    const EditorChar c = NextEditorChar(file.substr(b, line_end - b));
    if (col + c.units > hit.Character) break;  // inside a surrogate pair: from the character on
    col += c.units;
    b += c.bytes;
  }
  const size_t start = b;
  for (int64_t left = hit.Len > 0 ? hit.Len : 1; left > 0;) {
    if (b >= file.size()) return std::nullopt;
    if (file[b] == '\n') {
      ++b;
      --left;
      continue;
    }
    // A "\n" byte never belongs to a longer UTF-8 sequence, so lines are never read across.
    const EditorChar c = NextEditorChar(file.substr(b));
    b += c.bytes;
    left -= c.units;
  }
  return std::string(file.substr(start, b - start));
}

namespace {

// The most bytes a place takes on either side of the hit's own line.
constexpr size_t kPlaceMaxSideBytes = 4096;

// The byte offset where line `line` starts, npos past the text.
size_t LineStart(std::string_view file, int64_t line) {
  if (line < 0) return std::string_view::npos;
  size_t b = 0;
  for (int64_t l = 0; l < line; ++l) {
    const size_t nl = file.find('\n', b);
    if (nl == std::string_view::npos) return std::string_view::npos;
    b = nl + 1;
  }
  return b;
}

}  // namespace

void TakePlace(SearchHit& hit, std::string_view file) {
  hit.Place.clear();
  hit.PlaceAbove = 0;
  const size_t line_start = LineStart(file, hit.Line);
  if (line_start == std::string_view::npos) return;
  const size_t nl = file.find('\n', line_start);
  const size_t line_end = nl == std::string_view::npos ? file.size() : nl + 1;
  // Whole lines, one above and one below in turn, until the text occurs once in the file. Each
  // window holds the one before it, so once one occurs once every later one does too: the first
  // that does is found by a gallop and a bisection, a few searches of the file instead of one a
  // line (a run of like lines in a large file would otherwise search it once for each of them).
  struct Window {
    size_t from;
    size_t to;
    int64_t above;
  };
  std::vector<Window> windows{{line_start, line_end, 0}};
  Window w = windows.front();
  bool up = true;
  int stuck = 0;
  while (stuck < 2) {
    bool grew = false;
    if (up && w.from > 0) {
      const size_t prev = w.from >= 2 ? file.rfind('\n', w.from - 2) : std::string_view::npos;
      const size_t start = prev == std::string_view::npos ? 0 : prev + 1;
      if (line_start - start <= kPlaceMaxSideBytes) {
        w.from = start;
        ++w.above;
        grew = true;
      }
    } else if (!up && w.to < file.size()) {
      const size_t next = file.find('\n', w.to);
      const size_t end = next == std::string_view::npos ? file.size() : next + 1;
      if (end - line_end <= kPlaceMaxSideBytes) {
        w.to = end;
        grew = true;
      }
    }
    if (grew) windows.push_back(w);
    stuck = grew ? 0 : stuck + 1;
    up = !up;
  }
  const size_t good = text::FirstWindowOccurringOnce(
      file, windows.size(), [&](size_t i) { return std::pair{windows[i].from, windows[i].to}; });
  hit.Place = std::string(file.substr(windows[good].from, windows[good].to - windows[good].from));
  hit.PlaceAbove = windows[good].above;
}

bool StillAtPlace(std::string_view file, const SearchHit& hit) {
  if (hit.Place.empty()) return true;
  const size_t from = LineStart(file, hit.Line - hit.PlaceAbove);
  if (from == std::string_view::npos) return false;
  // The place ended with the file when it has no final line feed: the file must end there too.
  const std::string_view now = file.substr(from, hit.Place.size());
  if (now != hit.Place) return false;
  return hit.Place.back() == '\n' || from + hit.Place.size() == file.size();
}

void FollowHostEdit(std::vector<SearchHit>& hits, std::string_view path, const protocol::TextRange& range,
                    std::string_view new_text) {
  Pos s{range.startLine, range.startChar};
  Pos e{range.endLine, range.endChar};
  if (e < s) std::swap(s, e);
  for (SearchHit& h : hits) {
    if (h.State == FoundState::kDeleted || !paths::SameFileFold(h.Path, path)) continue;
    const Pos hs{h.Line, h.Character};
    const Pos he = HitEnd(h);
    if (!h.Place.empty()) {
      // The place spans whole lines: from PlaceAbove lines above the hit to the line its text ends.
      const int64_t breaks = std::count(h.Place.begin(), h.Place.end(), '\n');
      const Pos ps{h.Line - h.PlaceAbove, 0};
      const Pos pe{h.Line - h.PlaceAbove + breaks, h.Place.back() == '\n' ? 0 : INT64_MAX};
      if (s < pe && ps < e) {
        h.Place.clear();
        h.PlaceAbove = 0;
      }
    }
    if (hs >= e) {
      const Pos moved = ShiftPast(hs, s, e, new_text);
      h.Line = moved.line;
      h.Character = moved.ch;
    } else if (he <= s) {
      continue;
    } else if (new_text.empty() && s <= hs && he <= e) {
      // Its text went with the range, whether the delete was the hit itself or a wider
      // selection or symbol around it: nothing of what was found is left to act on.
      h.State = FoundState::kDeleted;
      h.Found.clear();
    }
  }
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
