// The JSON-RPC line server over an in-memory connection: line framing and its limits, envelope
// reading, request tasks and the order of their replies, outbound requests and their replies,
// and how the end (or failure) of input settles everything still waiting.
#include <atomic>
#include <condition_variable>
#include <future>
#include <limits>
#include <set>
#include <stdexcept>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "rpc/server_fixture.h"
#include "wire/rpc/top_level.h"

namespace rpctest {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using testsupport::HostReply;

// A one-shot gate a handler can wait on while the test decides when it may go on.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_; });
  }
  // Bounded: false when the gate was not opened within the wait.
  bool WaitFor(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, wait, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// A ping request line padded (inside params) to exactly `size` bytes, line feed excluded.
std::string PingLineOfSize(int64_t id, size_t size) {
  std::string head = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"pad":")";
  std::string tail = "\"}}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

using ServerTest = ServerFixture;

// An id text longer than the top-level reading keeps of a line it reads in passing.
std::string LongId(const std::string& piece) {
  std::string id;
  while (id.size() <= 2 * rpc::TopLevelScan::kMaxKeptId) id += piece;
  return id;
}

// A request line whose params hold one value nested in levels-1 arrays, so that the whole line
// nests levels deep.
std::string NestedRequest(const std::string& id_member, size_t levels, const std::string& method = "ping") {
  return "{" + id_member + R"("method":")" + method + R"(","params":{"a":)" + std::string(levels - 2, '[') +
         std::string(levels - 2, ']') + "}}";
}

// The refusal of a request nested deeper than the parser goes, after its id.
const std::string kTooDeep =
    R"(,"error":{"code":-32600,"message":"request nested too deep: the nesting limit is 1024 levels"}})";

// The one reply to a line that is a JSON array.
const std::string kBatchRefused =
    R"({"jsonrpc":"2.0","id":null,"error":{"code":-32600,"message":"batch requests are not supported"}})";

std::string TooLarge(const std::string& id) {
  return R"({"jsonrpc":"2.0","id":)" + id +
         R"(,"error":{"code":-32600,"message":"request too large: the line limit is 1048575 bytes"}})";
}

TEST_F(ServerTest, RequestsAreServedWhateverTheirIdAndVersion) {
  Start();
  struct Row {
    const char* name;
    std::string line;
    std::string reply;
  };
  const Row rows[] = {
      {"null id answers with null", R"({"jsonrpc":"2.0","id":null,"method":"ping"})", Pong("null")},
      {"string id", R"({"jsonrpc":"2.0","id":"1","method":"ping"})", Pong(R"("1")")},
      {"string id with escapes, as written", R"({"id":"\u0041\/<\"","method":"ping"})", Pong(R"("\u0041\/<\"")")},
      {"fractional id", R"({"jsonrpc":"2.0","id":1.5,"method":"ping"})", Pong("1.5")},
      {"exponent id", R"({"jsonrpc":"2.0","id":1e3,"method":"ping"})", Pong("1e3")},
      {"id beyond int64", R"({"jsonrpc":"2.0","id":9223372036854775808,"method":"ping"})",
       Pong("9223372036854775808")},
      {"string id of invalid UTF-8, written afresh", "{\"id\":\"a\xff\",\"method\":\"ping\"}",
       Pong("\"a\xef\xbf\xbd\"")},
      {"long string id with escapes, as written", R"({"id":")" + LongId("\\u00e9") + R"(","method":"ping"})",
       Pong("\"" + LongId("\\u00e9") + "\"")},
      {"number id of 1,100 digits, as written", R"({"id":1)" + std::string(1100, '0') + R"(,"method":"ping"})",
       Pong("1" + std::string(1100, '0'))},
      {"another version", R"({"jsonrpc":"1.0","id":3,"method":"ping"})", Pong(3)},
      {"no version", R"({"id":4,"method":"ping"})", Pong(4)},
      {"negative id", R"({"jsonrpc":"2.0","id":-5,"method":"ping"})", Pong(-5)},
      {"largest id", R"({"jsonrpc":"2.0","id":9223372036854775807,"method":"ping"})",
       Pong(std::numeric_limits<int64_t>::max())},
      {"smallest id", R"({"jsonrpc":"2.0","id":-9223372036854775808,"method":"ping"})",
       Pong(std::numeric_limits<int64_t>::min())},
      {"zero", R"({"id":0,"method":"ping"})", Pong("0")},
      {"negative zero, as written", R"({"id":-0,"method":"ping"})", Pong("-0")},
      {"exponent id of an integral value, as written", R"({"id":1E2,"method":"ping"})", Pong("1E2")},
      {"string id of an escaped digit, as written", R"({"id":"\u0031","method":"ping"})", Pong(R"("\u0031")")},
      {"of two ids the last, a string", R"({"id":1,"method":"ping","id":"x"})", Pong(R"("x")")},
      {"of two ids the last, an integer", R"({"id":"x","method":"ping","id":7})", Pong(7)},
      {"of two ids the last, negative zero under a folded name", R"({"id":"x","method":"ping","ID":-0})",
       Pong("-0")},
      {"ids inside params before the request's own", R"({"params":{"id":"no","x":[{"id":5}]},"id":-0,"method":"ping"})",
       Pong("-0")},
      {"folded member names", R"({"JSONRPC":"2.0","ID":6,"Method":"ping"})", Pong(6)},
      {"carriage return before the line feed", "{\"jsonrpc\":\"2.0\",\"id\":7,\"method\":\"ping\"}\r", Pong(7)},
      {"unknown method", R"({"jsonrpc":"2.0","id":8,"method":"nope"})",
       R"({"jsonrpc":"2.0","id":8,"error":{"code":-32601,"message":"Method not found"}})"},
      {"unknown method, string id", R"({"jsonrpc":"2.0","id":"x","method":"nope"})",
       R"({"jsonrpc":"2.0","id":"x","error":{"code":-32601,"message":"Method not found"}})"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    peer_->Send(row.line);
    EXPECT_EQ(Reply(), row.reply);
  }
  EXPECT_THAT(logs_.Lines(), IsEmpty());
}

TEST_F(ServerTest, UnreadableLinesAreLoggedOnceAndGetNoReply) {
  Start();
  const std::pair<const char*, const char*> rows[] = {
      {"boolean id", R"({"jsonrpc":"2.0","id":true,"method":"ping"})"},
      {"object id", R"({"jsonrpc":"2.0","id":{},"method":"ping"})"},
      {"number", "42"},
      {"syntax error", R"({"jsonrpc":"2.0","id":1,"method":"ping")"},
      {"trailing text", R"({"jsonrpc":"2.0","id":1,"method":"ping"} {})"},
      {"error not an object", R"({"jsonrpc":"2.0","id":1,"error":"boom"})"},
      {"method not a string", R"({"jsonrpc":"2.0","id":1,"method":7})"},
      {"version not a string", R"({"jsonrpc":2,"id":1,"method":"ping"})"},
      {"white space only", "   "},
  };
  int64_t sentinel = 100;
  for (const auto& [name, line] : rows) {
    SCOPED_TRACE(name);
    size_t before = logs_.Lines().size();
    peer_->Send(line);
    // The next reply is the sentinel's: the bad line got none.
    EXPECT_EQ(PingRoundTrip(sentinel), Pong(sentinel));
    ++sentinel;
    auto lines = logs_.Lines();
    ASSERT_EQ(lines.size(), before + 1);
    EXPECT_THAT(lines.back(), StartsWith("failed to parse JSON-RPC message: "));
  }
}

TEST_F(ServerTest, EmptyLinesAndStrayRepliesPassSilently) {
  Start();
  peer_->SendBytes("\n\r\n\n");
  peer_->Send("null");                                             // reads as an empty envelope
  peer_->Send(R"({"jsonrpc":"2.0","result":{"text":"x"}})");       // a reply without id
  peer_->Send(R"({"jsonrpc":"2.0","id":99,"result":{}})");         // an id never issued
  peer_->Send(R"({"jsonrpc":"2.0","id":98,"error":{"code":1,"message":"m"}})");
  EXPECT_EQ(PingRoundTrip(1), Pong(1));
  EXPECT_THAT(logs_.Lines(), IsEmpty());
  EXPECT_THAT(peer_->Requests(), IsEmpty());
}

TEST_F(ServerTest, LastLineWithoutLineFeedIsServedBeforeRunReturns) {
  Start();
  peer_->SendBytes(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                   "\r");
  peer_->CloseInput();
  EXPECT_EQ(Reply(), Pong(1));
  EXPECT_TRUE(AwaitRun().has_value());
}

TEST_F(ServerTest, LineOfTheLargestSizeIsReadAndOneByteMoreIsDroppedAndServingGoesOn) {
  Start();
  std::string largest = PingLineOfSize(1, 1048575);
  ASSERT_EQ(largest.size(), 1048575u);
  peer_->Send(largest);
  EXPECT_EQ(Reply(), Pong(1));

  // A request over the limit is answered, from the id read while its bytes passed.
  std::string too_long = PingLineOfSize(2, 1048576);
  peer_->Send(too_long);
  EXPECT_EQ(Reply(), TooLarge("2"));
  EXPECT_EQ(PingRoundTrip(3), Pong(3));
  EXPECT_THAT(logs_.Lines(),
              ElementsAre("dropped JSON-RPC message: line of 1048576 bytes is longer than the 1048575-byte limit"));

  // A carriage return counts towards the limit: it is part of the line until the line feed.
  peer_->SendBytes(PingLineOfSize(4, 1048574) + "\r\n");
  EXPECT_EQ(Reply(), Pong(4));
  peer_->SendBytes(PingLineOfSize(5, 1048575) + "\r\n");
  EXPECT_EQ(Reply(), TooLarge("5"));
  EXPECT_EQ(PingRoundTrip(6), Pong(6));
  EXPECT_EQ(logs_.Lines().size(), 2u);

  // Far longer lines cost no more memory than the buffer, and lines after them are served.
  peer_->Send(PingLineOfSize(7, 3 * 1048576 + 17));
  EXPECT_EQ(Reply(), TooLarge("7"));
  EXPECT_EQ(PingRoundTrip(8), Pong(8));
  EXPECT_THAT(logs_.Lines().back(), HasSubstr("line of 3145745 bytes"));
  EXPECT_TRUE(Finish().has_value());
}

TEST_F(ServerTest, OverlongLastLineWithoutLineFeedIsDroppedAtEndOfInput) {
  Start();
  peer_->SendBytes(std::string(1048576 + 10, 'x'));
  EXPECT_TRUE(Finish().has_value());
  EXPECT_THAT(logs_.Lines(),
              ElementsAre("dropped JSON-RPC message: line of 1048586 bytes is longer than the 1048575-byte limit"));
}

TEST_F(ServerTest, OverlongReplyFailsTheOutboundRequestItNames) {
  Start();
  peer_->Send(Transcript(1, "read:big.json"));
  ASSERT_TRUE(peer_->WaitForRequest(0));
  peer_->Send(Transcript(2, "read:other.json"));
  ASSERT_TRUE(peer_->WaitForRequest(1));
  // The host's reply to request 1 is too long to read; its id is read as it passes.
  std::string huge = R"({"jsonrpc":"2.0","id":1,"result":{"text":")" + std::string(2 * 1048576, 'a') + "\"}}";
  peer_->Send(huge);
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"host reply could not be read: a line of )" +
                         std::to_string(huge.size()) + R"( bytes is longer than the 1048575-byte limit"}})");
  // Over-long lines that are no object are nobody's reply: request 2 still waits.
  peer_->Send(std::string(3 * 1048576, 'a'));
  peer_->Send(std::string(3 * 1048576, ' '));
  peer_->Send("\"" + std::string(3 * 1048576, 'a') + "\"");
  // An over-long line whose id cannot be read may have been anyone's reply: the rest fail too.
  std::string garbage = R"({"jsonrpc":"2.0","result":)" + std::string(2 * 1048576, 'a');
  peer_->Send(garbage);
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"error":{"code":-32000,"message":"host reply dropped: a line of )" +
                         std::to_string(garbage.size()) + R"( bytes is longer than the 1048575-byte limit"}})");
  // Later outbound requests are unaffected.
  peer_->Answer("host.readFile", HostReply::Result(R"({"text":"small"})"));
  peer_->Send(Transcript(2, "read:small.json"));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"result":{"success":true,"summary":"read: small"}})");
  EXPECT_TRUE(Finish().has_value());
}

