// Writers and readers of the protocol records. Each pair lists the members in wire order, so a
// writer reads like the record's table; Member always writes, OptMember leaves an empty value out.
#include "protocol/protocol.h"

namespace protocol {

// ---- Envelopes ----

void ToJson(json::Writer& w, const JSONRPCRequest& r) {
  // Every member goes through Member, so a request with an empty method or an id of 0 still
  // carries "method":"" and "id":0; the writer never drops a member to save space.
  w.BeginObject();
  w.Member("jsonrpc", r.jsonrpc);
  w.Member("id", r.id);
  w.Member("method", r.method);
  w.Member("params", r.params);
  w.EndObject();
}
bool FromJson(json::Element e, JSONRPCRequest& r) {
  json::Mapper m(e);
  // All four names are mapped in one chain on the same Mapper, and ok() then gives one answer for
  // the whole envelope rather than one per member.
  m.Map("jsonrpc", r.jsonrpc).Map("id", r.id).Map("method", r.method).Map("params", r.params);
  return m.ok();
}

// Both members are written unconditionally, so a zero code and an empty message still appear as
// "code":0 and "message":"".
void ToJson(json::Writer& w, const JSONRPCErrorObject& r) {
  w.BeginObject();
  w.Member("code", r.code);
  w.Member("message", r.message);
  w.EndObject();
}
bool FromJson(json::Element e, JSONRPCErrorObject& r) {
  json::Mapper m(e);
  m.Map("code", r.code).Map("message", r.message);
  return m.ok();
}

// Unlike WriteErrorResponse, this writer sends jsonrpc exactly as stored in the record, so an
// empty value goes out as "".
void ToJson(json::Writer& w, const JSONRPCErrorResponse& r) {
  w.BeginObject();
  w.Member("jsonrpc", r.jsonrpc);
  w.Member("id", r.id);  // null when unknown
  w.Member("error", r.error);
  w.EndObject();
}
bool FromJson(json::Element e, JSONRPCErrorResponse& r) {
  json::Mapper m(e);
  m.Map("jsonrpc", r.jsonrpc).Map("id", r.id).Map("error", r.error);
  return m.ok();
}

// Builds the same three members in the same order as the JSONRPCErrorResponse writer, but straight
// into one Writer with the version fixed to kJsonRpcVersion, so no envelope record is built first.
std::string WriteErrorResponse(std::optional<int64_t> id, const JSONRPCErrorObject& error) {
  json::Writer w;
  w.BeginObject();
  w.Member("jsonrpc", std::string_view(kJsonRpcVersion));
  // With id = std::nullopt this writes "id":null, because Member writes an empty optional as null;
  // with id = 7 it writes "id":7.
  w.Member("id", id);
  // The error object is nested through its own writer, giving for example
  // {"code":1,"message":"x"}.
  w.Member("error", error);
  w.EndObject();
  return w.Take();
}

// ---- Ping ----

void ToJson(json::Writer& w, const PingParams&) {
  // The record has no members, so the output is always the empty object {}.
  w.BeginObject();
  w.EndObject();
}
bool FromJson(json::Element e, PingParams&) {
  // No member is mapped, so every member of the incoming object is ignored and the result rests
  // only on the Mapper's own check of e.
  return json::Mapper(e).ok();
}

void ToJson(json::Writer& w, const PingResult& r) {
  w.BeginObject();
  // message is written even when empty, so a reply always holds the member.
  w.Member("message", r.message);
  w.EndObject();
}
bool FromJson(json::Element e, PingResult& r) {
  json::Mapper m(e);
  m.Map("message", r.message);
  return m.ok();
}

// ---- Shared small records ----

void ToJson(json::Writer& w, const TextPosition& r) {
  w.BeginObject();
  w.Member("line", r.line);
  w.Member("character", r.character);
  w.EndObject();
}
bool FromJson(json::Element e, TextPosition& r) {
  json::Mapper m(e);
  m.Map("line", r.line).Map("character", r.character);
  return m.ok();
}

void ToJson(json::Writer& w, const TextRange& r) {
  w.BeginObject();
  // The wire names here are startChar and endChar, not the "character" used by TextPosition; a
  // range of all zeros is still written with all four members.
  w.Member("startLine", r.startLine);
  w.Member("startChar", r.startChar);
  w.Member("endLine", r.endLine);
  w.Member("endChar", r.endChar);
  w.EndObject();
}
bool FromJson(json::Element e, TextRange& r) {
  json::Mapper m(e);
  m.Map("startLine", r.startLine).Map("startChar", r.startChar).Map("endLine", r.endLine).Map("endChar", r.endChar);
  return m.ok();
}

void ToJson(json::Writer& w, const HostDocumentSymbol& r) {
  w.BeginObject();
  // name and kind are written even when empty, and both ranges nest through the TextRange writer,
  // so each symbol is always a full four-member object.
  w.Member("name", r.name);
  w.Member("kind", r.kind);
  w.Member("range", r.range);
  w.Member("selectionRange", r.selectionRange);
  w.EndObject();
}
bool FromJson(json::Element e, HostDocumentSymbol& r) {
  json::Mapper m(e);
  m.Map("name", r.name).Map("kind", r.kind).Map("range", r.range).Map("selectionRange", r.selectionRange);
  return m.ok();
}

// ---- voice.transcript parameters ----

void ToJson(json::Writer& w, const DaemonConfig& r) {
  w.BeginObject();
  // These are int64-or-absent members, so only an unset value is dropped; sessionIdleResetMs = 0
  // with the others unset writes {"sessionIdleResetMs":0}, and an all-unset config writes {}.
  w.OptMember("sessionIdleResetMs", r.sessionIdleResetMs);
  w.OptMember("maxGatheredBytes", r.maxGatheredBytes);
  w.OptMember("maxGatheredExcerpts", r.maxGatheredExcerpts);
  w.EndObject();
}
bool FromJson(json::Element e, DaemonConfig& r) {
  json::Mapper m(e);
  m.Map("sessionIdleResetMs", r.sessionIdleResetMs)
      .Map("maxGatheredBytes", r.maxGatheredBytes)
      .Map("maxGatheredExcerpts", r.maxGatheredExcerpts);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptParams& r) {
  w.BeginObject();
  // Every member here is optional, so empty strings and a false workspaceFolderOpen are dropped;
  // text "open main" with all else at default writes {"text":"open main"}.
  w.OptMember("text", r.text);
  w.OptMember("activeFile", r.activeFile);
  w.OptMember("workspaceRoot", r.workspaceRoot);
  w.OptMember("pathSearchWorkspaceRoot", r.pathSearchWorkspaceRoot);
  w.OptMember("hostPlatform", r.hostPlatform);
  w.OptMember("workspaceFolderOpen", r.workspaceFolderOpen);
  w.OptMember("focusedWorkspacePath", r.focusedWorkspacePath);
  // cursorPosition and activeSelection are optional records, so a present position at 0,0 is still
  // written in full.
  w.OptMember("cursorPosition", r.cursorPosition);
  w.OptMember("activeSelection", r.activeSelection);
  // An empty symbol list is dropped, so an empty list and no list cannot be told apart once
  // written; workspaceSkillIds below behaves the same way.
  w.OptMember("activeFileSymbols", r.activeFileSymbols);
  w.OptMember("contextSessionId", r.contextSessionId);
  w.OptMember("controlRequest", r.controlRequest);
  // A present daemonConfig with no values set still writes "daemonConfig":{}.
  w.OptMember("daemonConfig", r.daemonConfig);
  w.OptMember("workspaceSkillIds", r.workspaceSkillIds);
  w.OptMember("workspacePromptAddendum", r.workspacePromptAddendum);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptParams& r) {
  json::Mapper m(e);
  m.Map("text", r.text)
      .Map("activeFile", r.activeFile)
      .Map("workspaceRoot", r.workspaceRoot)
      .Map("pathSearchWorkspaceRoot", r.pathSearchWorkspaceRoot)
      .Map("hostPlatform", r.hostPlatform)
      .Map("workspaceFolderOpen", r.workspaceFolderOpen)
      .Map("focusedWorkspacePath", r.focusedWorkspacePath)
      .Map("cursorPosition", r.cursorPosition)
      .Map("activeSelection", r.activeSelection)
      .Map("activeFileSymbols", r.activeFileSymbols)
      .Map("contextSessionId", r.contextSessionId)
      .Map("controlRequest", r.controlRequest)
      .Map("daemonConfig", r.daemonConfig)
      .Map("workspaceSkillIds", r.workspaceSkillIds)
      .Map("workspacePromptAddendum", r.workspacePromptAddendum);
  return m.ok();
}

// ---- voice.transcript result ----

void ToJson(json::Writer& w, const VoiceTranscriptSearchHit& r) {
  w.BeginObject();
  // path, line, character and preview are always written; matchLength is written only when set,
  // and a set 0 is kept.
  w.Member("path", r.path);
  w.Member("line", r.line);
  w.Member("character", r.character);
  w.Member("preview", r.preview);
  w.OptMember("matchLength", r.matchLength);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptSearchHit& r) {
  json::Mapper m(e);
  m.Map("path", r.path)
      .Map("line", r.line)
      .Map("character", r.character)
      .Map("preview", r.preview)
      .Map("matchLength", r.matchLength);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptWorkspaceSearchState& r) {
  w.BeginObject();
  // With results empty, activeIndex unset, closed false and noHits true, this writes
  // {"noHits":true}; activeIndex = 0 would add "activeIndex":0.
  w.OptMember("results", r.results);
  w.OptMember("activeIndex", r.activeIndex);
  w.OptMember("closed", r.closed);
  w.OptMember("noHits", r.noHits);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptWorkspaceSearchState& r) {
  json::Mapper m(e);
  // The file search state reads the same four names; only the element type of results differs.
  m.Map("results", r.results).Map("activeIndex", r.activeIndex).Map("closed", r.closed).Map("noHits", r.noHits);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptFileListHit& r) {
  w.BeginObject();
  // path is always written, while preview and isDirectory are dropped when empty or false, so a
  // plain file with no preview is just {"path":...}.
  w.Member("path", r.path);
  w.OptMember("preview", r.preview);
  w.OptMember("isDirectory", r.isDirectory);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptFileListHit& r) {
  json::Mapper m(e);
  m.Map("path", r.path).Map("preview", r.preview).Map("isDirectory", r.isDirectory);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptFileSearchState& r) {
  w.BeginObject();
  // The rules match the workspace search state above: the list is dropped when empty, the index is
  // kept when set, and the flags are kept only when true.
  w.OptMember("results", r.results);
  w.OptMember("activeIndex", r.activeIndex);
  w.OptMember("closed", r.closed);
  w.OptMember("noHits", r.noHits);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptFileSearchState& r) {
  json::Mapper m(e);
  m.Map("results", r.results).Map("activeIndex", r.activeIndex).Map("closed", r.closed).Map("noHits", r.noHits);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptQuestionAnswer& r) {
  w.BeginObject();
  // An empty answerText is dropped, so a present question record with no text writes "question":{}
  // inside the completion.
  w.OptMember("answerText", r.answerText);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptQuestionAnswer& r) {
  json::Mapper m(e);
  m.Map("answerText", r.answerText);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptClarifyOffer& r) {
  w.BeginObject();
  // As with the question record, an empty targetResolution leaves only {}.
  w.OptMember("targetResolution", r.targetResolution);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptClarifyOffer& r) {
  json::Mapper m(e);
  m.Map("targetResolution", r.targetResolution);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptWorkspaceHints& r) {
  w.BeginObject();
  // needsFolder false leaves an empty object, so the hint's presence alone reaches the host.
  w.OptMember("needsFolder", r.needsFolder);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptWorkspaceHints& r) {
  json::Mapper m(e);
  m.Map("needsFolder", r.needsFolder);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptCompletion& r) {
  w.BeginObject();
  // success is the one member always written; success false with everything else empty writes
  // {"success":false}.
  w.Member("success", r.success);
  w.OptMember("summary", r.summary);
  w.OptMember("uiDisposition", r.uiDisposition);
  // The five payload records that follow are written whenever present, even when all their own
  // members are empty.
  w.OptMember("search", r.search);
  w.OptMember("question", r.question);
  w.OptMember("clarify", r.clarify);
  w.OptMember("fileSelection", r.fileSelection);
  w.OptMember("workspace", r.workspace);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptCompletion& r) {
  json::Mapper m(e);
  // The reader only fills members and checks JSON types; the completion's rules are checked only
  // when Validate() is called on the result.
  m.Map("success", r.success)
      .Map("summary", r.summary)
      .Map("uiDisposition", r.uiDisposition)
      .Map("search", r.search)
      .Map("question", r.question)
      .Map("clarify", r.clarify)
      .Map("fileSelection", r.fileSelection)
      .Map("workspace", r.workspace);
  return m.ok();
}

// ---- Directives ----

void ToJson(json::Writer& w, const Anchor& r) {
  w.BeginObject();
  // Both sides of the anchor are always written, so an empty before or after text goes out as "".
  w.Member("before", r.before);
  w.Member("after", r.after);
  w.EndObject();
}
bool FromJson(json::Element e, Anchor& r) {
  json::Mapper m(e);
  m.Map("before", r.before).Map("after", r.after);
  return m.ok();
}

void ToJson(json::Writer& w, const EditAction& r) {
  w.BeginObject();
  // kind and path are always written; each other member is dropped when empty or unset, so which
  // members appear depends only on what the caller filled.
  w.Member("kind", r.kind);
  w.Member("path", r.path);
  w.OptMember("anchor", r.anchor);
  w.OptMember("newText", r.newText);
  w.OptMember("editId", r.editId);
  w.OptMember("range", r.range);
  w.OptMember("expectedSha256", r.expectedSha256);
  w.OptMember("content", r.content);
  w.OptMember("text", r.text);
  w.EndObject();
}
bool FromJson(json::Element e, EditAction& r) {
  json::Mapper m(e);
  // The reader does not relate kind to the members present; any mix that type-checks is accepted
  // here.
  m.Map("kind", r.kind)
      .Map("path", r.path)
      .Map("anchor", r.anchor)
      .Map("newText", r.newText)
      .Map("editId", r.editId)
      .Map("range", r.range)
      .Map("expectedSha256", r.expectedSha256)
      .Map("content", r.content)
      .Map("text", r.text);
  return m.ok();
}

void ToJson(json::Writer& w, const EditDirective& r) {
  w.BeginObject();
  // kind is always written, so a noop directive with no actions and no reason becomes
  // {"kind":"noop"}.
  w.Member("kind", r.kind);
  // An optional list is left out when absent or empty alike.
  if (r.actions && !r.actions->empty()) w.Member("actions", *r.actions);
  w.OptMember("reason", r.reason);
  w.EndObject();
}
bool FromJson(json::Element e, EditDirective& r) {
  json::Mapper m(e);
  // Because the writer drops an empty list, a directive with actions = {} written and then read
  // into a fresh record comes back with actions absent, not empty; this matters to Validate.
  m.Map("kind", r.kind).Map("actions", r.actions).Map("reason", r.reason);
  return m.ok();
}

void ToJson(json::Writer& w, const CommandDirective& r) {
  w.BeginObject();
  // command is always written; an empty args list and an empty workingDirectory are dropped, a set
  // timeoutMs of 0 is kept, and detached appears only when true.
  w.Member("command", r.command);
  w.OptMember("args", r.args);
  w.OptMember("workingDirectory", r.workingDirectory);
  w.OptMember("timeoutMs", r.timeoutMs);
  w.OptMember("detached", r.detached);
  w.EndObject();
}
bool FromJson(json::Element e, CommandDirective& r) {
  json::Mapper m(e);
  m.Map("command", r.command)
      .Map("args", r.args)
      .Map("workingDirectory", r.workingDirectory)
      .Map("timeoutMs", r.timeoutMs)
      .Map("detached", r.detached);
  return m.ok();
}

void ToJson(json::Writer& w, const OpenFileAction& r) {
  w.BeginObject();
  w.Member("path", r.path);
  w.EndObject();
}
bool FromJson(json::Element e, OpenFileAction& r) {
  json::Mapper m(e);
  m.Map("path", r.path);
  return m.ok();
}

void ToJson(json::Writer& w, const RevealSymbolAction& r) {
  w.BeginObject();
  // path comes first and is dropped when empty, while symbolName is always written, even as "".
  w.OptMember("path", r.path);
  w.Member("symbolName", r.symbolName);
  w.OptMember("symbolKind", r.symbolKind);
  w.EndObject();
}
bool FromJson(json::Element e, RevealSymbolAction& r) {
  json::Mapper m(e);
  m.Map("path", r.path).Map("symbolName", r.symbolName).Map("symbolKind", r.symbolKind);
  return m.ok();
}

void ToJson(json::Writer& w, const MoveCursorTarget& r) {
  w.BeginObject();
  w.OptMember("path", r.path);
  w.Member("line", r.line);
  // The wire name "char" is written from the char_ field; the trailing underscore never reaches
  // the wire.
  w.Member("char", r.char_);
  w.EndObject();
}
bool FromJson(json::Element e, MoveCursorTarget& r) {
  json::Mapper m(e);
  // The reader maps the same "char" name back onto char_, so the two directions agree.
  m.Map("path", r.path).Map("line", r.line).Map("char", r.char_);
  return m.ok();
}

void ToJson(json::Writer& w, const MoveCursorAction& r) {
  w.BeginObject();
  // target is always written as a nested object, so a cursor move at 0,0 with no path writes
  // {"target":{"line":0,"char":0}}.
  w.Member("target", r.target);
  w.EndObject();
}
bool FromJson(json::Element e, MoveCursorAction& r) {
  json::Mapper m(e);
  m.Map("target", r.target);
  return m.ok();
}

void ToJson(json::Writer& w, const SelectRangeTarget& r) {
  w.BeginObject();
  // path is dropped when empty, but all four coordinates are always written.
  w.OptMember("path", r.path);
  w.Member("startLine", r.startLine);
  w.Member("startChar", r.startChar);
  w.Member("endLine", r.endLine);
  w.Member("endChar", r.endChar);
  w.EndObject();
}
bool FromJson(json::Element e, SelectRangeTarget& r) {
  json::Mapper m(e);
  m.Map("path", r.path)
      .Map("startLine", r.startLine)
      .Map("startChar", r.startChar)
      .Map("endLine", r.endLine)
      .Map("endChar", r.endChar);
  return m.ok();
}

void ToJson(json::Writer& w, const SelectRangeAction& r) {
  w.BeginObject();
  w.Member("target", r.target);
  w.EndObject();
}
bool FromJson(json::Element e, SelectRangeAction& r) {
  json::Mapper m(e);
  m.Map("target", r.target);
  return m.ok();
}

void ToJson(json::Writer& w, const RevealEditAction& r) {
  w.BeginObject();
  // editId is always written, so an empty id still appears as "".
  w.Member("editId", r.editId);
  w.EndObject();
}
bool FromJson(json::Element e, RevealEditAction& r) {
  json::Mapper m(e);
  m.Map("editId", r.editId);
  return m.ok();
}

void ToJson(json::Writer& w, const NavigationAction& r) {
  w.BeginObject();
  // Each present payload is written whatever kind says; nothing in this writer ties the kind to
  // one payload.
  w.Member("kind", r.kind);
  w.OptMember("openFile", r.openFile);
  w.OptMember("revealSymbol", r.revealSymbol);
  w.OptMember("moveCursor", r.moveCursor);
  w.OptMember("selectRange", r.selectRange);
  w.OptMember("revealEdit", r.revealEdit);
  w.EndObject();
}
bool FromJson(json::Element e, NavigationAction& r) {
  json::Mapper m(e);
  m.Map("kind", r.kind)
      .Map("openFile", r.openFile)
      .Map("revealSymbol", r.revealSymbol)
      .Map("moveCursor", r.moveCursor)
      .Map("selectRange", r.selectRange)
      .Map("revealEdit", r.revealEdit);
  return m.ok();
}

void ToJson(json::Writer& w, const NavigationDirective& r) {
  w.BeginObject();
  // An unset action is dropped, so a noop with no reason writes only its kind.
  w.Member("kind", r.kind);
  w.OptMember("action", r.action);
  w.OptMember("reason", r.reason);
  w.EndObject();
}
bool FromJson(json::Element e, NavigationDirective& r) {
  json::Mapper m(e);
  m.Map("kind", r.kind).Map("action", r.action).Map("reason", r.reason);
  return m.ok();
}

void ToJson(json::Writer& w, const UndoDirective& r) {
  w.BeginObject();
  // scope is always written, even when empty.
  w.Member("scope", r.scope);
  w.EndObject();
}
bool FromJson(json::Element e, UndoDirective& r) {
  json::Mapper m(e);
  m.Map("scope", r.scope);
  return m.ok();
}

void ToJson(json::Writer& w, const RenameDirective& r) {
  w.BeginObject();
  // All three members use Member, so an empty newName is still sent as "".
  w.Member("path", r.path);
  w.Member("position", r.position);
  w.Member("newName", r.newName);
  w.EndObject();
}
bool FromJson(json::Element e, RenameDirective& r) {
  json::Mapper m(e);
  m.Map("path", r.path).Map("position", r.position).Map("newName", r.newName);
  return m.ok();
}

void ToJson(json::Writer& w, const CodeActionDirective& r) {
  w.BeginObject();
  // actionKind sits between the optional range and preferredTitleIncludes because members follow
  // wire order, not grouping by optionality.
  w.Member("path", r.path);
  w.OptMember("range", r.range);
  w.Member("actionKind", r.actionKind);
  w.OptMember("preferredTitleIncludes", r.preferredTitleIncludes);
  w.EndObject();
}
bool FromJson(json::Element e, CodeActionDirective& r) {
  json::Mapper m(e);
  m.Map("path", r.path)
      .Map("range", r.range)
      .Map("actionKind", r.actionKind)
      .Map("preferredTitleIncludes", r.preferredTitleIncludes);
  return m.ok();
}

void ToJson(json::Writer& w, const FormatDirective& r) {
  w.BeginObject();
  // path and scope are always written; range appears only when set, and a set range of zeros is
  // kept.
  w.Member("path", r.path);
  w.Member("scope", r.scope);
  w.OptMember("range", r.range);
  w.EndObject();
}
bool FromJson(json::Element e, FormatDirective& r) {
  json::Mapper m(e);
  m.Map("path", r.path).Map("scope", r.scope).Map("range", r.range);
  return m.ok();
}

void ToJson(json::Writer& w, const DeleteFileDirective& r) {
  w.BeginObject();
  w.Member("path", r.path);
  w.EndObject();
}
bool FromJson(json::Element e, DeleteFileDirective& r) {
  json::Mapper m(e);
  m.Map("path", r.path);
  return m.ok();
}

void ToJson(json::Writer& w, const MovePathDirective& r) {
  w.BeginObject();
  // Both ends of the move are always written, even when empty.
  w.Member("from", r.from);
  w.Member("to", r.to);
  w.EndObject();
}
bool FromJson(json::Element e, MovePathDirective& r) {
  json::Mapper m(e);
  m.Map("from", r.from).Map("to", r.to);
  return m.ok();
}

void ToJson(json::Writer& w, const CreateFolderDirective& r) {
  w.BeginObject();
  w.Member("path", r.path);
  w.EndObject();
}
bool FromJson(json::Element e, CreateFolderDirective& r) {
  json::Mapper m(e);
  m.Map("path", r.path);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptDirective& r) {
  w.BeginObject();
  // kind is always written and every present payload follows; the check that kind names exactly
  // one present payload belongs to Validate(), not to this writer.
  w.Member("kind", r.kind);
  w.OptMember("editDirective", r.editDirective);
  w.OptMember("commandDirective", r.commandDirective);
  w.OptMember("navigationDirective", r.navigationDirective);
  w.OptMember("undoDirective", r.undoDirective);
  w.OptMember("renameDirective", r.renameDirective);
  w.OptMember("codeActionDirective", r.codeActionDirective);
  w.OptMember("formatDirective", r.formatDirective);
  w.OptMember("deleteFileDirective", r.deleteFileDirective);
  w.OptMember("movePathDirective", r.movePathDirective);
  w.OptMember("createFolderDirective", r.createFolderDirective);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptDirective& r) {
  json::Mapper m(e);
  // Reading fills whatever payloads appear and never calls Validate(), so a directive whose kind
  // and payload disagree still reads as ok.
  m.Map("kind", r.kind)
      .Map("editDirective", r.editDirective)
      .Map("commandDirective", r.commandDirective)
      .Map("navigationDirective", r.navigationDirective)
      .Map("undoDirective", r.undoDirective)
      .Map("renameDirective", r.renameDirective)
      .Map("codeActionDirective", r.codeActionDirective)
      .Map("formatDirective", r.formatDirective)
      .Map("deleteFileDirective", r.deleteFileDirective)
      .Map("movePathDirective", r.movePathDirective)
      .Map("createFolderDirective", r.createFolderDirective);
  return m.ok();
}

// ---- Host method records ----

void ToJson(json::Writer& w, const HostApplyParams& r) {
  w.BeginObject();
  // directives is a required list held as an optional, so an unset list writes "directives":null
  // and an empty one writes "directives":[].
  w.Member("applyBatchId", r.applyBatchId);
  w.Member("activeFile", r.activeFile);
  w.Member("directives", r.directives);
  w.EndObject();
}
bool FromJson(json::Element e, HostApplyParams& r) {
  json::Mapper m(e);
  m.Map("applyBatchId", r.applyBatchId).Map("activeFile", r.activeFile).Map("directives", r.directives);
  return m.ok();
}

void ToJson(json::Writer& w, const VoiceTranscriptDirectiveApplyItem& r) {
  w.BeginObject();
  // status is always written; an empty message is dropped.
  w.Member("status", r.status);
  w.OptMember("message", r.message);
  w.EndObject();
}
bool FromJson(json::Element e, VoiceTranscriptDirectiveApplyItem& r) {
  json::Mapper m(e);
  m.Map("status", r.status).Map("message", r.message);
  return m.ok();
}

void ToJson(json::Writer& w, const HostApplyResult& r) {
  w.BeginObject();
  // An unset items list is written as "items":null rather than left out.
  w.Member("items", r.items);
  w.EndObject();
}
bool FromJson(json::Element e, HostApplyResult& r) {
  json::Mapper m(e);
  m.Map("items", r.items);
  return m.ok();
}

void ToJson(json::Writer& w, const HostReadFileParams& r) {
  w.BeginObject();
  w.Member("path", r.path);
  w.EndObject();
}
bool FromJson(json::Element e, HostReadFileParams& r) {
  json::Mapper m(e);
  m.Map("path", r.path);
  return m.ok();
}

void ToJson(json::Writer& w, const HostReadFileResult& r) {
  w.BeginObject();
  // text is always written, so an empty file's content arrives as "text":"".
  w.Member("text", r.text);
  w.EndObject();
}
bool FromJson(json::Element e, HostReadFileResult& r) {
  json::Mapper m(e);
  m.Map("text", r.text);
  return m.ok();
}

void ToJson(json::Writer& w, const HostGetDocumentSymbolsParams& r) {
  w.BeginObject();
  w.Member("path", r.path);
  w.EndObject();
}
bool FromJson(json::Element e, HostGetDocumentSymbolsParams& r) {
  json::Mapper m(e);
  m.Map("path", r.path);
  return m.ok();
}

void ToJson(json::Writer& w, const HostGetDocumentSymbolsResult& r) {
  w.BeginObject();
  // An unset symbols list writes "symbols":null; an empty one writes [].
  w.Member("symbols", r.symbols);
  w.EndObject();
}
bool FromJson(json::Element e, HostGetDocumentSymbolsResult& r) {
  json::Mapper m(e);
  m.Map("symbols", r.symbols);
  return m.ok();
}

void ToJson(json::Writer& w, const HostWorkspaceSymbolSearchParams& r) {
  w.BeginObject();
  // query is always written; an empty symbolKind is dropped.
  w.Member("query", r.query);
  w.OptMember("symbolKind", r.symbolKind);
  w.EndObject();
}
bool FromJson(json::Element e, HostWorkspaceSymbolSearchParams& r) {
  json::Mapper m(e);
  m.Map("query", r.query).Map("symbolKind", r.symbolKind);
  return m.ok();
}

void ToJson(json::Writer& w, const HostWorkspaceSymbolHit& r) {
  w.BeginObject();
  w.Member("path", r.path);
  w.Member("line", r.line);
  w.Member("character", r.character);
  w.Member("preview", r.preview);
  // Unlike VoiceTranscriptSearchHit, matchLength here is a plain number written with Member, so 0
  // is always sent.
  w.Member("matchLength", r.matchLength);
  w.EndObject();
}
bool FromJson(json::Element e, HostWorkspaceSymbolHit& r) {
  json::Mapper m(e);
  m.Map("path", r.path)
      .Map("line", r.line)
      .Map("character", r.character)
      .Map("preview", r.preview)
      .Map("matchLength", r.matchLength);
  return m.ok();
}

void ToJson(json::Writer& w, const HostWorkspaceSymbolSearchResult& r) {
  w.BeginObject();
  // An unset hits list writes "hits":null, the same as the other required lists held as optionals.
  w.Member("hits", r.hits);
  w.EndObject();
}
bool FromJson(json::Element e, HostWorkspaceSymbolSearchResult& r) {
  json::Mapper m(e);
  m.Map("hits", r.hits);
  return m.ok();
}

}  // namespace protocol
