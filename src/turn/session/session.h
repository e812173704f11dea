// Voice sessions: the state one conversation carries from one utterance to the next (its phase,
// the content hits and path list being browsed, a pending clarification, the directive batch in
// flight), and the in-memory store of keyed sessions.
//
// Sessions are plain values. Every turn works on a private copy: the store hands out copies and
// keeps copies, so a handler may change its session without any lock.
#pragma once

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "support/errors/errors.h"
#include "wire/protocol/protocol.h"

namespace session {

// The phase a conversation is in. Any value other than the three below (the empty string of a
// new session included) is read as "main".
using BasePhase = std::string;
inline constexpr std::string_view kBasePhaseMain = "main";
inline constexpr std::string_view kBasePhaseSelection = "selection";
inline constexpr std::string_view kBasePhaseFileSelection = "file_selection";

// What the session knows of the text a hit covered when it was found. A delete or rename acts
// on a hit only while the file still holds that text there, so that a hit whose text has moved
// or changed since is never acted on at a stale place.
enum class FoundState : uint8_t {
  kUnknown,        // reached the session without its text (acted on unchecked)
  kAtFirstReveal,  // a host symbol hit whose preview does not hold it: taken from the file the
                   // first time the hit is revealed
  kKnown,          // Found holds the text
  kDeleted,        // the daemon deleted that text: nothing is left to act on
};

// One workspace content hit kept in the session. Character and Len count UTF-16 code units, as
// everything sent to the host does.
struct SearchHit {
  std::string Path;
  int64_t Line = 0;       // zero-based
  int64_t Character = 0;  // zero-based column within the line
  std::string Preview;
  int64_t Len = 0;        // match length; 0 when the completion gave none
  // Kept in the session only, never sent: what the hit covered when it was found.
  FoundState State = FoundState::kUnknown;
  std::string Found;  // the text, when State is kKnown
  // Where it was found: the whole lines around it in the file as then read, widened by their
  // neighbours until that text occurs once there, starting PlaceAbove lines above Line. Empty when
  // not known; then only Found is checked.
  std::string Place;
  int64_t PlaceAbove = 0;

  bool operator==(const SearchHit&) const = default;
};

// What the file holds at the hit: from (Line, Character) on, Len columns (1 when Len <= 0), a
// line break counting one column and a character at or above U+10000 two (a column inside one
// starts at the character). nullopt when the hit's line is not in the file, its column is past
// its line, or the text runs past the file's end.
std::optional<std::string> TextAtHit(std::string_view file_text, const SearchHit& hit);

// Takes the hit's place (Place, PlaceAbove) from the file text it was found in; leaves it empty
// when the hit's line is not in the text.
void TakePlace(SearchHit& hit, std::string_view file_text);

// Whether the file still holds the hit's place where the hit is: the same text from PlaceAbove
// lines above its line. True when its place is not known. A short word and its twin one line up
// or down, which the found text alone cannot tell apart, are told apart here.
bool StillAtPlace(std::string_view file_text, const SearchHit& hit);

// The hits of the file at path (compared trimmed, cleaned and without regard to case) follow a
// change the daemon itself had the host make there: range (lines and UTF-16 columns) replaced by
// new_text. A hit after the range moves with the text after it; a hit whose whole text the change
// deleted (an empty new_text over a range holding the hit) becomes kDeleted; a hit the change
// overlaps otherwise stays where it was, for the check before the next delete or rename to judge.
// A hit whose place the change reaches into forgets its place (the daemon itself changed it).
// Hits of other files, and hits before the range, do not move.
void FollowHostEdit(std::vector<SearchHit>& hits, std::string_view path, const protocol::TextRange& range,
                    std::string_view new_text);

// A clarification offered by an earlier turn; the next utterance is taken as its answer.
struct ClarifyOverlay {
  std::string TargetResolution;
  std::string Question;
  std::string OriginalTranscript;

  bool operator==(const ClarifyOverlay&) const = default;
};

// The directive batch sent to the host whose report has not been checked yet.
struct DirectiveApplyBatch {
  std::string ID;
  int64_t NumDirectives = 0;

  // Checks the host's report against this batch: the id (trimmed) must equal ID, there must be
  // one item per directive, and every item must say "ok" or "skipped". The first failing check
  // gives the error. The batch itself is not changed.
  errors::Status ConsumeHostApplyReport(std::string_view batch_id,
                                        const std::vector<protocol::VoiceTranscriptDirectiveApplyItem>& items) const;