TEST_F(ServerTest, NotificationsAreCarriedOutWithoutAReply) {
  std::atomic<int> quick_calls = 0;
  std::atomic<int> task_calls = 0;
  rpc::HandlerDefinition quick{"quick", [&](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
                                 ++quick_calls;
                                 return {protocol::PingResult{"q"}, std::nullopt};
                               }};
  quick.Quick = true;
  rpc::HandlerDefinition task{"task", [&](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
                                ++task_calls;
                                return {{}, rpc::NewInternalError("failed all the same")};
                              }};
  Start({quick, task});
  peer_->Send(R"({"jsonrpc":"2.0","method":"$/cancelRequest","params":{"id":0}})");
  peer_->Send(R"({"jsonrpc":"2.0","method":"quick"})");
  peer_->Send(R"({"jsonrpc":"2.0","method":"task","params":{}})");
  // A client counting from 0 hears about its request 0 once.
  peer_->Send(R"({"jsonrpc":"2.0","id":0,"method":"quick"})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":0,"result":{"message":"q"}})");
  EXPECT_TRUE(Finish().has_value());  // every task has finished, its reply written if it had one
  EXPECT_EQ(quick_calls, 2);
  EXPECT_EQ(task_calls, 1);
  EXPECT_EQ(peer_->NextReply(std::chrono::milliseconds(0)), std::nullopt);
}

