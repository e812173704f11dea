// The create route up to the host's apply: the placement plan asked of the edit model, the
// import block, the line breaks around the new block, and the edit batch. Finding the block
// again and revealing it are in create_reveal.cpp.
#include "flows/workspaceselect/create.h"

#include <algorithm>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "flows/workspaceselect/internal.h"
#include "support/text/text.h"

namespace workspaceselect {

using namespace internal;
using turn::Fail;

namespace {

constexpr std::string_view kPlacementMessage =
    "create: model placement must be \"beginning\", \"end\", \"before_line\", or \"after_line\"";

constexpr std::string_view kCreateSystemPrompt = R"PROMPT(You are Parlix's file-create helper. Produce newText and placement from the instruction and file context below.

From the user instruction and the numbered snippet (each line is "N|content"), decide exactly where NEW content should go in the active file. If they did not specify placement in speech, infer a reasonable placement from the snippet and conventions (e.g. append at end, after related code).

Respond with JSON: placement, line, newText, importLines (array, use [] if nothing new), organizeImports (optional).

You must map the user's wording to the correct placement yourself, including informal speech:
- "top", "start", "beginning of the file" → beginning (line 0).
- "bottom", "end of the file", "append" → end (line 0).
- "before line N", "above line N", "on line N" / "at line N" when they mean a new block landing on that line (insert before existing line N) → before_line with line N.
- "after line N", "below line N", "following line N" → after_line with line N.

If two readings are possible, prefer the one that matches common editor behavior: new code "on line 15" usually means before the current line-15 content (before_line 15), not end of file.

For "beginning" or "end", set line to 0. For "before_line" or "after_line", line must be a valid 1-based line number from the snippet (totalLines is the line count).

## Always (every language and stack)
- newText MUST compile and typecheck as real code for that file — no placeholders, no invented APIs, no undefined names (Go, Python, Rust, Java, JS/TS, etc.).
- If the insertion is a whole function, component, or class body, you may include statements before a return or JSX inside newText when that matches the instruction.
- Match idioms, naming, and patterns visible in the snippet.

## Imports (when the language uses them)
- The host applies importLines at the import area first, then inserts newText. Do not put import or export-from lines in newText unless you are inserting into an import section.
- importLines is a required JSON key: use [] when the file already imports every symbol you use; otherwise list full lines (including hooks like useState).
- React/TSX: listing useState in importLines is not enough — invoke it in the component (e.g. const [n, setN] = useState(0);) before JSX uses n or setN.
- organizeImports defaults to true when importLines is non-empty; set false to skip.

newText is ONLY the new block — no markdown fences or explanation. Match indentation to neighboring lines when obvious from the snippet.

No extra JSON keys beyond placement, line, newText, importLines, organizeImports.)PROMPT";

constexpr std::string_view kPlacementMeaning = R"PROMPT(beginning: before line 1. end: after the last line (append). before_line: immediately before line `line`. after_line: immediately after line `line` (end of file if `line` is the last line). Line numbers are 1-based and must match the N| prefixes in numberedSnippet.)PROMPT";

constexpr std::string_view kLineDescription = R"PROMPT(1-based line from the snippet: required for before_line and after_line (before_line = insert before that line; after_line = insert after that line). Use 0 for beginning or end.)PROMPT";

constexpr std::string_view kNewTextDescription = R"PROMPT(Only the new block to insert (no markdown fences). MUST compile and typecheck for the language/stack implied by activeFile and the numbered snippet — every language, not optional. No undefined identifiers: declare locals, types, and hooks in this block when the insertion is a full function/component, or rely on existing file context. Do NOT put import or export-from lines in newText unless the insertion is into an import section: the host inserts importLines at the import region first, then inserts newText — duplicating imports causes doubles. )PROMPT";

constexpr std::string_view kImportLinesDescription = R"PROMPT(Always include this key (use [] if nothing new). When the file uses imports: required whenever newText references a symbol from another module that the file does not already import. Full lines (JS/TS: import { x } from "y"; host merges via organize imports). Use [] if every external symbol is already imported. In React function components, importing useState in importLines requires a useState(...) call inside newText when you use that state.)PROMPT";

constexpr std::string_view kOrganizeImportsDescription =
    "When importLines is non-empty, defaults to true (host merges/formats imports); set false to skip.";

// The snippet shows small files whole and large ones as head and tail.
constexpr size_t kSnippetWholeMax = 120;
constexpr size_t kSnippetHead = 80;
constexpr size_t kSnippetTail = 40;

// The zero-width insert of the import block at column 0 of its insert line.
protocol::EditAction ImportInsertAction(const std::string& path, const createImportContext& ictx) {
  protocol::EditAction imp;
  imp.kind = protocol::kEditReplaceRange;
  imp.path = path;
  imp.newText = ictx.Block;
  imp.range = protocol::TextRange{ictx.InsertLine, ictx.InsertChar, ictx.InsertLine, ictx.InsertChar};
  imp.expectedSha256 = kEmptyTextSha256;
  return imp;
}

}  // namespace