  bool operator==(const DirectiveApplyBatch&) const = default;
};

// The first report item that does not pass (its trimmed status neither "ok" nor "skipped"), the
// one the check above fails on once the id and the length agree; none when every item passes.
std::optional<size_t> FirstUnpassedApplyItem(const std::vector<protocol::VoiceTranscriptDirectiveApplyItem>& items);

// Whether the item says "skipped" (trimmed): the host passed over the directive without carrying
// it out. The report check lets it pass; a sender whose change that directive carries does not.
bool ApplyItemSkipped(const protocol::VoiceTranscriptDirectiveApplyItem& item);

// The same check on a batch that may be absent: no batch is "directive apply batch: nil batch".
errors::Status ConsumeHostApplyReport(const DirectiveApplyBatch* batch, std::string_view batch_id,
                                      const std::vector<protocol::VoiceTranscriptDirectiveApplyItem>& items);

struct VoiceSession {
  // Carried along untouched; copies share it. Nothing in the daemon sets or reads it.
  std::shared_ptr<const std::any> Gathered;
  // Present only while an apply step is in flight within one turn.
  std::optional<DirectiveApplyBatch> PendingDirectiveApply;
  std::vector<SearchHit> SearchResults;
  int64_t ActiveSearchIndex = 0;  // index into SearchResults; 0 when there is none
  // The hits a search or create of the current turn found, each with the text it covered. The
  // completion carries only what the host is shown, so the outcome folding takes these in place
  // of the completion's hits that they match; it is empty again when the turn ends.
  std::vector<SearchHit> HitsFound;
  session::BasePhase BasePhase;
  std::optional<ClarifyOverlay> Clarify;
  std::vector<std::string> FileSelectionPaths;
  // Folder flag per entry of FileSelectionPaths; readers do not rely on equal lengths.
  std::vector<bool> FileSelectionIsDir;
  int64_t FileSelectionIndex = 0;
  std::string FileSelectionFocus;  // empty when nothing is focused

  // Whether the focused file-selection entry is a folder; false whenever the index does not
  // name both a path and a folder flag.
  bool FileFocusIsDir() const;

  bool operator==(const VoiceSession&) const = default;
};

// An independent copy; only Gathered is shared with the source.
VoiceSession CloneVoiceSession(const VoiceSession& s);

// The keyed sessions. At most maxSessions entries (256 by default); an entry idle longer than
// the reset a Get asks for is dropped by that Get. Only Put renews an entry's time.
//
// Lock: mu_ guards data_; Get and Put hold it for their whole run and take nothing else under it.
class VoiceSessionStore {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  static constexpr int kDefaultMaxSessions = 256;

  // A store over the monotonic clock.
  VoiceSessionStore();
  // A store over the given clock (tests) with the given capacity (0 or less means 256).
  explicit VoiceSessionStore(Clock clock, int max_sessions = kDefaultMaxSessions);

  VoiceSessionStore(const VoiceSessionStore&) = delete;
  VoiceSessionStore& operator=(const VoiceSessionStore&) = delete;

  // A copy of the session stored under the trimmed key, or the zero session when the key is
  // blank, unknown, or the entry has been idle strictly longer than idle_reset (which deletes
  // it). An idle_reset of 0 or less never expires anything.
  VoiceSession Get(std::string_view key, std::chrono::nanoseconds idle_reset);

  // Stores a copy under the trimmed key with the current time; a blank key is ignored. When the
  // store is full and the key is new, the entry stored longest ago is dropped first; storing
  // under a key already held drops nothing.
  void Put(std::string_view key, const VoiceSession& s);

  // Number of entries held.
  size_t Size() const;

 private:
  struct voiceSessionEntry {
    VoiceSession session;
    std::chrono::steady_clock::time_point lastPut;
  };
  int Capacity() const;

  Clock clock_;
  int maxSessions_;
  mutable std::mutex mu_;
  std::unordered_map<std::string, voiceSessionEntry> data_;  // guarded by mu_
};

std::unique_ptr<VoiceSessionStore> NewVoiceSessionStore();

// ---- Ending a list phase ----
// Shared by the list handlers of both selection flows, the control route, the host's control
// requests and the pipeline.

// Ends the content-hit list: hits emptied, active index 0, the batch in flight dropped. The
// phase becomes "main" when voice_exit, else only when it was "selection". No session: nothing.
void CloseSelectionPhase(session::VoiceSession* s, bool voice_exit);

// Ends the path list: paths emptied, index 0, focus empty; folder flags and the batch in flight
// are kept. The phase becomes "main" when voice_exit, else only when it was "file_selection".
void CloseFileSelectionPhase(session::VoiceSession* s, bool voice_exit);

// The answers to a closed list, whether the host cancelled it or the user said an exit word:
// "Search session closed" with a closed search state, "File selection closed" with a closed
// file selection, both shown as "browse".
protocol::VoiceTranscriptCompletion SearchSessionClosedCompletion();
protocol::VoiceTranscriptCompletion FileSelectionClosedCompletion();

}  // namespace session