TEST_F(ServerTest, ABatchIsRefusedWithOneErrorReply) {
  Start();
  for (const char* line : {R"([{"jsonrpc":"2.0","id":1,"method":"ping"},{"jsonrpc":"2.0","id":2,"method":"ping"}])",
                           "[]", " [1"}) {
    SCOPED_TRACE(line);
    peer_->Send(line);
    if (line[1] != '[') {
      EXPECT_EQ(Reply(), kBatchRefused);
    }
    EXPECT_EQ(PingRoundTrip(3), Pong(3));  // and nothing else: a cut-off array is not JSON
  }
}

TEST_F(ServerTest, ARequestNestedDeeperThanTheParserGoesIsAnsweredWithTheLimit) {
  Start();
  struct Row {
    const char* name;
    std::string line;
    std::optional<std::string> reply;  // nullopt: none
  };
  const Row rows[] = {
      {"at the limit, read", NestedRequest(R"("id":1,)", 1024), Pong(1)},
      {"one level more", NestedRequest(R"("id":"deep",)", 1025), R"({"jsonrpc":"2.0","id":"deep")" + kTooDeep},
      {"a notification", NestedRequest("", 1025), std::nullopt},
      {"an unknown method", NestedRequest(R"("id":3,)", 1025, "nope"), R"({"jsonrpc":"2.0","id":3)" + kTooDeep},
      {"an id that is no id", NestedRequest(R"("id":{},)", 1025), R"({"jsonrpc":"2.0","id":null)" + kTooDeep},
      {"trailing text, so not JSON", NestedRequest(R"("id":4,)", 1025) + ",", std::nullopt},
      {"cut off, so not JSON", NestedRequest(R"("id":5,)", 1025).substr(0, 2000), std::nullopt},
      {"a batch", "[" + NestedRequest(R"("id":6,)", 1025) + "]",
       kBatchRefused},
  };
  int64_t sentinel = 100;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    peer_->Send(row.line);
    if (row.reply) {
      EXPECT_EQ(Reply(), *row.reply);
    }
    EXPECT_EQ(PingRoundTrip(sentinel), Pong(sentinel));  // and nothing else
    ++sentinel;
  }
}

// The nesting limit the refusal names is the one applied, whatever the innermost container of
// the request holds.
TEST_F(ServerTest, ARequestIsReadToTheNestingLimitWhateverItsInnermostValue) {
  Start();
  struct Shape {
    const char* name;
    std::string inner;     // the innermost value, inside the arrays
    size_t inner_levels;   // the levels it adds
  };
  const Shape shapes[] = {
      {"an empty array", "[]", 1},
      {"a number", "1", 0},
      {"an empty object", "{}", 1},
      {"an object with a member", R"({"b":true})", 1},
      {"a string of brackets", R"("[[{")", 0},
  };
  int64_t id = 1;
  for (const Shape& shape : shapes) {
    for (size_t levels : {size_t{1023}, size_t{1024}, size_t{1025}}) {
      // The request object and its params object are two levels; arrays make up the rest.
      const size_t arrays = levels - 2 - shape.inner_levels;
      const std::string line = R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"a":)" +
                               std::string(arrays, '[') + shape.inner + std::string(arrays, ']') + "}}";
      SCOPED_TRACE(std::string(shape.name) + ", " + std::to_string(levels) + " levels");
      peer_->Send(line);
      EXPECT_EQ(Reply(), levels <= 1024 ? Pong(id) : R"({"jsonrpc":"2.0","id":)" + std::to_string(id) + kTooDeep);
      ++id;
    }
  }
}

// The read loop reads every line into the same envelope and serves a request from it in place:
// nothing of one line may show in the next, whether that one is served on the read loop or on a
// task.
TEST_F(ServerTest, EachRequestSeesOnlyItsOwnLine) {
  // Answers with what it was given: version, method, params and id text.
  auto echo = [](const protocol::JSONRPCRequest& r) -> rpc::HandlerReply {
    return {protocol::PingResult{r.jsonrpc + "|" + r.method + "|" + r.params.text + "|" + r.id.text}, std::nullopt};
  };
  rpc::HandlerDefinition quick{"echo", echo};
  quick.Quick = true;
  rpc::HandlerDefinition task{"echo.task", echo};
  Start({quick, task});
  struct Row {
    const char* name;
    std::vector<std::string> before;  // lines whose members must not carry over
    std::string request;              // @ stands for the method
    std::optional<std::string> echoed;  // nullopt: no reply (a notification)
  };
  const Row rows[] = {
      {"all members", {}, R"({"jsonrpc":"2.0","id":1,"method":"@","params":{"x":[1,"y"]}})",
       R"(2.0|@|{"x":[1,"y"]}|1)"},
      {"after a request with all members",
       {R"({"jsonrpc":"2.0","id":"s","method":"ping","params":{"long":")" + std::string(5000, 'p') + R"("}})"},
       R"({"id":2,"method":"@"})", "|@||2"},
      {"a notification after a request with an id",
       {R"({"jsonrpc":"2.0","id":3,"method":"ping"})"}, R"({"method":"@","params":[]})", std::nullopt},
      {"after a host reply", {R"({"jsonrpc":"1.0","id":99,"result":{"r":1},"params":{"p":1}})"},
       R"({"id":4,"method":"@"})", "|@||4"},
      {"after a reply whose method is null", {R"({"jsonrpc":"2.0","id":5,"method":null,"params":{"p":1}})"},
       R"({"id":6,"method":"@"})", "|@||6"},
      {"after a line that does not read", {R"({"jsonrpc":"2.0","id":7,"method":"ping","params":{"p":})"},
       R"({"id":8,"method":"@"})", "|@||8"},
      {"after a request of the wrong shape", {R"({"jsonrpc":"2.0","id":[9],"method":"ping","params":{"p":1}})"},
       R"({"id":10,"method":"@"})", "|@||10"},
      {"null members", {R"({"jsonrpc":"2.0","id":11,"method":"ping","params":{"p":1}})"},
       R"({"jsonrpc":null,"id":12,"method":"@","params":null})", "|@|null|12"},
  };
  int64_t sentinel = 1000;
  for (const char* method : {"echo", "echo.task"}) {
    for (const Row& row : rows) {
      SCOPED_TRACE(std::string(method) + ": " + row.name);
      for (const std::string& line : row.before) peer_->Send(line);
      std::string request = row.request;
      request.replace(request.find('@'), 1, method);
      peer_->Send(request);
      peer_->Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(sentinel) + R"(,"method":"ping"})");
      // The lines before may be answered too; a task's reply may come after the sentinel's.
      std::optional<std::string> echo_reply;
      bool sentinel_seen = false;
      while (!sentinel_seen || (row.echoed && !echo_reply)) {
        const std::string reply = Reply();
        if (reply.empty()) break;
        if (reply == Pong(sentinel)) {
          sentinel_seen = true;
        } else if (reply.find(method) != std::string::npos) {
          EXPECT_EQ(echo_reply, std::nullopt) << "answered twice";
          echo_reply = reply;
        }
      }
      if (row.echoed) {
        std::string echoed = *row.echoed;
        echoed.replace(echoed.find('@'), 1, method);
        std::string quoted;
        json::AppendQuoted(quoted, echoed);
        EXPECT_EQ(echo_reply.value_or(""), R"({"jsonrpc":"2.0","id":)" + echoed.substr(echoed.rfind('|') + 1) +
                                               R"(,"result":{"message":)" + quoted + "}}");
      } else {
        EXPECT_EQ(echo_reply, std::nullopt);
      }
      ++sentinel;
    }
  }
  // Every task has finished: a notification answered late would be here.
  EXPECT_TRUE(Finish().has_value());
  EXPECT_EQ(peer_->NextReply(std::chrono::milliseconds(0)), std::nullopt);
}

// A request handed to a task keeps its own members while the read loop reads further lines into
// the envelope it came from.
TEST_F(ServerTest, ARequestOnATaskKeepsItsMembersWhileLaterLinesAreRead) {
  Gate may_answer;
  rpc::HandlerDefinition slow{"slow", [&](const protocol::JSONRPCRequest& r) -> rpc::HandlerReply {
                                may_answer.Wait();
                                return {protocol::PingResult{r.jsonrpc + "|" + r.method + "|" + r.params.text},
                                        std::nullopt};
                              }};
  Start({slow});
  peer_->Send(R"({"jsonrpc":"2.0","id":"first","method":"slow","params":{"mine":true}})");
  for (int64_t id = 1; id <= 3; ++id) {
    peer_->Send(R"({"jsonrpc":"other","id":)" + std::to_string(id) + R"(,"method":"ping","params":{"not":"mine"}})");
    EXPECT_EQ(Reply(), Pong(id));
  }
  may_answer.Open();
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":"first","result":{"message":"2.0|slow|{\"mine\":true}"}})");
}

