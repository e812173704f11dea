// The parameter decoder, the ping and voice.transcript handlers, their table and the method
// table, called directly; and the completion check as the host sees it, over the server.
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wire/rpc/handlers.h"
#include "wire/rpc/server.h"
#include "rpc/server_fixture.h"
#include "support/fake_transcript_service.h"

namespace rpctest {
namespace {

using ::testing::ElementsAre;

// Builds a JSON-RPC 2.0 request with id 1 for the given method; with nullopt the params are left
// unset, so the handler sees a request without params.
protocol::JSONRPCRequest RequestWithParams(std::string method, std::optional<std::string> params) {
  protocol::JSONRPCRequest r;
  r.jsonrpc = "2.0";
  r.id = json::RawJson{"1"};
  r.method = std::move(method);
  if (params) r.params.text = *params;
  return r;
}

// The result as it would go on the wire, or "error <code> <message>".
std::string Outcome(const rpc::HandlerReply& reply) {
  // An error prints as code and message joined by one space, so any blanks the message starts with
  // show as extra spaces: the message "  it broke \t" yields "error -32000   it broke \t".
  if (reply.error) return "error " + std::to_string(reply.error->code) + " " + reply.error->message;
  // Otherwise the result is serialized with json::Writer, so the test compares exactly the text
  // that would be sent.
  json::Writer w;
  reply.result.Write(w);
  return w.Take();
}

// Each row gives the raw params text, whether decoding succeeds and the text expected. Missing,
// blank or null params decode to an empty record. The member name "Text" still fills text, and
// unknown members are skipped. Wrong types fail, including 1.5 where a whole line number is read.
TEST(DecodeParams, ReadsTheRecordOrAnswersInvalidParams) {
  struct Row {
    const char* name;
    std::string raw;
    bool ok;
    std::string text;
  };
  const Row rows[] = {
      {"missing params", "", true, ""},
      {"white space only", " \t\r\n ", true, ""},
      {"Unicode white space only", "\v\f\u0085\u00a0\u2003", true, ""},
      {"null", "null", true, ""},
      {"exact name", R"({"text":"open it"})", true, "open it"},
      {"folded name", R"({"Text":"open it"})", true, "open it"},
      {"unknown member ignored", R"({"text":"a","whatever":[1,{"x":2}]})", true, "a"},
      {"number for a string", R"({"text":5})", false, ""},
      {"fractional line", R"({"cursorPosition":{"line":1.5,"character":0}})", false, ""},
      {"array", "[]", false, ""},
      {"string", R"("text")", false, ""},
      {"broken JSON", R"({"text":)", false, ""},
  };
  for (const auto& row : rows) {
    // Names the failing row in any assertion message from this iteration.
    SCOPED_TRACE(row.name);
    auto got = rpc::DecodeParams<protocol::VoiceTranscriptParams>(json::RawJson{row.raw});
    // ASSERT rather than EXPECT, so that got-> or got.error() is never read on the branch that
    // does not hold.
    ASSERT_EQ(got.has_value(), row.ok);
    if (row.ok) {
      EXPECT_EQ(got->text, row.text);
    } else {
      // Every refusal, whatever its cause, must equal the single invalid-params error.
      EXPECT_EQ(got.error(), rpc::NewInvalidParamsError());
    }
  }
}

// Ping takes no params, null or any object, and ignores its members. An array, number or string is
// answered with -32602.
TEST(PingHandler, AnswersPongToAnyObjectAndRefusesOtherParams) {
  rpc::Handler ping = rpc::NewPingHandler();
  const std::pair<const char*, std::optional<std::string>> accepted[] = {
      {"no params", std::nullopt}, {"null", "null"}, {"empty object", "{}"}, {"members", R"({"a":1,"b":[true]})"}};
  // A request built from nullopt omits params entirely, unlike the "null" row, which sends the
  // literal null.
  for (const auto& [name, params] : accepted) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Outcome(ping(RequestWithParams("ping", params))), R"({"message":"pong"})");
  }
  const std::pair<const char*, std::string> refused[] = {{"array", "[]"}, {"number", "1"}, {"string", R"("x")"}};
  for (const auto& [name, params] : refused) {
    SCOPED_TRACE(name);
    EXPECT_EQ(Outcome(ping(RequestWithParams("ping", params))), "error -32602 Invalid params");
  }
}

