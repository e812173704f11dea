// Start-up wiring, in the order the parts depend on one another, and the run.
#include "app/app.h"

#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "services/agent/anthropic/anthropic.h"
#include "services/agent/openai/openai.h"
#include "flows/router/router.h"
#include "wire/rpc/handlers.h"
#include "support/text/text.h"

namespace app {
namespace {

// The connection's input as the server reads it, telling the rest of the daemon when it ends:
// from then on no host reply can come and nobody waits for an answer, so the work under way
// (model calls, child processes) is stopped, utterances still queued could only fail and are
// answered at once, the worker stops, and the server's wait for its request tasks ends.
class InputEndWatch final : public rpc::Transport {
 public:
  InputEndWatch(std::shared_ptr<rpc::Transport> inner, transcript::Service* service, stop::Token* stop)
      : inner_(std::move(inner)), service_(service), stop_(stop) {}

  errors::Result<size_t> Read(char* buf, size_t n) override {
    auto got = inner_->Read(buf, n);
    if (!got || *got == 0) {
      stop_->Trigger();
      service_->Shutdown();
    }
    return got;
  }
  errors::Status Write(std::string_view message) override { return inner_->Write(message); }
  // Passed on, so the read loop keeps writing its own replies without blocking.
  errors::Result<size_t> TryWrite(std::string_view bytes) override { return inner_->TryWrite(bytes); }
  void BoundOutputWaits(std::chrono::milliseconds grace) override { inner_->BoundOutputWaits(grace); }

 private:
  std::shared_ptr<rpc::Transport> inner_;
  transcript::Service* service_;  // outlives the server's read loop
  stop::Token* stop_;             // likewise
};

// The model client of the chosen provider, with the log line that names it and the blotting out
// of its API key.
struct chosenModel {
  std::shared_ptr<agent::ModelClient> model;
  std::string usingLine;
  std::string apiKey;
};

// The texts of each turn that a person reads (the summary, a question's answer, the failure
// text) with the API key blotted out. A model repeats whatever it was shown, a key pasted into a
// file or an utterance included, and these texts are spoken, shown and logged by the host. The
// directives are left as they are: an edit must write what the model wrote.
class RedactingService final : public interfaces::VoiceTranscriptService {
 public:
  RedactingService(interfaces::VoiceTranscriptService& inner, std::string_view key) : inner_(inner), redact_(key) {}

  interfaces::TranscriptOutcome AcceptTranscript(const protocol::VoiceTranscriptParams& params) override {
    return Redacted(inner_.AcceptTranscript(params));
  }
  std::optional<interfaces::TranscriptOutcome> TryAcceptTranscriptNow(const protocol::VoiceTranscriptParams& params) override {
    std::optional<interfaces::TranscriptOutcome> out = inner_.TryAcceptTranscriptNow(params);
    if (out) out = Redacted(std::move(*out));
    return out;
  }

 private:
  interfaces::TranscriptOutcome Redacted(interfaces::TranscriptOutcome out) const {
    out.reason = redact_(out.reason);
    out.completion.summary = redact_(out.completion.summary);
    if (out.completion.question) out.completion.question->answerText = redact_(out.completion.question->answerText);
    return out;
  }

  interfaces::VoiceTranscriptService& inner_;  // the transcript service, which outlives this
  const agenthttp::Redactor redact_;  // the API key's forms, worked out once
};

// The model client's calls end when stop is triggered.
errors::Result<chosenModel> NewModel(const agenthttp::EnvLookup& env, const stop::Token* stop) {
  const std::string raw = env("VIZURI_AGENT_PROVIDER").value_or("");
  const std::string provider = text::ToLower(text::TrimSpace(raw));
  if (provider == "openai") {
    auto client = openai::NewFromEnv(env);
    if (!client) return std::unexpected(errors::Wrapf(client.error(), "parlix agent: {}", client.error()));
    (*client)->HTTPClient.Stop = stop;
    std::string key = (*client)->APIKey;
    return chosenModel{std::move(*client), "parlix agent: using OpenAI model for flow routing and edits",
                       std::move(key)};
  }
  if (provider == "anthropic") {
    auto client = anthropic::NewFromEnv(env);
    if (!client) return std::unexpected(errors::Wrapf(client.error(), "parlix agent: {}", client.error()));
    (*client)->HTTPClient.Stop = stop;
    // The model is named, since without VIZURI_ANTHROPIC_MODEL it is the built-in default.
    std::string line =
        fmt::format("parlix agent: using Anthropic model for flow routing and edits ({})", (*client)->Model);
    std::string key = (*client)->APIKey;
    return chosenModel{std::move(*client), std::move(line), std::move(key)};
  }
  return errors::Fail(fmt::format(
      "parlix agent: VIZURI_AGENT_PROVIDER must be \"openai\" or \"anthropic\" (got {})", text::Quote(raw)));
}

}  // namespace

App::App(rpc::LogFunc logger_, std::unique_ptr<transcript::Service> service_, std::unique_ptr<rpc::Server> server_,
         std::unique_ptr<interfaces::VoiceTranscriptService> answers_, std::unique_ptr<stop::Token> ownStop_)
    : logger(std::move(logger_)),
      ownStop(std::move(ownStop_)),
      server(std::move(server_)),
      answers(std::move(answers_)),
      service(std::move(service_)) {}

App::~App() = default;

errors::Status App::Run() {
  if (logger) logger("zizedi-vezud starting...");
  return server->Run();
}

errors::Result<std::unique_ptr<App>> New(Options opts) {
  const agenthttp::EnvLookup env = opts.Env ? opts.Env : agenthttp::ProcessEnv();
  std::unique_ptr<stop::Token> ownStop;
  stop::Token* stop = opts.Stop;
  if (stop == nullptr) {
    ownStop = std::make_unique<stop::Token>();
    stop = ownStop.get();
  }
  auto chosen = NewModel(env, stop);
  if (!chosen) return std::unexpected(chosen.error());
  // Every log line, whoever writes it, goes out without the key.
  if (opts.Logger) {
    opts.Logger = [log = std::move(opts.Logger), redact = agenthttp::Redactor(chosen->apiKey)](std::string_view line) {
      log(redact(line));
    };
  }

  std::shared_ptr<router::FlowRouter> flowRouter = router::NewFlowRouter(chosen->model);
  if (opts.Logger) opts.Logger(chosen->usingLine);
  std::unique_ptr<transcript::Service> service = transcript::NewService(flowRouter, chosen->model);
  if (opts.WorkerHookForTesting) service->SetWorkerHookForTesting(std::move(opts.WorkerHookForTesting));
  if (opts.Logger) service->SetLogger(opts.Logger);

  auto answers = std::make_unique<RedactingService>(*service, chosen->apiKey);
  rpc::Router methods = rpc::NewRouter(opts.Logger);
  for (rpc::HandlerDefinition& row : rpc::BuildHandlers(*answers)) methods.Register(std::move(row));

  std::shared_ptr<rpc::Transport> stdio =
      opts.Transport ? std::move(opts.Transport) : std::shared_ptr<rpc::Transport>(rpc::NewFdTransport(opts.Stdin, opts.Stdout));
  auto watched = std::make_shared<InputEndWatch>(std::move(stdio), service.get(), stop);
  std::unique_ptr<rpc::Server> server =
      rpc::NewServer(rpc::ServerOptions{opts.Logger, std::move(watched), std::move(methods)});

  service->SetHostApplyClient(server.get());
  return std::make_unique<App>(std::move(opts.Logger), std::move(service), std::move(server), std::move(answers),
                               std::move(ownStop));
}

}  // namespace app