TEST_F(ServerTest, RepliesAreWrittenInTheOrderHandlersFinish) {
  Gate slow_may_finish;
  Start({{"slow", [&](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
            slow_may_finish.Wait();
            return {protocol::PingResult{"slow"}, std::nullopt};
          }},
         {"fast", [](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
            return {protocol::PingResult{"fast"}, std::nullopt};
          }}});
  peer_->SendBytes(R"({"jsonrpc":"2.0","id":1,"method":"slow"})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"fast"})"
                   "\n");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"result":{"message":"fast"}})");
  slow_may_finish.Open();
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":1,"result":{"message":"slow"}})");
}

TEST_F(ServerTest, RequestsAreAnsweredWhileAnEarlierOneWaitsForTheHost) {
  Start();
  peer_->Send(Transcript(1, "read:a.txt"));
  auto held = peer_->WaitForRequest(0);
  ASSERT_TRUE(held);
  EXPECT_EQ(held->line, R"({"jsonrpc":"2.0","id":1,"method":"host.readFile","params":{"path":"a.txt"}})");
  EXPECT_EQ(PingRoundTrip(2), Pong(2));
  peer_->Send(Transcript(3, "hello"));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":3,"result":{"success":true,"summary":"heard: hello"}})");
  peer_->Release(held->id, HostReply::Result(R"({"text":"A"})"));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":1,"result":{"success":true,"summary":"read: A"}})");
}

TEST_F(ServerTest, HostRepliesForUnknownIdsAndSecondCopiesReachNobody) {
  Start();
  peer_->Send(Transcript(1, "read:one"));
  auto first = peer_->WaitForRequest(0);
  ASSERT_TRUE(first);
  peer_->Release(first->id, HostReply::Result(R"({"text":"first"})"));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":1,"result":{"success":true,"summary":"read: first"}})");

  peer_->Send(Transcript(2, "read:two"));
  auto second = peer_->WaitForRequest(1);
  ASSERT_TRUE(second);
  ASSERT_EQ(second->id, first->id + 1);
  // A second copy of the answered reply, and a reply to an id never issued: both dropped, so
  // the waiting request still gets its own.
  peer_->Release(first->id, HostReply::Result(R"({"text":"copy"})"));
  peer_->Release(77, HostReply::Result(R"({"text":"stranger"})"));
  peer_->Release(second->id, HostReply::Result(R"({"text":"second"})"));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"result":{"success":true,"summary":"read: second"}})");
  EXPECT_THAT(logs_.Lines(), IsEmpty());
}

