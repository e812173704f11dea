// What a standard JSON-RPC client and an imperfect host may send, end to end over real pipes:
// ids of every JSON type, notifications, batches, requests over the line limit, and host replies
// that cannot be read whole. Nothing the daemon is sent may leave either side waiting for ever,
// and no line the daemon writes may be longer than the limit it keeps on what it reads.
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/daemon_session.h"

namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using testsupport::DaemonSession;
using testsupport::HostReply;

const char kDaemon[] = ZV_RPC_TEST_DAEMON;
constexpr size_t kLineLimit = 1048575;  // bytes before the line feed

std::string Pong(const std::string& id) { return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"message":"pong"}})"; }

std::string Transcript(const std::string& id, const std::string& text) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"voice.transcript","params":{"text":")" + text + R"("}})";
}

class WireEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(daemon.ok()); }
  void TearDown() override { daemon.FinishCleanly(); }
  testsupport::ScriptedHostPeer& host() { return daemon.host(); }
  DaemonSession daemon{kDaemon};
};

TEST_F(WireEndToEnd, EveryIdComesBackExactlyAsItWasSent) {
  host().Answer("host.readFile", HostReply::Result(R"({"text":"t"})"));
  const std::vector<std::string> ids = {
      R"("a")", R"("")", R"("\u00e9\"<\/")", "\"\xc3\xa9\"", "1.5", "-0", "1E+2", "9223372036854775808",
      "-92233720368547758080", "0.000", "null", "7",
      // Longer than what is kept of a line read in passing, yet written back byte for byte.
      "1" + std::string(1100, '0'), "\"" + std::string(2000, '<') + "\\u00e9\""};
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    host().Send(R"({"jsonrpc":"2.0","id":)" + id + R"(,"method":"ping"})");
    EXPECT_EQ(host().NextReply(), Pong(id));
    // On a request thread, and through an outbound request to the host, too.
    host().Send(Transcript(id, "read:f"));
    EXPECT_EQ(host().NextReply(), R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"success":true,"summary":"read: t"}})");
    host().Send(R"({"id":)" + id + R"(,"method":"nope"})");
    EXPECT_EQ(host().NextReply(),
              R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32601,"message":"Method not found"}})");
  }
  // The daemon's own ids stay integers, counted from 1.
  auto requests = host().Requests();
  ASSERT_EQ(requests.size(), ids.size());
  for (size_t i = 0; i < requests.size(); ++i) EXPECT_EQ(requests[i].id, static_cast<int64_t>(i + 1));
}

TEST_F(WireEndToEnd, NotificationsAreCarriedOutAndNeverAnswered) {
  host().Answer("host.readFile", HostReply::Result(R"({"text":"t"})"));
  // A client counting from 0: its request 0 is answered once, by the ping itself.
  host().Send(R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":0}})");
  host().Send(R"({"jsonrpc":"2.0","method":"ping"})");
  host().Send(R"({"jsonrpc":"2.0","method":"voice.transcript","params":{"text":"read:notified"}})");
  ASSERT_TRUE(host().WaitForRequest(0));  // the transcript was carried out: it asked the host
  host().Send(R"({"jsonrpc":"2.0","id":0,"method":"ping"})");
  host().Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  EXPECT_EQ(host().NextReply(), Pong("0"));
  EXPECT_EQ(host().NextReply(), Pong("1"));
  EXPECT_THAT(host().Requests()[0].params, HasSubstr("notified"));
}

TEST_F(WireEndToEnd, ABatchGetsOneErrorReply) {
  const std::string refused =
      R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batch requests are not supported"}})";
  for (const std::string& line : {std::string(R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])"),
                                  std::string("[]"),
                                  R"([{"jsonrpc":"2.0","id":1,"method":"ping","params":{"pad":")" +
                                      std::string(kLineLimit, 'x') + R"("}}])"}) {
    SCOPED_TRACE(line.substr(0, 40));
    host().Send(line);
    EXPECT_EQ(host().NextReply(), refused);
  }
  host().Send(R"({"jsonrpc":"2.0","id":3,"method":"ping"})");
  EXPECT_EQ(host().NextReply(), Pong("3"));
}

TEST_F(WireEndToEnd, ARequestOverTheLineLimitIsAnsweredWithTheLimit) {
  const std::string pad(kLineLimit, 'x');
  struct Row {
    const char* name;
    std::string line;
    std::string id;  // empty: no reply
  };
  const Row rows[] = {
      {"id first", R"({"jsonrpc":"2.0","id":"big-1","method":"voice.transcript","params":{"text":")" + pad + R"("}})",
       R"("big-1")"},
      {"id after the params", R"({"jsonrpc":"2.0","method":"ping","params":{"text":")" + pad + R"(","n":[[{"}":1}]]},"id":2})",
       "2"},
      {"notification", R"({"jsonrpc":"2.0","method":"ping","params":{"text":")" + pad + R"("}})", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    host().Send(row.line);
    if (!row.id.empty()) {
      EXPECT_EQ(host().NextReply(),
                R"({"jsonrpc":"2.0","id":)" + row.id +
                    R"(,"error":{"code":-32600,"message":"request too large: the line limit is 1048575 bytes"}})");
    }
    host().Send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
    EXPECT_EQ(host().NextReply(), Pong(R"("after")"));
  }
  // The log is whole only once the daemon has ended: a line written after the last reply may not
  // have been read yet.
  daemon.FinishCleanly();
  EXPECT_THAT(daemon.Stderr(), HasSubstr("dropped JSON-RPC message: line of "));
}

