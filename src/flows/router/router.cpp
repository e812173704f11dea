// The flow classifier: prompt, user message and reply schema for one model call, the cleaning
// and decoding of the reply, the correction between the two search routes, and the create gate.
#include "flows/router/router.h"
#include "flows/router/internal.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "support/text/text.h"

namespace router {

// Returned when the model's reply had no content, in place of the underlying ask failure.
const errors::Error ErrEmptyModelContent("router: empty model response");

namespace {

// The fixed rules every flow's system prompt ends with (before the workspace-select addendum).
constexpr std::string_view kRules = R"~(Return exactly ONE JSON object:
{ "route": "<one of the route ids above>", "search_query": "<string or empty>", "search_symbol_kind": "<string or empty>" }

Rules:
- Workspace vs file (search routes): if they clearly mean a path on disk (words like file, folder, directory, or open + a name), choose "file_select"; otherwise choose "workspace_select" for symbol/text-in-files search. The host may adjust this from the raw utterance; still pick the route that matches intent.
- "workspace_select": search_query = one identifier token or literal substring — strip trailing discourse that only names the kind of thing (component, function, class, method, symbol, hook, …); put kind in search_symbol_kind when you set it, not on the end of search_query. Example: "find the test component" → search_query "test" (not "test component"). Verbatim phrase / log line / quoted text → full substring; omit search_symbol_kind.
- "file_select": search_query = one basename from what they said (strip filler); STT "dot" → period in that name. Never copy activeFile's basename unless they said that filename. No slashes or full paths. search_symbol_kind "".
- "workspace_select" and "file_select" need non-empty search_query; other routes use "" for both search fields.
- "question" vs "command": run-now execution → command even if phrased as a question.
- workspace_select_control / file_select_control: only for next/previous/pick-N on the current list, not a new name to find.
- Compound utterance (search + create/command): search route wins this turn.
- "create" / "control" / "irrelevant": per route descriptions; hasNonemptySelection → not "create", use "edit" for the selection.
- No other keys. No markdown.)~";

// Appended to the workspace-select flow's prompt only; depends on nothing in the request.
constexpr std::string_view kWorkspaceSelectAddendum = R"~(Workspace select — when hasNonemptySelection is true: vague "fix this" / "make it work" without naming new content → prefer "edit" over "irrelevant" or "workspace_select"; imperative to change existing code without starting a new search → prefer "edit" over "workspace_select".)~";

// Used as the description of the route property in the reply schema.
constexpr std::string_view kRouteDescription = R"~(Exactly one route id from the system prompt for this flow. See tie-break rules for question/command, workspace vs file, create gate, compound utterances.)~";

// Used as the description of the search_symbol_kind property in the reply schema.
constexpr std::string_view kSymbolKindDescription = R"~(workspace_select only: optional symbol kind — function, method, class, variable, constant, interface, enum, property, field, constructor, module, struct, type. Empty for file_select or any other route.)~";

// The search_query description: a head chosen by flow, then the common tail.
constexpr std::string_view kSearchQueryHeadRoot = R"~(Empty except workspace_select and file_select (question/command/create/control/irrelevant use empty search fields; vague create → irrelevant). )~";
// Heads are picked per flow by ClassifierSearchQueryDescription; the tail below is appended to
// whichever head is chosen.
constexpr std::string_view kSearchQueryHeadFileSelect = R"~(Empty except workspace_select and file_select; create_entry must use empty search fields. )~";
constexpr std::string_view kSearchQueryHeadOther = R"~(Empty except workspace_select and file_select. )~";
constexpr std::string_view kSearchQueryTail = R"~(Non-empty for workspace_select/file_select only: one name token (file_select) or identifier/literal (workspace_select); do not echo activeFile unless they said it.)~";

// Trailing words that only name the kind of thing searched for; dropped from content queries.
constexpr std::array<std::string_view, 14> kWorkspaceSearchDiscourseSuffix = {
    "component", "components", "symbol",  "symbols",  "function",   "functions",   "method",
    "methods",   "class",      "classes", "hook",     "hooks",      "definition",  "definitions",
};

// Words that show the user means a path on disk; the first hit decides. "files" is not one.
constexpr std::array<std::string_view, 6> kPathWords = {"file",      "folder",      "folders",
                                                        "directory", "directories", "open"};

// Case-insensitive, whole-token match, so "open parser" or "the utils folder" imply a path, while
// "files" or "profile" do not match "file".
bool UtteranceImpliesPathDiscourse(std::string_view utterance) {
  for (std::string_view w : kPathWords) {
    if (internal::UtteranceHasWholeWord(utterance, w)) return true;
  }
  return false;
}

// Root and file-select flows have their own heads; every other flow, workspace select included,
// gets the generic one.
std::string ClassifierSearchQueryDescription(std::string_view flow) {
  std::string_view head = kSearchQueryHeadOther;
  if (flow == flows::Root) head = kSearchQueryHeadRoot;
  else if (flow == flows::FileSelect) head = kSearchQueryHeadFileSelect;
  return std::string(head) + std::string(kSearchQueryTail);
}

// Both search routes require a non-blank search query in Validate and are the only routes
// Disambiguate rewrites.
bool IsSearchRoute(std::string_view route) {
  return route == flows::WorkspaceSelect || route == flows::FileSelect;
}

// The user message's record: the context under its wire names.
struct Payload {
  std::string flow;
  std::string instruction;
  std::string activeFile;
  bool hasNonemptySelection = false;
  std::string workspaceRoot;
  std::string hostPlatform;
  bool workspaceFolderOpen = false;
};

// flow and instruction are written with Member, the other five fields with OptMember.
void ToJson(json::Writer& w, const Payload& p) {
  w.BeginObject();
  w.Member("flow", p.flow);
  w.Member("instruction", p.instruction);
  w.OptMember("activeFile", p.activeFile);
  w.OptMember("hasNonemptySelection", p.hasNonemptySelection);
  w.OptMember("workspaceRoot", p.workspaceRoot);
  w.OptMember("hostPlatform", p.hostPlatform);
  w.OptMember("workspaceFolderOpen", p.workspaceFolderOpen);
  w.EndObject();
}

// The model's reply.
struct Reply {
  // Field names match the reply's wire keys exactly, the same three keys the schema marks
  // required.
  std::string route;
  std::string search_query;
  std::string search_symbol_kind;
};

bool FromJson(json::Element e, Reply& r) {
  json::Mapper m(e);
  m.Map("route", r.route)
      .Map("search_query", r.search_query)
      .Map("search_symbol_kind", r.search_symbol_kind);
  return m.ok();
}

std::string Trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

// A missing selection, or one whose start and end are the same position (a bare caret), counts as
// empty.
bool SelectionNonempty(const protocol::VoiceTranscriptParams& p) {
  if (!p.activeSelection) return false;
  const protocol::TextRange& s = *p.activeSelection;
  return s.startLine != s.endLine || s.startChar != s.endChar;
}

// No error when router can classify: there is a router, and it has a model.
errors::Status ReadyToClassify(const FlowRouter* router) {
  // The null check comes first so the model is never read through a null router.
  if (router == nullptr) return errors::Fail("router: nil FlowRouter");
  if (!router->Model) return errors::Fail("router: AI model is not configured");
  return {};
}

// Sends the model req, ClassifierRequest(ctx), and reads its reply as a classification of ctx.
errors::Result<Result> ClassifyWithModel(agent::ModelClient& model, const Context& ctx,
                                         const agent::CompletionRequest& req) {
  // The reply cleaner is passed in, so fenced or prose-wrapped replies are cut down to the JSON
  // object before decoding.
  auto answer = agent::AskJSON<Reply>(model, req, internal::TrimClassifierJSONResponse);
  if (!answer) {
    agent::AskFailure& f = answer.error();
    // A call error passes through unchanged, an empty reply becomes ErrEmptyModelContent, and any
    // other failure is wrapped as a decode error.
    if (f.What == agent::AskFailure::Kind::Call) return std::unexpected(std::move(f.Error));
    if (f.What == agent::AskFailure::Kind::Empty) return std::unexpected(ErrEmptyModelContent);
    return std::unexpected(errors::Wrapf(f.Error, "router: decode classifier json: {}", f.Error));
  }
  const Reply& decoded = *answer;

  Result r;
  r.Flow = ctx.Flow;
  // All three fields are trimmed; the symbol kind is also lowercased, so " Class " becomes
  // "class".
  r.Route = Trimmed(decoded.route);
  r.SearchQuery = Trimmed(decoded.search_query);
  r.SearchSymbolKind = Trimmed(text::ToLower(decoded.search_symbol_kind));
  // Correction runs before validation, so the route and query that are checked are the corrected
  // ones.
  r = DisambiguateClassifierResult(std::move(r), ctx);
  if (auto st = r.Validate(); !st) return std::unexpected(st.error());
  return r;
}

}  // namespace