TEST_F(ServerTest, OutboundIdsCountFromOneAcrossMethods) {
  Start();
  peer_->Answer("host.applyDirectives", HostReply::Result(R"({"items":[{"status":"ok"}]})"));
  peer_->Answer("host.readFile", HostReply::Result(R"({"text":"t"})"));
  peer_->Answer("host.getDocumentSymbols", HostReply::Result(
      R"({"symbols":[{"name":"f","kind":"Function","range":{"startLine":1,"startChar":0,"endLine":3,"endChar":1},"selectionRange":{"startLine":1,"startChar":9,"endLine":1,"endChar":10}}]})"));
  peer_->Answer("host.workspaceSymbolSearch",
                HostReply::Result(R"({"hits":[{"path":"a.go","line":2,"character":5,"preview":"func f","matchLength":1}]})"));

  protocol::HostApplyParams apply;
  apply.applyBatchId = "core-1";
  apply.directives = std::vector<protocol::VoiceTranscriptDirective>{};
  auto applied = server_->ApplyDirectives(apply);
  ASSERT_TRUE(applied) << applied.error().message();
  ASSERT_TRUE(applied->items);
  EXPECT_EQ(applied->items->at(0).status, "ok");

  auto text = server_->ReadHostFile("src/a.go");
  ASSERT_TRUE(text) << text.error().message();
  EXPECT_EQ(*text, "t");

  auto symbols = server_->GetDocumentSymbols({"src/a.go"});
  ASSERT_TRUE(symbols) << symbols.error().message();
  ASSERT_TRUE(symbols->symbols);
  ASSERT_EQ(symbols->symbols->size(), 1u);
  EXPECT_EQ(symbols->symbols->at(0).selectionRange.startChar, 9);

  protocol::HostWorkspaceSymbolSearchParams search;
  search.query = "f";
  search.symbolKind = "Function";
  auto hits = server_->WorkspaceSymbolSearch(search);
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_TRUE(hits->hits);
  EXPECT_EQ(hits->hits->at(0).matchLength, 1);

  std::vector<std::string> lines;
  for (const auto& r : peer_->Requests()) lines.push_back(r.line);
  EXPECT_THAT(lines,
              ElementsAre(
                  R"({"jsonrpc":"2.0","id":1,"method":"host.applyDirectives","params":{"applyBatchId":"core-1","activeFile":"","directives":[]}})",
                  R"({"jsonrpc":"2.0","id":2,"method":"host.readFile","params":{"path":"src/a.go"}})",
                  R"({"jsonrpc":"2.0","id":3,"method":"host.getDocumentSymbols","params":{"path":"src/a.go"}})",
                  R"({"jsonrpc":"2.0","id":4,"method":"host.workspaceSymbolSearch","params":{"query":"f","symbolKind":"Function"}})"));
}

TEST_F(ServerTest, HostReplyShapesForReadFile) {
  Start();
  struct Row {
    const char* name;
    HostReply reply;
    std::optional<std::string> text;  // nullopt: the read fails
    std::string error_part;
  };
  const Row rows[] = {
      {"text", HostReply::Result(R"({"text":"hello"})"), "hello", ""},
      {"null result is the empty text", HostReply::Result("null"), "", ""},
      {"empty object is the empty text", HostReply::Result("{}"), "", ""},
      {"no result fails", HostReply::WithoutResult(), std::nullopt, "json"},
      {"error reply", HostReply::Error(-32001, "no such file"), std::nullopt, "-32001: no such file"},
      {"result of the wrong shape", HostReply::Result(R"({"text":5})"), std::nullopt, "json"},
      {"result not an object", HostReply::Result(R"("hello")"), std::nullopt, "json"},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    peer_->Answer("host.readFile", row.reply);
    auto got = server_->ReadHostFile("f.txt");
    if (row.text) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *row.text);
    } else {
      ASSERT_FALSE(got);
      if (row.error_part.starts_with("-")) {
        EXPECT_EQ(got.error().message(), row.error_part);
      } else {
        EXPECT_THAT(got.error().message(), HasSubstr(row.error_part));
      }
    }
  }
}

// Replies that arrive together, each large enough that one request still reads its result
// while the read loop reads the next line: every request gets its own reply whole, and the
// failures read as they always have.
TEST_F(ServerTest, RepliesArrivingTogetherEachReachTheirOwnRequest) {
  Start();
  constexpr int kReaders = 8;
  std::vector<std::optional<errors::Result<std::string>>> got(kReaders);
  std::vector<std::thread> readers;
  for (int i = 0; i < kReaders; ++i) {
    readers.emplace_back([&, i] { got[i] = server_->ReadHostFile("f" + std::to_string(i)); });
  }
  auto big_text = [](int i) {
    std::string t;
    while (t.size() < 64 * 1024) t += "f" + std::to_string(i) + " <a href=\"x\">&amp;</a>\n\t caf\xc3\xa9 \xe2\x80\xa8 ";
    return t;
  };
  auto reply_for = [&](int i) {
    std::string quoted;
    json::AppendQuoted(quoted, big_text(i));
    switch (i) {
      case 4: return HostReply::Result(R"({"TEXT":"folded","text":)" + quoted + "}");
      case 5: return HostReply::Result(R"({"text":5})");
      case 6: return HostReply::WithoutResult();
      case 7: return HostReply::Error(-32001, "gone");
      default: return HostReply::Result(R"({"text":)" + quoted + "}");
    }
  };
  std::string burst;  // the replies in the reverse order of the requests, in one write
  for (int k = kReaders - 1; k >= 0; --k) {
    auto request = peer_->WaitForRequest(static_cast<size_t>(k));
    EXPECT_TRUE(request);
    if (!request) continue;
    auto params = json::Decode<protocol::HostReadFileParams>(request->params);
    EXPECT_TRUE(params);
    if (!params) continue;
    burst += reply_for(std::stoi(params->path.substr(1))).Line(request->id) + "\n";
  }
  peer_->SendBytes(burst);
  for (auto& t : readers) t.join();

  for (int i = 0; i < kReaders; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(got[i].has_value());
    const errors::Result<std::string>& r = *got[i];
    switch (i) {
      case 5:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "json: value does not match the expected shape");
        break;
      case 6:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "json: Empty: no JSON found");
        break;
      case 7:
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().message(), "-32001: gone");
        break;
      default:
        ASSERT_TRUE(r) << r.error().message();
        EXPECT_EQ(*r, big_text(i));
    }
  }
}

TEST_F(ServerTest, RequestReturnsTheRawResult) {
  Start();
  peer_->Answer("x.raw", HostReply::Result(R"({ "b" : [1, 2], "a" : null })"));
  peer_->Answer("x.none", HostReply::WithoutResult());
  auto raw = server_->Request("x.raw", protocol::PingParams{});
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, R"({"b":[1,2],"a":null})");
  auto none = server_->Request("x.none", protocol::PingParams{});
  ASSERT_TRUE(none);
  EXPECT_EQ(*none, "");
}

TEST_F(ServerTest, EndOfInputWhileAHandlerWaitsOnTheHostEndsCleanly) {
  Start();
  peer_->Send(Transcript(1, "read:never-answered"));
  ASSERT_TRUE(peer_->WaitForRequest(0));
  errors::Status status = Finish();
  EXPECT_TRUE(status.has_value()) << status.error().message();
  // The waiting request failed with the closed connection, and its turn reported it.
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"host connection closed"}})");
  // Once input has ended, a new outbound request fails at once instead of waiting forever.
  auto late = server_->ReadHostFile("late");
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().message(), "host connection closed");
}

