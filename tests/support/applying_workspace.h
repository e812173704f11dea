// The fixture the end-to-end tests that judge the daemon by the files it leaves share: a throw-away
// workspace folder, a host that applies what the daemon sends to it, the local stand-in for the
// model service, and the real daemon started against both. Tests script the stand-in first
// (Classify, OnSystemPrefix), then Start; their own turn helpers send the utterances. At the end
// the daemon must exit by itself with status 0 and the folder is removed.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/applying_host.h"
#include "support/daemon_session.h"
#include "support/fake_model_server.h"

namespace testsupport {

class ApplyingWorkspace {
 public:
  // Makes the folder /tmp/<prefix>-XXXXXX (root() is its real path) and a host applying in mode to
  // it. The stand-in answers what no rule matches with 500 "no rule matched".
  ApplyingWorkspace(const std::string& prefix, const ApplyMode& mode);
  // Finishes the daemon unless FinishAndLog did, expecting status 0, then removes the folder.
  ~ApplyingWorkspace();
  ApplyingWorkspace(const ApplyingWorkspace&) = delete;
  ApplyingWorkspace& operator=(const ApplyingWorkspace&) = delete;

  // Writes text to rel under the root, parent folders made as needed.
  void Write(const std::string& rel, const std::string& text) const;

  // The classifier whose system prompt starts with flow_prefix routes the instruction said with
  // reply (testsupport::ClassifierReply).
  void Classify(std::string_view flow_prefix, const std::string& said, const std::string& reply);
  // Calls whose system prompt starts with prefix are answered with text.
  void OnSystemPrefix(const std::string& prefix, const std::string& text);

  // Starts the daemon binary against the stand-in and attaches the host to it; a daemon that does
  // not start fails the test and leaves ok() false.
  void Start(const std::string& binary);

  // The daemon runs.
  bool ok() const { return daemon_ && daemon_->ok(); }
  const std::string& root() const { return root_; }
  // The host and the daemon (after Start), as the tests' turn helpers use them.
  ApplyingHost& host() const { return *host_; }
  DaemonSession& daemon() const { return *daemon_; }
  // The text on disk of rel under the root, "(missing)" when it does not exist.
  std::string Disk(const std::string& rel) const;

  // Ends the daemon (its log is flushed before a normal exit), expecting status 0; its whole log.
  std::string FinishAndLog();

 private:
  std::string root_;
  bool finished_ = false;
  fakemodel::FakeModelServer models_;
  std::unique_ptr<ApplyingHost> host_;
  std::unique_ptr<DaemonSession> daemon_;  // after the host it calls into
};

}  // namespace testsupport
