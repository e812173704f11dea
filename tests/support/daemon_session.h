// One end-to-end session with a daemon binary: the program started on pipes, with a scripted
// host peer attached to its standard input and output. Tests send lines, read replies, script the
// host's answers to the daemon's requests, and finally end the input and collect the exit status
// and everything logged on standard error. Works for any binary that speaks the line protocol
// (the small rpc test daemon now, the real daemon later).
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/scripted_host_peer.h"

namespace testsupport {

// The environment of a daemon that asks the local stand-in for the model service at base_url
// (OpenAI's interface) and runs rg as given (empty: the one on the search path).
inline std::vector<std::string> StandInModelEnv(const std::string& base_url, const std::string& rg = "") {
  return {"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-e2e", "VIZURI_OPENAI_MODEL=gpt-e2e",
          "VIZURI_OPENAI_BASE_URL=" + base_url, "VIZURI_RG_BIN=" + rg};
}

class DaemonSession {
 public:
  // Starts the binary; on failure the test fails and ok() is false.
  explicit DaemonSession(const std::string& binary, const std::vector<std::string>& args = {},
                         const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> argv{binary};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string error;
    child_ = ChildProcess::Start(argv, extra_env, &error);
    if (!child_) {
      ADD_FAILURE() << "cannot start " << binary << ": " << error;
      return;
    }
    host_ = std::make_unique<ScriptedHostPeer>(*child_);
  }

  bool ok() const { return host_ != nullptr; }
  ScriptedHostPeer& host() { return *host_; }
  ChildProcess& process() { return *child_; }

  // Ends the daemon's input and waits for it to exit (bounded); nullopt when it did not.
  std::optional<ExitStatus> Finish() {
    host_->CloseInput();
    return child_->Wait();
  }

  std::string Stderr() { return child_->Stderr(); }

  // Ends the input and expects the daemon to exit by itself with status 0.
  void FinishCleanly() {
    auto status = Finish();
    ASSERT_TRUE(status.has_value());
    EXPECT_TRUE(status->exited);
    EXPECT_EQ(status->code, 0) << Stderr();
  }

  // The requests the daemon has sent the host so far with this method, in order.
  std::vector<RecordedRequest> RequestsOf(const std::string& method) {
    std::vector<RecordedRequest> out;
    for (auto& r : host_->Requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }

 private:
  std::unique_ptr<ChildProcess> child_;  // declared first: the peer reading it goes first
  std::unique_ptr<ScriptedHostPeer> host_;
};

}  // namespace testsupport
