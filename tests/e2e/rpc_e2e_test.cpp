// The JSON-RPC layer end to end: the rpc test daemon as a child process on real pipes, driven by a
// scripted host, from the first ping to its exit status.
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/daemon_session.h"

namespace {

using ::testing::HasSubstr;
using testsupport::DaemonSession;
using testsupport::HostReply;

const char kDaemon[] = ZV_RPC_TEST_DAEMON;

// Builds a voice.transcript request line. The text is pasted between quotes without escaping, so
// it must hold no quote or backslash. For example, Transcript(2, "read:main.go") sends params
// {"text":"read:main.go"}.
std::string Transcript(int id, const std::string& text) {
  return R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"voice.transcript","params":{"text":")" +
         text + R"("}})";
}

TEST(RpcEndToEnd, ServesRequestsAsksTheHostAndExitsCleanly) {
  DaemonSession daemon(kDaemon);
  ASSERT_TRUE(daemon.ok());
  auto& host = daemon.host();
  // Answers are scripted before any request is sent, so the daemon's host.readFile and
  // host.applyDirectives are answered as soon as they arrive.
  host.Answer("host.readFile", HostReply::Result(R"({"text":"package main"})"));
  host.Answer("host.applyDirectives", HostReply::Result(R"({"items":[{"status":"ok"}]})"));

  host.Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":1,"result":{"message":"pong"}})");

  // The "read:" utterance makes the daemon ask host.readFile for main.go, and the file's text
  // comes back in the summary.
  host.Send(Transcript(2, "read:main.go"));
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":2,"result":{"success":true,"summary":"read: package main"}})");

  // activeFile reaches host.applyDirectives as the path of an open_file directive, as the request
  // check below shows.
  host.Send(R"({"jsonrpc":"2.0","id":3,"method":"voice.transcript","params":{"text":"apply:core-1","activeFile":"/w/a.go"}})");
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":3,"result":{"success":true,"summary":"items: 1"}})");

  // The handler's result fails validation, so the client gets code -32000 with the validation
  // text, and the log gets a matching line.
  host.Send(Transcript(4, "invalid"));
  EXPECT_EQ(host.NextReply(),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"voice transcript result: workspace object requires needsFolder=true"}})");

  // A string id is echoed back exactly as it was sent.
  host.Send(R"({"jsonrpc":"2.0","id":"five","method":"ping"})");
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":"five","result":{"message":"pong"}})");
  // This line gets no reply at all, so the next reply read belongs to id 6. Its parse failure
  // shows up only in the log checked below.
  host.Send(R"({"jsonrpc":"2.0","id":true,"method":"ping"})");  // no id of JSON-RPC's: not read
  host.Send(R"({"jsonrpc":"2.0","id":6,"method":"unknown"})");
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":6,"error":{"code":-32601,"message":"Method not found"}})");

  // The daemon's own requests, numbered from 1 whatever their method.
  auto requests = host.Requests();
  // Only the two transcripts that reached the host made requests; pings, errors and the unknown
  // method made none.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].line, R"({"jsonrpc":"2.0","id":1,"method":"host.readFile","params":{"path":"main.go"}})");
  EXPECT_EQ(
      requests[1].line,
      R"({"jsonrpc":"2.0","id":2,"method":"host.applyDirectives","params":{"applyBatchId":"core-1","activeFile":"/w/a.go","directives":[{"kind":"navigate","navigationDirective":{"kind":"success","action":{"kind":"open_file","openFile":{"path":"/w/a.go"}}}}]}})");

  auto status = daemon.Finish();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  std::string log = daemon.Stderr();
  EXPECT_THAT(log, HasSubstr("rpc test daemon starting..."));
  EXPECT_THAT(log, HasSubstr("failed to parse JSON-RPC message: "));
  EXPECT_THAT(log, HasSubstr("invalid handler result for voice.transcript: voice transcript result: workspace object"));
}

// A host request still pending when input ends is failed with "host connection closed", and the
// daemon still exits with status 0.
TEST(RpcEndToEnd, EndOfInputWhileTheHostHoldsAReplyExitsWithStatusZero) {
  DaemonSession daemon(kDaemon);
  ASSERT_TRUE(daemon.ok());
  auto& host = daemon.host();
  host.Send(Transcript(1, "read:held.txt"));  // host.readFile is not scripted: it is held
  // Ending input only after the daemon's request is out makes sure the request is still held when
  // input closes.
  ASSERT_TRUE(host.WaitForRequest(0));
  auto status = daemon.Finish();
  ASSERT_TRUE(status);
  EXPECT_TRUE(status->exited);
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"host connection closed"}})");
}

// The 2 MiB reply is longer than the line limit the daemon keeps on what it reads. Only the
// request it answered fails; the later ping shows the connection still works.
TEST(RpcEndToEnd, OverlongHostReplyFailsItsRequestAndTheDaemonKeepsServing) {
  DaemonSession daemon(kDaemon);
  ASSERT_TRUE(daemon.ok());
  auto& host = daemon.host();
  host.Send(Transcript(1, "read:package-lock.json"));
  auto request = host.WaitForRequest(0);
  ASSERT_TRUE(request);
  // Release answers the held request under the id the daemon gave it.
  host.Release(request->id, HostReply::Result(R"({"text":")" + std::string(2 * 1024 * 1024, 'x') + R"("})"));
  auto failed = host.NextReply();
  ASSERT_TRUE(failed);
  EXPECT_THAT(*failed, HasSubstr(R"("id":1,"error":{"code":-32000,"message":"host reply could not be read: a line of )"));
  host.Send(R"({"jsonrpc":"2.0","id":2,"method":"ping"})");
  EXPECT_EQ(host.NextReply(), R"({"jsonrpc":"2.0","id":2,"result":{"message":"pong"}})");
  auto status = daemon.Finish();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_THAT(daemon.Stderr(), HasSubstr("dropped JSON-RPC message: line of "));
}

TEST(RpcEndToEnd, ClosedStandardOutputDoesNotKillTheDaemon) {
  std::string error;
  auto child = testsupport::ChildProcess::Start({kDaemon}, {}, &error);
  ASSERT_TRUE(child) << error;
  // With output closed before anything is sent, every reply write fails. The daemon ignores the
  // broken-pipe signal, so it is not killed by one.
  child->CloseOutput();
  child->SendBytes(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"voice.transcript","params":{"text":"read:x"}})"
                   "\n");
  // Closing input gives the end of input, which lets Run return and the daemon exit with status 0.
  child->CloseInput();
  auto status = child->Wait();
  ASSERT_TRUE(status);
  // On a signal, exited is false and code holds the signal number, which the message reports.
  EXPECT_TRUE(status->exited) << "ended by signal " << status->code;
  EXPECT_EQ(status->code, 0);
}

}  // namespace
