// Every record that crosses the JSON-RPC connection between the daemon and the host: the
// envelopes, the parameters and results of the inbound methods (ping, voice.transcript), the
// directives the daemon asks the host to apply, and the parameters and results of the outbound
// host methods. The protocol is whole here, including kinds and payloads only the host builds.
//
// Member names are the wire names on purpose (as clangd's Protocol.h keeps the LSP names), so a
// record reads like the message it stands for; the one exception is `char_`, because `char` is a
// keyword. Members are declared in wire order, and each record is followed by its writer and
// reader:
//   - ToJson writes the members in declared order; optional members are left out when empty
//     (empty string, false, 0, empty list), optional records and int64-or-absent members only
//     when absent (a present 0 or a present empty record is written).
//   - FromJson fills the record through json::Mapper (exact then folded names, unknown members
//     ignored, null leaves a member empty or absent, any wrong type fails the whole record).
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

#include "errors/errors.h"
#include "json/json.h"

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

// An inbound request (and the shape of an outbound one). An absent or null id reads as 0;
// jsonrpc is not examined. params keeps its value's compact text ("null" for null, empty when
// the member is missing); the handler decodes it.
struct JSONRPCRequest {
  std::string jsonrpc;
  int64_t id = 0;
  std::string method;
  json::RawJson params;
  bool operator==(const JSONRPCRequest&) const = default;
};
void ToJson(json::Writer& w, const JSONRPCRequest& r);
bool FromJson(json::Element e, JSONRPCRequest& r);

// A success reply; R is any writable record (std::optional<R> or json::Value() writes null).
template <class R>
struct JSONRPCResponse {
  std::string jsonrpc;
  int64_t id = 0;
  R result{};
  bool operator==(const JSONRPCResponse&) const = default;
};
template <class R>
void ToJson(json::Writer& w, const JSONRPCResponse<R>& r) {
  w.BeginObject();
  w.Member("jsonrpc", r.jsonrpc);
  w.Member("id", r.id);
  w.Member("result", r.result);
  w.EndObject();
}
template <class R>
bool FromJson(json::Element e, JSONRPCResponse<R>& r) {
  json::Mapper m(e);
  m.Map("jsonrpc", r.jsonrpc).Map("id", r.id).Map("result", r.result);
  return m.ok();
}

struct JSONRPCErrorObject {
  int64_t code = 0;
  std::string message;
  bool operator==(const JSONRPCErrorObject&) const = default;
};
void ToJson(json::Writer& w, const JSONRPCErrorObject& r);
bool FromJson(json::Element e, JSONRPCErrorObject& r);

// An error reply; an unknown id is written as null, never left out.
struct JSONRPCErrorResponse {
  std::string jsonrpc;
  std::optional<int64_t> id;
  JSONRPCErrorObject error;
  bool operator==(const JSONRPCErrorResponse&) const = default;
};
void ToJson(json::Writer& w, const JSONRPCErrorResponse& r);
bool FromJson(json::Element e, JSONRPCErrorResponse& r);

// The compact line of a message, without the trailing line feed. The record is written in
// place (no copy into an envelope), so a large result costs one pass.
template <class R>
std::string WriteResponse(int64_t id, const R& result) {
  json::Writer w;
  w.BeginObject();
  w.Member("jsonrpc", std::string_view(kJsonRpcVersion));
  w.Member("id", id);
  w.Member("result", result);
  w.EndObject();
  return w.Take();
}
std::string WriteErrorResponse(std::optional<int64_t> id, const JSONRPCErrorObject& error);
// An outbound request whose params is the record's compact text.
template <class P>
std::string WriteRequest(int64_t id, std::string_view method, const P& params) {
  json::Writer w;
  w.BeginObject();
  w.Member("jsonrpc", std::string_view(kJsonRpcVersion));
  w.Member("id", id);
  w.Member("method", method);
  w.Member("params", params);
  w.EndObject();
  return w.Take();
}

// ---- Ping ----

// Any object is accepted.
struct PingParams {
  bool operator==(const PingParams&) const = default;
};
void ToJson(json::Writer& w, const PingParams& r);
bool FromJson(json::Element e, PingParams& r);

struct PingResult {
  std::string message;
  bool operator==(const PingResult&) const = default;
};
void ToJson(json::Writer& w, const PingResult& r);
bool FromJson(json::Element e, PingResult& r);

// ---- Shared small records ----

struct TextPosition {
  int64_t line = 0;
  int64_t character = 0;
  bool operator==(const TextPosition&) const = default;
};
void ToJson(json::Writer& w, const TextPosition& r);
bool FromJson(json::Element e, TextPosition& r);

