// The flow classifier: one model call turns an utterance into one route of the flow the voice
// session is in, plus the search query and symbol kind the search routes need. Also holds the
// create gate that every flow dispatcher applies before inserting code.
//
// The router keeps no state besides its model client, so one router serves every request and
// classifications may run from several threads at once as far as the client allows.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "services/agent/model.h"
#include "support/errors/errors.h"
#include "flows/table/flows.h"
#include "flows/turn/turn.h"
#include "support/json/json.h"
#include "wire/protocol/protocol.h"

namespace router {

// The classifier's input.
struct Context {
  flows::ID Flow;
  std::string Instruction;  // the utterance
  std::string ActiveFile;
  bool HasNonemptySelection = false;
  std::string WorkspaceRoot;
  std::string HostPlatform;
  bool WorkspaceFolderOpen = false;

  bool operator==(const Context&) const = default;
};

// The classifier's output.
struct Result {
  flows::ID Flow;
  std::string Route;
  std::string SearchQuery;
  std::string SearchSymbolKind;

  // No error when the result is usable: a known flow, a route that flow offers, and a
  // non-blank query for the two search routes.
  errors::Status Validate() const;

  bool operator==(const Result&) const = default;
};

// Returned (the very value, so callers can test it with Is) when the model's reply holds
// nothing once code fences and prose are stripped.
extern const errors::Error ErrEmptyModelContent;

struct FlowRouter {
  // The configured model client, shared with the other handlers that ask the model; may be
  // null when no model is configured.
  std::shared_ptr<agent::ModelClient> Model;

  // Same as the free ClassifyFlow with this router.
  errors::Result<Result> ClassifyFlow(const Context& ctx) const;
  // The same, sending req, which the caller has built as ClassifierRequest(ctx).
  errors::Result<Result> ClassifyFlow(const Context& ctx, const agent::CompletionRequest& req) const;
};

std::shared_ptr<FlowRouter> NewFlowRouter(std::shared_ptr<agent::ModelClient> model);

// Classifies ctx.Instruction within ctx.Flow with one model call. Valid with a null router
// ("router: nil FlowRouter"). The model's own errors come back unchanged.
errors::Result<Result> ClassifyFlow(const FlowRouter* router, const Context& ctx);

// The classifier input for an utterance in a flow, with the editor state of the request.
// The request's own text is not read: the caller decides what the utterance is.
Context ContextForClassification(std::string_view flow, std::string_view utterance,
                                 const protocol::VoiceTranscriptParams& params);

// The model request a classification of ctx sends: the system prompt and reply schema of
// ctx.Flow and ctx as the user message. Two classifications whose requests are equal ask the
// model the same question.
errors::Result<agent::CompletionRequest> ClassifierRequest(const Context& ctx);

// The system prompt for a flow.
std::string ClassifierSystem(std::string_view flow);

// The user message: the context as indented JSON, empty members left out except flow and
// instruction.
errors::Result<std::string> ClassifierUserJSON(const Context& ctx);

// The reply schema: exactly the three string members, route limited to the flow's routes.
json::Object ClassifierResponseJSONSchema(std::string_view flow);

// Corrects the choice between the two search routes from the utterance's own words: path words
// (file, folder, open, ...) make it file_select, anything else workspace_select with trailing
// kind words dropped from the query. Other routes come back unchanged.
Result DisambiguateClassifierResult(Result r, const Context& ctx);

// The query without trailing kind words ("test component" -> "test"); the first word stays.
std::string NormalizeWorkspaceSelectSearchQuery(std::string_view query);

// The request carries a selection whose start and end differ (a reversed one counts).
bool HasNonemptyEditorSelection(const protocol::VoiceTranscriptParams& p);

// The create gate: refuses the create route while the turn's editor has text selected, so code
// is never inserted over or beside a highlight the user may have meant to edit. The failure the
// dispatcher returns as it is (with a failed completion saying why), or none when create may run.
std::optional<turn::Failure> RejectCreateWhenEditorSelection(const turn::Context& t);

}  // namespace router
