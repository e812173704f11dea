// Every record that crosses the JSON-RPC connection between the daemon and the host: the
// envelopes, the parameters and results of the inbound methods (ping, voice.transcript), the
// directives the daemon asks the host to apply, and the parameters and results of the outbound
// host methods. The protocol is whole here, including kinds and payloads only the host builds.
//
// Member names are the wire names on purpose (as clangd's Protocol.h keeps the LSP names), so a
// record reads like the message it stands for; the one exception is `char_`, because `char` is a
// keyword. Members are declared in wire order, and each record is followed by its field list
// (json::Fields), which both the writer and the reader go by:
//   - written: the members in list order; a json::Omit::kEmpty member is left out when empty
//     (empty string, false, 0, empty list), optional records and int64-or-absent members only
//     when absent (a present 0 or a present empty record is written); any other member always.
//   - read: exact then folded names, unknown members ignored, null leaves a member empty or
//     absent, any wrong type fails the whole record.
//
// Holding types: an optional list is std::vector<T> (absent and empty are the same), except
// EditDirective::actions, where an empty list and no list differ for validation; a list that is
// not optional is std::optional<std::vector<T>>, so that "no list" is written as null; an
// int64-or-absent member is std::optional<int64_t>.
//
// Validation: VoiceTranscriptCompletion, VoiceTranscriptDirective and EditDirective each have
// `errors::Status Validate() const`, which checks the record's rules in their fixed order and
// returns the first rule broken as an error whose message is that rule's text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"
#include "support/json/json.h"