TEST_F(ServerTest, ReadFailureEndsRunWithTheErrorAfterTheTasksFinish) {
  Start();
  peer_->Send(Transcript(1, "read:pending"));
  ASSERT_TRUE(peer_->WaitForRequest(0));
  transport_->FailNextRead("read: input/output error");
  errors::Status status = AwaitRun();
  ASSERT_FALSE(status.has_value());
  EXPECT_EQ(status.error().message(), "read: input/output error");
  EXPECT_EQ(Reply(),
            R"({"jsonrpc":"2.0","id":1,"error":{"code":-32000,"message":"host connection closed: read: input/output error"}})");
}

TEST_F(ServerTest, FailedWritesAreValuesAndStick) {
  Start();
  transport_->FailWrites("write: broken pipe");
  auto got = server_->ReadHostFile("x");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "write: broken pipe");
  // A lost reply is ignored: the server goes on reading and ends normally.
  peer_->Send(R"({"jsonrpc":"2.0","id":1,"method":"ping"})");
  peer_->Send(Transcript(2, "read:y"));
  EXPECT_TRUE(Finish().has_value());
  EXPECT_THAT(transport_->Writes(), IsEmpty());
}

TEST_F(ServerTest, HandlerResultsAndErrorsAreWrittenAsGiven) {
  Start({{"none", [](const protocol::JSONRPCRequest&) -> rpc::HandlerReply { return {}; }},
         {"custom-error", [](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
            return {protocol::PingResult{"ignored"}, protocol::JSONRPCErrorObject{-32099, "custom <&>"}};
          }},
         {"echo-params", [](const protocol::JSONRPCRequest& r) -> rpc::HandlerReply {
            return {r.params.text, std::nullopt};
          }},
         {"throws", [](const protocol::JSONRPCRequest&) -> rpc::HandlerReply { throw std::runtime_error("bad"); }},
         {"throws-other", [](const protocol::JSONRPCRequest&) -> rpc::HandlerReply { throw 7; }}});
  const std::pair<std::string, std::string> rows[] = {
      {R"({"id":1,"method":"none"})", R"({"jsonrpc":"2.0","id":1,"result":null})"},
      {R"({"id":2,"method":"custom-error"})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32099,"message":"custom \u003c\u0026\u003e"}})"},
      {R"({"id":3,"method":"echo-params","params": { "a" : [ 1 ] }})",
       R"({"jsonrpc":"2.0","id":3,"result":"{\"a\":[1]}"})"},
      {R"({"id":4,"method":"echo-params","params":null})", R"({"jsonrpc":"2.0","id":4,"result":"null"})"},
      {R"({"id":5,"method":"echo-params"})", R"({"jsonrpc":"2.0","id":5,"result":""})"},
      {R"({"id":6,"method":"throws"})", R"({"jsonrpc":"2.0","id":6,"error":{"code":-32000,"message":"bad"}})"},
      {R"({"id":7,"method":"throws-other"})",
       R"({"jsonrpc":"2.0","id":7,"error":{"code":-32000,"message":"unknown exception"}})"},
  };
  for (const auto& [line, reply] : rows) {
    SCOPED_TRACE(line);
    peer_->Send(line);
    EXPECT_EQ(Reply(), reply);
  }
}

TEST_F(ServerTest, ManyConcurrentRequestsEachGetExactlyOneReply) {
  Gate release;
  Start({{"wait", [&](const protocol::JSONRPCRequest& r) -> rpc::HandlerReply {
            release.Wait();
            return {protocol::PingResult{r.id.text}, std::nullopt};
          }}});
  constexpr int kRequests = 64;
  std::string batch;
  for (int i = 1; i <= kRequests; ++i) batch += R"({"id":)" + std::to_string(i) + R"(,"method":"wait"})" "\n";
  peer_->SendBytes(batch);
  // Every request runs at once: a ping still gets through while all 64 handlers are blocked.
  EXPECT_EQ(PingRoundTrip(1000), Pong(1000));
  release.Open();
  std::vector<bool> seen(kRequests + 1, false);
  for (int i = 0; i < kRequests; ++i) {
    std::string reply = Reply();
    auto decoded = json::Decode<protocol::JSONRPCResponse<protocol::PingResult>>(reply);
    ASSERT_TRUE(decoded) << reply;
    ASSERT_GE(decoded->id, 1);
    ASSERT_LE(decoded->id, kRequests);
    EXPECT_FALSE(seen[decoded->id]) << "second reply for " << decoded->id;
    seen[decoded->id] = true;
    EXPECT_EQ(decoded->result.message, std::to_string(decoded->id));
  }
  EXPECT_TRUE(Finish().has_value());
}

TEST_F(ServerTest, QuickRepliesReadTogetherGoOutInOneWriteInOrder) {
  Start();
  peer_->SendBytes(R"({"id":1,"method":"ping"})"
                   "\n"
                   R"({"id":2,"method":"nope"})"
                   "\n"
                   R"({"id":3,"method":"ping","params":[]})"
                   "\n");
  EXPECT_EQ(Reply(), Pong(1));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"error":{"code":-32601,"message":"Method not found"}})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":3,"error":{"code":-32602,"message":"Invalid params"}})");
  EXPECT_EQ(transport_->Writes().size(), 1u);
}

TEST_F(ServerTest, QuickReplyIsNotHeldBackByATaskThatBlocks) {
  Gate release;
  Start({{"block", [&](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
            release.Wait();
            return {};
          }}});
  peer_->SendBytes(R"({"id":1,"method":"ping"})"
                   "\n"
                   R"({"id":2,"method":"block"})"
                   "\n");
  EXPECT_EQ(Reply(), Pong(1));
  release.Open();
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"result":null})");
}

TEST_F(ServerTest, HeldQuickRepliesGoOutAheadOfATaskThatFinishesLater) {
  Gate hold_may_finish;
  Start({{"hold",
          [&](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
            hold_may_finish.Wait();
            return {protocol::PingResult{"held"}, std::nullopt};
          },
          /*Quick=*/true}});
  peer_->Send(Transcript(1, "read:a.txt"));
  auto request = peer_->WaitForRequest(0);
  ASSERT_TRUE(request);
  // Read together: a ping (its reply is held while more lines are at hand), the host's reply
  // that lets request 1 finish, and a quick request that keeps the read loop busy, so only
  // request 1's own write can carry the ping's reply out.
  peer_->SendBytes(R"({"jsonrpc":"2.0","id":2,"method":"ping"})"
                   "\n" +
                   HostReply::Result(R"({"text":"A"})").Line(request->id) + "\n" +
                   R"({"jsonrpc":"2.0","id":3,"method":"hold"})"
                   "\n");
  EXPECT_EQ(Reply(), Pong(2));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":1,"result":{"success":true,"summary":"read: A"}})");
  hold_may_finish.Open();
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":3,"result":{"message":"held"}})");
}

