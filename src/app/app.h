// The application: the model client of the provider the environment names, the flow router over
// it, the transcript service, the method table with ping and voice.transcript, and the JSON-RPC
// server on the process's standard input and output, which the service then uses as its host.
//
// Ownership: the App owns the server, the service and the view of the service the method table
// answers through (the service with the API key blotted out of what a person reads). The service
// (and its worker thread) goes first, then that view, then the server; the server's read loop has
// by then returned, so no request task runs. A stop token the App made for itself goes last.
#pragma once

#include <functional>
#include <memory>

#include "services/agent/http/http.h"
#include "support/errors/errors.h"
#include "wire/rpc/server.h"
#include "wire/rpc/transport.h"
#include "support/stop/stop.h"
#include "orchestration/transcript/service.h"

namespace app {

struct Options {
  // The log; empty logs nothing.
  rpc::LogFunc Logger;
  // Descriptors of the connection to the host, kept open by the caller.
  int Stdin = 0;
  int Stdout = 1;
  int Stderr = 2;  // carried, not used: everything is logged through Logger
  // When set, the connection runs over this transport instead of Stdin and Stdout (tests).
  std::shared_ptr<rpc::Transport> Transport;
  // Where the provider's settings are read; empty means the process environment.
  agenthttp::EnvLookup Env;
  // Tests only: given to the transcript service's worker, which calls it with each queued
  // utterance before running it (a way to inject a fault into a queued run).
  std::function<void(const protocol::VoiceTranscriptParams&)> WorkerHookForTesting;
  // Triggered when the input ends, and watched by every model call, so that a call still running
  // then is abandoned rather than waited for. The process entry passes stop::Daemon(), which the
  // child processes watch too; null: the application makes a token of its own.
  stop::Token* Stop = nullptr;
};

class App {
 public:
  App(rpc::LogFunc logger, std::unique_ptr<transcript::Service> service, std::unique_ptr<rpc::Server> server,
      std::unique_ptr<interfaces::VoiceTranscriptService> answers, std::unique_ptr<stop::Token> ownStop = nullptr);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // Logs "zizedi-vezud starting..." and serves until the input ends (no error) or reading it
  // fails (that failure). When the input ends, the stop token is triggered (model calls and child
  // processes under way end at once, failing their turns), transcripts still queued or not yet
  // begun are answered with a failure and the transcript worker stops. Call once.
  errors::Status Run();

 private:
  rpc::LogFunc logger;
  std::unique_ptr<stop::Token> ownStop;                   // when Options::Stop was null
  std::unique_ptr<rpc::Server> server;                    // destroyed after the service
  std::unique_ptr<interfaces::VoiceTranscriptService> answers;  // over service, for the method table
  std::unique_ptr<transcript::Service> service;          // its host is server
};

// Builds the application. The log lines it is given go out with the API key blotted out. Fails with "parlix agent: VIZURI_AGENT_PROVIDER must be \"openai\" or
// \"anthropic\" (got %q)" for any provider other than those two (compared trimmed and
// lower-cased; the quoted value is the raw one), or "parlix agent: <cause>" when the provider's
// client cannot be built from its variables.
errors::Result<std::unique_ptr<App>> New(Options opts);

}  // namespace app