errors::Status Result::Validate() const {
  // Only the three known flows are accepted.
  if (Flow != flows::Root && Flow != flows::WorkspaceSelect && Flow != flows::FileSelect) {
    return std::unexpected(errors::Errorf("flow router: unknown flow {}", text::Quote(Flow)));
  }
  // The route must be one that this flow offers.
  if (auto st = flows::ValidateRoute(Flow, Route); !st) return st;
  // Checked after normalisation, which never turns a non-empty query into an empty one.
  if (IsSearchRoute(Route) && text::IsBlank(SearchQuery)) {
    return std::unexpected(errors::Errorf("flow router: route {} requires non-empty search_query",
                                          text::Quote(Route)));
  }
  return {};
}

errors::Result<Result> FlowRouter::ClassifyFlow(const Context& ctx) const {
  // Builds the request from ctx itself through the free ClassifyFlow.
  return router::ClassifyFlow(this, ctx);
}

// Takes a caller-built request; ctx is then used only for the result's flow and for the
// search-route correction.
errors::Result<Result> FlowRouter::ClassifyFlow(const Context& ctx, const agent::CompletionRequest& req) const {
  if (auto ready = ReadyToClassify(this); !ready) return std::unexpected(std::move(ready.error()));
  return ClassifyWithModel(*Model, ctx, req);
}