TEST_F(ServerTest, QuickRepliesGoOutAheadOfATaskStartedAfterThem) {
  Gate hold_may_finish;
  Start({{"fast", [](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
            return {protocol::PingResult{"fast"}, std::nullopt};
          }},
         {"hold",
          [&](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
            hold_may_finish.Wait();
            return {protocol::PingResult{"held"}, std::nullopt};
          },
          /*Quick=*/true}});
  // Read together: a ping, a request served by a task that finishes at once, and a quick
  // request that keeps the read loop busy, so only the task's write can carry the ping's reply,
  // which was made first.
  peer_->SendBytes(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":2,"method":"fast"})"
                   "\n"
                   R"({"jsonrpc":"2.0","id":3,"method":"hold"})"
                   "\n");
  EXPECT_EQ(Reply(), Pong(1));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"result":{"message":"fast"}})");
  hold_may_finish.Open();
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":3,"result":{"message":"held"}})");
}

// A method whose TryNow answers or declines as the request's params say, and whose handler (on a
// task) answers "task"; the handler counts its calls.
rpc::HandlerDefinition TryNowMethod(std::atomic<int>& handled) {
  rpc::HandlerDefinition row;
  row.Method = "maybe";
  row.Handler = [&handled](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
    ++handled;
    return {protocol::PingResult{"task"}, std::nullopt};
  };
  row.TryNow = [](const protocol::JSONRPCRequest& r) -> rpc::TryNowReply {
    const std::string& how = r.params.text;
    if (how == R"("now")") return {rpc::HandlerReply{protocol::PingResult{"now"}, std::nullopt}};
    if (how == R"("error")") return {rpc::HandlerReply{{}, protocol::JSONRPCErrorObject{-32099, "no <now>"}}};
    if (how == R"("invalid")") {
      protocol::VoiceTranscriptCompletion c;
      c.success = true;
      c.workspace = protocol::VoiceTranscriptWorkspaceHints{};  // needsFolder false is refused
      return {rpc::HandlerReply{std::move(c), std::nullopt}};
    }
    if (how == R"("throw")") throw std::runtime_error("bad now");
    if (how == R"("throw other")") throw 7;
    if (how == R"("later")") {
      return {std::nullopt, [] { return rpc::HandlerReply{protocol::PingResult{"later"}, std::nullopt}; }};
    }
    if (how == R"("later throws")") {
      return {std::nullopt, []() -> rpc::HandlerReply { throw std::runtime_error("bad later"); }};
    }
    return {};
  };
  return row;
}

TEST_F(ServerTest, RequestsTryNowAnswersAreServedOnTheReadLoopInOrder) {
  std::atomic<int> handled{0};
  Start({TryNowMethod(handled)});
  // Read together with pings around them: every reply is made by the read loop, in order, and
  // goes out in its one write; none reaches the handler.
  peer_->SendBytes(R"({"id":1,"method":"ping"})" "\n"
                   R"({"id":2,"method":"maybe","params":"now"})" "\n"
                   R"({"id":3,"method":"maybe","params":"error"})" "\n"
                   R"({"id":4,"method":"maybe","params":"invalid"})" "\n"
                   R"({"id":5,"method":"maybe","params":"throw"})" "\n"
                   R"({"id":6,"method":"maybe","params":"throw other"})" "\n"
                   R"({"id":7,"method":"ping"})" "\n");
  EXPECT_EQ(Reply(), Pong(1));
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"result":{"message":"now"}})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":3,"error":{"code":-32099,"message":"no \u003cnow\u003e"}})");
  EXPECT_EQ(Reply(),
            R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"voice transcript result: workspace object requires needsFolder=true"}})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":5,"error":{"code":-32000,"message":"bad now"}})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":6,"error":{"code":-32000,"message":"unknown exception"}})");
  EXPECT_EQ(Reply(), Pong(7));
  EXPECT_EQ(transport_->Writes().size(), 1u);
  EXPECT_EQ(handled.load(), 0);
  // An invalid result is logged as the handler's would be.
  EXPECT_THAT(logs_.Lines(), ElementsAre("invalid handler result for maybe: voice transcript result: workspace "
                                         "object requires needsFolder=true"));
}

TEST_F(ServerTest, ARequestTryNowDeclinesIsServedByItsHandlerOnATask) {
  Gate release;
  std::atomic<int> handled{0};
  rpc::HandlerDefinition row = TryNowMethod(handled);
  row.Handler = [&](const protocol::JSONRPCRequest& r) -> rpc::HandlerReply {
    ++handled;
    if (r.params.text == R"("wait")") release.Wait();
    return {protocol::PingResult{"task"}, std::nullopt};
  };
  Start({row});
  peer_->Send(R"({"id":1,"method":"maybe","params":"declined"})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":1,"result":{"message":"task"}})");
  // What a TryNow leaves for the task runs there in place of the handler, and answers a throw as
  // the handler's would be.
  peer_->Send(R"({"id":5,"method":"maybe","params":"later"})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":5,"result":{"message":"later"}})");
  peer_->Send(R"({"id":6,"method":"maybe","params":"later throws"})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":6,"error":{"code":-32000,"message":"bad later"}})");
  // A declined request that blocks holds up neither the read loop nor the next request TryNow
  // answers.
  peer_->Send(R"({"id":2,"method":"maybe","params":"wait"})");
  peer_->Send(R"({"id":3,"method":"maybe","params":"now"})");
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":3,"result":{"message":"now"}})");
  EXPECT_EQ(PingRoundTrip(4), Pong(4));
  release.Open();
  EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":2,"result":{"message":"task"}})");
  EXPECT_EQ(handled.load(), 2);
  EXPECT_TRUE(Finish().has_value());
}

TEST_F(ServerTest, ReadingGoesOnWhileTheHostIsNotReadingItsInput) {
  Gate reached;
  Start({{"mark", [&](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
            reached.Open();
            return {};
          }}});
  transport_->HoldWrites();
  // The ping is read on its own, so its reply is written before the read loop reads on; the
  // output takes nothing.
  const std::string ping = R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n";
  peer_->SendBytes(ping);
  ASSERT_TRUE(transport_->WaitForBytesRead(ping.size()));
  peer_->Send(Transcript(2, "hello"));  // its task blocks in the held write
  peer_->Send(R"({"jsonrpc":"2.0","id":3,"method":"mark"})");
  EXPECT_TRUE(reached.WaitFor(testsupport::kLineWait)) << "the read loop stopped behind the held output";
  transport_->ReleaseWrites();
  EXPECT_EQ(Reply(), Pong(1));
  // Requests 2 and 3 ran side by side; each reply comes once, whole.
  std::set<std::string> rest{Reply(), Reply()};
  EXPECT_THAT(rest, ElementsAre(R"({"jsonrpc":"2.0","id":2,"result":{"success":true,"summary":"heard: hello"}})",
                                R"({"jsonrpc":"2.0","id":3,"result":null})"));
  EXPECT_TRUE(Finish().has_value());
}

