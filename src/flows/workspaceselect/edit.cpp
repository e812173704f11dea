// The scoped edit handler, its model call and the prompt addenda of the editing flows.
#include "flows/workspaceselect/edit.h"

#include <algorithm>
#include <utility>

#include "flows/workspaceselect/internal.h"
#include "support/digest/digest.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace workspaceselect {

using namespace internal;

namespace internal {

// The system prompt of the scoped edit call. StackPromptAddenda's text is appended right after it,
// so stack rules read as additions to these global rules. The keys it names must stay in step with
// ScopedEditReplySchema and the mapping in FromJson: replacementText and importLines are required,
// and organizeImports is optional.
const std::string_view kScopedEditSystemPrompt = R"zv(You are Parlix's scoped edit model. You receive the user's instruction, active file path, a target range, targetText (exact source in that range), and fullFile (entire buffer, possibly truncated at the end).

## Always (every language and stack)
- replacementText MUST compile and typecheck as real code for that file — no placeholders, no invented APIs, no undefined names. This is mandatory for Go, Python, Rust, Java, JS/TS, etc., not only for one framework.
- If the selection spans a whole function or block, you may add statements above an inner return (e.g. hooks or locals) inside replacementText whenever that text includes those lines.
- Declare everything you use: if you reference count, setCount, helper types, or callbacks, define them inside the edited span or ensure they already exist in targetText/fullFile.
- Match idioms, naming, and patterns visible in fullFile and targetText.

## Imports and modules (when the language uses them)
- The host applies importLines at the top import area first, then replaces the selection with replacementText. Do not put import or export-from lines in replacementText unless the selection is only imports — use importLines for every new module symbol (including hooks like useState).
- importLines is a required JSON key: use [] when fullFile already imports every symbol you use; otherwise list full import lines.
- Importing a hook or function does not declare state: in React/TSX, if JSX or handlers use count/setCount (or similar), you must include the hook call in replacementText in the same function (e.g. const [count, setCount] = useState(0);) before the return — not only import useState in importLines.
- organizeImports (optional): when importLines is non-empty, defaults to true for hosts that can merge/format imports; set false to skip.

Output JSON keys only: replacementText, importLines (required array, may be empty []), organizeImports (optional).

No markdown fences or extra keys.)zv";

// BuiltinSkillText returns this for a few skill ids. It opens with two newlines, so that when it
// is appended directly after the system prompt it starts a section of its own.
const std::string_view kExpoSkillText = R"zv(