TEST(VoiceTranscriptHandler, TurnsTheServiceOutcomeIntoAResultOrError) {
  testsupport::FakeTranscriptService service;
  rpc::Handler handler = rpc::NewVoiceTranscriptHandler(service);
  struct Row {
    const char* name;
    std::string params;
    std::string outcome;
  };
  const Row rows[] = {
      {"success", R"({"text":"hello"})", R"({"success":true,"summary":"heard: hello"})"},
      {"text is a number", R"({"text":5})", "error -32602 Invalid params"},
      {"not accepted", R"({"text":"reject"})", "error -32602 Invalid params"},
      {"failed with a reason, blanks kept", R"({"text":"fail:  it broke \t"})", "error -32000   it broke \t"},
      {"failed with a blank reason", R"({"text":"fail: \t "})", "error -32000 voice.transcript failed"},
      {"failed with no reason", R"({"text":"fail:"})", "error -32000 voice.transcript failed"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // The rows expect the fake service to answer from the text: "hello" succeeds with "heard:
    // hello", "reject" becomes invalid params, and "fail:REASON" becomes -32000 with REASON kept
    // verbatim. A blank or empty REASON falls back to "voice.transcript failed".
    EXPECT_EQ(Outcome(handler(RequestWithParams("voice.transcript", row.params))), row.outcome);
  }
  // The decoded parameters reach the service whole.
  auto got = handler(RequestWithParams("voice.transcript", R"({"text":"x","activeFile":"/w/a.go","daemonConfig":{"sessionIdleResetMs":0}})"));
  // The call above sends members beyond text. A zero sessionIdleResetMs must arrive as present and
  // zero, not dropped as absent.
  ASSERT_FALSE(got.error);
  // Received lists the params of each call the service took; back() is the one just made.
  auto received = service.Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().activeFile, "/w/a.go");
  ASSERT_TRUE(received.back().daemonConfig);
  EXPECT_EQ(received.back().daemonConfig->sessionIdleResetMs, 0);
}

// The handler does not check its own result. It returns the rule-breaking completion without
// error, and only Validate on the result reports the rule.
TEST(VoiceTranscriptHandler, ReturnsTheCompletionForTheServerToValidate) {
  testsupport::FakeTranscriptService service;
  auto reply = rpc::NewVoiceTranscriptHandler(service)(RequestWithParams("voice.transcript", R"({"text":"invalid"})"));
  ASSERT_FALSE(reply.error);
  auto valid = reply.result.Validate();
  ASSERT_FALSE(valid);
  EXPECT_EQ(valid.error().message(), "voice transcript result: workspace object requires needsFolder=true");
}

// Answers at once what the utterance text says it can: "now" succeeds, "now-fail:REASON" fails
// with REASON, "now-reject" is not accepted; anything else is declined. Counts the calls of each
// entry.
class AnswerNowService final : public interfaces::VoiceTranscriptService {
 public:
  // Counts calls only; the try-now test expects this entry never to be reached.
  interfaces::TranscriptOutcome AcceptTranscript(const protocol::VoiceTranscriptParams&) override {
    ++accepted;
    return {};
  }
  std::optional<interfaces::TranscriptOutcome> TryAcceptTranscriptNow(const protocol::VoiceTranscriptParams& p) override {
    ++tried;
    if (p.text == "now") return interfaces::TranscriptOutcome{{.success = true, .summary = "done now"}, true, {}};
    // substr(9) drops the nine characters of "now-fail:", so "now-fail: broke " leaves the reason
    // " broke ".
    if (p.text.starts_with("now-fail:")) return interfaces::TranscriptOutcome{{}, true, p.text.substr(9)};
    // A default outcome, which the table expects to come back as invalid params.
    if (p.text == "now-reject") return interfaces::TranscriptOutcome{};
    // Declining leaves the work to the reply's Later callable.
    return std::nullopt;
  }
  int accepted = 0;
  int tried = 0;
};

