// A host that really applies what the daemon sends to a workspace on disk, as an editor would,
// so that end-to-end tests judge the daemon by the files it leaves behind rather than by the
// shape of its directives. It answers host.readFile from disk, applies host.applyDirectives
// (edit actions with UTF-16 columns and their expectedSha256 guards, create/delete/move of
// paths with overwrite detection), records the editor selection a navigation leaves, and
// reports each directive as an editor extension would ("ok", "skipped", or "failed" with the
// reason).
//
// The modes are the ways real editors differ:
//   - strict positions refuse a line past the last one or a column past a line's end; clamping
//     positions pull them back inside the text, as editors' position validation does;
//   - all at once checks the whole batch before anything changes (a refused directive leaves
//     every file as it was); action by action applies each in turn and stops at the first
//     refusal, leaving what went before;
//   - hash checking compares each expectedSha256 with the text its range holds; the unchecked
//     host applies whatever it is sent.
// The actions of one edit directive are applied in order, each against the text the previous
// one left.
//
// Paths outside the workspace folder are refused in every mode, judged both as written and where
// they really lead (links followed), so no test writes outside its folder. A path inside it that
// leads through a link to another place inside it is applied there, as an editor would.
// Symbol renames change nothing on disk unless RenameSymbolsOnDisk() asks for it.
// Thread-safe: the scripted peer calls it from its pump thread while the test thread reads the
// results.
#pragma once

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wire/protocol/protocol.h"
#include "support/scripted_host_peer.h"

namespace testsupport {

struct ApplyMode {
  const char* name = "";
  bool strictPositions = true;
  bool allAtOnce = true;
  bool checkHashes = true;
};

inline constexpr ApplyMode kStrictAllAtOnce{"strict, hash-checked, all at once", true, true, true};
inline constexpr ApplyMode kClampingActionByAction{"clamping, hash-checked, action by action", false, false, true};
inline constexpr ApplyMode kUncheckedClamping{"clamping, checks nothing", false, false, false};
// Every way an editor applies directives, for tests that must hold in each.
inline constexpr ApplyMode kAllModes[] = {kStrictAllAtOnce, kClampingActionByAction, kUncheckedClamping};

// Where a position lands in a text, or why it cannot: lines 0-based, columns in UTF-16 units.
std::optional<size_t> ApplyingHostOffset(std::string_view text, int64_t line, int64_t character, bool strict,
                                         std::string* why);

class ApplyingHost {
 public:
  ApplyingHost(std::filesystem::path root, ApplyMode mode);

  // Scripts the peer: host.readFile, host.applyDirectives, and empty answers for document and
  // workspace symbols (a host without a language server).
  void Attach(ScriptedHostPeer& peer);

  HostReply ReadFile(const RecordedRequest& r);
  HostReply Apply(const RecordedRequest& r);

  // The user changes a file just before the host applies the next batch (once), as a user who
  // keeps typing while the model answers: the daemon read the file before the change and the
  // batch is applied after it. rel is under the root; change maps the old text to the new.
  void ChangeBeforeNextApply(std::string rel, std::function<std::string(std::string)> change);

  // From now on a "rename" directive renames the identifier at its position (a run of ASCII
  // letters, digits and '_' at that UTF-16 column) wherever it stands as a whole word in that
  // one file, as a language server would within the file; a position that holds no identifier
  // is refused.
  void RenameSymbolsOnDisk();

  // From now on every directive of this kind (protocol::kDirective...) is passed over and reported
  // "skipped", as an editor that declines it (a read-only buffer, an extension that does not
  // support it) would; the other directives of a batch are applied as usual.
  void SkipDirectivesOfKind(std::string kind);

  // The next batch is applied as usual, and its report is then changed by alter (cut short, an
  // unknown status), as a host with a fault in its reporting would send it.
  using ReportItems = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>;
  void AlterNextReport(std::function<void(ReportItems&)> alter);

  // The file's text on disk now (nullopt when it does not exist); rel is under the root.
  std::optional<std::string> Disk(const std::string& rel) const;

  // The last range a navigation selected, and the text it held when selected.
  std::optional<protocol::SelectRangeTarget> LastSelection() const;
  std::string LastSelectedText() const;
  // Every refusal, "directive N: reason", in order.
  std::vector<std::string> Refusals() const;
  size_t AppliedBatches() const;

 private:
  // Applies the directives under base (the root or a dry-run copy), passing over those of the
  // skipped kind; the index and reason of the first refusal, or nullopt when none was refused.
  std::optional<std::pair<size_t, std::string>> Run(const std::vector<protocol::VoiceTranscriptDirective>& ds,
                                                    const std::filesystem::path& base, bool record);
  std::optional<std::string> Directive(const protocol::VoiceTranscriptDirective& d, const std::filesystem::path& base,
                                       bool record);
  std::optional<std::string> Action(const protocol::EditAction& a, const std::filesystem::path& base);
  std::optional<std::string> RenameSymbol(const protocol::RenameDirective& r, const std::filesystem::path& base);
  // The path under base for a path the daemon sent (absolute under the root, or relative to it).
  std::optional<std::filesystem::path> Map(const std::string& sent, const std::filesystem::path& base) const;

  const std::filesystem::path root_;
  const ApplyMode mode_;
  mutable std::mutex mu_;
  std::optional<protocol::SelectRangeTarget> selection_;  // guarded by mu_
  std::string selected_text_;                             // guarded by mu_
  std::vector<std::string> refusals_;                     // guarded by mu_
  size_t applied_ = 0;                                    // guarded by mu_
  std::string change_file_;                               // guarded by mu_
  std::function<std::string(std::string)> change_;        // guarded by mu_
  bool rename_symbols_ = false;                           // guarded by mu_

  std::string skip_kind_;                                 // guarded by mu_
  std::function<void(ReportItems&)> alter_report_;        // guarded by mu_
};

}  // namespace testsupport