struct TextRange {
  int64_t startLine = 0;
  int64_t startChar = 0;
  int64_t endLine = 0;
  int64_t endChar = 0;
  bool operator==(const TextRange&) const = default;
};
void ToJson(json::Writer& w, const TextRange& r);
bool FromJson(json::Element e, TextRange& r);

struct HostDocumentSymbol {
  std::string name;
  std::string kind;
  TextRange range;           // whole extent of the symbol
  TextRange selectionRange;  // the name's extent
  bool operator==(const HostDocumentSymbol&) const = default;
};
void ToJson(json::Writer& w, const HostDocumentSymbol& r);
bool FromJson(json::Element e, HostDocumentSymbol& r);

// ---- voice.transcript parameters ----

struct DaemonConfig {
  std::optional<int64_t> sessionIdleResetMs;
  std::optional<int64_t> maxGatheredBytes;
  std::optional<int64_t> maxGatheredExcerpts;
  bool operator==(const DaemonConfig&) const = default;
};
void ToJson(json::Writer& w, const DaemonConfig& r);
bool FromJson(json::Element e, DaemonConfig& r);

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
void ToJson(json::Writer& w, const VoiceTranscriptParams& r);
bool FromJson(json::Element e, VoiceTranscriptParams& r);

// ---- voice.transcript result ----

struct VoiceTranscriptSearchHit {
  std::string path;
  int64_t line = 0;
  int64_t character = 0;
  std::string preview;  // written also when empty
  std::optional<int64_t> matchLength;
  bool operator==(const VoiceTranscriptSearchHit&) const = default;
};
void ToJson(json::Writer& w, const VoiceTranscriptSearchHit& r);
bool FromJson(json::Element e, VoiceTranscriptSearchHit& r);

struct VoiceTranscriptWorkspaceSearchState {
  std::vector<VoiceTranscriptSearchHit> results;
  std::optional<int64_t> activeIndex;  // absent and 0 differ
  bool closed = false;
  bool noHits = false;
  bool operator==(const VoiceTranscriptWorkspaceSearchState&) const = default;
};
void ToJson(json::Writer& w, const VoiceTranscriptWorkspaceSearchState& r);
bool FromJson(json::Element e, VoiceTranscriptWorkspaceSearchState& r);

struct VoiceTranscriptFileListHit {
  std::string path;
  std::string preview;
  bool isDirectory = false;
  bool operator==(const VoiceTranscriptFileListHit&) const = default;
};
void ToJson(json::Writer& w, const VoiceTranscriptFileListHit& r);
bool FromJson(json::Element e, VoiceTranscriptFileListHit& r);

struct VoiceTranscriptFileSearchState {
  std::vector<VoiceTranscriptFileListHit> results;
  std::optional<int64_t> activeIndex;  // absent and 0 differ
  bool closed = false;
  bool noHits = false;
  bool operator==(const VoiceTranscriptFileSearchState&) const = default;
};
void ToJson(json::Writer& w, const VoiceTranscriptFileSearchState& r);
bool FromJson(json::Element e, VoiceTranscriptFileSearchState& r);

struct VoiceTranscriptQuestionAnswer {
  std::string answerText;
  bool operator==(const VoiceTranscriptQuestionAnswer&) const = default;
};
void ToJson(json::Writer& w, const VoiceTranscriptQuestionAnswer& r);
bool FromJson(json::Element e, VoiceTranscriptQuestionAnswer& r);

struct VoiceTranscriptClarifyOffer {
  std::string targetResolution;
  bool operator==(const VoiceTranscriptClarifyOffer&) const = default;
};
void ToJson(json::Writer& w, const VoiceTranscriptClarifyOffer& r);
bool FromJson(json::Element e, VoiceTranscriptClarifyOffer& r);

struct VoiceTranscriptWorkspaceHints {
  bool needsFolder = false;
  bool operator==(const VoiceTranscriptWorkspaceHints&) const = default;
};
void ToJson(json::Writer& w, const VoiceTranscriptWorkspaceHints& r);
bool FromJson(json::Element e, VoiceTranscriptWorkspaceHints& r);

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
void ToJson(json::Writer& w, const VoiceTranscriptCompletion& r);
bool FromJson(json::Element e, VoiceTranscriptCompletion& r);

// ---- Directives ----