namespace protocol {

// ---- Enumerated values ----

inline constexpr char kJsonRpcVersion[] = "2.0";

// Method names.
inline constexpr char kMethodPing[] = "ping";
inline constexpr char kMethodVoiceTranscript[] = "voice.transcript";
inline constexpr char kMethodHostApplyDirectives[] = "host.applyDirectives";
inline constexpr char kMethodHostReadFile[] = "host.readFile";
inline constexpr char kMethodHostGetDocumentSymbols[] = "host.getDocumentSymbols";
inline constexpr char kMethodHostWorkspaceSymbolSearch[] = "host.workspaceSymbolSearch";

inline constexpr char kPong[] = "pong";

// VoiceTranscriptDirective::kind.
inline constexpr char kDirectiveEdit[] = "edit";
inline constexpr char kDirectiveUndo[] = "undo";
inline constexpr char kDirectiveFormat[] = "format";
inline constexpr char kDirectiveRename[] = "rename";
inline constexpr char kDirectiveCommand[] = "command";
inline constexpr char kDirectiveNavigate[] = "navigate";
inline constexpr char kDirectiveMovePath[] = "move_path";
inline constexpr char kDirectiveCodeAction[] = "code_action";
inline constexpr char kDirectiveDeleteFile[] = "delete_file";
inline constexpr char kDirectiveCreateFolder[] = "create_folder";

// EditDirective::kind and NavigationDirective::kind.
inline constexpr char kResultSuccess[] = "success";
inline constexpr char kResultNoop[] = "noop";

// EditAction::kind values the daemon writes.
inline constexpr char kEditReplaceRange[] = "replace_range";
inline constexpr char kEditAppendToFile[] = "append_to_file";
inline constexpr char kEditCreateFile[] = "create_file";

// NavigationAction::kind.
inline constexpr char kNavOpenFile[] = "open_file";
inline constexpr char kNavRevealSymbol[] = "reveal_symbol";
inline constexpr char kNavMoveCursor[] = "move_cursor";
inline constexpr char kNavSelectRange[] = "select_range";
inline constexpr char kNavRevealEdit[] = "reveal_edit";

// UndoDirective::scope and FormatDirective::scope.
inline constexpr char kUndoLastEdit[] = "last_edit";
inline constexpr char kUndoLastTranscript[] = "last_transcript";
inline constexpr char kFormatDocument[] = "document";
inline constexpr char kFormatSelection[] = "selection";

// CodeActionDirective::actionKind the daemon writes.
inline constexpr char kCodeActionOrganizeImports[] = "source.organizeImports";

// VoiceTranscriptDirectiveApplyItem::status.
inline constexpr char kApplyOk[] = "ok";
inline constexpr char kApplySkipped[] = "skipped";
inline constexpr char kApplyFailed[] = "failed";

// VoiceTranscriptCompletion::uiDisposition values the daemon writes.
inline constexpr char kUiBrowse[] = "browse";
inline constexpr char kUiHidden[] = "hidden";
inline constexpr char kUiShown[] = "shown";
inline constexpr char kUiSkipped[] = "skipped";

// VoiceTranscriptParams::controlRequest.
inline constexpr char kControlCancelClarify[] = "cancel_clarify";
inline constexpr char kControlCancelSelection[] = "cancel_selection";
inline constexpr char kControlCancelFileSelection[] = "cancel_file_selection";

// ---- Envelopes ----

// An inbound request. Its id is kept as the JSON text the client wrote (a string or a number of
// any form, or null) so that the reply carries it back unchanged; an empty text means the request
// had no id: a notification, which gets no reply. jsonrpc is not examined. params keeps its
// value's compact text ("null" for null, empty when the member is missing); the handler decodes it.
struct JSONRPCRequest {
  std::string jsonrpc;
  json::RawJson id;
  std::string method;
  json::RawJson params;
  bool operator==(const JSONRPCRequest&) const = default;
};
auto JsonFields(const JSONRPCRequest&) -> json::Fields<
    json::Field<"jsonrpc", &JSONRPCRequest::jsonrpc>,
    json::Field<"id", &JSONRPCRequest::id>,
    json::Field<"method", &JSONRPCRequest::method>,
    json::Field<"params", &JSONRPCRequest::params>>;

// A success reply; R is any writable record (std::optional<R> or json::Value() writes null).
template <class R>
struct JSONRPCResponse {
  std::string jsonrpc;
  int64_t id = 0;
  R result{};
  bool operator==(const JSONRPCResponse&) const = default;
};
template <class R>
auto JsonFields(const JSONRPCResponse<R>&)
    -> json::Fields<json::Field<"jsonrpc", &JSONRPCResponse<R>::jsonrpc>, json::Field<"id", &JSONRPCResponse<R>::id>,
                    json::Field<"result", &JSONRPCResponse<R>::result>>;

struct JSONRPCErrorObject {
  int64_t code = 0;
  std::string message;
  bool operator==(const JSONRPCErrorObject&) const = default;
};
auto JsonFields(const JSONRPCErrorObject&) -> json::Fields<
    json::Field<"code", &JSONRPCErrorObject::code>,
    json::Field<"message", &JSONRPCErrorObject::message>>;

// An error reply; an unknown id is written as null, never left out.
struct JSONRPCErrorResponse {
  std::string jsonrpc;
  std::optional<int64_t> id;
  JSONRPCErrorObject error;
  bool operator==(const JSONRPCErrorResponse&) const = default;
};
auto JsonFields(const JSONRPCErrorResponse&) -> json::Fields<
    json::Field<"jsonrpc", &JSONRPCErrorResponse::jsonrpc>,
    json::Field<"id", &JSONRPCErrorResponse::id>,
    json::Field<"error", &JSONRPCErrorResponse::error>>;

// The compact line of a message, without the trailing line feed. The record is written in
// place (no copy into an envelope), so a large result costs one pass.
template <class R>
std::string WriteResponse(int64_t id, const R& result) {
  json::Writer w;
  w.BeginObject();
  w.Member<"jsonrpc">(std::string_view(kJsonRpcVersion));
  w.Member<"id">(id);
  w.Member<"result">(result);
  w.EndObject();
  return w.Take();
}
// An outbound request whose params is the record's compact text.
template <class P>
std::string WriteRequest(int64_t id, std::string_view method, const P& params) {
  json::Writer w;
  w.BeginObject();
  w.Member<"jsonrpc">(std::string_view(kJsonRpcVersion));
  w.Member<"id">(id);
  w.Member<"method">(method);
  w.Member<"params">(params);
  w.EndObject();
  return w.Take();
}

// ---- Ping ----

// Any object is accepted.
struct PingParams {
  bool operator==(const PingParams&) const = default;
};
auto JsonFields(const PingParams&) -> json::Fields<>;

struct PingResult {
  std::string message;
  bool operator==(const PingResult&) const = default;
};
auto JsonFields(const PingResult&) -> json::Fields<json::Field<"message", &PingResult::message>>;

// ---- Shared small records ----

struct TextPosition {
  int64_t line = 0;
  int64_t character = 0;
  bool operator==(const TextPosition&) const = default;
};
auto JsonFields(const TextPosition&) -> json::Fields<
    json::Field<"line", &TextPosition::line>,
    json::Field<"character", &TextPosition::character>>;

struct TextRange {
  int64_t startLine = 0;
  int64_t startChar = 0;
  int64_t endLine = 0;
  int64_t endChar = 0;
  bool operator==(const TextRange&) const = default;
};
auto JsonFields(const TextRange&) -> json::Fields<
    json::Field<"startLine", &TextRange::startLine>,
    json::Field<"startChar", &TextRange::startChar>,
    json::Field<"endLine", &TextRange::endLine>,
    json::Field<"endChar", &TextRange::endChar>>;

struct HostDocumentSymbol {
  std::string name;
  std::string kind;
  TextRange range;           // whole extent of the symbol
  TextRange selectionRange;  // the name's extent
  bool operator==(const HostDocumentSymbol&) const = default;
};
auto JsonFields(const HostDocumentSymbol&) -> json::Fields<
    json::Field<"name", &HostDocumentSymbol::name>,
    json::Field<"kind", &HostDocumentSymbol::kind>,
    json::Field<"range", &HostDocumentSymbol::range>,
    json::Field<"selectionRange", &HostDocumentSymbol::selectionRange>>;

// ---- voice.transcript parameters ----

struct DaemonConfig {
  std::optional<int64_t> sessionIdleResetMs;
  std::optional<int64_t> maxGatheredBytes;
  std::optional<int64_t> maxGatheredExcerpts;
  bool operator==(const DaemonConfig&) const = default;
};
auto JsonFields(const DaemonConfig&) -> json::Fields<
    json::Field<"sessionIdleResetMs", &DaemonConfig::sessionIdleResetMs, json::Omit::kEmpty>,
    json::Field<"maxGatheredBytes", &DaemonConfig::maxGatheredBytes, json::Omit::kEmpty>,
    json::Field<"maxGatheredExcerpts", &DaemonConfig::maxGatheredExcerpts, json::Omit::kEmpty>>;

struct VoiceTranscriptParams {
  std::string text;
  std::string activeFile;
  std::string workspaceRoot;
  std::string pathSearchWorkspaceRoot;
  std::string hostPlatform;
  bool workspaceFolderOpen = false;
  std::string focusedWorkspacePath;
  std::optional<TextPosition> cursorPosition;
  std::optional<TextRange> activeSelection;
  std::vector<HostDocumentSymbol> activeFileSymbols;
  std::string contextSessionId;  // blank means the shared session
  std::string controlRequest;    // kControl* in place of an utterance
  std::optional<DaemonConfig> daemonConfig;
  std::vector<std::string> workspaceSkillIds;
  std::string workspacePromptAddendum;
  bool operator==(const VoiceTranscriptParams&) const = default;
};
auto JsonFields(const VoiceTranscriptParams&) -> json::Fields<
    json::Field<"text", &VoiceTranscriptParams::text, json::Omit::kEmpty>,
    json::Field<"activeFile", &VoiceTranscriptParams::activeFile, json::Omit::kEmpty>,
    json::Field<"workspaceRoot", &VoiceTranscriptParams::workspaceRoot, json::Omit::kEmpty>,
    json::Field<"pathSearchWorkspaceRoot", &VoiceTranscriptParams::pathSearchWorkspaceRoot, json::Omit::kEmpty>,
    json::Field<"hostPlatform", &VoiceTranscriptParams::hostPlatform, json::Omit::kEmpty>,
    json::Field<"workspaceFolderOpen", &VoiceTranscriptParams::workspaceFolderOpen, json::Omit::kEmpty>,
    json::Field<"focusedWorkspacePath", &VoiceTranscriptParams::focusedWorkspacePath, json::Omit::kEmpty>,
    json::Field<"cursorPosition", &VoiceTranscriptParams::cursorPosition, json::Omit::kEmpty>,
    json::Field<"activeSelection", &VoiceTranscriptParams::activeSelection, json::Omit::kEmpty>,
    json::Field<"activeFileSymbols", &VoiceTranscriptParams::activeFileSymbols, json::Omit::kEmpty>,
    json::Field<"contextSessionId", &VoiceTranscriptParams::contextSessionId, json::Omit::kEmpty>,
    json::Field<"controlRequest", &VoiceTranscriptParams::controlRequest, json::Omit::kEmpty>,
    json::Field<"daemonConfig", &VoiceTranscriptParams::daemonConfig, json::Omit::kEmpty>,
    json::Field<"workspaceSkillIds", &VoiceTranscriptParams::workspaceSkillIds, json::Omit::kEmpty>,
    json::Field<"workspacePromptAddendum", &VoiceTranscriptParams::workspacePromptAddendum, json::Omit::kEmpty>>;

// ---- voice.transcript result ----

struct VoiceTranscriptSearchHit {
  std::string path;
  int64_t line = 0;
  int64_t character = 0;
  std::string preview;  // written also when empty
  std::optional<int64_t> matchLength;
  bool operator==(const VoiceTranscriptSearchHit&) const = default;
};
auto JsonFields(const VoiceTranscriptSearchHit&) -> json::Fields<
    json::Field<"path", &VoiceTranscriptSearchHit::path>,
    json::Field<"line", &VoiceTranscriptSearchHit::line>,
    json::Field<"character", &VoiceTranscriptSearchHit::character>,
    json::Field<"preview", &VoiceTranscriptSearchHit::preview>,
    json::Field<"matchLength", &VoiceTranscriptSearchHit::matchLength, json::Omit::kEmpty>>;

struct VoiceTranscriptWorkspaceSearchState {
  std::vector<VoiceTranscriptSearchHit> results;
  std::optional<int64_t> activeIndex;  // absent and 0 differ
  bool closed = false;
  bool noHits = false;
  bool operator==(const VoiceTranscriptWorkspaceSearchState&) const = default;
};
auto JsonFields(const VoiceTranscriptWorkspaceSearchState&) -> json::Fields<
    json::Field<"results", &VoiceTranscriptWorkspaceSearchState::results, json::Omit::kEmpty>,
    json::Field<"activeIndex", &VoiceTranscriptWorkspaceSearchState::activeIndex, json::Omit::kEmpty>,
    json::Field<"closed", &VoiceTranscriptWorkspaceSearchState::closed, json::Omit::kEmpty>,
    json::Field<"noHits", &VoiceTranscriptWorkspaceSearchState::noHits, json::Omit::kEmpty>>;

struct VoiceTranscriptFileListHit {
  std::string path;
  std::string preview;
  bool isDirectory = false;
  bool operator==(const VoiceTranscriptFileListHit&) const = default;
};
auto JsonFields(const VoiceTranscriptFileListHit&) -> json::Fields<
    json::Field<"path", &VoiceTranscriptFileListHit::path>,
    json::Field<"preview", &VoiceTranscriptFileListHit::preview, json::Omit::kEmpty>,
    json::Field<"isDirectory", &VoiceTranscriptFileListHit::isDirectory, json::Omit::kEmpty>>;

struct VoiceTranscriptFileSearchState {
  std::vector<VoiceTranscriptFileListHit> results;
  std::optional<int64_t> activeIndex;  // absent and 0 differ
  bool closed = false;
  bool noHits = false;
  bool operator==(const VoiceTranscriptFileSearchState&) const = default;
};
auto JsonFields(const VoiceTranscriptFileSearchState&) -> json::Fields<
    json::Field<"results", &VoiceTranscriptFileSearchState::results, json::Omit::kEmpty>,
    json::Field<"activeIndex", &VoiceTranscriptFileSearchState::activeIndex, json::Omit::kEmpty>,
    json::Field<"closed", &VoiceTranscriptFileSearchState::closed, json::Omit::kEmpty>,
    json::Field<"noHits", &VoiceTranscriptFileSearchState::noHits, json::Omit::kEmpty>>;

struct VoiceTranscriptQuestionAnswer {
  std::string answerText;
  bool operator==(const VoiceTranscriptQuestionAnswer&) const = default;
};
auto JsonFields(const VoiceTranscriptQuestionAnswer&) -> json::Fields<
    json::Field<"answerText", &VoiceTranscriptQuestionAnswer::answerText, json::Omit::kEmpty>>;

struct VoiceTranscriptClarifyOffer {
  std::string targetResolution;
  bool operator==(const VoiceTranscriptClarifyOffer&) const = default;
};
auto JsonFields(const VoiceTranscriptClarifyOffer&) -> json::Fields<
    json::Field<"targetResolution", &VoiceTranscriptClarifyOffer::targetResolution, json::Omit::kEmpty>>;

struct VoiceTranscriptWorkspaceHints {
  bool needsFolder = false;
  bool operator==(const VoiceTranscriptWorkspaceHints&) const = default;
};
auto JsonFields(const VoiceTranscriptWorkspaceHints&) -> json::Fields<
    json::Field<"needsFolder", &VoiceTranscriptWorkspaceHints::needsFolder, json::Omit::kEmpty>>;

struct VoiceTranscriptCompletion {
  bool success = false;  // always written
  std::string summary;
  std::string uiDisposition;  // kUi* for what the daemon writes; free text in the protocol
  std::optional<VoiceTranscriptWorkspaceSearchState> search;
  std::optional<VoiceTranscriptQuestionAnswer> question;
  std::optional<VoiceTranscriptClarifyOffer> clarify;
  std::optional<VoiceTranscriptFileSearchState> fileSelection;
  std::optional<VoiceTranscriptWorkspaceHints> workspace;
  bool operator==(const VoiceTranscriptCompletion&) const = default;