namespace internal {

bool FromJson(json::Element e, fileCreatePlan& r) {
  json::Mapper m(e);
  m.Map("placement", r.Placement)
      .Map("line", r.Line)
      .Map("newText", r.NewText)
      .Map("importLines", r.ImportLines)
      .Map("organizeImports", r.OrganizeImports);
  return m.ok();
}

// ---- The model call ----

std::string formatNumberedLines(const std::vector<std::string_view>& lines, int64_t first) {
  std::string out;
  int64_t n = first;
  for (std::string_view line : lines) {
    out += fmt::format("{}|", n);
    out.append(line);
    out.push_back('\n');
    if (n < INT64_MAX) ++n;  // saturate: a caller's first number may be anything
  }
  return out;
}

std::string numberedFileSnippet(const std::vector<std::string_view>& lines) {
  const size_t n = lines.size();
  if (n <= kSnippetWholeMax) return formatNumberedLines(lines, 1);
  std::vector<std::string_view> head(lines.begin(), lines.begin() + kSnippetHead);
  std::vector<std::string_view> tail(lines.end() - kSnippetTail, lines.end());
  std::string out = formatNumberedLines(head, 1);
  out += fmt::format("... ({} lines omitted) ...\n", n - kSnippetWholeMax);
  out += formatNumberedLines(tail, static_cast<int64_t>(n - kSnippetTail + 1));
  return out;
}

const std::string& fileCreateSystemPrompt() {
  static const std::string prompt(text::TrimSpace(kCreateSystemPrompt));
  return prompt;
}

std::string fileCreateUserText(std::string_view instruction, std::string_view active_file, int64_t total_lines,
                               std::string_view snippet) {
  json::Object user;
  user.emplace("activeFile", json::Value(active_file));
  user.emplace("instruction", json::Value(instruction));
  user.emplace("numberedSnippet", json::Value(snippet));
  user.emplace("placementMeaning", json::Value(kPlacementMeaning));
  user.emplace("totalLines", json::Value(total_lines));
  return json::ToIndentedString(json::Value(std::move(user)));
}

json::Object fileCreatePlanSchema() {
  json::Object placement{{"type", "string"},
                         {"enum", json::Array{"beginning", "end", "before_line", "after_line"}}};
  json::Object line{{"type", "integer"}, {"description", kLineDescription}};
  json::Object new_text{{"type", "string"}, {"description", kNewTextDescription}};
  json::Object import_lines{
      {"type", "array"}, {"items", json::Object{{"type", "string"}}}, {"description", kImportLinesDescription}};
  json::Object organize{{"type", "boolean"}, {"description", kOrganizeImportsDescription}};
  json::Object properties{{"placement", std::move(placement)},
                          {"line", std::move(line)},
                          {"newText", std::move(new_text)},
                          {"importLines", std::move(import_lines)},
                          {"organizeImports", std::move(organize)}};
  return json::Object{{"type", "object"},
                      {"additionalProperties", false},
                      {"required", json::Array{"placement", "line", "newText", "importLines"}},
                      {"properties", std::move(properties)}};
}

errors::Result<fileCreatePlan> callFileCreatePlanModel(agent::ModelClient& model, std::string_view instruction,
                                                       std::string_view active_file, int64_t total_lines,
                                                       std::string_view snippet, std::string_view addenda) {
  agent::CompletionRequest req;
  req.System = fileCreateSystemPrompt();
  req.System.append(addenda);
  req.User = fileCreateUserText(instruction, active_file, total_lines, snippet);
  req.JSONSchema = fileCreatePlanSchema();
  // Decoding refuses the empty text and anything around the object, fences included.
  auto answer = agent::AskJSON<fileCreatePlan>(model, req);
  if (!answer) {
    agent::AskFailure& f = answer.error();
    if (f.What == agent::AskFailure::Kind::Call) return std::unexpected(std::move(f.Error));
    return std::unexpected(errors::Wrapf(f.Error, "decode model json: {}", f.Error));
  }
  return std::move(*answer);
}

// ---- Imports ----

namespace {

// Where the plan puts its text, as near as the imports need it (the PHP namespace holding it): the
// start of the line it goes before, the top, or the end.
textPos CreatePosition(const fileCreatePlan& plan) {
  const std::string& placement = plan.Placement;
  if (placement == "before_line" || placement == "line") return {plan.Line > 0 ? plan.Line - 1 : 0, 0};
  if (placement == "after_line") return {plan.Line, 0};
  // A line past the last stands for the end of the text.
  if (placement == "end" || placement == "eof" || placement == "append") return {std::numeric_limits<int64_t>::max(), 0};
  return {0, 0};
}

}  // namespace

createImportContext buildCreateImportContext(const fileCreatePlan& plan, std::string_view file_text,
                                             std::string_view path) {
  const importInsertion imports = planImportInsert(file_text, path, plan.ImportLines, CreatePosition(plan));
  createImportContext ictx;
  ictx.Block = imports.text;
  ictx.InsertLine = imports.at.line;
  ictx.InsertChar = imports.at.character;
  ictx.Organize = !imports.fresh.empty() && plan.shouldOrganizeImports();
  return ictx;
}

// ---- Placement ----

std::string_view createCoreBlock(std::string_view new_text) {
  while (!new_text.empty() && new_text.back() == '\n') new_text.remove_suffix(1);
  return new_text;
}

createAffix insertAffixForZeroWidth(const std::vector<std::string_view>& lines, int64_t line, int64_t column,
                                    std::string_view core) {
  createAffix a;
  const int64_t n = static_cast<int64_t>(lines.size());
  // A negative column matches no rule: nothing is put around the block.
  if (core.empty() || line < 0 || line >= n || column < 0) return a;
  const std::string_view here = lines[static_cast<size_t>(line)];
  if (column == 0) {
    // A block put at the start of an empty line takes that line's place.
    if (!here.empty() && core.back() != '\n') a.suffix = "\n";
    return a;
  }
  if (column != LineUTF16Len(here)) return a;
  if (!here.empty() && core.front() != '\n') a.prefix = "\n";
  if (line == n - 1) a.suffix = "\n";
  return a;
}

std::vector<protocol::EditAction> buildCreateEditActions(std::string_view path, const createImportContext& ictx,
                                                         std::string_view expected_digest, int64_t sl, int64_t sc,
                                                         int64_t el, int64_t ec, std::string_view payload) {
  const std::string trimmed(path);
  std::vector<protocol::EditAction> actions;
  if (ictx.active()) actions.push_back(ImportInsertAction(trimmed, ictx));
  protocol::EditAction body;
  body.kind = protocol::kEditReplaceRange;
  body.path = trimmed;
  body.newText = std::string(payload);
  body.range = protocol::TextRange{sl, sc, el, ec};
  body.expectedSha256 = std::string(expected_digest);
  actions.push_back(std::move(body));
  return actions;
}

createAppend appendCreateToAppend(std::string_view file_text, std::string_view new_text) {
  const std::string normalized = normalizeEOL(file_text);
  createAppend a;
  a.core = std::string(createCoreBlock(new_text));
  const bool ends_in_lf = !normalized.empty() && normalized.back() == '\n';
  if (a.core.empty()) {
    a.text = ends_in_lf ? "" : "\n";
    return a;
  }
  if (normalized.empty()) {
    a.text = a.core + "\n";
    return a;
  }
  const bool lead = !ends_in_lf && a.core.front() != '\n';
  a.leadLen = lead ? 1 : 0;
  a.text = (lead ? "\n" : "") + a.core + "\n";
  return a;
}

}  // namespace internal

