// A running server over an in-memory connection, with a scripted host peer at the far end and
// every log line kept. Run is on a thread of its own; Finish ends the input and returns Run's
// status (a Run that never returns fails the program instead of hanging it).
#pragma once

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "wire/rpc/handlers.h"
#include "wire/rpc/server.h"
#include "support/fake_transcript_service.h"
#include "support/memory_transport.h"
#include "support/scripted_host_peer.h"

namespace rpctest {

class LogSink {
 public:
  rpc::LogFunc Func() {
    return [this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    };
  }
  std::vector<std::string> Lines() const {
    std::lock_guard lock(mu_);
    return lines_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

class ServerFixture : public ::testing::Test {
 protected:
  // The router gets the real handlers over the fake service, plus any extra rows.
  void Start(std::vector<rpc::HandlerDefinition> extra = {}) {
    rpc::Router router = rpc::NewRouter(logs_.Func());
    for (auto& row : rpc::BuildHandlers(service_)) router.Register(std::move(row));
    for (auto& row : extra) router.Register(std::move(row));
    transport_ = std::make_shared<testsupport::MemoryTransport>();
    server_ = rpc::NewServer(rpc::ServerOptions{logs_.Func(), transport_, std::move(router)});
    service_.SetHost(server_.get());
    peer_ = std::make_unique<testsupport::ScriptedHostPeer>(*transport_);
    run_ = std::async(std::launch::async, [this] { return server_->Run(); });
  }

  errors::Status Finish() {
    peer_->CloseInput();
    return AwaitRun();
  }

  errors::Status AwaitRun() {
    if (run_.wait_for(testsupport::kLineWait) != std::future_status::ready) {
      ADD_FAILURE() << "Run did not return";
      std::fflush(nullptr);
      std::_Exit(1);
    }
    finished_ = true;
    return run_.get();
  }

  void TearDown() override {
    if (server_ && !finished_) (void)Finish();
  }

  // The next reply line, or a failure naming what was awaited.
  std::string Reply() {
    auto line = peer_->NextReply();
    if (!line) {
      ADD_FAILURE() << "no reply arrived";
      return "";
    }
    return *line;
  }

  // Sends a ping with this id and returns its reply: a sentinel proving that every line sent
  // before it has been read (the read loop is sequential) without waiting on time.
  std::string PingRoundTrip(int64_t id) {
    peer_->Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping"})");
    return Reply();
  }

  static std::string Pong(int64_t id) { return Pong(std::to_string(id)); }
  // id_text: the id as written on the wire.
  static std::string Pong(std::string_view id_text) {
    return R"({"jsonrpc":"2.0","id":)" + std::string(id_text) + R"(,"result":{"message":"pong"}})";
  }

  static std::string Transcript(int64_t id, std::string_view text) {
    std::string quoted;
    json::AppendQuoted(quoted, text);
    return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"voice.transcript","params":{"text":)" +
           quoted + "}}";
  }

  LogSink logs_;
  testsupport::FakeTranscriptService service_;
  std::shared_ptr<testsupport::MemoryTransport> transport_;
  std::unique_ptr<rpc::Server> server_;
  std::unique_ptr<testsupport::ScriptedHostPeer> peer_;
  std::future<errors::Status> run_;
  bool finished_ = false;
};

}  // namespace rpctest
