// The apply step against a scripted host: what is sent, the batch in flight while the host works,
// the report check, and that no way out leaves a batch in flight.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/fake_host.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace hostdirectives {
namespace {

using Item = protocol::VoiceTranscriptDirectiveApplyItem;

// Most tests send this batch; the checks below rely on it holding two directives, which is the
// count recorded in flight and the report length the host must match.
std::vector<protocol::VoiceTranscriptDirective> TwoDirectives() {
  return HitNavigateDirectives("src/a.go", 3, 4, 5);
}

TEST(ApplyBatchTest, Outcomes) {
  struct Row {
    const char* name;
    std::optional<errors::Result<protocol::HostApplyResult>> reply;  // nullopt: the fake's "ok" per directive
    std::optional<ApplyFailure::Stage> stage;                         // nullopt: success
    std::string text;                                                 // ApplyFailure::Text()
    std::optional<size_t> directive = std::nullopt;                   // the one whose item did not pass
  };
  // Wraps per-directive items, each a status and a message, in a successful host reply, so a row
  // can script exactly what the host reports.
  auto items = [](std::vector<Item> v) {
    protocol::HostApplyResult r;
    r.items = std::move(v);
    return errors::Result<protocol::HostApplyResult>(std::move(r));
  };
  // Statuses and messages are trimmed before they are read (" ok ", " failed ", " stale file\n"),
  // and matching is case-sensitive, so "OK" is unknown. A report whose length differs from the two
  // directives sent fails whatever it says. A failed item without a message falls back to "host
  // apply failed" as its reason.
  const Row rows[] = {
      {"accepted", std::nullopt, std::nullopt, ""},
      {"ok and skipped pass", items({{" ok ", ""}, {"skipped", "not needed"}}), std::nullopt, ""},
      {"host error", errors::Fail("-32000: extension crashed"), ApplyFailure::Stage::kSend,
       "host.applyDirectives failed: -32000: extension crashed"},
      {"too few items", items({{"ok", ""}}), ApplyFailure::Stage::kReport,
       "host apply failed: directive apply batch: apply items length mismatch"},
      {"null items", protocol::HostApplyResult{}, ApplyFailure::Stage::kReport,
       "host apply failed: directive apply batch: apply items length mismatch"},
      {"failed with message", items({{"ok", ""}, {"failed", " stale file\n"}}), ApplyFailure::Stage::kReport,
       "host apply failed: stale file", 1},
      {"failed without message", items({{"failed", ""}, {"ok", ""}}), ApplyFailure::Stage::kReport,
       "host apply failed: host apply failed", 0},
      {"unknown status", items({{"ok", ""}, {"OK", ""}}), ApplyFailure::Stage::kReport,
       "host apply failed: directive apply batch: unknown status \"OK\"", 1},
      {"skipped passes, the next one failed", items({{"skipped", ""}, {" failed ", ""}}),
       ApplyFailure::Stage::kReport, "host apply failed: host apply failed", 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh host and session for each row, so queued replies and recorded requests never carry
    // over.
    testsupport::FakeHost host;
    // Rows without a reply leave the fake to answer "ok" for each directive it receives.
    if (row.reply) host.PushApplyReply(*row.reply);
    session::VoiceSession s;
    std::optional<session::DirectiveApplyBatch> in_flight;
    // Snapshots the session's in-flight record at the moment the host receives the request, which
    // proves the record is written before the send rather than after the reply.
    host.OnApply([&](const protocol::HostApplyParams&) { in_flight = s.PendingDirectiveApply; });

    protocol::VoiceTranscriptParams params;
    params.activeFile = "  /w/src/a.go ";
    // The id maker counts its calls; the first call yields 40 + 1, so the only id the batch should
    // carry is "core-41".
    int ids = 0;
    auto got = ApplyBatch(host, [&ids] { return "core-" + std::to_string(40 + ++ids); }, params, &s, TwoDirectives());

    EXPECT_EQ(ids, 1) << "one id per batch";
    // The record pairs the batch id with the number of directives sent, two here.
    EXPECT_EQ(in_flight, (session::DirectiveApplyBatch{"core-41", 2})) << "recorded before the send";
    // Holds for success, send failure and report failure alike.
    EXPECT_FALSE(s.PendingDirectiveApply.has_value()) << "cleared on every way out";
    ASSERT_EQ(host.ApplyRequests().size(), 1u);
    const auto sent = host.ApplyRequests()[0];
    EXPECT_EQ(sent.applyBatchId, "core-41");
    // The leading and trailing spaces stay, so the path is neither trimmed nor cleaned on the way
    // out.
    EXPECT_EQ(sent.activeFile, "  /w/src/a.go ") << "activeFile goes out as received";
    EXPECT_EQ(sent.directives, std::optional(TwoDirectives()));
    // Success hands back the batch id; each failure names its stage, its text and, for an item
    // that did not pass, that item's index.
    if (!row.stage) {
      ASSERT_TRUE(got.has_value()) << got.error().Text();
      EXPECT_EQ(*got, "core-41");
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().stage, *row.stage);
      EXPECT_EQ(got.error().Text(), row.text);
      EXPECT_EQ(got.error().directive, row.directive);
    }
  }
}

// "skipped" passes the report check, but not for the directive that carries the sender's change:
// the host did not make it. Other directives may still be skipped, and the report's own failures
// come first.
TEST(ApplyBatchTest, SkippedCarrierFailsTheStep) {
  struct Row {
    const char* name;
    std::vector<std::string> statuses;
    // Index of the directive that carries the sender's change; when it is absent or past the end,
    // no directive gets the stricter check.
    std::optional<size_t> carrier;
    std::string text;  // Text("delete"); "" for success
    std::optional<size_t> directive = std::nullopt;
  };
  // The report check runs first: an unknown status, a failure at any index or a short report is
  // returned even when the carrier was skipped. Only when the report passes does a skipped carrier
  // fail the step, with the carrier's own index as the directive.
  const Row rows[] = {
      {"carrier skipped", {"skipped", "ok"}, 0, "delete: the editor skipped the change", 0},
      {"carrier skipped, white space around", {"ok", " skipped\n"}, 1, "delete: the editor skipped the change", 1},
      {"another directive skipped", {"ok", "skipped"}, 0, ""},
      {"no carrier named", {"skipped", "skipped"}, std::nullopt, ""},
      {"carrier past the batch", {"skipped", "skipped"}, 7, ""},
      {"Skipped is no status", {"Skipped", "ok"}, 0,
       "host apply failed: directive apply batch: unknown status \"Skipped\"", 0},
      {"a failure after the skipped carrier wins", {"skipped", "failed"}, 0, "host apply failed: host apply failed", 1},
      {"a short report wins", {"skipped"}, 0, "host apply failed: directive apply batch: apply items length mismatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::FakeHost host;
    // Queues one reply whose items carry these statuses, in order.
    host.PushApplyStatuses(row.statuses);
    session::VoiceSession s;
    // The id and carrier are given directly, so no id is drawn; the params are empty.
    auto got = ApplyBatchWithID(host, protocol::VoiceTranscriptParams{}, &s, "core-5", TwoDirectives(), row.carrier);
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
    if (row.text.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
      continue;
    }
    ASSERT_FALSE(got.has_value());
    // The place "delete" prefixes only the skipped-carrier text; report failures read the same as
    // they would without it.
    EXPECT_EQ(got.error().Text("delete"), row.text);
    EXPECT_EQ(got.error().directive, row.directive);
  }
  // Without a place the text is the bare reason.
  testsupport::FakeHost host;
  host.PushApplyStatuses({"skipped"});
  session::VoiceSession s;
  // A one-directive batch whose only directive is the carrier, so the skipped report fails at
  // stage kSkipped.
  auto got = ApplyBatch(host, nullptr, protocol::VoiceTranscriptParams{}, &s,
                        {TwoDirectives().front()}, /*carrier=*/0);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().stage, ApplyFailure::Stage::kSkipped);
  EXPECT_EQ(got.error().Text(), "the editor skipped the change");
}

// With a null session a "failed" status in the report still passes, but a send error still fails
// the step.
TEST(ApplyBatchTest, WithoutSessionTheReportIsNotChecked) {
  testsupport::FakeHost host;
  host.PushApplyStatuses({"failed"});
  // Replies are consumed in order: the first call gets the statuses, the second gets the error.
  host.PushApplyError("broken pipe");
  protocol::VoiceTranscriptParams params;
  EXPECT_TRUE(ApplyBatchWithID(host, params, nullptr, "core-9", TwoDirectives()).has_value());
  auto failed = ApplyBatchWithID(host, params, nullptr, "core-10", TwoDirectives());
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "host.applyDirectives failed: broken pipe");
  ASSERT_EQ(host.ApplyRequests().size(), 2u);
  EXPECT_EQ(host.ApplyRequests()[0].applyBatchId, "core-9");
  // Default params send an empty activeFile.
  EXPECT_EQ(host.ApplyRequests()[0].activeFile, "");
}