namespace {

// The edit directive and, after new imports, the organize-imports code action.
std::vector<protocol::VoiceTranscriptDirective> CreateDirectives(std::string_view path,
                                                                 const createImportContext& ictx,
                                                                 std::vector<protocol::EditAction> actions) {
  std::vector<protocol::VoiceTranscriptDirective> directives;
  protocol::VoiceTranscriptDirective edit;
  edit.kind = protocol::kDirectiveEdit;
  edit.editDirective = protocol::EditDirective{protocol::kResultSuccess, std::move(actions), ""};
  directives.push_back(std::move(edit));
  if (ictx.active() && ictx.Organize) {
    protocol::VoiceTranscriptDirective organize;
    organize.kind = protocol::kDirectiveCodeAction;
    protocol::CodeActionDirective ca;
    ca.path = std::string(path);
    ca.actionKind = protocol::kCodeActionOrganizeImports;
    organize.codeActionDirective = std::move(ca);
    directives.push_back(std::move(organize));
  }
  return directives;
}

// The file as the host holds it once the import insert (the batch's first action) is in.
std::string TextWithImportBlock(std::string_view file_text, const createImportContext& ictx) {
  std::string out(file_text);
  if (!ictx.active()) return out;
  const int64_t at = text::ByteOffsetAtLineChar(file_text, ictx.InsertLine, ictx.InsertChar);
  out.insert(static_cast<size_t>(std::clamp<int64_t>(at, 0, static_cast<int64_t>(out.size()))), ictx.Block);
  return out;
}

// Guards the batch's inserts against the file changing while the model answered: the import
// block (when there is one) in the file as read, then the block, `block` inserted at byte
// `block_at` of the text the import leaves. The block's action is the batch's last; an append
// that finds no text to guard it stays an append.
void GuardCreateBatch(std::string_view file_text, std::string_view after_import, const createImportContext& ictx,
                      size_t block_at, std::string_view block, std::vector<protocol::EditAction>& actions) {
  insertWindow second{0, after_import.size()};
  if (ictx.active()) {
    const size_t p1 = static_cast<size_t>(std::clamp<int64_t>(
        text::ByteOffsetAtLineChar(file_text, ictx.InsertLine, ictx.InsertChar), 0, static_cast<int64_t>(file_text.size())));
    const size_t len = ictx.Block.size();
    // The block's point in the file as read: a point at or after the import's moved past it.
    const size_t p2 = block_at >= p1 + len ? block_at - len : block_at;
    const insertWindow first = firstInsertWindow(file_text, p1, p2);
    const insertGuard g = guardInsertAt(file_text, p1, ictx.Block, first.lo, first.hi);
    if (g.anchored()) {
      if (auto append = applyInsertGuard(actions.front(), g)) actions.insert(actions.begin() + 1, std::move(*append));
    }
    second = secondInsertWindow(after_import.size(), p1, p2, len, g);
  }
  // Nothing inserted changes nothing, whatever the text around it holds.
  if (block.empty()) return;
  const insertGuard g = guardInsertAt(after_import, block_at, block, second.lo, second.hi);
  if (g.anchored()) {
    if (auto append = applyInsertGuard(actions.back(), g)) actions.push_back(std::move(*append));
  } else if (block_at == after_import.size() && !after_import.empty()) {
    // At the end, right after text the import's guard checked: it goes after whatever the user
    // typed there meanwhile, as an append does.
    protocol::EditAction& body = actions.back();
    body.kind = protocol::kEditAppendToFile;
    body.text = std::string(block);
    body.newText.clear();
    body.range.reset();
    body.expectedSha256.clear();
  }
}

bool HasApplyClient(const turn::Context& t) { return t.Host != nullptr && static_cast<bool>(t.NewBatchID); }

// The line message for a 1-based line outside the file.
turn::Reply LineOutOfRange(int64_t line, size_t total) {
  return Fail(fmt::format("create: line {} out of range (file has {} line(s))", line, total));
}

bool LineInFile(int64_t line, size_t total) { return line >= 1 && line <= static_cast<int64_t>(total); }

// Sends the edit batch of a zero-width placement, then locates and reveals the block.
turn::Reply applyCreateEditActions(turn::Context& t, std::string_view path, std::string_view text_before,
                                   std::vector<protocol::EditAction> actions, const createImportContext& ictx,
                                   std::string_view prefix, std::string_view payload, std::string_view core,
                                   std::string_view summary, int64_t line, int64_t column) {
  if (!HasApplyClient(t)) return Fail("host apply client not configured");
  // The edit ids carry the batch id, so it is taken before the directives are built.
  const std::string batch_id = t.NewBatchID();
  // Each action carries its prefix already (an append that follows a guard takes its prefix).
  for (protocol::EditAction& a : actions) a.editId += batch_id;
  const std::string trimmed(path);
  auto applied = hostdirectives::ApplyBatchWithID(*t.Host, t.Params, &t.Session, batch_id,
                                                  CreateDirectives(path, ictx, actions), /*carrier=*/0);
  if (!applied) return Fail(editBatchFailureText(t, trimmed, text_before, applied.error(), "create", actions));

  // Unless the block is found again, the hit is where the insert put the block's text: past the
  // line break before it, its leading blank lines and its first line's indentation.
  const std::string_view lead = createFirstLineIndent(core);
  const size_t lead_break = lead.rfind('\n');
  lineChar anchor = prefix.empty() ? lineChar{line, column} : lineChar{line + 1, 0};
  if (lead_break == std::string_view::npos) {
    anchor.character += LineUTF16Len(lead);
  } else {
    anchor.line += static_cast<int64_t>(std::count(lead.begin(), lead.end(), '\n'));
    anchor.character = LineUTF16Len(lead.substr(lead_break + 1));
  }
  if (core.empty()) anchor = lineChar{line, column};
  // The file as the batch leaves it: the import block in, then the payload at (line, column) of
  // that text. The block is looked for there, not wherever the same text stands.
  std::string planned = TextWithImportBlock(text_before, ictx);
  const size_t block_at = static_cast<size_t>(
      std::clamp<int64_t>(text::ByteOffsetAtLineChar(planned, line, column), 0, static_cast<int64_t>(planned.size())));
  planned.insert(block_at, payload);
  const std::optional<lineChar> found = locatePlannedCoreAnchor(t.Host, trimmed, text_before, planned,
                                                                block_at + prefix.size(), core, /*appended=*/false,
                                                                anchor);
  if (!found) return Fail(std::string(kCreateNotInFile));
  return finishCreateWithWorkspaceSelection(t, trimmed, found->line, found->character, core, summary);
}

// The zero-width placements once their insertion point in the file as read is known.
turn::Reply ApplyZeroWidth(turn::Context& t, std::string_view path, std::string_view file_text,
                           const std::vector<std::string_view>& lines, std::string_view new_text,
                           const createImportContext& ictx, int64_t line, int64_t column, std::string summary,
                           const createAffix* mid_line = nullptr) {
  const std::string_view core = createCoreBlock(new_text);
  std::string after_import;
  std::vector<std::string_view> shifted_lines;
  const std::vector<std::string_view>* working = &lines;
  if (ictx.active()) {
    // The host applies the import insert first; the block's point and the lines its line breaks
    // are chosen from are those of the file once the imports are in.
    const textPos at{ictx.InsertLine, ictx.InsertChar};
    const textPos moved = shiftPositionAfterInsert({line, column}, at, ictx.Block);
    line = moved.line;
    column = moved.character;
    after_import = TextWithImportBlock(file_text, ictx);
    shifted_lines = SplitFileLines(after_import);
    working = &shifted_lines;
  }
  const createAffix affix =
      mid_line != nullptr && !core.empty() ? *mid_line : insertAffixForZeroWidth(*working, line, column, core);
  const std::string payload = affix.prefix + std::string(core) + affix.suffix;
  std::vector<protocol::EditAction> actions =
      buildCreateEditActions(path, ictx, kEmptyTextSha256, line, column, line, column, payload);
  if (ictx.active()) actions.front().editId = "parlix-create-import-";
  actions.back().editId = "parlix-create-";
  const std::string_view working_text = ictx.active() ? std::string_view(after_import) : file_text;
  const size_t block_at = static_cast<size_t>(std::clamp<int64_t>(text::ByteOffsetAtLineChar(working_text, line, column), 0,
                                                                   static_cast<int64_t>(working_text.size())));
  GuardCreateBatch(file_text, working_text, ictx, block_at, payload, actions);
  return applyCreateEditActions(t, path, file_text, std::move(actions), ictx, affix.prefix, payload, core, summary,
                                line, column);
}

turn::Reply applyCreateBeginning(turn::Context& t, std::string_view path, std::string_view file_text,
                                 const std::vector<std::string_view>& lines, std::string_view new_text,
                                 const createImportContext& ictx) {
  // The beginning is after what must stay first: a byte order mark, a `#!` line, PHP's opening tag
  // with its declare statements, and what the language wants before every other statement (a
  // docstring and future imports, a directive prologue, a package clause, inner attributes). On a
  // line of its own when that ends its line, else inside it.
  const size_t first = createBeginningEnd(file_text, path);
  if (first == 0) return ApplyZeroWidth(t, path, file_text, lines, new_text, ictx, 0, 0, "added at beginning of file");
  const lineChar at = lineCharUTF16FromByteIndex(file_text, static_cast<int64_t>(first));
  const std::string_view line_text = lines[static_cast<size_t>(at.line)];
  const size_t line_start = first - static_cast<size_t>(UTF16ColToByteOffset(line_text, at.character));
  const std::string_view rest = line_text.substr(first - line_start);
  const bool after_bom_only = first == 3 && line_start == 0 && file_text.starts_with("\xEF\xBB\xBF");
  if (text::IsBlank(rest)) {
    if (static_cast<size_t>(at.line) + 1 < lines.size()) {
      return ApplyZeroWidth(t, path, file_text, lines, new_text, ictx, at.line + 1, 0, "added at beginning of file");
    }
    if (!after_bom_only) {
      return ApplyZeroWidth(t, path, file_text, lines, new_text, ictx, at.line, LineUTF16Len(line_text),
                            "added at beginning of file");
    }
  }
  // Right after a byte order mark the block starts the line; after anything else it starts one.
  createAffix mid_line;
  mid_line.prefix = after_bom_only ? "" : "\n";
  mid_line.suffix = "\n";
  return ApplyZeroWidth(t, path, file_text, lines, new_text, ictx, at.line, at.character, "added at beginning of file",
                        &mid_line);
}

turn::Reply applyCreateAppend(turn::Context& t, std::string_view path, std::string_view file_text,
                              std::string_view new_text, const createImportContext& ictx) {
  // The host applies the import insert first, so the line break before the block is chosen
  // from the file as that insert leaves it (an insert at the end of a last line without a line
  // feed ends the file with one).
  const std::string after_import = TextWithImportBlock(file_text, ictx);
  const createAppend append = appendCreateToAppend(after_import, new_text);
  if (!HasApplyClient(t)) return Fail("host apply client not configured");
  const std::string batch_id = t.NewBatchID();
  const std::string trimmed(path);

  std::vector<protocol::EditAction> actions;
  if (ictx.active()) {
    actions.push_back(ImportInsertAction(trimmed, ictx));
    actions.back().editId = "parlix-create-import-";
  }
  protocol::EditAction add;
  add.kind = protocol::kEditAppendToFile;
  add.path = trimmed;
  add.text = append.text;
  add.editId = "parlix-create-";
  actions.push_back(std::move(add));
  GuardCreateBatch(file_text, after_import, ictx, after_import.size(), append.text, actions);
  for (protocol::EditAction& a : actions) a.editId += batch_id;

  auto applied = hostdirectives::ApplyBatchWithID(*t.Host, t.Params, &t.Session, batch_id,
                                                  CreateDirectives(trimmed, ictx, actions), /*carrier=*/0);
  if (!applied) return Fail(editBatchFailureText(t, trimmed, file_text, applied.error(), "create", actions));

  // Unless the block is found again, the hit is where the append put it.
  const std::string planned = after_import + append.text;
  const size_t core_at = after_import.size() + static_cast<size_t>(append.leadLen);
  const lineChar planned_at =
      lineCharUTF16FromByteIndex(planned, skipCreateIndent(planned, static_cast<int64_t>(core_at), append.core));
  const std::optional<lineChar> anchor =
      append.core.empty() ? lineChar{0, 0}
                          : locatePlannedCoreAnchor(t.Host, trimmed, file_text, planned, core_at, append.core,
                                                    /*appended=*/true, planned_at);
  if (!anchor) return Fail(std::string(kCreateNotInFile));
  return finishCreateWithWorkspaceSelection(t, trimmed, anchor->line, anchor->character, append.core,
                                            "appended to file");
}

}  // namespace

