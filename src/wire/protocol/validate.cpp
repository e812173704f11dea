// The rules a completion and a directive must keep. Each operation checks its rules in a fixed
// order and reports the first one broken, with that rule's text; nothing is repaired. Kinds of
// directives and of edit and navigation results are compared as written, action kinds and
// scopes after trimming.
#include <string_view>

#include <fmt/format.h>

#include "wire/protocol/protocol.h"
#include "support/text/text.h"

namespace protocol {
namespace {

// Counted with text::RuneCount, so the limit is in characters, not bytes: a summary of 8192
// characters passes and one of 8193 fails, and a multi-byte character counts once.
constexpr size_t kMaxTextChars = 8192;

// Each rule reports through this wrapper, while a default-constructed Status means every rule
// held; callers test the result with `!st` and return it unchanged.
errors::Status Fail(std::string message) { return errors::Fail(std::move(message)); }

// The view carries its own length, so a NUL in the middle is found too: a preview of "a\0b" is
// rejected.
bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Only the sign of each of the four positions is checked; start and end are not compared, so a
// range that ends before it starts still passes.
bool AnyNegative(const TextRange& r) {
  return r.startLine < 0 || r.startChar < 0 || r.endLine < 0 || r.endChar < 0;
}

// Hits are checked in order and the first bad one is reported, so with two bad hits only the
// earlier one shows up. activeIndex is optional and only its sign is checked here; it is not
// compared with the number of results.
errors::Status ValidateSearch(const VoiceTranscriptWorkspaceSearchState& s) {
  for (const auto& hit : s.results) {
    // Blank means empty or only white space, as text::IsBlank judges it.
    if (text::IsBlank(hit.path)) return Fail("voice transcript result: search.results[].path is required");
    if (hit.line < 0 || hit.character < 0) {
      return Fail("voice transcript result: search.results[] requires non-negative line/character");
    }
    if (HasNul(hit.preview)) return Fail("voice transcript result: search.results[].preview contains NUL");
  }
  if (s.activeIndex && *s.activeIndex < 0) {
    return Fail("voice transcript result: search.activeIndex must be non-negative");
  }
  return {};
}

errors::Status ValidateFileSelection(const VoiceTranscriptFileSearchState& s) {
  for (const auto& hit : s.results) {
    if (text::IsBlank(hit.path)) return Fail("voice transcript result: fileSelection.results[].path is required");
    if (HasNul(hit.preview)) return Fail("voice transcript result: fileSelection.results[].preview contains NUL");
  }
  // With results present, activeIndex must name one of them: with three results, 2 passes while 3
  // or -1 fails. The negative check runs before the cast, so -1 cannot wrap to a huge unsigned
  // value and slip through.
  if (!s.results.empty()) {
    if (!s.activeIndex) {
      return Fail("voice transcript result: fileSelection.activeIndex is required when results is non-empty");
    }
    if (*s.activeIndex < 0 || static_cast<uint64_t>(*s.activeIndex) >= s.results.size()) {
      return Fail("voice transcript result: fileSelection.activeIndex out of range for results");
    }
  } else if (s.activeIndex && *s.activeIndex != 0) {
    // With no results, an absent index or 0 is accepted, and any other value such as 1 fails.
    return Fail("voice transcript result: fileSelection.activeIndex must be omitted or 0 when results is empty");
  }
  return {};
}

errors::Status ValidateNavigationAction(const NavigationAction& a) {
  if (text::IsBlank(a.kind)) {
    return Fail("voice transcript step: navigate requires non-empty navigationDirective.action.kind");
  }
  // Each has_value() adds 0 or 1. This count does not tie the payload to the kind: kind
  // move_cursor with only openFile set gets past here and then fails in the move_cursor branch.
  int payloads = a.openFile.has_value() + a.revealSymbol.has_value() + a.moveCursor.has_value() +
                 a.selectRange.has_value() + a.revealEdit.has_value();
  if (payloads != 1) return Fail("voice transcript step: navigate requires exactly one navigation action payload");

  // The kind is trimmed before it is compared, so " open_file " matches. The blank check above
  // runs on the untrimmed text.
  std::string_view kind = text::TrimSpace(a.kind);
  if (kind == kNavOpenFile) {
    if (!a.openFile || text::IsBlank(a.openFile->path)) {
      return Fail("voice transcript step: open_file requires openFile.path");
    }
  } else if (kind == kNavMoveCursor) {
    if (!a.moveCursor || a.moveCursor->target.line < 0 || a.moveCursor->target.char_ < 0) {
      return Fail("voice transcript step: move_cursor requires moveCursor.target with non-negative line/char");
    }
  } else if (kind == kNavRevealEdit) {
    if (!a.revealEdit || text::IsBlank(a.revealEdit->editId)) {
      return Fail("voice transcript step: reveal_edit requires revealEdit.editId");
    }
  } else if (kind == kNavSelectRange) {
    // Only non-negative positions are required; the order of start and end is not checked.
    if (!a.selectRange) return Fail("voice transcript step: select_range requires selectRange.target");
    const SelectRangeTarget& t = a.selectRange->target;
    if (t.startLine < 0 || t.startChar < 0 || t.endLine < 0 || t.endChar < 0) {
      return Fail("voice transcript step: select_range requires non-negative target positions");
    }
  } else if (kind == kNavRevealSymbol) {
    if (!a.revealSymbol || text::IsBlank(a.revealSymbol->symbolName)) {
      return Fail("voice transcript step: reveal_symbol requires revealSymbol.symbolName");
    }
  } else {
    // The quoted kind is the trimmed one.
    return Fail(fmt::format("voice transcript step: unknown navigation kind {}", text::Quote(kind)));
  }
  return {};
}

// The kind is compared as written, so " success " falls through to the unknown-kind error.
errors::Status ValidateNavigation(const NavigationDirective& n) {
  if (n.kind == kResultNoop) {
    // A noop needs a non-blank reason, while success below needs a reason that is exactly empty,
    // so a reason of " " fails both.
    if (text::IsBlank(n.reason)) return Fail("voice transcript step: navigate noop requires reason");
    if (n.action) return Fail("voice transcript step: navigate noop must not include action");
    return {};
  }
  if (n.kind == kResultSuccess) {
    if (!n.action) return Fail("voice transcript step: navigate success requires navigationDirective.action");
    if (!n.reason.empty()) return Fail("voice transcript step: navigate success must not include reason");
    return ValidateNavigationAction(*n.action);
  }
  return Fail(fmt::format("voice transcript step: unknown navigation directive kind {}", text::Quote(n.kind)));
}

// Each branch dereferences its kind's payload without checking it. This holds because
// VoiceTranscriptDirective::Validate calls this only after confirming that exactly that payload is
// present.
errors::Status ValidatePayload(const VoiceTranscriptDirective& d) {
  if (d.kind == kDirectiveEdit) return d.editDirective->Validate();
  if (d.kind == kDirectiveUndo) {
    // The scope is trimmed for the comparison, but the error quotes the original text with its
    // blanks.
    std::string_view scope = text::TrimSpace(d.undoDirective->scope);
    if (scope != kUndoLastEdit && scope != kUndoLastTranscript) {
      return Fail(fmt::format("voice transcript step: undo scope must be last_edit or last_transcript, got {}",
                              text::Quote(d.undoDirective->scope)));
    }
    return {};
  }
  if (d.kind == kDirectiveFormat) {
    const FormatDirective& f = *d.formatDirective;
    if (text::IsBlank(f.path)) return Fail("voice transcript step: format requires path");
    std::string_view scope = text::TrimSpace(f.scope);
    if (scope != kFormatDocument && scope != kFormatSelection) {
      return Fail(fmt::format("voice transcript step: format scope must be document or selection, got {}",
                              text::Quote(f.scope)));
    }
    if (f.range && AnyNegative(*f.range)) {
      return Fail("voice transcript step: format range positions must be non-negative");
    }
    return {};
  }
  if (d.kind == kDirectiveRename) {
    const RenameDirective& r = *d.renameDirective;
    if (text::IsBlank(r.path) || text::IsBlank(r.newName)) {
      return Fail("voice transcript step: rename requires path and newName");
    }
    if (r.position.line < 0 || r.position.character < 0) {
      return Fail("voice transcript step: rename requires non-negative position");
    }
    return {};
  }
  if (d.kind == kDirectiveCommand) {
    if (text::IsBlank(d.commandDirective->command)) {
      return Fail("voice transcript step: command requires non-empty commandDirective.command");
    }
    return {};
  }
  if (d.kind == kDirectiveNavigate) return ValidateNavigation(*d.navigationDirective);
  if (d.kind == kDirectiveMovePath) {
    if (text::IsBlank(d.movePathDirective->from) || text::IsBlank(d.movePathDirective->to)) {
      return Fail("voice transcript step: move_path requires from and to");
    }
    return {};
  }
  if (d.kind == kDirectiveCodeAction) {
    const CodeActionDirective& c = *d.codeActionDirective;
    if (text::IsBlank(c.path) || text::IsBlank(c.actionKind)) {
      return Fail("voice transcript step: code_action requires path and actionKind");
    }
    if (c.range && AnyNegative(*c.range)) {
      return Fail("voice transcript step: code_action range positions must be non-negative");
    }
    return {};
  }
  if (d.kind == kDirectiveDeleteFile) {
    if (text::IsBlank(d.deleteFileDirective->path)) return Fail("voice transcript step: delete_file requires path");
    return {};
  }
  if (d.kind == kDirectiveCreateFolder) {
    if (text::IsBlank(d.createFolderDirective->path)) {
      return Fail("voice transcript step: create_folder requires path");
    }
    return {};
  }
  return {};  // not reached: the kind was checked before
}

}  // namespace

// The rules for success=false come first, then the summary length, then each group in a fixed
// order. The first broken rule is returned. Groups that are absent pass.
errors::Status VoiceTranscriptCompletion::Validate() const {
  if (!success) {
    // When success is false, any grouped field at all is refused, so the group checks below only
    // do real work when success is true.
    if (search || question || clarify || fileSelection || workspace) {
      return Fail("voice transcript result: grouped fields not allowed when success=false");
    }
    if (!text::IsBlank(uiDisposition)) {
      return Fail("voice transcript result: uiDisposition must be omitted when success=false");
    }
  }
  // The length limit on summary applies whether or not success is set.
  if (text::RuneCount(summary) > kMaxTextChars) return Fail("voice transcript result: summary exceeds max length");
  if (question) {
    if (text::IsBlank(question->answerText)) {
      return Fail("voice transcript result: question.answerText is required when question is set");
    }
    if (text::RuneCount(question->answerText) > kMaxTextChars) {
      return Fail("voice transcript result: question.answerText exceeds max length");
    }
  }
  if (search) {
    // The helper's own failure is passed on unchanged, so its message names the field that broke
    // the rule.
    if (auto st = ValidateSearch(*search); !st) return st;
  }
  if (clarify && text::IsBlank(clarify->targetResolution)) {
    return Fail("voice transcript result: clarify.targetResolution is required when clarify is set");
  }
  if (fileSelection) {
    if (auto st = ValidateFileSelection(*fileSelection); !st) return st;
  }
  // An absent workspace passes. A present one is valid only when it says needsFolder.
  if (workspace && !workspace->needsFolder) {
    return Fail("voice transcript result: workspace object requires needsFolder=true");
  }
  return {};
}

errors::Status VoiceTranscriptDirective::Validate() const {
  // Each kind and the one payload it requires; every other payload must be absent.
  struct KindPayload {
    std::string_view kind;
    std::string_view field;
    bool present;
  };
  // Each row pairs a kind with the name used in the error message and whether that payload is set.
  const KindPayload table[] = {
      {kDirectiveEdit, "editDirective", editDirective.has_value()},
      {kDirectiveUndo, "undoDirective", undoDirective.has_value()},
      {kDirectiveFormat, "formatDirective", formatDirective.has_value()},
      {kDirectiveRename, "renameDirective", renameDirective.has_value()},
      {kDirectiveCommand, "commandDirective", commandDirective.has_value()},
      {kDirectiveNavigate, "navigationDirective", navigationDirective.has_value()},
      {kDirectiveMovePath, "movePathDirective", movePathDirective.has_value()},
      {kDirectiveCodeAction, "codeActionDirective", codeActionDirective.has_value()},
      {kDirectiveDeleteFile, "deleteFileDirective", deleteFileDirective.has_value()},
      {kDirectiveCreateFolder, "createFolderDirective", createFolderDirective.has_value()},
  };
  const KindPayload* own = nullptr;
  int present = 0;
  // The loop never stops early, so `present` counts every set payload, including those after the
  // matching row.
  for (const auto& row : table) {
    if (row.kind == kind) own = &row;
    present += row.present;
  }
  // The kind is compared as written, without trimming.
  if (own == nullptr) return Fail(fmt::format("voice transcript step: unknown kind {}", text::Quote(kind)));
  // This fails when the kind's own payload is missing or any other payload is set. For example,
  // kind navigate with both navigationDirective and editDirective set gives present == 2 and fails
  // here.
  if (!own->present || present != 1) {
    return Fail(fmt::format("voice transcript step: kind {} requires {} and no other directive payloads", own->kind,
                            own->field));
  }
  // Only reached once exactly the kind's own payload is set, which is what ValidatePayload's
  // dereferences rely on.
  return ValidatePayload(*this);
}

errors::Status EditDirective::Validate() const {
  // The kind is compared as written. A noop's reason is checked with empty(), so a reason of only
  // spaces counts as given. Its actions may be absent or an empty list.
  if (kind == kResultNoop) {
    if (reason.empty()) return Fail("noop result must include reason");
    if (actions && !actions->empty()) return Fail("noop result must not contain actions");
    return {};
  }
  if (kind == kResultSuccess) {
    // Success needs the actions field to be present, but an empty list is accepted. Its reason
    // must be exactly empty.
    if (!actions) return Fail("success result must include actions");
    if (!reason.empty()) return Fail("success result must not contain reason");
    return {};
  }
  return Fail("unknown edit.dispatch result kind");
}

}  // namespace protocol