// No reply is queued, so the fake answers with zero items for zero directives, and the lengths
// agree.
TEST(ApplyBatchTest, EmptyBatchWithEmptyReportPasses) {
  testsupport::FakeHost host;
  session::VoiceSession s;
  auto got = ApplyBatchWithID(host, protocol::VoiceTranscriptParams{}, &s, "core-1", {});
  EXPECT_TRUE(got.has_value());
  ASSERT_EQ(host.ApplyRequests().size(), 1u);
  // An empty batch still goes out as a present, empty directives list rather than an absent one.
  EXPECT_EQ(host.ApplyRequests()[0].directives, std::optional(std::vector<protocol::VoiceTranscriptDirective>{}));
}

// The callback rewrites the session's record while the host works. The rows show that the report
// length is compared with the two directives actually sent, not with whatever count the record
// holds when the reply arrives.
TEST(ApplyBatchTest, ReportIsCheckedAgainstTheBatchAsSent) {
  struct Row {
    const char* name;
    std::optional<session::DirectiveApplyBatch> meddled;  // what the session holds once the host answers
    std::vector<std::string> statuses;
    std::string text;  // "" for success
  };
  const Row rows[] = {
      {"record dropped mid-flight, good report", std::nullopt, {"ok", "ok"}, ""},
      {"record replaced mid-flight, good report", session::DirectiveApplyBatch{"core-x", 5}, {"ok", "skipped"}, ""},
      {"record replaced mid-flight, short report", session::DirectiveApplyBatch{"core-x", 1}, {"ok"},
       "host apply failed: directive apply batch: apply items length mismatch"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::FakeHost host;
    host.PushApplyStatuses(row.statuses);
    session::VoiceSession s;
    // Runs while the request is with the host, after the record was written and before the reply
    // is read.
    host.OnApply([&](const protocol::HostApplyParams&) { s.PendingDirectiveApply = row.meddled; });
    auto got = ApplyBatchWithID(host, protocol::VoiceTranscriptParams{}, &s, "core-3", TwoDirectives());
    if (row.text.empty()) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), row.text);
    }
    // Even a record replaced mid-flight with another batch's id is gone afterwards.
    EXPECT_FALSE(s.PendingDirectiveApply.has_value());
  }
}

// A record left from an earlier batch does not block a new one; it is overwritten and then
// cleared.
TEST(ApplyBatchTest, ReplacesAStaleBatchInFlight) {
  testsupport::FakeHost host;
  session::VoiceSession s;
  s.PendingDirectiveApply = session::DirectiveApplyBatch{"core-old", 7};
  EXPECT_TRUE(ApplyBatchWithID(host, protocol::VoiceTranscriptParams{}, &s, "core-2", TwoDirectives()).has_value());
  EXPECT_FALSE(s.PendingDirectiveApply.has_value());
}

}  // namespace
}  // namespace hostdirectives