struct Anchor {
  std::string before;
  std::string after;
  bool operator==(const Anchor&) const = default;
};
void ToJson(json::Writer& w, const Anchor& r);
bool FromJson(json::Element e, Anchor& r);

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
void ToJson(json::Writer& w, const EditAction& r);
bool FromJson(json::Element e, EditAction& r);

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
void ToJson(json::Writer& w, const EditDirective& r);
bool FromJson(json::Element e, EditDirective& r);

struct CommandDirective {
  std::string command;
  std::vector<std::string> args;
  std::string workingDirectory;
  std::optional<int64_t> timeoutMs;
  bool detached = false;
  bool operator==(const CommandDirective&) const = default;
};
void ToJson(json::Writer& w, const CommandDirective& r);
bool FromJson(json::Element e, CommandDirective& r);

struct OpenFileAction {
  std::string path;
  bool operator==(const OpenFileAction&) const = default;
};
void ToJson(json::Writer& w, const OpenFileAction& r);
bool FromJson(json::Element e, OpenFileAction& r);

struct RevealSymbolAction {
  std::string path;
  std::string symbolName;
  std::string symbolKind;
  bool operator==(const RevealSymbolAction&) const = default;
};
void ToJson(json::Writer& w, const RevealSymbolAction& r);
bool FromJson(json::Element e, RevealSymbolAction& r);

struct MoveCursorTarget {
  std::string path;
  int64_t line = 0;
  int64_t char_ = 0;  // wire name "char"
  bool operator==(const MoveCursorTarget&) const = default;
};
void ToJson(json::Writer& w, const MoveCursorTarget& r);
bool FromJson(json::Element e, MoveCursorTarget& r);

struct MoveCursorAction {
  MoveCursorTarget target;
  bool operator==(const MoveCursorAction&) const = default;
};
void ToJson(json::Writer& w, const MoveCursorAction& r);
bool FromJson(json::Element e, MoveCursorAction& r);

struct SelectRangeTarget {
  std::string path;
  int64_t startLine = 0;
  int64_t startChar = 0;
  int64_t endLine = 0;
  int64_t endChar = 0;
  bool operator==(const SelectRangeTarget&) const = default;
};
void ToJson(json::Writer& w, const SelectRangeTarget& r);
bool FromJson(json::Element e, SelectRangeTarget& r);

struct SelectRangeAction {
  SelectRangeTarget target;
  bool operator==(const SelectRangeAction&) const = default;
};
void ToJson(json::Writer& w, const SelectRangeAction& r);
bool FromJson(json::Element e, SelectRangeAction& r);

struct RevealEditAction {
  std::string editId;
  bool operator==(const RevealEditAction&) const = default;
};
void ToJson(json::Writer& w, const RevealEditAction& r);
bool FromJson(json::Element e, RevealEditAction& r);

struct NavigationAction {
  std::string kind;  // kNav*
  std::optional<OpenFileAction> openFile;
  std::optional<RevealSymbolAction> revealSymbol;
  std::optional<MoveCursorAction> moveCursor;
  std::optional<SelectRangeAction> selectRange;
  std::optional<RevealEditAction> revealEdit;
  bool operator==(const NavigationAction&) const = default;
};
void ToJson(json::Writer& w, const NavigationAction& r);
bool FromJson(json::Element e, NavigationAction& r);

struct NavigationDirective {
  std::string kind;  // kResultSuccess or kResultNoop
  std::optional<NavigationAction> action;
  std::string reason;
  bool operator==(const NavigationDirective&) const = default;
};
void ToJson(json::Writer& w, const NavigationDirective& r);
bool FromJson(json::Element e, NavigationDirective& r);

struct UndoDirective {
  std::string scope;  // kUndo*
  bool operator==(const UndoDirective&) const = default;
};
void ToJson(json::Writer& w, const UndoDirective& r);
bool FromJson(json::Element e, UndoDirective& r);

struct RenameDirective {
  std::string path;
  TextPosition position;  // always written
  std::string newName;
  bool operator==(const RenameDirective&) const = default;
};
void ToJson(json::Writer& w, const RenameDirective& r);
bool FromJson(json::Element e, RenameDirective& r);

struct CodeActionDirective {
  std::string path;
  std::optional<TextRange> range;
  std::string actionKind;
  std::string preferredTitleIncludes;
  bool operator==(const CodeActionDirective&) const = default;
};
void ToJson(json::Writer& w, const CodeActionDirective& r);
bool FromJson(json::Element e, CodeActionDirective& r);

struct FormatDirective {
  std::string path;
  std::string scope;  // kFormat*
  std::optional<TextRange> range;
  bool operator==(const FormatDirective&) const = default;
};
void ToJson(json::Writer& w, const FormatDirective& r);
bool FromJson(json::Element e, FormatDirective& r);