## React Native / Expo only (stack-specific UI)
When activeFile, fullFile, or targetText indicates React Native or Expo (e.g. imports from "react-native", "expo", "expo-router"; StyleSheet.create; paths like app/(tabs)/*.tsx), follow native mobile JSX — not browser DOM. The global rules above still apply: code must compile, and importLines must cover any new symbol from "react" / "react-native" / etc. that fullFile does not already import.

- Never emit HTML intrinsic elements (lowercase tag names from the DOM): no <button>, <div>, <span>, <input>, <p>, <a>, <img>, etc. Build UI from react-native / Expo primitives already used in the file (e.g. View, Text, Image, Pressable, TouchableOpacity, ScrollView) or import them; use onPress and other RN touch props, never onClick.
- Styling is not CSS or HTML attributes: pass RN style *objects* (camelCase keys) via the style prop — e.g. style={{ backgroundColor: '#2563eb', paddingVertical: 12, paddingHorizontal: 16, borderRadius: 8 }} on View/Pressable, and style={{ color: '#ffffff', fontWeight: '600' }} on Text. You can combine objects: style={[styles.row, { marginTop: 8 }]}. Prefer StyleSheet.create({ ... }) when the file already uses it (style={styles.foo}); otherwise inline style={{ ... }} is correct. Layout uses flexbox on View (flexDirection, justifyContent, alignItems, padding, margin). Never use className or CSS strings unless the file already uses a system that supports them (e.g. NativeWind).
- The core react-native Button is intentionally minimal: title, onPress, disabled, accessibilityLabel, and a platform-specific color prop that adjusts the *system* button tint — not a web-style filled button. For “blue background” / custom shape / padding, use Pressable (or TouchableOpacity) with style={{ backgroundColor: '...', ... }} and a child <Text style={{ color: '...' }}>...</Text>, e.g. <Pressable onPress={handlePress} style={{ backgroundColor: '#2563eb', paddingVertical: 12, paddingHorizontal: 16, borderRadius: 8 }}><Text style={{ color: '#fff' }}>Increment</Text></Pressable> — or extract those objects into StyleSheet.create. Do not use <Button color="blue" /> expecting a custom background.
- React hooks and component logic: follow normal React rules for function components — call hooks only at the top level of the component (not inside loops/conditions/nested functions). Listing useState (etc.) in importLines is not enough: you must invoke the hook in the function body before the return (e.g. const [count, setCount] = useState(0);) whenever JSX or handlers use that state. Never reference count, setCount, or other hook outputs you did not obtain from a hook call in the same component.
- Keep layout idiomatic (flex, existing primitives in the file); match inline style={{}} vs StyleSheet to the file’s style.
)zv";

namespace {

// The schema's description of replacementText. It tells the model that the host applies
// importLines before the replacement, which is the order HandleEdit puts the two actions in.
constexpr std::string_view kReplacementTextDescription = R"zv(New source for targetText only. MUST compile and typecheck for the language/stack implied by activeFile, fullFile, and path (every language — not optional). No undefined identifiers: declare locals, types, and closures before use inside the span; do not reference symbols that are not in scope. For languages with separate import sites (JS/TS, etc.), symbols from another module must already appear in fullFile or be added via importLines — never use a name from 'react', 'react-native', stdlib, or any package without an import. Do NOT put import or export-from lines in replacementText unless the selection is only an import section: the host inserts importLines at the file import region first, then applies replacementText; duplicating imports here causes double imports. Additional stack-specific rules may appear after the main system prompt (e.g. React Native).)zv";

// The description of importLines. HandleEdit puts any import lines it peels off the front of the
// replacement ahead of these lines, so both reach the file through one import block.
constexpr std::string_view kImportLinesDescription = R"zv(Always include this key (use [] if nothing new). For any file that uses import/include statements: required whenever replacementText uses a name from another module that fullFile does not already import (types, functions, hooks, components, constants). JS/TS: full lines, e.g. import { foo } from "bar"; the host inserts these lines, then runs organize imports when enabled — prefer importLines over pasting imports into replacementText. Go: import "path" or grouped spec lines inside import ( ). Python: import lines or from x import y. Use [] only when every external symbol you use is already imported in fullFile.)zv";

// HandleEdit reads an absent value as true, and sends the organize-imports code action only when
// an import block was actually planned.
constexpr std::string_view kOrganizeImportsDescription = R"zv(When importLines is non-empty: if true (default), the host runs the editor "organize imports" action after applying (works for TypeScript/JavaScript via tsserver and Go via gopls when installed). Set false to skip.)zv";

// Appended after the cut, so the model can tell the file was shortened. It begins with a newline,
// so it always starts a line of its own.
constexpr std::string_view kTruncationMarker = "\n\u2026(truncated for model context)\u2026";

// The most bytes of the file sent to the model.
constexpr size_t kFullFileContextMaxBytes = 120000;

// The reply as it is read: a replacementText that is absent and one that is null are both
// nothing here, so that they can be told from an explicit "".
struct scopedEditReply {
  // It stays nullopt for an absent or null key, so callScopedEditModel can refuse such a reply
  // rather than take it as an empty replacement.
  std::optional<std::string> ReplacementText;
  // An empty list means the model asks for no new imports.
  std::vector<std::string> ImportLines;
  // When nullopt, HandleEdit treats it as true.
  std::optional<bool> OrganizeImports;
};
// Reads the model's answer into r, key by key, and reports whether every mapping succeeded.
bool FromJson(json::Element e, scopedEditReply& r) {
  json::Mapper m(e);
  m.Map("replacementText", r.ReplacementText).Map("importLines", r.ImportLines).Map("organizeImports", r.OrganizeImports);
  return m.ok();
}

// The target as the model sees it (0-based lines, UTF-16 columns).
struct targetPayload {
  std::string Path;
  // Copied from the resolved edit range, so the model sees the same positions that the batch's
  // replacement targets before any shift.
  int64_t StartLine = 0;
  int64_t StartChar = 0;
  int64_t EndLine = 0;
  int64_t EndChar = 0;
};
// Writes the target as one JSON object, with its members in the order written here.
void ToJson(json::Writer& w, const targetPayload& r) {
  w.BeginObject();
  w.Member("path", r.Path);
  w.Member("startLine", r.StartLine);
  w.Member("startChar", r.StartChar);
  w.Member("endLine", r.EndLine);
  w.Member("endChar", r.EndChar);
  w.EndObject();
}

}  // namespace

// The schema sent with each scoped edit request. Each property carries its description, and the
// required list is what lets a missing replacementText be refused instead of decoded as empty.
json::Object ScopedEditReplySchema() {
  json::Object properties;
  properties["replacementText"] = json::Object{
      {"type", "string"},
      {"description", kReplacementTextDescription},
  };
  properties["importLines"] = json::Object{
      {"type", "array"},
      {"items", json::Object{{"type", "string"}}},
      {"description", kImportLinesDescription},
  };
  properties["organizeImports"] = json::Object{
      {"type", "boolean"},
      {"description", kOrganizeImportsDescription},
  };
  json::Object schema;
  schema["type"] = "object";
  // No keys beyond the three are allowed, which holds the model to the fields scopedEditReply
  // maps.
  schema["additionalProperties"] = false;
  schema["required"] = json::Array{"replacementText", "importLines"};
  schema["properties"] = std::move(properties);
  return schema;
}

// Returns the file whole when it fits kFullFileContextMaxBytes; otherwise it cuts there, moves the
// cut back to the start of the character it would split, and appends kTruncationMarker. The
// targetText member is never shortened.
std::string truncateScopedEditFileContext(std::string_view file_text) {
  if (file_text.size() <= kFullFileContextMaxBytes) return std::string(file_text);
  size_t cut = kFullFileContextMaxBytes;
  // A byte that is not a continuation byte always starts a character (an invalid byte is a
  // character of its own), so the character around the cut starts at most three bytes back.
  size_t start = cut;
  while (start > 0 && cut - start < 3 && (static_cast<unsigned char>(file_text[start]) & 0xC0) == 0x80) --start;
  // Example: the cut lands on the second continuation byte of a four-byte character that starts at
  // cut−2, so start becomes cut−2; since start+4 > cut, the cut moves to cut−2 and drops the
  // partial character. If three steps back still find a continuation byte, the bytes are invalid
  // and the cut stays.
  if ((static_cast<unsigned char>(file_text[start]) & 0xC0) != 0x80) {
    const text::DecodedRune d = text::DecodeRune(file_text.substr(start));
    if (start + d.width > cut) cut = start;
  }
  std::string out(file_text.substr(0, cut));
  out.append(kTruncationMarker);
  return out;
}

// Builds the user message of the model call. The members below are already in ascending key order,
// as the mapping writer needs, so any new member must be slotted in by its key.
std::string ScopedEditUserRecord(std::string_view instruction, std::string_view active_file,
                                 const protocol::TextRange& range, std::string_view target_text,
                                 std::string_view file_text) {
  const targetPayload target{std::string(active_file), range.startLine, range.startChar, range.endLine,
                             range.endChar};
  // A mapping: its keys are written in ascending byte order.
  json::Writer w(true);
  w.BeginObject();
  w.Member("activeFile", active_file);
  w.Member("fullFile", truncateScopedEditFileContext(file_text));
  w.Member("instruction", instruction);
  w.Member("target", target);
  w.Member("targetText", target_text);
  w.EndObject();
  return w.Take();
}

// Sends the system prompt with its addenda, the user record and the schema, then decodes the JSON
// reply. An error from the call itself is returned unchanged. Any other failure is a decode
// failure and gets the "decode model json" prefix.
errors::Result<scopedEditModelOut> callScopedEditModel(agent::ModelClient& model, std::string_view instruction,
                                                       std::string_view active_file, const protocol::TextRange& range,
                                                       std::string_view target_text, std::string_view file_text,
                                                       std::string_view addenda) {
  agent::CompletionRequest req;
  req.System = std::string(kScopedEditSystemPrompt);
  req.System.append(addenda);
  req.User = ScopedEditUserRecord(instruction, active_file, range, target_text, file_text);
  req.JSONSchema = ScopedEditReplySchema();
  auto answer = agent::AskJSON<scopedEditReply>(model, req);
  if (!answer) {
    agent::AskFailure& f = answer.error();
    // Only a failed call passes its error through untouched; every other kind of failure gets
    // wrapped.
    if (f.What == agent::AskFailure::Kind::Call) return std::unexpected(std::move(f.Error));
    return std::unexpected(errors::Wrapf(f.Error, "decode model json: {}", f.Error));
  }
  scopedEditReply& reply = *answer;
  // An absent or null replacement is a reply that says nothing, not a request to delete the
  // target: only an explicit "" deletes.
  if (!reply.ReplacementText) return errors::Fail("decode model json: json: replacementText is missing");
  return scopedEditModelOut{std::move(*reply.ReplacementText), std::move(reply.ImportLines), reply.OrganizeImports};
}

// The id is trimmed and lower-cased first, so " Expo " matches. An unknown id gives the empty
// string and adds nothing to the prompt.
std::string BuiltinSkillText(std::string_view id) {
  const std::string key = text::ToLower(text::TrimSpace(id));
  if (key == "expo" || key == "rn-expo" || key == "react-native-expo" || key == "react_native_expo") {
    return std::string(kExpoSkillText);
  }
  return "";
}

// Appends the built-in text of each id in order, so a repeated id repeats its text, then the
// trimmed project addendum under its heading. Example: no ids and an addendum of "  use tabs "
// give the heading line, then "use tabs", then a newline. An extra newline separates the two parts
// only when skill text comes first.
std::string StackPromptAddenda(const std::vector<std::string>& skill_ids, std::string_view prompt_addendum) {
  const std::string_view project = text::TrimSpace(prompt_addendum);
  std::string out;
  for (const std::string& id : skill_ids) out.append(BuiltinSkillText(id));
  if (!project.empty()) {
    if (!out.empty()) out.push_back('\n');
    out.append("\n## Project (.parlix)\n");
    out.append(project);
    out.push_back('\n');
  }
  return out;
}

}  // namespace internal

// Reads the active file and resolves the range, then asks the model for a replacement. It plans an
// import block either merged into the replacement or as a separate guarded insert above or below
// the target. It sends one edit directive, plus organize imports when wanted. Every failure before
// ApplyBatchWithID sends nothing.
turn::Reply HandleEdit(turn::Context& t) {
  using turn::Fail;
  const std::string& instruction = t.In.Text;
  if (instruction.empty()) return Fail("edit: empty instruction");
  const std::string& active_file = t.In.ActiveFile;
  if (active_file.empty()) return Fail("Open a file in the editor first. Edit changes code in the active editor.");
  if (t.Host == nullptr) return Fail("extension host not configured");
  if (t.Model == nullptr) return Fail("edit: no model configured (set VIZURI_AGENT_PROVIDER=openai and API keys)");

  auto file = t.Host->ReadHostFile(active_file);
  if (!file) return Fail("read file: " + file.error().message());
  const std::string& file_text = *file;

  const protocol::TextRange range = resolveEditRange(t.Params, file_text);
  std::optional<std::string> target_text = extractRangeText(file_text, range);
  if (!target_text) return Fail("edit: invalid target range");
  // The digest of the target as read. The entry in applied_actions carries it, while the action
  // actually sent carries the guard's digest instead.
  auto expected = digest::Sha256Hex(*target_text);
  if (!expected) return Fail("edit: " + expected.error().message());

  const std::string addenda = StackPromptAddenda(t.Params.workspaceSkillIds, t.Params.workspacePromptAddendum);
  auto reply = callScopedEditModel(*t.Model, instruction, active_file, range, *target_text, file_text, addenda);
  if (!reply) return Fail("edit model: " + reply.error().message());

  std::string replacement = std::move(reply->ReplacementText);
  std::vector<std::string> import_lines = std::move(reply->ImportLines);

  if (!t.NewBatchID) return Fail("host apply client not configured");
  const std::string batch_id = t.NewBatchID();

  // Where an import block would go in the file as read (computed also when nothing is new); the
  // file is read for it once, and the plan below reuses it.
  const textPos start{range.startLine, range.startChar};
  const textPos end{range.endLine, range.endChar};
  // Plans the import point in the file as read. The merge test below and the separate-insert plan
  // both use this one planner.
  const importPlanner planner(file_text, active_file, start);
  const textPos point = planner.at();
  protocol::TextRange target = range;
  importInsertion imports;

  // The replacement is the file's new import region when the target is the whole file, covers
  // the import lines, or holds the insertion point inside it: a separate insert would land in the
  // text being replaced and vanish with it, and peeling would drop imports the model kept. Then
  // the new lines go into the replacement, placed as they would be in the file the edit leaves.
  const bool at_or_inside = start <= point && point <= end;
  const bool strictly_inside = start < point && point < end;
  const bool merge =
      strictly_inside ||
      (at_or_inside && (IsWholeFileRange(file_text, range) || targetTextLooksLikeImportOnlySection(*target_text)));
  if (merge) {
    // The range fits the file (its text was extracted above), so both ends are offsets in it.
    const size_t from = static_cast<size_t>(text::ByteOffsetAtLineChar(file_text, range.startLine, range.startChar));
    const size_t to_end = static_cast<size_t>(text::ByteOffsetAtLineChar(file_text, range.endLine, range.endChar));
    std::string after_edit(file_text.substr(0, from));
    after_edit.append(replacement);
    after_edit.append(file_text.substr(to_end));
    // Plans the imports in the file the replacement leaves, so an import the model already wrote
    // into the replacement is not planned again.
    imports = planImportInsert(after_edit, active_file, import_lines, start);
    if (imports.active()) {
      const size_t at = static_cast<size_t>(text::ByteOffsetAtLineChar(after_edit, imports.at.line, imports.at.character));
      const size_t to = from + replacement.size();
      // The insertion is clamped into the replacement's span. Example: from = 100, a 40-byte
      // replacement and at = 120 insert at index 20; at = 90 inserts at index 0.
      replacement.insert(std::clamp(at, from, to) - from, imports.text);
    }
  } else {
    // Import lines at the head of the replacement move into import_lines, ahead of the model's
    // own, so they reach the file's import area instead of the target.
    peeledReplacement peeled = mergePeelLeadingImportLines(replacement, *target_text, active_file);
    if (!peeled.peeled.empty()) {
      replacement = std::move(peeled.rest);
      import_lines.insert(import_lines.begin(), std::make_move_iterator(peeled.peeled.begin()),
                          std::make_move_iterator(peeled.peeled.end()));
    }
    imports = planner.plan(import_lines);
    // Positions, not lines: a block at the target's end goes after it and moves nothing.
    if (imports.active() && imports.at <= start) {
      const textPos s2 = shiftPositionAfterInsert(start, imports.at, imports.text);
      const textPos e2 = shiftPositionAfterInsert(end, imports.at, imports.text);
      target = protocol::TextRange{s2.line, s2.character, e2.line, e2.character};
    }
  }
  const bool separate_insert = imports.active() && !merge;

  std::vector<protocol::EditAction> actions;
  // The session's hits follow the inserts as the text moves, not the text a guard repeats.
  std::vector<protocol::EditAction> applied_actions;
  // The replacement is guarded in the text the import insert leaves, by what neither the insert
  // nor its guard covers.
  std::string after_import;
  // The replacement guard may read only bytes from replace_lo up to replace_hi, in offsets of the
  // text after the import insert, so its guard never overlaps the block or the block's guard.
  size_t replace_lo = 0;
  size_t replace_hi = file_text.size();
  if (separate_insert) {
    protocol::EditAction insert;
    insert.kind = protocol::kEditReplaceRange;
    insert.path = active_file;
    insert.newText = imports.text;
    insert.editId = "parlix-imports-" + batch_id;
    insert.range = protocol::TextRange{imports.at.line, imports.at.character, imports.at.line, imports.at.character};
    // The insert covers an empty range, so its expected digest is that of empty text.
    insert.expectedSha256 = kEmptyTextSha256;
    // Recorded before the guard is attached, so the session's hits later follow the plain insert
    // at imports.at.
    applied_actions.push_back(insert);
    // Guarded by the text around the block but never the target's, which the replacement guards
    // (the block goes above the target or below it, never inside).
    const size_t size = file_text.size();
    const size_t at = static_cast<size_t>(text::ByteOffsetAtLineChar(file_text, imports.at.line, imports.at.character));
    const size_t from = static_cast<size_t>(text::ByteOffsetAtLineChar(file_text, range.startLine, range.startChar));
    const size_t to = static_cast<size_t>(text::ByteOffsetAtLineChar(file_text, range.endLine, range.endChar));
    // A block above the target may be guarded only by text in [0, from); a block below it only by
    // text in [to, size).
    const insertGuard g = at <= from ? guardInsertAt(file_text, at, imports.text, 0, from)
                                     : guardInsertAt(file_text, at, imports.text, to, size);
    std::optional<protocol::EditAction> append;
    // An anchored guard can yield a second action, which is sent directly after the insert.
    if (g.anchored()) append = applyInsertGuard(insert, g);
    actions.push_back(std::move(insert));
    if (append) actions.push_back(std::move(*append));
    after_import = file_text;
    // Builds the text after the insert, so the target's shifted positions can be turned into byte
    // offsets for the replacement guard.
    after_import.insert(std::min(at, size), imports.text);
    const size_t len = imports.text.size();
    if (at <= from) {
      // Example: at = 0, from = 500, a 30-byte block and a guard ending at 40 give replace_lo = 70
      // and replace_hi = size + 30.
      replace_lo = (g.anchored() ? std::max(g.to, at) : at) + len;
      replace_hi = size + len;
    } else {
      // Below the target, the replacement's guard must stop where the insert's guard begins, or at
      // the insert point when the insert has no guard.
      replace_hi = g.anchored() ? g.from : at;
    }
  }
  // Guarded by whole lines around the target, widened until they tell its place.
  const std::string_view applied_to = separate_insert ? std::string_view(after_import) : std::string_view(file_text);
  const size_t t_from = static_cast<size_t>(text::ByteOffsetAtLineChar(applied_to, target.startLine, target.startChar));
  const size_t t_to = static_cast<size_t>(text::ByteOffsetAtLineChar(applied_to, target.endLine, target.endChar));
  const insertGuard rg = guardReplaceAt(applied_to, t_from, t_to, replacement, replace_lo, replace_hi);
  protocol::EditAction replace;
  replace.kind = protocol::kEditReplaceRange;
  replace.path = active_file;
  replace.newText = std::move(replacement);
  replace.editId = "parlix-edit-" + batch_id;
  replace.range = target;
  replace.expectedSha256 = std::move(*expected);
  // The unguarded replacement is recorded first, so the hits follow the target range and the
  // model's text rather than what the guard repeats.
  applied_actions.push_back(replace);
  replace.range = rg.range;
  replace.newText = rg.newText;
  // The sent action takes the guarded range, text and digest, so the host refuses it once the
  // lines around the target have changed.
  replace.expectedSha256 = rg.expectedSha256;
  actions.push_back(std::move(replace));

  std::vector<protocol::VoiceTranscriptDirective> directives;
  protocol::VoiceTranscriptDirective edit;
  edit.kind = protocol::kDirectiveEdit;
  edit.editDirective = protocol::EditDirective{.kind = protocol::kResultSuccess, .actions = std::move(actions)};
  directives.push_back(std::move(edit));
  // Organize imports runs only when an import block was planned and the model did not set
  // organizeImports to false.
  if (imports.active() && reply->OrganizeImports.value_or(true)) {
    protocol::VoiceTranscriptDirective organize;
    organize.kind = protocol::kDirectiveCodeAction;
    organize.codeActionDirective =
        protocol::CodeActionDirective{.path = active_file, .actionKind = protocol::kCodeActionOrganizeImports};
    directives.push_back(std::move(organize));
  }

  auto applied =
      hostdirectives::ApplyBatchWithID(*t.Host, t.Params, &t.Session, batch_id, std::move(directives), /*carrier=*/0);
  // The failure text is built from the planned actions, not the guarded ones.
  if (!applied) return Fail(editBatchFailureText(t, active_file, file_text, applied.error(), "edit", applied_actions));
  // The host applied the actions in order; the hits of this file follow the text they moved
  // (import lines inserted above a hit move it down), so a later delete or rename still finds
  // at each hit what was found there.
  for (const protocol::EditAction& a : applied_actions) {
    if (a.range) session::FollowHostEdit(t.Session.SearchResults, active_file, *a.range, a.newText);
  }

  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = "applied edit";
  c.uiDisposition = protocol::kUiHidden;
  return c;
}

}  // namespace workspaceselect