TEST_F(ServerTest, RequestsBeyondTheThreadBoundAreRefusedAtOnceWhilePingsGoOn) {
  Gate release;
  Start({{"wait", [&](const protocol::JSONRPCRequest& r) -> rpc::HandlerReply {
            release.Wait();
            return {protocol::PingResult{r.id.text}, std::nullopt};
          }}});
  constexpr int kBound = static_cast<int>(rpc::kMaxRequestThreads);
  constexpr int kExtra = 5;
  std::string batch;
  for (int i = 1; i <= kBound + kExtra; ++i) batch += R"({"id":)" + std::to_string(i) + R"(,"method":"wait"})" "\n";
  peer_->SendBytes(batch);
  // The read loop answers the extra ones itself, in order, without waiting for any handler.
  for (int i = kBound + 1; i <= kBound + kExtra; ++i) {
    EXPECT_EQ(Reply(), R"({"jsonrpc":"2.0","id":)" + std::to_string(i) +
                           R"(,"error":{"code":-32000,"message":"wait refused: all 256 request threads are busy"}})");
  }
  EXPECT_EQ(PingRoundTrip(9000), Pong(9000));
  release.Open();
  std::set<int64_t> answered;
  for (int i = 0; i < kBound; ++i) {
    auto decoded = json::Decode<protocol::JSONRPCResponse<protocol::PingResult>>(Reply());
    ASSERT_TRUE(decoded);
    EXPECT_TRUE(answered.insert(decoded->id).second) << "second reply for " << decoded->id;
  }
  EXPECT_EQ(answered.size(), static_cast<size_t>(kBound));
  EXPECT_EQ(*answered.rbegin(), kBound);
}

TEST_F(ServerTest, UnreadableHostReplyFailsTheRequestWhoseIdItCarries) {
  Start();
  struct Row {
    const char* name;
    std::string line;  // "@" stands for the id of the waiting request
    std::optional<std::string> error;  // nullopt: the line is not taken for that request's reply
  };
  const Row rows[] = {
      {"error a string", R"({"jsonrpc":"2.0","id":@,"error":"boom"})",
       "host reply could not be read: error is not an object"},
      {"error code a string", R"({"jsonrpc":"2.0","id":@,"error":{"code":"x","message":"m"}})",
       "host reply could not be read: error.code is not an integer"},
      {"error code a fraction", R"({"jsonrpc":"2.0","id":@,"error":{"code":1.5,"message":"m"}})",
       "host reply could not be read: error.code is not an integer"},
      {"error message a number", R"({"jsonrpc":"2.0","id":@,"error":{"code":1,"message":5}})",
       "host reply could not be read: error.message is not a string"},
      {"id written with a fraction", R"({"jsonrpc":"2.0","id":@.0,"result":{"text":"x"}})",
       "host reply could not be read: id is not an integer"},
      {"id with an exponent", R"({"jsonrpc":"2.0","id":@e0,"result":{"text":"x"}})",
       "host reply could not be read: id is not an integer"},
      {"id under another spelling", R"({"jsonrpc":"2.0","ID":@.0,"result":{"text":"x"}})",
       "host reply could not be read: id is not an integer"},
      {"jsonrpc a number", R"({"jsonrpc":2,"id":@,"result":{"text":"x"}})",
       "host reply could not be read: jsonrpc is not a string"},
      {"another id", R"({"jsonrpc":"2.0","id":@000,"error":"boom"})", std::nullopt},
      {"id not whole", R"({"jsonrpc":"2.0","id":@.5,"error":"boom"})", std::nullopt},
      {"id a string", R"({"jsonrpc":"2.0","id":"@","error":"boom"})",
       "host reply could not be read: id is not an integer"},
      {"id a string, otherwise readable", R"({"jsonrpc":"2.0","id":"@","result":{"text":"x"}})",
       "host reply could not be read: id is not an integer"},
      {"cut off", R"({"jsonrpc":"2.0","id":@,"result":{"text":"x)",
       "host reply could not be read: json: A string is opened, but never closed."},
      {"nested deeper than the parser goes", R"({"jsonrpc":"2.0","id":@,"result":)" + std::string(100000, '[') +
                                                  std::string(100000, ']') + "}",
       "host reply could not be read: json: The JSON document was too deep (too many nested objects and arrays)"},
      {"cut off, a request", R"({"jsonrpc":"2.0","id":@,"method":"x","params":{)", std::nullopt},
      {"cut off, null id", R"({"jsonrpc":"2.0","id":null,"result":{"n":@)", std::nullopt},
      {"a request, not a reply", R"({"jsonrpc":"2.0","id":@,"method":7})", std::nullopt},
      {"not an object", R"([@])", std::nullopt},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    SCOPED_TRACE(row.name);
    auto read = std::async(std::launch::async, [&] { return server_->ReadHostFile("f.txt"); });
    auto request = peer_->WaitForRequest(i);
    ASSERT_TRUE(request);
    std::string line = row.line;
    line.replace(line.find('@'), 1, std::to_string(request->id));
    peer_->Send(line);
    // A reply after the line reaches the request only if the line did not.
    peer_->Release(request->id, HostReply::Result(R"({"text":"read"})"));
    auto got = read.get();
    if (row.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), *row.error);
    } else {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, "read");
    }
  }
  // Each line is still logged as unreadable, once.
  EXPECT_EQ(logs_.Lines().size(), std::size(rows));
}

TEST(ErrorObjects, HaveTheFixedCodesAndTexts) {
  EXPECT_EQ(rpc::NewParseError(), (protocol::JSONRPCErrorObject{-32700, "Parse error"}));
  EXPECT_EQ(rpc::NewMethodNotFoundError(), (protocol::JSONRPCErrorObject{-32601, "Method not found"}));
  EXPECT_EQ(rpc::NewInvalidParamsError(), (protocol::JSONRPCErrorObject{-32602, "Invalid params"}));
  EXPECT_EQ(rpc::NewInternalError("why"), (protocol::JSONRPCErrorObject{-32000, "why"}));
}

}  // namespace
}  // namespace rpctest