struct DeleteFileDirective {
  std::string path;
  bool operator==(const DeleteFileDirective&) const = default;
};
void ToJson(json::Writer& w, const DeleteFileDirective& r);
bool FromJson(json::Element e, DeleteFileDirective& r);

struct MovePathDirective {
  std::string from;
  std::string to;
  bool operator==(const MovePathDirective&) const = default;
};
void ToJson(json::Writer& w, const MovePathDirective& r);
bool FromJson(json::Element e, MovePathDirective& r);

struct CreateFolderDirective {
  std::string path;
  bool operator==(const CreateFolderDirective&) const = default;
};
void ToJson(json::Writer& w, const CreateFolderDirective& r);
bool FromJson(json::Element e, CreateFolderDirective& r);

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
void ToJson(json::Writer& w, const VoiceTranscriptDirective& r);
bool FromJson(json::Element e, VoiceTranscriptDirective& r);

// ---- Host method records ----

struct HostApplyParams {
  std::string applyBatchId;
  std::string activeFile;  // "" when none; always written
  std::optional<std::vector<VoiceTranscriptDirective>> directives;
  bool operator==(const HostApplyParams&) const = default;
};
void ToJson(json::Writer& w, const HostApplyParams& r);
bool FromJson(json::Element e, HostApplyParams& r);

struct VoiceTranscriptDirectiveApplyItem {
  std::string status;  // kApply*
  std::string message;
  bool operator==(const VoiceTranscriptDirectiveApplyItem&) const = default;
};
void ToJson(json::Writer& w, const VoiceTranscriptDirectiveApplyItem& r);
bool FromJson(json::Element e, VoiceTranscriptDirectiveApplyItem& r);

struct HostApplyResult {
  std::optional<std::vector<VoiceTranscriptDirectiveApplyItem>> items;  // one per directive
  bool operator==(const HostApplyResult&) const = default;
};
void ToJson(json::Writer& w, const HostApplyResult& r);
bool FromJson(json::Element e, HostApplyResult& r);

struct HostReadFileParams {
  std::string path;
  bool operator==(const HostReadFileParams&) const = default;
};
void ToJson(json::Writer& w, const HostReadFileParams& r);
bool FromJson(json::Element e, HostReadFileParams& r);

struct HostReadFileResult {
  std::string text;
  bool operator==(const HostReadFileResult&) const = default;
};
void ToJson(json::Writer& w, const HostReadFileResult& r);
bool FromJson(json::Element e, HostReadFileResult& r);

struct HostGetDocumentSymbolsParams {
  std::string path;
  bool operator==(const HostGetDocumentSymbolsParams&) const = default;
};
void ToJson(json::Writer& w, const HostGetDocumentSymbolsParams& r);
bool FromJson(json::Element e, HostGetDocumentSymbolsParams& r);

struct HostGetDocumentSymbolsResult {
  std::optional<std::vector<HostDocumentSymbol>> symbols;
  bool operator==(const HostGetDocumentSymbolsResult&) const = default;
};
void ToJson(json::Writer& w, const HostGetDocumentSymbolsResult& r);
bool FromJson(json::Element e, HostGetDocumentSymbolsResult& r);

struct HostWorkspaceSymbolSearchParams {
  std::string query;
  std::string symbolKind;
  bool operator==(const HostWorkspaceSymbolSearchParams&) const = default;
};
void ToJson(json::Writer& w, const HostWorkspaceSymbolSearchParams& r);
bool FromJson(json::Element e, HostWorkspaceSymbolSearchParams& r);

struct HostWorkspaceSymbolHit {
  std::string path;
  int64_t line = 0;
  int64_t character = 0;
  std::string preview;
  int64_t matchLength = 0;  // a plain number here: 0 when absent
  bool operator==(const HostWorkspaceSymbolHit&) const = default;
};
void ToJson(json::Writer& w, const HostWorkspaceSymbolHit& r);
bool FromJson(json::Element e, HostWorkspaceSymbolHit& r);

struct HostWorkspaceSymbolSearchResult {
  std::optional<std::vector<HostWorkspaceSymbolHit>> hits;
  bool operator==(const HostWorkspaceSymbolSearchResult&) const = default;
};
void ToJson(json::Writer& w, const HostWorkspaceSymbolSearchResult& r);
bool FromJson(json::Element e, HostWorkspaceSymbolSearchResult& r);

}  // namespace protocol