namespace internal {

turn::Reply applyCreateBeforeLine(turn::Context& t, std::string_view path, std::string_view file_text,
                                  const std::vector<std::string_view>& lines, int64_t line, std::string_view new_text,
                                  const createImportContext& ictx) {
  if (!LineInFile(line, lines.size())) return LineOutOfRange(line, lines.size());
  return ApplyZeroWidth(t, path, file_text, lines, new_text, ictx, line - 1, 0,
                        fmt::format("added before line {}", line));
}

turn::Reply applyCreateAfterLine(turn::Context& t, std::string_view path, std::string_view file_text,
                                 const std::vector<std::string_view>& lines, int64_t line, std::string_view new_text,
                                 const createImportContext& ictx) {
  if (!LineInFile(line, lines.size())) return LineOutOfRange(line, lines.size());
  // After the last line means at its end; otherwise at the start of the next line.
  const int64_t n = static_cast<int64_t>(lines.size());
  int64_t at_line = line;
  int64_t at_col = 0;
  if (line == n) {
    at_line = n - 1;
    at_col = LineUTF16Len(lines[static_cast<size_t>(at_line)]);
  }
  return ApplyZeroWidth(t, path, file_text, lines, new_text, ictx, at_line, at_col,
                        fmt::format("added after line {}", line));
}

}  // namespace internal