TEST_F(WireEndToEnd, ARequestNestedTooDeepToBeReadIsAnswered) {
  const std::string deep = std::string(2000, '[') + std::string(2000, ']');
  host().Send(R"({"jsonrpc":"2.0","id":"deep","method":"voice.transcript","params":{"text":"x","n":)" + deep + "}}");
  EXPECT_EQ(host().NextReply(),
            R"({"jsonrpc":"2.0","id":"deep","error":{"code":-32600,"message":"request nested too deep: the nesting limit is 1024 levels"}})");
  host().Send(R"({"jsonrpc":"2.0","method":"ping","params":{"n":)" + deep + "}}");  // a notification: no reply
  host().Send(R"({"jsonrpc":"2.0","id":"after","method":"ping"})");
  EXPECT_EQ(host().NextReply(), Pong(R"("after")"));
}

TEST_F(WireEndToEnd, AHostReplyThatCannotBeReadFailsItsRequestAtOnce) {
  struct Row {
    const char* name;
    std::string reply;  // "@" stands for the id of the daemon's request
    std::string failure;
  };
  const Row rows[] = {
      {"id as a string", R"({"jsonrpc":"2.0","id":"@","result":{"text":"x"}})",
       "host reply could not be read: id is not an integer"},
      {"cut off", R"({"jsonrpc":"2.0","id":@,"result":{"text":"x)",
       "host reply could not be read: json: "},
      {"nested 100,000 deep", R"({"jsonrpc":"2.0","id":@,"result":)" + std::string(100000, '[') +
                                  std::string(100000, ']') + "}",
       "host reply could not be read: json: "},
      {"over the line limit", R"({"jsonrpc":"2.0","id":@,"result":{"text":")" + std::string(2 * kLineLimit, 'x') +
                                  R"("}})",
       "host reply could not be read: a line of "},
      {"over the line limit, id last", R"({"jsonrpc":"2.0","result":{"text":")" + std::string(2 * kLineLimit, 'x') +
                                           R"("},"id":"@"})",
       "host reply could not be read: a line of "},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    const std::string id = std::to_string(i + 1);
    host().Send(Transcript(id, "read:f" + id));
    auto request = host().WaitForRequest(i);
    ASSERT_TRUE(request);
    std::string line = row.reply;
    line.replace(line.find('@'), 1, std::to_string(request->id));
    host().Send(line);
    auto reply = host().NextReply();
    ASSERT_TRUE(reply);
    EXPECT_THAT(*reply, StartsWith(R"({"jsonrpc":"2.0","id":)" + id + R"(,"error":{"code":-32000,"message":")" +
                                   row.failure));
    // The next turn is not held up by the one before.
    host().Send(R"({"jsonrpc":"2.0","id":"p","method":"ping"})");
    EXPECT_EQ(host().NextReply(), Pong(R"("p")"));
  }
}

TEST_F(WireEndToEnd, NoLineTheDaemonWritesIsLongerThanTheLimit) {
  // A host error message of 900 KB comes back cut to a few KiB, saying how much was left out.
  host().Answer("host.readFile", HostReply::Error(-32000, std::string(900000, 'e')));
  host().Send(Transcript("1", "read:f"));
  auto reply = host().NextReply();
  ASSERT_TRUE(reply);
  EXPECT_LT(reply->size(), 8192u);
  EXPECT_THAT(*reply, HasSubstr(R"("message":"-32000: eeee)"));
  EXPECT_THAT(*reply, HasSubstr("\xe2\x80\xa6 (895904 bytes left out)\"}}"));

  // A reply that would outgrow the line (each '<' is written as six bytes) is refused as such.
  const std::string wide(200000, '<');
  host().Send(Transcript("2", "fail:" + wide));
  EXPECT_EQ(host().NextReply(),
            R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"reply too large: the line limit is 1048575 bytes"}})");

  // So is a request to the host that would: the turn fails instead of waiting for a reply that
  // could never come.
  host().Send(R"({"jsonrpc":"2.0","id":3,"method":"voice.transcript","params":{"text":"apply:core-1","activeFile":")" +
              wide + R"("}})");
  reply = host().NextReply();
  ASSERT_TRUE(reply);
  EXPECT_THAT(*reply, StartsWith(R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":"host.applyDirectives request too large: a line of )"));
  EXPECT_EQ(host().Requests().size(), 1u);  // the readFile only
  daemon.FinishCleanly();  // the log is whole once the daemon has ended
  EXPECT_THAT(daemon.Stderr(), HasSubstr("reply to voice.transcript too large: line of "));
}

}  // namespace