  // Errors begin "voice transcript result: ".
  errors::Status Validate() const;
};
auto JsonFields(const VoiceTranscriptCompletion&) -> json::Fields<
    json::Field<"success", &VoiceTranscriptCompletion::success>,
    json::Field<"summary", &VoiceTranscriptCompletion::summary, json::Omit::kEmpty>,
    json::Field<"uiDisposition", &VoiceTranscriptCompletion::uiDisposition, json::Omit::kEmpty>,
    json::Field<"search", &VoiceTranscriptCompletion::search, json::Omit::kEmpty>,
    json::Field<"question", &VoiceTranscriptCompletion::question, json::Omit::kEmpty>,
    json::Field<"clarify", &VoiceTranscriptCompletion::clarify, json::Omit::kEmpty>,
    json::Field<"fileSelection", &VoiceTranscriptCompletion::fileSelection, json::Omit::kEmpty>,
    json::Field<"workspace", &VoiceTranscriptCompletion::workspace, json::Omit::kEmpty>>;

// ---- Directives ----

struct Anchor {
  std::string before;
  std::string after;
  bool operator==(const Anchor&) const = default;
};
auto JsonFields(const Anchor&) -> json::Fields<
    json::Field<"before", &Anchor::before>,
    json::Field<"after", &Anchor::after>>;

struct EditAction {
  std::string kind;  // kEdit* for what the daemon writes
  std::string path;
  std::optional<Anchor> anchor;
  std::string newText;
  std::string editId;
  std::optional<TextRange> range;
  std::string expectedSha256;  // lower-case hex
  std::string content;
  std::string text;
  bool operator==(const EditAction&) const = default;
};
auto JsonFields(const EditAction&) -> json::Fields<
    json::Field<"kind", &EditAction::kind>,
    json::Field<"path", &EditAction::path>,
    json::Field<"anchor", &EditAction::anchor, json::Omit::kEmpty>,
    json::Field<"newText", &EditAction::newText, json::Omit::kEmpty>,
    json::Field<"editId", &EditAction::editId, json::Omit::kEmpty>,
    json::Field<"range", &EditAction::range, json::Omit::kEmpty>,
    json::Field<"expectedSha256", &EditAction::expectedSha256, json::Omit::kEmpty>,
    json::Field<"content", &EditAction::content, json::Omit::kEmpty>,
    json::Field<"text", &EditAction::text, json::Omit::kEmpty>>;

struct EditDirective {
  std::string kind;  // kResultSuccess or kResultNoop
  // Absent and empty differ here: a success needs a list, which may be empty. Either is left
  // out when written.
  std::optional<std::vector<EditAction>> actions;
  std::string reason;
  bool operator==(const EditDirective&) const = default;