// The model may be null; classification then fails in ReadyToClassify rather than here.
std::shared_ptr<FlowRouter> NewFlowRouter(std::shared_ptr<agent::ModelClient> model) {
  auto r = std::make_shared<FlowRouter>();
  r->Model = std::move(model);
  return r;
}

// The router is checked before the request is built, so a missing model fails without building any
// prompt.
errors::Result<Result> ClassifyFlow(const FlowRouter* router, const Context& ctx) {
  if (auto ready = ReadyToClassify(router); !ready) return std::unexpected(std::move(ready.error()));
  auto req = ClassifierRequest(ctx);
  if (!req) return std::unexpected(req.error());
  return ClassifyWithModel(*router->Model, ctx, *req);
}

// Every string is trimmed and the selection is reduced to a single non-empty flag.
Context ContextForClassification(std::string_view flow, std::string_view utterance,
                                 const protocol::VoiceTranscriptParams& params) {
  Context c;
  c.Flow = std::string(flow);
  c.Instruction = Trimmed(utterance);
  c.ActiveFile = Trimmed(params.activeFile);
  c.HasNonemptySelection = SelectionNonempty(params);
  c.WorkspaceRoot = Trimmed(params.workspaceRoot);
  c.HostPlatform = Trimmed(params.hostPlatform);
  c.WorkspaceFolderOpen = params.workspaceFolderOpen;
  return c;
}

// A failure to serialise the user payload is returned as is; system prompt and schema cannot fail.
errors::Result<agent::CompletionRequest> ClassifierRequest(const Context& ctx) {
  auto user = ClassifierUserJSON(ctx);
  if (!user) return std::unexpected(user.error());
  agent::CompletionRequest req;
  req.System = ClassifierSystem(ctx.Flow);
  req.User = std::move(*user);
  req.JSONSchema = ClassifierResponseJSONSchema(ctx.Flow);
  return req;
}

