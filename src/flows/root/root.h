// The root flow: an utterance spoken while no list is being browsed is classified among the root
// routes and carried out by the route's handler. Questions are answered here with one model call;
// the other routes go to the shared handlers, the command planner and the create handler.
//
// Nothing is kept between calls and no lock is taken: the flow runs inside one pipeline run,
// under the transcript service's serialisation, and changes the session only through the
// handlers it calls.
#pragma once

#include <string_view>

#include "flows/global/global.h"
#include "turn/searchapply/search_apply.h"
#include "flows/router/router.h"
#include "flows/workspaceselect/deps.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace root {

// Made afresh for every run by the pipeline. Not owned; each may be null.
struct RootDeps {
  const router::FlowRouter* FlowRouter = nullptr;
  searchapply::WorkspaceSearchApply* Search = nullptr;
  // The editing dependencies: the model for questions, and what command and create need.
  const workspaceselect::SelectionDeps* Editor = nullptr;
};

// Classifies the trimmed utterance in the root flow and dispatches the result. A blank utterance
// is answered "Nothing transcribed" without a model call.
global::HandlerResult ExecuteMainPhase(const RootDeps* deps, const protocol::VoiceTranscriptParams& params,
                                       session::VoiceSession* vs, std::string_view text);

// Runs the handler of res.Route (compared exactly); a route that is not a root route, or one whose
// dependencies are missing, is a skipped turn.
global::HandlerResult DispatchRoute(const RootDeps* deps, const protocol::VoiceTranscriptParams& params,
                                    session::VoiceSession* vs, std::string_view text, const router::Result& res);

// Answers a spoken question with the editor's model; params is not read.
global::HandlerResult HandleQuestion(const RootDeps* deps, const protocol::VoiceTranscriptParams& params,
                                     std::string_view text);

// The turn that does nothing: success, "skipped", nothing else.
protocol::VoiceTranscriptCompletion IrrelevantSkipped();

// The same on a turn: the main phase classifies with router (null: routing is unavailable).
turn::Reply ExecuteMainPhase(turn::Context& t, const router::FlowRouter* router);
turn::Reply DispatchRoute(turn::Context& t, const router::Result& res);

// Internal steps, exposed for their tests.
namespace internal {
// The question prompt, trimmed.
std::string QuestionSystemPrompt();
json::Object QuestionResponseSchema();
}  // namespace internal

}  // namespace root
