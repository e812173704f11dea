#include "support/applying_workspace.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <vector>

#include <gtest/gtest.h>

#include "support/host_replies.h"

namespace testsupport {

ApplyingWorkspace::ApplyingWorkspace(const std::string& prefix, const ApplyMode& mode) {
  std::string dir = "/tmp/" + prefix + "-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) {
    ADD_FAILURE() << "mkdtemp " << dir;
    return;
  }
  // canonical resolves any links in the /tmp path, so root_ is the real path.
  root_ = std::filesystem::canonical(dir).string();
  host_ = std::make_unique<ApplyingHost>(root_, mode);
  // Any model call that no scripted rule matches gets this 500.
  models_.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
}

ApplyingWorkspace::~ApplyingWorkspace() {
  // Skipped after FinishAndLog, which has already waited for the exit and checked the status.
  if (ok() && !finished_) {
    auto status = daemon_->Finish();
    EXPECT_TRUE(status.has_value() && status->exited && status->code == 0) << daemon_->Stderr();
  }
  // The daemon is ended before its workspace folder is removed.
  daemon_.reset();
  if (!root_.empty()) std::filesystem::remove_all(root_);
}

void ApplyingWorkspace::Write(const std::string& rel, const std::string& text) const {
  const std::filesystem::path p = root_ + "/" + rel;
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

void ApplyingWorkspace::Classify(std::string_view flow_prefix, const std::string& said, const std::string& reply) {
  // Both conditions must hold: the system prompt starts with flow_prefix, and the user message
  // holds the quoted instruction as a JSON field.
  models_.On(fakemodel::All({fakemodel::SystemPrefix(std::string(flow_prefix)),
                             fakemodel::UserContains("\"instruction\": " + Quoted(said))}),
             fakemodel::Reply::Text(reply));
}

void ApplyingWorkspace::OnSystemPrefix(const std::string& prefix, const std::string& text) {
  models_.OnSystemPrefix(prefix, fakemodel::Reply::Text(text));
}

void ApplyingWorkspace::Start(const std::string& binary) {
  if (!host_) return;
  daemon_ = std::make_unique<DaemonSession>(binary, std::vector<std::string>{}, StandInModelEnv(models_.BaseURL()));
  if (!daemon_->ok()) return;
  host_->Attach(daemon_->host());
}

// An absent file reads as "(missing)", so comparisons print a readable string.
std::string ApplyingWorkspace::Disk(const std::string& rel) const { return host_->Disk(rel).value_or("(missing)"); }

std::string ApplyingWorkspace::FinishAndLog() {
  finished_ = true;
  auto status = daemon_->Finish();
  EXPECT_TRUE(status.has_value() && status->exited && status->code == 0) << daemon_->Stderr();
  return daemon_->Stderr();
}

}  // namespace testsupport