TEST(VoiceTranscriptTryNow, AnswersWhatTheServiceCarriesOutAtOnceAsTheHandlerWould) {
  AnswerNowService service;
  rpc::TryHandler try_now = rpc::NewVoiceTranscriptTryNow(service);
  struct Row {
    const char* name;
    std::string params;
    std::optional<std::string> outcome;  // nullopt: declined
  };
  const Row rows[] = {
      {"carried out", R"({"text":"now"})", R"({"success":true,"summary":"done now"})"},
      {"failed with a reason, blanks kept", R"({"text":"now-fail: broke "})", "error -32000  broke "},
      {"failed with a blank reason", R"({"text":"now-fail: "})", "error -32000 voice.transcript failed"},
      {"not accepted", R"({"text":"now-reject"})", "error -32602 Invalid params"},
      {"declined by the service", R"({"text":"later"})", std::nullopt},
      {"params that do not read, without asking the service", R"({"text":5})", "error -32602 Invalid params"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    rpc::TryNowReply got = try_now(RequestWithParams("voice.transcript", row.params));
    // Now must be present exactly for the rows that have an expected outcome.
    ASSERT_EQ(got.Now.has_value(), row.outcome.has_value());
    if (got.Now) {
      EXPECT_EQ(Outcome(*got.Now), *row.outcome);
      // An answer given now carries no Later, so nothing else runs for that request.
      EXPECT_FALSE(got.Later);
    } else {
      // A declined utterance must come back with Later set.
      ASSERT_TRUE(got.Later);  // the task goes on from the params read here
    }
  }
  // Five rows reach the service. The row with {"text":5} fails decoding before the service is
  // asked, and Later is never called, so AcceptTranscript stays at zero.
  EXPECT_EQ(service.tried, 5);
  EXPECT_EQ(service.accepted, 0);
}

TEST(VoiceTranscriptTryNow, ServiceWithoutAnAnswerNowEntryDeclinesEveryUtterance) {
  testsupport::FakeTranscriptService service;
  rpc::TryHandler try_now = rpc::NewVoiceTranscriptTryNow(service);
  rpc::TryNowReply got =
      try_now(RequestWithParams("voice.transcript", R"({"text":"hello","controlRequest":"cancel_selection"})"));
  EXPECT_FALSE(got.Now);
  // Declining does not register a call with the fake service.
  EXPECT_TRUE(service.Received().empty());
  // Left for the task: the handler's answer, from the params already read.
  ASSERT_TRUE(got.Later);
  // Calling Later gives the same outcome as the full handler called directly on the same request.
  EXPECT_EQ(Outcome(got.Later()), Outcome(rpc::NewVoiceTranscriptHandler(service)(RequestWithParams(
                                       "voice.transcript", R"({"text":"hello","controlRequest":"cancel_selection"})"))));
  // Two calls were registered: one through Later and one through the direct handler call.
  EXPECT_EQ(service.Received().size(), 2u);
}

TEST(BuildHandlers, NamesPingThenVoiceTranscript) {
  testsupport::FakeTranscriptService service;
  auto rows = rpc::BuildHandlers(service);
  std::vector<std::string> methods;
  for (const auto& row : rows) methods.push_back(row.Method);
  // Rows come in order: ping first, then voice.transcript.
  EXPECT_THAT(methods, ElementsAre("ping", "voice.transcript"));
  // Only ping is marked Quick, and only voice.transcript carries a TryNow entry.
  EXPECT_TRUE(rows[0].Quick);
  EXPECT_FALSE(rows[1].Quick);
  EXPECT_FALSE(rows[0].TryNow);
  ASSERT_TRUE(rows[1].TryNow);
  EXPECT_EQ(Outcome(rows[0].Handler(RequestWithParams("ping", std::nullopt))), R"({"message":"pong"})");
  EXPECT_EQ(Outcome(rows[1].Handler(RequestWithParams("voice.transcript", R"({"text":"hi"})"))),
            R"({"success":true,"summary":"heard: hi"})");
}

// The router is built with a null log function.
TEST(Router, DispatchesByMethodAndLaterRegistrationsReplace) {
  rpc::Router router = rpc::NewRouter(nullptr);
  // Each handler answers with its own message, so the reply shows which registration served the
  // call.
  auto answering = [](std::string message) {
    return [message](const protocol::JSONRPCRequest&) -> rpc::HandlerReply {
      return {protocol::PingResult{message}, std::nullopt};
    };
  };
  router.Register({"m", answering("first")});
  EXPECT_EQ(Outcome(router.Handle(RequestWithParams("m", std::nullopt))), R"({"message":"first"})");
  // Registering "m" again replaces the first handler rather than failing.
  router.Register({"m", answering("second")});
  EXPECT_EQ(Outcome(router.Handle(RequestWithParams("m", std::nullopt))), R"({"message":"second"})");
  // Method lookup is exact: "M" differs only in case yet is not found, unlike param member names.
  // An empty method is not found either.
  EXPECT_EQ(Outcome(router.Handle(RequestWithParams("M", std::nullopt))), "error -32601 Method not found");
  EXPECT_EQ(Outcome(router.Handle(RequestWithParams("", std::nullopt))), "error -32601 Method not found");
}

using HandlersOverServerTest = ServerFixture;

// The server checks the completion the handler returned. A broken rule goes to the host as -32000
// with Validate's message, and is logged once with the method name in front.
TEST_F(HandlersOverServerTest, CompletionBreakingARuleReachesTheHostAsInternalError) {
  Start();
  // Transcript builds a voice.transcript request with this id and the text quoted as a JSON
  // string.
  peer_->Send(Transcript(9, "invalid"));
  EXPECT_EQ(Reply(),
            R"({"jsonrpc":"2.0","id":9,"error":{"code":-32000,"message":"voice transcript result: workspace object requires needsFolder=true"}})");
  EXPECT_THAT(logs_.Lines(),
              ElementsAre("invalid handler result for voice.transcript: voice transcript result: workspace object "
                          "requires needsFolder=true"));
}

TEST_F(HandlersOverServerTest, InboundMethodsOverTheWire) {
  Start();
  const std::pair<std::string, std::string> rows[] = {
      {R"({"jsonrpc":"2.0","id":1,"method":"ping","params":[]})",
       R"({"jsonrpc":"2.0","id":1,"error":{"code":-32602,"message":"Invalid params"}})"},
      {R"({"jsonrpc":"2.0","id":2,"method":"voice.transcript","params":{"text":7}})",
       R"({"jsonrpc":"2.0","id":2,"error":{"code":-32602,"message":"Invalid params"}})"},
      {Transcript(3, "fail: spaced out "),
       R"({"jsonrpc":"2.0","id":3,"error":{"code":-32000,"message":" spaced out "}})"},
      {Transcript(4, "fail:   "),
       R"({"jsonrpc":"2.0","id":4,"error":{"code":-32000,"message":"voice.transcript failed"}})"},
      {Transcript(5, "a < b"), R"({"jsonrpc":"2.0","id":5,"result":{"success":true,"summary":"heard: a \u003c b"}})"},
  };
  for (const auto& [line, reply] : rows) {
    SCOPED_TRACE(line);
    peer_->Send(line);
    EXPECT_EQ(Reply(), reply);
  }
  // Handler errors and successes write no log lines; only the broken-rule case above logs.
  EXPECT_THAT(logs_.Lines(), ::testing::IsEmpty());
}

}  // namespace
}  // namespace rpctest