// Layout: trimmed intro, blank line, "Routes:" with one "- id: description" line per route, blank
// line, the rules, then the addendum only for workspace select; the final trim drops the trailing
// line feed.
std::string ClassifierSystem(std::string_view flow) {
  const flows::FlowDefinition def = flows::DefinitionFor(flow);
  std::string s(text::TrimSpace(def.Intro));
  s += "\n\nRoutes:\n";
  for (const flows::Route& r : def.Routes) {
    s += fmt::format("- {}: {}\n", r.ID, text::TrimSpace(r.Description));
  }
  s += '\n';
  s += kRules;
  s += '\n';
  if (flow == flows::WorkspaceSelect) {
    s += "\n\n";
    s += kWorkspaceSelectAddendum;
    s += '\n';
  }
  return Trimmed(s);
}

// Fields are trimmed again here, so a Context built without ContextForClassification still sends
// trimmed values.
errors::Result<std::string> ClassifierUserJSON(const Context& ctx) {
  Payload p;
  p.flow = ctx.Flow;
  p.instruction = Trimmed(ctx.Instruction);
  p.activeFile = Trimmed(ctx.ActiveFile);
  p.hasNonemptySelection = ctx.HasNonemptySelection;
  p.workspaceRoot = Trimmed(ctx.WorkspaceRoot);
  p.hostPlatform = Trimmed(ctx.HostPlatform);
  p.workspaceFolderOpen = ctx.WorkspaceFolderOpen;
  return json::ToIndentedString(p);
}

// The route enum lists exactly the flow's route IDs, so the schema keeps the model to routes this
// flow offers.
json::Object ClassifierResponseJSONSchema(std::string_view flow) {
  json::Array ids;
  for (std::string& id : flows::DefinitionFor(flow).RouteIDs()) ids.emplace_back(std::move(id));

  json::Object properties;
  properties["route"] = json::Object{
      {"type", "string"},
      {"enum", std::move(ids)},
      {"description", kRouteDescription},
  };
  properties["search_query"] = json::Object{
      {"type", "string"},
      {"description", ClassifierSearchQueryDescription(flow)},
  };
  properties["search_symbol_kind"] = json::Object{
      {"type", "string"},
      {"description", kSymbolKindDescription},
  };

  json::Object schema;
  schema["type"] = "object";
  schema["properties"] = std::move(properties);
  // All three keys are required and additionalProperties is false, matching the rules' "No other
  // keys".
  schema["required"] = json::Array{"route", "search_query", "search_symbol_kind"};
  schema["additionalProperties"] = false;
  return schema;
}

// Only search routes are touched, and a blank utterance leaves the result as the model gave it.
Result DisambiguateClassifierResult(Result r, const Context& ctx) {
  if (!IsSearchRoute(r.Route)) return r;
  std::string_view utterance = text::TrimSpace(ctx.Instruction);
  if (utterance.empty()) return r;
  // A path word makes it file select whatever the model chose; the symbol kind is cleared and the
  // query kept.
  if (UtteranceImpliesPathDiscourse(utterance)) {
    r.Route = std::string(flows::FileSelect);
    r.SearchSymbolKind.clear();
    return r;
  }
  // Without a path word, a file-select answer is turned back into workspace select, and the query
  // loses its trailing kind words.
  r.Route = std::string(flows::WorkspaceSelect);
  r.SearchQuery = NormalizeWorkspaceSelectSearchQuery(r.SearchQuery);
  return r;
}