  // Errors carry no prefix.
  errors::Status Validate() const;
};
auto JsonFields(const EditDirective&) -> json::Fields<
    json::Field<"kind", &EditDirective::kind>,
    json::Field<"actions", &EditDirective::actions, json::Omit::kEmptyList>,
    json::Field<"reason", &EditDirective::reason, json::Omit::kEmpty>>;

struct CommandDirective {
  std::string command;
  std::vector<std::string> args;
  std::string workingDirectory;
  std::optional<int64_t> timeoutMs;
  bool detached = false;
  bool operator==(const CommandDirective&) const = default;
};
auto JsonFields(const CommandDirective&) -> json::Fields<
    json::Field<"command", &CommandDirective::command>,
    json::Field<"args", &CommandDirective::args, json::Omit::kEmpty>,
    json::Field<"workingDirectory", &CommandDirective::workingDirectory, json::Omit::kEmpty>,
    json::Field<"timeoutMs", &CommandDirective::timeoutMs, json::Omit::kEmpty>,
    json::Field<"detached", &CommandDirective::detached, json::Omit::kEmpty>>;

struct OpenFileAction {
  std::string path;
  bool operator==(const OpenFileAction&) const = default;
};
auto JsonFields(const OpenFileAction&) -> json::Fields<json::Field<"path", &OpenFileAction::path>>;

struct RevealSymbolAction {
  std::string path;
  std::string symbolName;
  std::string symbolKind;
  bool operator==(const RevealSymbolAction&) const = default;
};
auto JsonFields(const RevealSymbolAction&) -> json::Fields<
    json::Field<"path", &RevealSymbolAction::path, json::Omit::kEmpty>,
    json::Field<"symbolName", &RevealSymbolAction::symbolName>,
    json::Field<"symbolKind", &RevealSymbolAction::symbolKind, json::Omit::kEmpty>>;

struct MoveCursorTarget {
  std::string path;
  int64_t line = 0;
  int64_t char_ = 0;  // wire name "char"
  bool operator==(const MoveCursorTarget&) const = default;
};
auto JsonFields(const MoveCursorTarget&) -> json::Fields<
    json::Field<"path", &MoveCursorTarget::path, json::Omit::kEmpty>,
    json::Field<"line", &MoveCursorTarget::line>,
    json::Field<"char", &MoveCursorTarget::char_>>;

struct MoveCursorAction {
  MoveCursorTarget target;
  bool operator==(const MoveCursorAction&) const = default;
};
auto JsonFields(const MoveCursorAction&) -> json::Fields<json::Field<"target", &MoveCursorAction::target>>;

struct SelectRangeTarget {
  std::string path;
  int64_t startLine = 0;
  int64_t startChar = 0;
  int64_t endLine = 0;
  int64_t endChar = 0;
  bool operator==(const SelectRangeTarget&) const = default;
};
auto JsonFields(const SelectRangeTarget&) -> json::Fields<
    json::Field<"path", &SelectRangeTarget::path, json::Omit::kEmpty>,
    json::Field<"startLine", &SelectRangeTarget::startLine>,
    json::Field<"startChar", &SelectRangeTarget::startChar>,
    json::Field<"endLine", &SelectRangeTarget::endLine>,
    json::Field<"endChar", &SelectRangeTarget::endChar>>;

struct SelectRangeAction {
  SelectRangeTarget target;
  bool operator==(const SelectRangeAction&) const = default;
};
auto JsonFields(const SelectRangeAction&) -> json::Fields<json::Field<"target", &SelectRangeAction::target>>;

struct RevealEditAction {
  std::string editId;
  bool operator==(const RevealEditAction&) const = default;
};
auto JsonFields(const RevealEditAction&) -> json::Fields<json::Field<"editId", &RevealEditAction::editId>>;

struct NavigationAction {
  std::string kind;  // kNav*
  std::optional<OpenFileAction> openFile;
  std::optional<RevealSymbolAction> revealSymbol;
  std::optional<MoveCursorAction> moveCursor;
  std::optional<SelectRangeAction> selectRange;
  std::optional<RevealEditAction> revealEdit;
  bool operator==(const NavigationAction&) const = default;
};
auto JsonFields(const NavigationAction&) -> json::Fields<
    json::Field<"kind", &NavigationAction::kind>,
    json::Field<"openFile", &NavigationAction::openFile, json::Omit::kEmpty>,
    json::Field<"revealSymbol", &NavigationAction::revealSymbol, json::Omit::kEmpty>,
    json::Field<"moveCursor", &NavigationAction::moveCursor, json::Omit::kEmpty>,
    json::Field<"selectRange", &NavigationAction::selectRange, json::Omit::kEmpty>,
    json::Field<"revealEdit", &NavigationAction::revealEdit, json::Omit::kEmpty>>;

struct NavigationDirective {
  std::string kind;  // kResultSuccess or kResultNoop
  std::optional<NavigationAction> action;
  std::string reason;
  bool operator==(const NavigationDirective&) const = default;
};
auto JsonFields(const NavigationDirective&) -> json::Fields<
    json::Field<"kind", &NavigationDirective::kind>,
    json::Field<"action", &NavigationDirective::action, json::Omit::kEmpty>,
    json::Field<"reason", &NavigationDirective::reason, json::Omit::kEmpty>>;

struct UndoDirective {
  std::string scope;  // kUndo*
  bool operator==(const UndoDirective&) const = default;
};
auto JsonFields(const UndoDirective&) -> json::Fields<json::Field<"scope", &UndoDirective::scope>>;

struct RenameDirective {
  std::string path;
  TextPosition position;  // always written
  std::string newName;
  bool operator==(const RenameDirective&) const = default;
};
auto JsonFields(const RenameDirective&) -> json::Fields<
    json::Field<"path", &RenameDirective::path>,
    json::Field<"position", &RenameDirective::position>,
    json::Field<"newName", &RenameDirective::newName>>;

struct CodeActionDirective {
  std::string path;
  std::optional<TextRange> range;
  std::string actionKind;
  std::string preferredTitleIncludes;
  bool operator==(const CodeActionDirective&) const = default;
};
auto JsonFields(const CodeActionDirective&) -> json::Fields<
    json::Field<"path", &CodeActionDirective::path>,
    json::Field<"range", &CodeActionDirective::range, json::Omit::kEmpty>,
    json::Field<"actionKind", &CodeActionDirective::actionKind>,
    json::Field<"preferredTitleIncludes", &CodeActionDirective::preferredTitleIncludes, json::Omit::kEmpty>>;

struct FormatDirective {
  std::string path;
  std::string scope;  // kFormat*
  std::optional<TextRange> range;
  bool operator==(const FormatDirective&) const = default;
};
auto JsonFields(const FormatDirective&) -> json::Fields<
    json::Field<"path", &FormatDirective::path>,
    json::Field<"scope", &FormatDirective::scope>,
    json::Field<"range", &FormatDirective::range, json::Omit::kEmpty>>;

struct DeleteFileDirective {
  std::string path;
  bool operator==(const DeleteFileDirective&) const = default;
};
auto JsonFields(const DeleteFileDirective&) -> json::Fields<json::Field<"path", &DeleteFileDirective::path>>;

struct MovePathDirective {
  std::string from;
  std::string to;
  bool operator==(const MovePathDirective&) const = default;
};
auto JsonFields(const MovePathDirective&) -> json::Fields<
    json::Field<"from", &MovePathDirective::from>,
    json::Field<"to", &MovePathDirective::to>>;

struct CreateFolderDirective {
  std::string path;
  bool operator==(const CreateFolderDirective&) const = default;
};
auto JsonFields(const CreateFolderDirective&) -> json::Fields<json::Field<"path", &CreateFolderDirective::path>>;

// One directive: kind (kDirective*) names the one payload that must be present.
struct VoiceTranscriptDirective {
  std::string kind;
  std::optional<EditDirective> editDirective;
  std::optional<CommandDirective> commandDirective;
  std::optional<NavigationDirective> navigationDirective;
  std::optional<UndoDirective> undoDirective;
  std::optional<RenameDirective> renameDirective;
  std::optional<CodeActionDirective> codeActionDirective;
  std::optional<FormatDirective> formatDirective;
  std::optional<DeleteFileDirective> deleteFileDirective;
  std::optional<MovePathDirective> movePathDirective;
  std::optional<CreateFolderDirective> createFolderDirective;
  bool operator==(const VoiceTranscriptDirective&) const = default;

