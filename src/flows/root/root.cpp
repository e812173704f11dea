// The root flow's classification, its route table and the question route.
#include "flows/root/root.h"

#include <string>

#include <fmt/format.h>

#include "flows/global/global.h"
#include "flows/root/internal.h"
#include "flows/table/flows.h"
#include "flows/workspaceselect/create.h"
#include "support/text/text.h"

namespace root {
namespace {

// Begins and ends with a line feed, which the trimming before use drops.
constexpr std::string_view kQuestionPrompt = R"PROMPT(
You are Parlix's voice assistant inside an IDE. Answer the user's question briefly and clearly.
If you lack repository or editor context, say what you would need. No markdown code fences in the answer text.
Respond with one JSON object only: {"answerText":"..."}. No other keys.
)PROMPT";

// Returned as a successful answer, not a failure, when the turn has no model, so the user is told
// what to configure.
constexpr std::string_view kNoModelAnswer =
    "No model is configured. Set VIZURI_AGENT_PROVIDER and the required API keys to answer questions by voice.";

// The decoded shape of the question model's reply; only answerText is read from it.
struct questionReply {
  std::string answerText;
};
// Maps the single answerText key; the result is whatever the mapper reports after that one
// mapping.
bool FromJson(json::Element e, questionReply& r) {
  json::Mapper m(e);
  m.Map("answerText", r.answerText);
  return m.ok();
}

// The turn that does nothing: success, "skipped", nothing else.
protocol::VoiceTranscriptCompletion Skipped() {
  // Only success and the skipped disposition are set; summary and question stay at their defaults.
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.uiDisposition = protocol::kUiSkipped;
  return c;
}

// A root search that did not run is a skipped turn, not the selection flows' miss.
turn::Reply SkippedUnlessHandled(std::optional<turn::Reply> got) {
  // An empty optional means the search handler did not take the turn, which the root flow treats
  // as nothing to do rather than as a miss.
  if (!got) return Skipped();
  return std::move(*got);
}

// The answer is carried twice, as the summary and as the question payload, and the disposition is
// hidden.
protocol::VoiceTranscriptCompletion Answered(const std::string& answer) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = answer;
  c.uiDisposition = protocol::kUiHidden;
  c.question = protocol::VoiceTranscriptQuestionAnswer{answer};
  return c;
}

}  // namespace

namespace internal {

// Trimming drops the literal's leading and trailing line feeds before the prompt is sent.
std::string QuestionSystemPrompt() { return std::string(text::TrimSpace(kQuestionPrompt)); }

// Mirrors the prompt's "No other keys": answerText is required, is a string, and
// additionalProperties forbids anything else.
json::Object QuestionResponseSchema() {
  return json::Object{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::Array{"answerText"}},
      {"properties", json::Object{{"answerText", json::Object{{"type", "string"}}}}},
  };
}

}  // namespace internal

turn::Reply ExecuteMainPhase(turn::Context& t, const router::FlowRouter* router) {
  // Only a truly empty transcript stops here, before the router check, so it succeeds even without
  // a router; whitespace-only text goes on to the classifier.
  if (t.In.Text.empty()) {
    protocol::VoiceTranscriptCompletion c;
    c.success = true;
    c.summary = "Nothing transcribed";
    c.uiDisposition = protocol::kUiHidden;
    return c;
  }
  if (router == nullptr) return turn::Fail("Voice routing is unavailable (flow router not configured).");
  // The classification context carries the trimmed utterance plus editor facts from the turn's
  // params.
  auto res = router->ClassifyFlow(router::ContextForClassification(flows::Root, t.In.Text, t.Params));
  if (!res) return turn::Fail(fmt::format("Voice routing (classifier) failed: {}", res.error().message()));
  return DispatchRoute(t, *res);
}

turn::Reply DispatchRoute(turn::Context& t, const router::Result& res) {
  // The route string is looked up among the root flow's routes; a string it does not know becomes
  // a skipped turn instead of an error.
  const std::optional<flows::RouteId> id = flows::RouteIdIn(flows::Root, res.Route);
  if (!id) return Skipped();
  switch (*id) {
    case flows::RouteId::WorkspaceSelect:
      return SkippedUnlessHandled(global::TryHandleWorkspaceSelectSearch(t, res.SearchQuery, res.SearchSymbolKind));
    case flows::RouteId::FileSelect:
      return SkippedUnlessHandled(global::TryHandleFileSelectSearch(t, res.SearchQuery));
    case flows::RouteId::Create:
      // Create is refused while the editor has a non-empty selection; the refusal is returned as
      // the turn's failure.
      if (std::optional<turn::Failure> refused = router::RejectCreateWhenEditorSelection(t)) {
        return std::unexpected(std::move(*refused));
      }
      return workspaceselect::HandleCreate(t);
    case flows::RouteId::Command: return global::HandleCommand(t);
    case flows::RouteId::Control: return global::HandleControl(t);
    case flows::RouteId::Irrelevant: return global::HandleIrrelevant(t);
    case flows::RouteId::Question: return HandleQuestion(t);
    default: return Skipped();  // the selection flows' own routes
  }
}

turn::Reply HandleQuestion(turn::Context& t) {
  // Unlike ExecuteMainPhase, an empty transcript fails here, since a question handler reached
  // directly has nothing to answer.
  if (t.In.Text.empty()) return turn::Fail("question: empty transcript");
  if (t.Model == nullptr) return Answered(std::string(kNoModelAnswer));

  agent::CompletionRequest req;
  req.System = internal::QuestionSystemPrompt();
  req.User = t.In.Text;
  req.JSONSchema = internal::QuestionResponseSchema();
  // Exactly one JSON value: a fenced or chatty reply is refused, not repaired.
  auto reply = agent::AskJSON<questionReply>(*t.Model, req);
  if (!reply) {
    // Only a failed call keeps its own message; every other failure kind, such as an empty or
    // undecodable reply, is reported as a bad response.
    if (reply.error().What == agent::AskFailure::Kind::Call) {
      return turn::Fail("question model: " + reply.error().Error.message());
    }
    return turn::Fail("question: bad model response");
  }
  // The answer is trimmed before the emptiness check, so a whitespace-only answer also fails.
  const std::string answer(text::TrimSpace(reply->answerText));
  if (answer.empty()) return turn::Fail("question: empty model answer");
  return Answered(answer);
}

}  // namespace root
