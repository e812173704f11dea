// The root flow's classification, its route table and the question route.
#include "flows/root/root.h"

#include <string>

#include <fmt/format.h>

#include "flows/workspaceselect/create.h"
#include "flows/workspaceselect/dispatch.h"
#include "support/text/text.h"

namespace root {
namespace {

// Begins and ends with a line feed, which the trimming before use drops.
constexpr std::string_view kQuestionPrompt = R"PROMPT(
You are Parlix's voice assistant inside an IDE. Answer the user's question briefly and clearly.
If you lack repository or editor context, say what you would need. No markdown code fences in the answer text.
Respond with one JSON object only: {"answerText":"..."}. No other keys.
)PROMPT";

constexpr std::string_view kNoModelAnswer =
    "No model is configured. Set VIZURI_AGENT_PROVIDER and the required API keys to answer questions by voice.";

struct questionReply {
  std::string answerText;
};
bool FromJson(json::Element e, questionReply& r) {
  json::Mapper m(e);
  m.Map("answerText", r.answerText);
  return m.ok();
}

global::HandlerResult Failed(std::string text) { return {protocol::VoiceTranscriptCompletion{}, std::move(text)}; }

global::HandlerResult Skip() { return {IrrelevantSkipped(), ""}; }

global::HandlerResult FromSearch(searchapply::SearchOutcome got) {
  if (!got.handled) return Skip();
  return {std::move(got.completion), std::move(got.failure)};
}

}  // namespace

namespace internal {

std::string QuestionSystemPrompt() { return std::string(text::TrimSpace(kQuestionPrompt)); }

json::Object QuestionResponseSchema() {
  return json::Object{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::Array{"answerText"}},
      {"properties", json::Object{{"answerText", json::Object{{"type", "string"}}}}},
  };
}

}  // namespace internal

protocol::VoiceTranscriptCompletion IrrelevantSkipped() {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.uiDisposition = protocol::kUiSkipped;
  return c;
}

global::HandlerResult ExecuteMainPhase(const RootDeps* deps, const protocol::VoiceTranscriptParams& params,
                                       session::VoiceSession* vs, std::string_view text) {
  const std::string_view said = text::TrimSpace(text);
  if (said.empty()) {
    protocol::VoiceTranscriptCompletion c;
    c.success = true;
    c.summary = "Nothing transcribed";
    c.uiDisposition = protocol::kUiHidden;
    return {std::move(c), ""};
  }
  if (deps == nullptr || deps->FlowRouter == nullptr) {
    return Failed("Voice routing is unavailable (flow router not configured).");
  }
  const router::Context ctx = router::ContextForClassification(flows::Root, said, params);
  auto res = deps->FlowRouter->ClassifyFlow(ctx);
  if (!res) return Failed(fmt::format("Voice routing (classifier) failed: {}", res.error().message()));
  return DispatchRoute(deps, params, vs, said, *res);
}

global::HandlerResult DispatchRoute(const RootDeps* deps, const protocol::VoiceTranscriptParams& params,
                                    session::VoiceSession* vs, std::string_view text, const router::Result& res) {
  const std::string_view said = text::TrimSpace(text);
  const global::RouteDeps routeDeps{.Search = deps != nullptr ? deps->Search : nullptr};
  const std::string& route = res.Route;

  if (route == "workspace_select") {
    return FromSearch(
        global::TryHandleWorkspaceSelectSearch(&routeDeps, params, vs, res.SearchQuery, res.SearchSymbolKind));
  }
  if (route == "file_select") {
    return FromSearch(global::TryHandleFileSelectSearch(&routeDeps, params, vs, res.SearchQuery,
                                                        res.SearchSymbolKind, flows::Root));
  }
  if (route == "create") {
    // The gate runs only once create could run at all, so a missing editor skips whatever the
    // selection.
    if (deps == nullptr || deps->Editor == nullptr) return Skip();
    router::CreateGate gate = router::RejectCreateWhenEditorSelection(params);
    if (gate.rejected) return {std::move(gate.completion), std::move(gate.failure)};
    return workspaceselect::HandleCreate(deps->Editor, params, vs, said);
  }
  if (route == "command") {
    if (deps == nullptr || deps->Editor == nullptr) return Skip();
    const global::CommandDeps commandDeps = workspaceselect::CommandDepsFromSelection(*deps->Editor);
    return global::HandleCommand(&commandDeps, params, vs, said);
  }
  if (route == "control") return global::HandleControl(flows::Root, params, vs, said);
  if (route == "irrelevant") return global::HandleIrrelevant(vs, flows::Root);
  if (route == "question") return HandleQuestion(deps, params, said);
  return Skip();
}

global::HandlerResult HandleQuestion(const RootDeps* deps, const protocol::VoiceTranscriptParams& /*params*/,
                                     std::string_view text) {
  const std::string_view question = text::TrimSpace(text);
  if (question.empty()) return Failed("question: empty transcript");
  if (deps == nullptr || deps->Editor == nullptr || deps->Editor->EditModel == nullptr) {
    protocol::VoiceTranscriptCompletion c;
    c.success = true;
    c.summary = std::string(kNoModelAnswer);
    c.uiDisposition = protocol::kUiHidden;
    c.question = protocol::VoiceTranscriptQuestionAnswer{std::string(kNoModelAnswer)};
    return {std::move(c), ""};
  }

  agent::CompletionRequest req;
  req.System = internal::QuestionSystemPrompt();
  req.User = std::string(question);
  req.JSONSchema = internal::QuestionResponseSchema();
  auto reply = deps->Editor->EditModel->Call(req);
  if (!reply) return Failed("question model: " + reply.error().message());

  // Exactly one JSON value: a fenced or chatty reply is refused, not repaired.
  auto decoded = json::Decode<questionReply>(text::TrimSpace(*reply));
  if (!decoded) return Failed("question: bad model response");
  const std::string answer(text::TrimSpace(decoded->answerText));
  if (answer.empty()) return Failed("question: empty model answer");

  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = answer;
  c.uiDisposition = protocol::kUiHidden;
  c.question = protocol::VoiceTranscriptQuestionAnswer{answer};
  return {std::move(c), ""};
}

namespace {
RootDeps RootDepsOf(const turn::Context& t, const router::FlowRouter* router,
                    const workspaceselect::SelectionDeps* editor) {
  return RootDeps{.FlowRouter = router, .Search = t.Search, .Editor = editor};
}
}  // namespace

turn::Reply ExecuteMainPhase(turn::Context& t, const router::FlowRouter* router) {
  const workspaceselect::SelectionDeps editor = workspaceselect::SelectionDepsOf(t);
  const RootDeps deps = RootDepsOf(t, router, &editor);
  return global::ToReply(ExecuteMainPhase(&deps, t.Params, &t.Session, t.Text));
}

turn::Reply DispatchRoute(turn::Context& t, const router::Result& res) {
  const workspaceselect::SelectionDeps editor = workspaceselect::SelectionDepsOf(t);
  const RootDeps deps = RootDepsOf(t, nullptr, &editor);
  return global::ToReply(DispatchRoute(&deps, t.Params, &t.Session, t.Text, res));
}

}  // namespace root
