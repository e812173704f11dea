// The utterance pipeline: session load and store, control requests, the clarification turn, the
// three phases and the common tail that folds a successful completion into the session.
//
// The working session is a private copy for the run; every way out after it is loaded stores it
// exactly once (persist), except the empty-text refusal, which stores nothing.
#include "orchestration/pipeline/pipeline.h"
#include "orchestration/pipeline/internal.h"

#include <optional>
#include <string_view>
#include <utility>

#include "flows/fileselect/fileselect.h"
#include "flows/global/global.h"
#include "flows/helpers/helpers.h"
#include "flows/router/router.h"
#include "flows/root/root.h"
#include "flows/workspaceselect/dispatch.h"
#include "support/text/text.h"
#include "turn/clarify/clarify.h"
#include "turn/controlrequest/controlrequest.h"
#include "turn/hostdirectives/hostdirectives.h"
#include "turn/idle/idle.h"
#include "turn/outcome/outcome.h"
#include "wire/protocol/line_limit.h"

namespace pipeline {
namespace {

constexpr std::string_view kEnvNotInitialized = "core transcript env not initialized";
constexpr std::string_view kClarificationCancelled = "Clarification cancelled";
constexpr std::string_view kClarificationResolved = "Clarification resolved";
constexpr std::string_view kWorkspaceRoutingFailed =
    "Voice routing failed for workspace search \u2014 try rephrasing or say next, previous, or pick a result number.";
constexpr std::string_view kNoFileHits =
    "No file hits in this session; use find file or your assistant file search to get a path list first.";
constexpr std::string_view kEmptyRoute = "flow classifier: empty route";

using internal::preOpts;

std::string Trimmed(std::string_view s) { return std::string(text::TrimSpace(s)); }

protocol::VoiceTranscriptCompletion Hidden(std::string_view summary) {
  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  c.summary = std::string(summary);
  c.uiDisposition = protocol::kUiHidden;
  return c;
}

interfaces::TranscriptOutcome Accepted(protocol::VoiceTranscriptCompletion c, std::string reason = {}) {
  return interfaces::TranscriptOutcome{std::move(c), true, std::move(reason)};
}

void persist(run::Env* env, std::string_view key, const session::VoiceSession& vs) {
  ++env->SessionRevision;
  if (text::IsBlank(key)) {
    *env->Ephemeral = session::CloneVoiceSession(vs);
    return;
  }
  env->Sessions->Put(key, vs);
}

// The arrival classification of this utterance, when this run would send the classifier the very
// request it was sent and no session has been stored since: the model would only be asked the
// same question about the same state again.
std::optional<router::Result> reusable(run::Env* env, const pipeline::Classified* earlier,
                                       const agent::CompletionRequest& req) {
  if (earlier == nullptr || earlier->Revision != env->SessionRevision) return std::nullopt;
  if (req != earlier->Request) return std::nullopt;
  return earlier->Result;
}

// The same for a classification of ctx, whose request is built only when there is one to compare.
std::optional<router::Result> reusable(run::Env* env, const pipeline::Classified* earlier,
                                       const router::Context& ctx) {
  if (earlier == nullptr || earlier->Revision != env->SessionRevision) return std::nullopt;
  auto req = router::ClassifierRequest(ctx);
  if (!req) return std::nullopt;
  return reusable(env, earlier, *req);
}

// The classifier without a deadline of its own: the model client's time-out bounds it.
errors::Result<router::Result> Classify(run::Env* env, std::string_view flow, std::string_view text,
                                        const protocol::VoiceTranscriptParams& params,
                                        const pipeline::Classified* earlier) {
  const router::Context ctx = router::ContextForClassification(flow, text, params);
  auto req = router::ClassifierRequest(ctx);
  if (!req) return env->FlowRouter->ClassifyFlow(ctx);
  if (std::optional<router::Result> same = reusable(env, earlier, *req)) return std::move(*same);
  return env->FlowRouter->ClassifyFlow(ctx, *req);
}

struct resolvedRoute {
  std::string route;
  std::string searchQuery;
  std::string searchSymbolKind;
  bool resolved = false;
  std::string errText;  // the classifier's failure; read only in the file-selection phase
};

resolvedRoute resolveRoute(run::Env* env, std::string_view flow, std::string_view text,
                           const protocol::VoiceTranscriptParams& params, const preOpts& pre,
                           const Classified* earlier) {
  if (pre.has && pre.flow == flow) return {pre.route, pre.searchQuery, pre.searchSymbolKind, true, {}};
  if (!env->FlowRouter) return {};
  auto res = Classify(env, flow, text, params, earlier);
  if (!res) return resolvedRoute{{}, {}, {}, false, res.error().message()};
  return {res->Route, res->SearchQuery, res->SearchSymbolKind, true, {}};
}

std::optional<interfaces::TranscriptOutcome> tryClarifyTurn(run::Env* env, std::string_view key, session::VoiceSession& vs,
                                                     std::string_view text) {
  if (!vs.Clarify) return std::nullopt;
  if (helpers::IsExitPhrase(text)) {
    vs.Clarify.reset();
    persist(env, key, vs);
    return Accepted(Hidden(kClarificationCancelled));
  }
  clarify::ApplyResolvedBasePhaseTransition(vs, vs.Clarify->TargetResolution);
  vs.Clarify.reset();
  persist(env, key, vs);
  return Accepted(Hidden(kClarificationResolved));
}

// What every phase does with its flow's answer. in_file_selection keeps an unsuccessful
// completion of the flow itself on failure, where the other phases answer with the failure text.
interfaces::TranscriptOutcome commonTail(run::Env* env, std::string_view key, session::VoiceSession& vs,
                                         std::string_view utterance, turn::Reply res, bool in_file_selection) {
  // Hits a failed turn found are not kept: only a successful completion lists them.
  if (!res || !res->success) vs.HitsFound.clear();
  if (!res) {
    persist(env, key, vs);
    turn::Failure& failed = res.error();
    protocol::VoiceTranscriptCompletion c;
    if (in_file_selection && !failed.Completion.success) {
      c = std::move(failed.Completion);
    } else {
      c.summary = failed.Text;
    }
    return Accepted(std::move(c), std::move(failed.Text));
  }
  if (!res->success) {
    persist(env, key, vs);
    std::string reason = internal::transcriptFailureReason(*res);
    return Accepted(std::move(*res), std::move(reason));
  }
  // An answer too long for its reply line never reaches the host, so the session must not act as
  // if it had: nothing of the turn is kept.
  if (!protocol::ResultFitsReplyLine(*res)) {
    protocol::VoiceTranscriptCompletion c;
    c.summary = protocol::kReplyTooLarge;
    return Accepted(std::move(c), protocol::kReplyTooLarge);
  }
  outcome::Apply(&vs, *res, utterance);
  persist(env, key, vs);
  return Accepted(std::move(*res));
}

interfaces::TranscriptOutcome runWorkspaceSelectPhase(run::Env* env, std::string_view key, session::VoiceSession& vs,
                                                      const protocol::VoiceTranscriptParams& params,
                                                      const turn::Trimmed& in, const preOpts& pre,
                                                      const Classified* earlier) {
  resolvedRoute r = resolveRoute(env, flows::WorkspaceSelect, in.Text, params, pre, earlier);
  if (!r.resolved) {
    persist(env, key, vs);
    protocol::VoiceTranscriptCompletion c = Hidden(kWorkspaceRoutingFailed);
    if (auto state = global::WorkspaceSearchStateFromSession(&vs)) {
      c.search = std::move(state);
      c.uiDisposition = protocol::kUiBrowse;
    }
    return Accepted(std::move(c));
  }
  turn::Context t = internal::TurnFor(env, params, in, vs, flows::WorkspaceSelect);
  turn::Reply res = workspaceselect::DispatchRoute(t, r.route, r.searchQuery, r.searchSymbolKind);
  return commonTail(env, key, vs, in.Text, std::move(res), /*in_file_selection=*/false);
}

interfaces::TranscriptOutcome runFileSelectionPhase(run::Env* env, std::string_view key, session::VoiceSession& vs,
                                                    const protocol::VoiceTranscriptParams& params,
                                                    const turn::Trimmed& in, const preOpts& pre,
                                                    const Classified* earlier) {
  // An exit phrase never reaches the classifier in this phase.
  if (helpers::IsExitPhrase(in.Text)) {
    session::CloseFileSelectionPhase(&vs, /*voice_exit=*/true);
    persist(env, key, vs);
    return Accepted(session::FileSelectionClosedCompletion());
  }
  if (vs.FileSelectionPaths.empty()) {
    vs.BasePhase = std::string(session::kBasePhaseMain);
    persist(env, key, vs);
    protocol::VoiceTranscriptCompletion c;
    c.success = true;
    c.summary = std::string(kNoFileHits);
    c.uiDisposition = protocol::kUiShown;
    return Accepted(std::move(c));
  }
  turn::Context t = internal::TurnFor(env, params, in, vs, flows::FileSelect);
  const std::string& focused = in.FocusedPath;
  if (!focused.empty()) {
    // The host's focus is the path exactly as the list holds it.
    for (size_t i = 0; i < vs.FileSelectionPaths.size(); ++i) {
      if (vs.FileSelectionPaths[i] == focused) {
        vs.FileSelectionIndex = static_cast<int64_t>(i);
        vs.FileSelectionFocus = vs.FileSelectionPaths[i];
        break;
      }
    }
  }
  resolvedRoute r = resolveRoute(env, flows::FileSelect, in.Text, params, pre, earlier);
  if (!r.resolved) {
    persist(env, key, vs);
    std::string reason = text::IsBlank(r.errText) ? std::string(kEmptyRoute) : std::move(r.errText);
    return Accepted(protocol::VoiceTranscriptCompletion{}, std::move(reason));
  }
  turn::Reply res = fileselect::DispatchRoute(t, r.route, r.searchQuery, r.searchSymbolKind);
  return commonTail(env, key, vs, in.Text, std::move(res), /*in_file_selection=*/true);
}

interfaces::TranscriptOutcome runMainPhase(run::Env* env, std::string_view key, session::VoiceSession& vs,
                                           const protocol::VoiceTranscriptParams& params, const turn::Trimmed& in,
                                           const preOpts& pre, const Classified* earlier) {
  turn::Context t = internal::TurnFor(env, params, in, vs, flows::Root);
  turn::Reply res;
  if (pre.has && pre.flow == flows::Root) {
    router::Result classified;
    classified.Flow = std::string(flows::Root);
    classified.Route = pre.route;
    classified.SearchQuery = pre.searchQuery;
    classified.SearchSymbolKind = pre.searchSymbolKind;
    classified = router::DisambiguateClassifierResult(std::move(classified),
                                                      router::ContextForClassification(flows::Root, in.Text, params));
    res = root::DispatchRoute(t, classified);
  } else if (std::optional<router::Result> same =
                 reusable(env, earlier, router::ContextForClassification(flows::Root, in.Text, params))) {
    // What the root flow's own classification would have returned, the model not asked again.
    res = root::DispatchRoute(t, *same);
  } else {
    res = root::ExecuteMainPhase(t, env->FlowRouter.get());
  }
  return commonTail(env, key, vs, in.Text, std::move(res), /*in_file_selection=*/false);
}

}  // namespace

namespace internal {

preOpts preFromOpts(const Opts* opts) {
  if (opts == nullptr || !opts->HasPreclassified) return {};
  preOpts p;
  p.has = true;
  p.flow = opts->PreclassifiedFlow;
  p.route = opts->PreclassifiedRoute;
  p.searchQuery = Trimmed(opts->PreclassifiedSearchQuery);
  p.searchSymbolKind = Trimmed(text::ToLower(opts->PreclassifiedSearchSymbolKind));
  return p;
}

std::string transcriptFailureReason(const protocol::VoiceTranscriptCompletion& c) {
  std::string reason = Trimmed(c.summary);
  if (reason.empty()) return "voice.transcript failed";
  return reason;
}

turn::Context TurnFor(run::Env* env, const protocol::VoiceTranscriptParams& params, const turn::Trimmed& trimmed,
                      session::VoiceSession& vs, std::string_view flow) {
  turn::Context t = turn::NewContext(params, trimmed, vs, flow);
  t.Host = env->ExtensionHost;
  t.Model = env->EditModel.get();
  t.Search = env->Search.get();
  t.NewBatchID = hostdirectives::NewApplyBatchID;
  t.HitNavigate = run::HitNavigateDirectivesFor(env);
  return t;
}

}  // namespace internal

interfaces::TranscriptOutcome Execute(run::Env* env, const Opts* opts, const protocol::VoiceTranscriptParams& params,
                                      const turn::Trimmed& trimmed) {
  if (env == nullptr || !env->Ephemeral || !env->Sessions) return Accepted(Hidden(kEnvNotInitialized));

  const std::string& key = trimmed.SessionKey;
  session::VoiceSession vs = key.empty() ? session::CloneVoiceSession(*env->Ephemeral)
                                         : env->Sessions->Get(key, idle::SessionResetDuration(params));

  const std::string& control = trimmed.ControlRequest;
  if (!control.empty()) {
    controlrequest::Result r = controlrequest::Handle(vs, control);
    // Stored whatever the outcome, so even a refused request renews the session's idle time.
    persist(env, key, vs);
    return interfaces::TranscriptOutcome{std::move(r.completion), r.handled, {}};
  }

  if (trimmed.Text.empty()) return interfaces::TranscriptOutcome{};

  if (auto answered = tryClarifyTurn(env, key, vs, trimmed.Text)) return std::move(*answered);

  if (vs.BasePhase.empty()) vs.BasePhase = std::string(session::kBasePhaseMain);
  const preOpts pre = internal::preFromOpts(opts);
  const Classified* earlier = opts != nullptr && opts->Earlier ? &*opts->Earlier : nullptr;
  if (vs.BasePhase == session::kBasePhaseSelection) {
    return runWorkspaceSelectPhase(env, key, vs, params, trimmed, pre, earlier);
  }
  if (vs.BasePhase == session::kBasePhaseFileSelection) {
    return runFileSelectionPhase(env, key, vs, params, trimmed, pre, earlier);
  }
  return runMainPhase(env, key, vs, params, trimmed, pre, earlier);
}

}  // namespace pipeline