std::string NormalizeWorkspaceSelectSearchQuery(std::string_view query) {
  std::string_view q = text::TrimSpace(query);
  if (q.empty()) return {};
  std::vector<std::string_view> words = text::Fields(q);
  // At least one word always survives, so "component" alone stays, while "Parser Class." becomes
  // "Parser".
  while (words.size() > 1) {
    // Only the copy used for comparison is lowercased; the words kept keep their original case.
    std::string last = text::ToLower(words.back());
    // Punctuation is stripped from both ends before comparing; a word made only of punctuation
    // leaves core empty and is kept.
    const size_t b = last.find_first_not_of(".,;:!?");
    const size_t e = last.find_last_not_of(".,;:!?");
    std::string_view core;
    if (b != std::string::npos) core = std::string_view(last).substr(b, e - b + 1);
    bool discourse = false;
    for (std::string_view w : kWorkspaceSearchDiscourseSuffix) discourse = discourse || core == w;
    if (!discourse) break;
    words.pop_back();
  }
  // The kept words are rejoined with single spaces, so runs of whitespace inside the query
  // collapse.
  std::string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += ' ';
    joined += words[i];
  }
  std::string_view out = joined;  // words of q joined by single spaces: nothing around them to trim
  if (out.empty()) return std::string(q);
  return std::string(out);
}

bool HasNonemptyEditorSelection(const protocol::VoiceTranscriptParams& p) { return SelectionNonempty(p); }

namespace {

// The refusal carries an internal reason in Text and a user-facing summary with success false.
std::optional<turn::Failure> CreateRefusal(const protocol::VoiceTranscriptParams& p) {
  if (!HasNonemptyEditorSelection(p)) return std::nullopt;
  turn::Failure f;
  f.Text = "create: not available while text is selected";
  f.Completion.success = false;
  f.Completion.summary =
      "Create is not available while text is selected. Clear the selection to insert new content "
      "at a line, or use edit to change the highlighted code.";
  return f;
}

}  // namespace

std::optional<turn::Failure> RejectCreateWhenEditorSelection(const turn::Context& t) {
  return CreateRefusal(t.Params);
}

namespace internal {

// A blank reply gives an empty string, which AskJSON can then report as empty content.
std::string TrimClassifierJSONResponse(std::string_view reply) {
  std::string_view t = text::TrimSpace(reply);
  if (t.empty()) return {};
  // A leading fence drops its first line, including any language tag, and everything from the last
  // closing fence on; a fence with no line feed leaves nothing.
  if (text::HasPrefix(t, "```")) {
    const size_t nl = t.find('\n');
    t = nl == std::string_view::npos ? std::string_view() : t.substr(nl + 1);
    if (const size_t close = t.rfind("```"); close != std::string_view::npos) t = t.substr(0, close);
    t = text::TrimSpace(t);
  }
  const size_t open = t.find('{');
  // With no '{' the text is returned as it stands and left for the decoder to reject.
  if (open == std::string_view::npos) return std::string(t);
  t = t.substr(open);
  // Text from the first '{' to the last '}' is kept, so "Sure:\n{...}\nDone." yields just the
  // object even without a fence.
  if (const size_t close = t.rfind('}'); close != std::string_view::npos && close + 1 != t.size()) {
    t = t.substr(0, close + 1);
  }
  return std::string(t);
}

// Both sides are trimmed and lowercased; a word that itself contains a separator can never equal a
// single token.
bool UtteranceHasWholeWord(std::string_view utterance, std::string_view word) {
  const std::string u = text::ToLower(text::TrimSpace(utterance));
  const std::string w = text::ToLower(text::TrimSpace(word));
  if (u.empty() || w.empty()) return false;
  const std::string_view all = u;
  size_t token_start = 0;
  size_t pos = 0;
  while (pos < all.size()) {
    const text::DecodedRune d = text::DecodeRune(all.substr(pos));
    // Tokens end at '_', punctuation or whitespace, so "open_file.ts" gives open, file and ts;
    // empty tokens between adjacent separators never match the non-empty word.
    if (d.rune == U'_' || text::IsPunct(d.rune) || text::IsSpace(d.rune)) {
      if (all.substr(token_start, pos - token_start) == w) return true;
      token_start = pos + d.width;
    }
    pos += d.width;
  }
  // The token after the last separator is checked here, since the loop only compares a token when
  // a separator ends it.
  return all.substr(token_start) == w;
}

}  // namespace internal
}  // namespace router
