// Text from outside the daemon in its failure texts, end to end: the real daemon binary on real
// pipes, the model stand-in answering the classifier, and an rg (chosen by VIZURI_RG_BIN) that
// fails as rg does in a tree of 12,000 unreadable files: a megabyte of complaints and no match.
// The failure reaches the host as a few KiB that say how much was left out, on a line within the
// limit the daemon keeps on what it reads.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/daemon_session.h"
#include "support/fake_model_server.h"
#include "support/host_replies.h"
#include "support/scripted_model.h"

namespace {

using ::testing::EndsWith;
using ::testing::StartsWith;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::HostReply;
using testsupport::Quoted;

const char kDaemon[] = ZV_DAEMON;

TEST(OutsideTextEndToEnd, AFloodOfRgErrorsReachesTheHostCutToAFewKiB) {
  char dir[] = "/tmp/zv-outside-e2e-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string root = dir;
  std::ofstream(root + "/main.go") << "package main\n";
  // 12,000 lines of 90 bytes: 1,080,000 bytes of standard error, then rg's status for an error.
  std::ofstream(root + "/rg") << "#!/bin/sh\n"
                                 "i=0\n"
                                 "while [ $i -lt 12000 ]; do\n"
                                 "  printf 'rg: %s/unreadable/file-%05d.go: Permission denied (os error 13)  \\n' "
                                 "\"$PWD\" $i\n"
                                 "  i=$((i+1))\n"
                                 "done >&2\n"
                                 "exit 2\n";
  std::filesystem::permissions(root + "/rg", std::filesystem::perms::owner_all);

  fakemodel::FakeModelServer models;
  models.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
  models.On(fakemodel::All({fakemodel::SystemPrefix(std::string(testsupport::kRootClassifier)),
                            fakemodel::UserContains("\"instruction\": " + Quoted("find the config"))}),
            fakemodel::Reply::Text(ClassifierReply("workspace_select", "config")));
  {
    DaemonSession daemon(kDaemon, {}, testsupport::StandInModelEnv(models.BaseURL(), root + "/rg"));
    ASSERT_TRUE(daemon.ok());
    daemon.host().Answer("host.workspaceSymbolSearch", HostReply::Result(R"({"hits":[]})"));
    daemon.host().Send(R"({"jsonrpc":"2.0","id":1,"method":"voice.transcript","params":{"text":"find the config",)"
                       R"("contextSessionId":"e2e","workspaceRoot":)" +
                       Quoted(root) + "}}");
    auto reply = daemon.host().NextReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_LT(reply->size(), 8192u);
    EXPECT_THAT(*reply, StartsWith(R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"search failed: rg: )"));
    EXPECT_THAT(*reply, EndsWith(" bytes left out)\"}}"));
    daemon.FinishCleanly();
  }
  std::filesystem::remove_all(root);
}

}  // namespace