  // Errors begin "voice transcript step: ", except an edit payload's own, returned unchanged.
  errors::Status Validate() const;
};
auto JsonFields(const VoiceTranscriptDirective&) -> json::Fields<
    json::Field<"kind", &VoiceTranscriptDirective::kind>,
    json::Field<"editDirective", &VoiceTranscriptDirective::editDirective, json::Omit::kEmpty>,
    json::Field<"commandDirective", &VoiceTranscriptDirective::commandDirective, json::Omit::kEmpty>,
    json::Field<"navigationDirective", &VoiceTranscriptDirective::navigationDirective, json::Omit::kEmpty>,
    json::Field<"undoDirective", &VoiceTranscriptDirective::undoDirective, json::Omit::kEmpty>,
    json::Field<"renameDirective", &VoiceTranscriptDirective::renameDirective, json::Omit::kEmpty>,
    json::Field<"codeActionDirective", &VoiceTranscriptDirective::codeActionDirective, json::Omit::kEmpty>,
    json::Field<"formatDirective", &VoiceTranscriptDirective::formatDirective, json::Omit::kEmpty>,
    json::Field<"deleteFileDirective", &VoiceTranscriptDirective::deleteFileDirective, json::Omit::kEmpty>,
    json::Field<"movePathDirective", &VoiceTranscriptDirective::movePathDirective, json::Omit::kEmpty>,
    json::Field<"createFolderDirective", &VoiceTranscriptDirective::createFolderDirective, json::Omit::kEmpty>>;

// ---- Host method records ----

struct HostApplyParams {
  std::string applyBatchId;
  std::string activeFile;  // "" when none; always written
  std::optional<std::vector<VoiceTranscriptDirective>> directives;
  bool operator==(const HostApplyParams&) const = default;
};
auto JsonFields(const HostApplyParams&) -> json::Fields<
    json::Field<"applyBatchId", &HostApplyParams::applyBatchId>,
    json::Field<"activeFile", &HostApplyParams::activeFile>,
    json::Field<"directives", &HostApplyParams::directives>>;

struct VoiceTranscriptDirectiveApplyItem {
  std::string status;  // kApply*
  std::string message;
  bool operator==(const VoiceTranscriptDirectiveApplyItem&) const = default;
};
auto JsonFields(const VoiceTranscriptDirectiveApplyItem&) -> json::Fields<
    json::Field<"status", &VoiceTranscriptDirectiveApplyItem::status>,
    json::Field<"message", &VoiceTranscriptDirectiveApplyItem::message, json::Omit::kEmpty>>;

struct HostApplyResult {
  std::optional<std::vector<VoiceTranscriptDirectiveApplyItem>> items;  // one per directive
  bool operator==(const HostApplyResult&) const = default;
};
auto JsonFields(const HostApplyResult&) -> json::Fields<json::Field<"items", &HostApplyResult::items>>;

struct HostReadFileParams {
  std::string path;
  bool operator==(const HostReadFileParams&) const = default;
};
auto JsonFields(const HostReadFileParams&) -> json::Fields<json::Field<"path", &HostReadFileParams::path>>;

struct HostReadFileResult {
  std::string text;
  bool operator==(const HostReadFileResult&) const = default;
};
auto JsonFields(const HostReadFileResult&) -> json::Fields<json::Field<"text", &HostReadFileResult::text>>;

struct HostGetDocumentSymbolsParams {
  std::string path;
  bool operator==(const HostGetDocumentSymbolsParams&) const = default;
};
auto JsonFields(const HostGetDocumentSymbolsParams&) -> json::Fields<
    json::Field<"path", &HostGetDocumentSymbolsParams::path>>;

struct HostGetDocumentSymbolsResult {
  std::optional<std::vector<HostDocumentSymbol>> symbols;
  bool operator==(const HostGetDocumentSymbolsResult&) const = default;
};
auto JsonFields(const HostGetDocumentSymbolsResult&) -> json::Fields<
    json::Field<"symbols", &HostGetDocumentSymbolsResult::symbols>>;

struct HostWorkspaceSymbolSearchParams {
  std::string query;
  std::string symbolKind;
  bool operator==(const HostWorkspaceSymbolSearchParams&) const = default;
};
auto JsonFields(const HostWorkspaceSymbolSearchParams&) -> json::Fields<
    json::Field<"query", &HostWorkspaceSymbolSearchParams::query>,
    json::Field<"symbolKind", &HostWorkspaceSymbolSearchParams::symbolKind, json::Omit::kEmpty>>;

struct HostWorkspaceSymbolHit {
  std::string path;
  int64_t line = 0;
  int64_t character = 0;
  std::string preview;
  int64_t matchLength = 0;  // a plain number here: 0 when absent
  bool operator==(const HostWorkspaceSymbolHit&) const = default;
};
auto JsonFields(const HostWorkspaceSymbolHit&) -> json::Fields<
    json::Field<"path", &HostWorkspaceSymbolHit::path>,
    json::Field<"line", &HostWorkspaceSymbolHit::line>,
    json::Field<"character", &HostWorkspaceSymbolHit::character>,
    json::Field<"preview", &HostWorkspaceSymbolHit::preview>,
    json::Field<"matchLength", &HostWorkspaceSymbolHit::matchLength>>;

struct HostWorkspaceSymbolSearchResult {
  std::optional<std::vector<HostWorkspaceSymbolHit>> hits;
  bool operator==(const HostWorkspaceSymbolSearchResult&) const = default;
};
auto JsonFields(const HostWorkspaceSymbolSearchResult&) -> json::Fields<
    json::Field<"hits", &HostWorkspaceSymbolSearchResult::hits>>;

}  // namespace protocol