turn::Reply HandleCreate(turn::Context& t) {
  const std::string& instruction = t.In.Text;
  if (instruction.empty()) return Fail("create: empty instruction");
  const std::string& active_file = t.In.ActiveFile;
  if (active_file.empty()) {
    return Fail("Open a file in the editor first. Create adds new content to the active editor buffer.");
  }
  if (t.Host == nullptr) return Fail("extension host not configured");
  if (t.Model == nullptr) return Fail("create: no model configured (set VIZURI_AGENT_PROVIDER=openai and API keys)");

  auto file = t.Host->ReadHostFile(active_file);
  if (!file) return Fail("read file: " + file.error().message());
  const std::string& file_text = *file;
  const std::vector<std::string_view> lines = SplitFileLines(file_text);
  const int64_t total = static_cast<int64_t>(lines.size());
  const std::string snippet = numberedFileSnippet(lines);
  const std::string addenda = StackPromptAddenda(t.Params.workspaceSkillIds, t.Params.workspacePromptAddendum);

  auto plan = callFileCreatePlanModel(*t.Model, instruction, active_file, total, snippet, addenda);
  if (!plan) return Fail("create model: " + plan.error().message());
  // The placement is read once, trimmed and lower-cased; the steps below compare it as it is.
  plan->Placement = text::ToLower(text::TrimSpace(plan->Placement));
  // Only line feeds is a request for an empty line, not an empty answer.
  if (text::IsBlank(plan->NewText) && plan->NewText.find('\n') == std::string::npos) {
    return Fail("create: model returned empty newText");
  }

  const createImportContext ictx = buildCreateImportContext(*plan, file_text, active_file);
  const std::string& placement = plan->Placement;

  if (placement == "beginning" || placement == "start" || placement == "bof") {
    return applyCreateBeginning(t, active_file, file_text, lines, plan->NewText, ictx);
  }
  if (placement == "end" || placement == "eof" || placement == "append") {
    return applyCreateAppend(t, active_file, file_text, plan->NewText, ictx);
  }
  if (placement == "before_line" || placement == "line") {
    return applyCreateBeforeLine(t, active_file, file_text, lines, plan->Line, plan->NewText, ictx);
  }
  if (placement == "after_line") {
    return applyCreateAfterLine(t, active_file, file_text, lines, plan->Line, plan->NewText, ictx);
  }
  return Fail(std::string(kPlacementMessage));
}

std::string_view FileCreatePlacementMeaningForTesting() { return kPlacementMeaning; }

}  // namespace workspaceselect
