// Tests of the voice command planner over a scripted host and a scripted model: the prompt,
// schema and user text against hand-written fixtures, the checks on the model's plan, the
// directive and summary built from it, the manifest gathering with its size limits, the upward
// walk for package.json, and the apply step's failures.
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/flat_reply.h"
#include "flows/global/fakes.h"
#include "flows/global/global.h"
#include "flows/global/internal.h"
#include "flows/turn/turn.h"
#include "support/json/json.h"
#include "support/fake_host.h"
#include "support/source_file.h"
#include "support/text/text.h"

namespace global {
namespace {

using namespace internal;

// Loads a fixture by its path under the testdata folder; the prompt and schema tests compare
// against these files byte for byte, so any change to the planner's wording needs the matching
// fixture changed too.
std::string ReadFixture(const std::string& name) {
  return testsupport::ReadSourceFile("tests/flows/global/testdata/" + name);
}

// Exact failure text for any program that is not an allowed shell, including the ellipsis and dash
// characters; rows compare it with EXPECT_EQ, so it must track the planner's wording character for
// character.
constexpr char kShellText[] =
    "command: \"command\" must be a shell (powershell.exe, bash, sh, …) — put npx/npm/pnpm inside -Command or -c, "
    "not in \"command\"";
// Failure text for a status that is neither value after trimming and case folding; the rows for a
// missing status and for a bare null reply expect it as well.
constexpr char kStatusText[] = "command: model status must be \"ok\" or \"insufficient_context\"";

using testsupport::FlatReply;

// A planner wired to a scripted host and model, with batch ids "core-7", "core-8", ...
struct Planner {
  // Records every file read and every apply request; tests also queue apply errors or reports on
  // it before the turn runs.
  testsupport::FakeHost host;
  // Holds the queued replies that the planner receives in order and records each completion
  // request it is sent.
  flowtest::ScriptedModel model;
  // Starts at 7, which is why the bookkeeping test expects the batch id "core-7".
  int nextID = 7;
  protocol::VoiceTranscriptParams params;
  // The bookkeeping test reads this member from inside the host's apply hook, so the turn built by
  // Turn must act on this session.
  session::VoiceSession vs;

  Planner() {
    params.workspaceRoot = "/w/app";
    params.hostPlatform = "linux";
    // The padded active file is kept on purpose: the bookkeeping test checks that the apply
    // request carries it unchanged, and /w/app becomes the default working directory in the
    // directive rows.
    params.activeFile = " /w/app/src/main.ts ";
  }

  // The turn of transcript, with every dependency the route needs.
  turn::Context Turn(std::string transcript) {
    // Turn overwrites only the transcript, so any edits to params made before calling it reach
    // this turn.
    params.text = std::move(transcript);
    turn::Context t = turn::NewContext(params, turn::TrimRequest(params), vs, "root");
    t.Host = &host;
    t.Model = &model;
    // The lambda captures this, so the Planner must outlive the returned Context; each call
    // advances nextID, so a second batch in one Planner would be "core-8".
    t.NewBatchID = [this] { return "core-" + std::to_string(nextID++); };
    return t;
  }

  FlatReply Command(turn::Context t) {
    return testsupport::Flatten(HandleCommand(t));
  }

  // Queues exactly one model reply, then runs a full turn through HandleCommand; the default
  // transcript is used when a test only cares about the reply.
  FlatReply Run(std::string reply, std::string transcript = "run the tests") {
    model.replies = {std::move(reply)};
    return Command(Turn(std::move(transcript)));
  }

  // The one command directive sent, or a failed expectation.
  protocol::CommandDirective Sent() const {
    const auto reqs = host.ApplyRequests();
    EXPECT_EQ(reqs.size(), 1u);
    // On any unexpected shape this returns a default directive instead of reading an empty
    // optional, so the row comparison fails cleanly rather than crashing.
    if (reqs.size() != 1 || !reqs[0].directives || reqs[0].directives->size() != 1) return {};
    const protocol::VoiceTranscriptDirective& d = (*reqs[0].directives)[0];
    EXPECT_EQ(d.kind, "command");
    return d.commandDirective.value_or(protocol::CommandDirective{});
  }
};

// ---- Prompt, schema, user text ----

TEST(CommandPromptTest, SystemAndSchemaMatchFixtures) {
  EXPECT_EQ(voiceCommandSystemPrompt(), ReadFixture("command_system.txt"));
  // The schema is serialized with indentation because the fixture holds indented text; a compact
  // form would never match.
  EXPECT_EQ(json::ToIndentedString(json::Value(voiceCommandResponseSchema())), ReadFixture("command_schema.json"));
}

TEST(CommandPromptTest, RequestCarriesPromptUserTextAndSchema) {
  Planner p;
  // The blanks around the root show it is trimmed before file names are joined, since every read
  // below goes to "/w/..." with no blanks.
  p.params.workspaceRoot = " /w ";
  p.params.activeFile = "/w/apps/mobile/src/App.tsx";
  p.host.SetFile("/w/package.json", std::string("{\"name\":\"w\",\"private\":true}\n"));
  p.host.SetFile("/w/go.mod", std::string("module example.com/w"));
  p.host.SetFile("/w/yarn.lock", std::string(" \n\t"));  // blank: skipped
  p.host.SetFile("/w/apps/mobile/package.json", std::string("{}"));
  // The padded transcript must appear trimmed in the monorepo fixture, which also holds the go.mod
  // excerpt, the root package.json and the nearest-root line.
  FlatReply r = p.Run(R"({"status":"ok","command":"bash","args":["-lc","npm test"]})", "  run the mobile tests ");
  EXPECT_EQ(r.failure, "");
  ASSERT_EQ(p.model.requests.size(), 1u);
  const agent::CompletionRequest& req = p.model.requests[0];
  EXPECT_EQ(req.System, ReadFixture("command_system.txt"));
  EXPECT_EQ(req.User, ReadFixture("command_user_monorepo.txt"));
  EXPECT_EQ(req.JSONSchema, voiceCommandResponseSchema());

  // Every probe file is read from the root, then the walk goes up from the active file's folder.
  std::vector<std::string> want;
  // Probe files are read in the order commandContextProbeFiles gives; the walk then stops at
  // /w/apps/mobile, the first folder with a non-blank package.json, so /w/package.json is not read
  // a second time.
  for (const std::string& name : commandContextProbeFiles()) want.push_back("/w/" + name);
  want.push_back("/w/apps/mobile/src/package.json");
  want.push_back("/w/apps/mobile/package.json");
  EXPECT_EQ(p.host.ReadRequests(), want);
}

TEST(CommandPromptTest, UserTextLines) {
  struct Row {
    std::string name;
    protocol::VoiceTranscriptParams params;
    WorkspaceCommandContext gathered;
    std::string nearest;
    std::string want;
  };
  // Every user text begins with this header, the trimmed transcript and a blank line; each row
  // sets the transcript to " hi " to show the trimming.
  const std::string head = "User transcript:\nhi\n\n";
  // The rows show how the fields are rendered: a blank platform prints "(unknown)", a blank root
  // prints "(empty)", and a blank active file prints nothing. The extra note line is left out when
  // the nearest root equals the root after path cleaning and case folding, or when there is no
  // root. The excerpts section appears only when something was gathered, and the package.json flag
  // follows the found list.
  const Row rows[] = {
      {"blank platform, root and active file, nothing found",
       {.activeFile = "  ", .workspaceRoot = " ", .hostPlatform = "\t"},
       {},
       "",
       head + "hostPlatform: (unknown)\nworkspaceRoot: (empty)\nactiveFile: \nworkspaceRootHasPackageJson: false\n"
              "nearestPackageJsonRootFromActiveFile: (none — walk upward from activeFile found no package.json)\n"},
      {"nearest is the root under another letter case: no Note",
       {.activeFile = "/w/a.ts", .workspaceRoot = "/W", .hostPlatform = "darwin"},
       {},
       "/w",
       head + "hostPlatform: darwin\nworkspaceRoot: /W\nactiveFile: /w/a.ts\nworkspaceRootHasPackageJson: false\n"
              "nearestPackageJsonRootFromActiveFile: /w\n"},
      {"nearest equal to the root once cleaned: no Note",
       {.activeFile = "/w/a.ts", .workspaceRoot = "/w/", .hostPlatform = "linux"},
       {"--- package.json ---\n{}\n", {"package.json"}},
       "/w",
       head + "hostPlatform: linux\nworkspaceRoot: /w/\nactiveFile: /w/a.ts\nworkspaceRootHasPackageJson: true\n"
              "nearestPackageJsonRootFromActiveFile: /w\n\nGathered workspace file excerpts:\n--- package.json ---\n{}\n"},
      {"nearest without a root: no Note",
       {.activeFile = "/x/a.ts", .workspaceRoot = "", .hostPlatform = "linux"},
       {},
       "/x",
       head + "hostPlatform: linux\nworkspaceRoot: (empty)\nactiveFile: /x/a.ts\nworkspaceRootHasPackageJson: false\n"
              "nearestPackageJsonRootFromActiveFile: /x\n"},
      {"names found without a package.json",
       {.workspaceRoot = "/w", .hostPlatform = "linux"},
       {"--- go.mod ---\nmodule m\n", {"go.mod"}},
       "",
       head + "hostPlatform: linux\nworkspaceRoot: /w\nactiveFile: \nworkspaceRootHasPackageJson: false\n"
              "nearestPackageJsonRootFromActiveFile: (none — walk upward from activeFile found no package.json)\n"
              "\nGathered workspace file excerpts:\n--- go.mod ---\nmodule m\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    protocol::VoiceTranscriptParams params = row.params;
    params.text = " hi ";
    // The gathered files and the nearest root are passed in directly, so this checks only the
    // formatting and never touches a host.
    EXPECT_EQ(voiceCommandUserText(turn::TrimRequest(params), row.gathered, row.nearest), row.want);
  }
}

// Only a nested package.json exists, so the root flag stays false, no excerpts section is written,
// and the text must end with the note line pointing the model at /w/apps/mobile.
TEST(CommandPromptTest, NoProbeFileEndsAfterTheNearestOrNoteLine) {
  Planner p;
  p.params.workspaceRoot = "/w";
  p.params.activeFile = "/w/apps/mobile/src/App.tsx";
  p.host.SetFile("/w/apps/mobile/package.json", std::string("{\"name\":\"mobile\"}"));
  p.Run(R"({"status":"ok","command":"bash","args":["-lc","npm test"]})");
  ASSERT_EQ(p.model.requests.size(), 1u);
  const std::string& user = p.model.requests[0].User;
  // The excerpts header is left out entirely when nothing was gathered, rather than being written
  // above an empty section.
  EXPECT_EQ(user.find("Gathered workspace file excerpts:"), std::string::npos);
  EXPECT_TRUE(user.ends_with("workingDirectory=/w/apps/mobile unless the transcript clearly refers to the repo root.\n"))
      << user;
  EXPECT_NE(user.find("\nworkspaceRootHasPackageJson: false\n"), std::string::npos);
}

// ---- Checks on the plan ----

TEST(HandleCommandTest, RefusedPlans) {
  struct Row {
    std::string name;
    std::string reply;
    std::string failure;
  };
  // Each row has exactly one defect. Code fences, trailing prose, wrong member types, fractional
  // time-outs and top-level arrays all fail the strict parse with one shared message. A blank
  // reply has its own message. Status, program, arguments and working directory each get a
  // distinct failure.
  const Row rows[] = {
      {"code fence", "```json\n{\"status\":\"ok\",\"command\":\"bash\",\"args\":[\"-c\",\"ls\"]}\n```",
       "command: invalid model JSON"},
      {"prose after the object", R"({"status":"ok"} done)", "command: invalid model JSON"},
      {"wrong type", R"({"status":"ok","command":"bash","args":"-c ls"})", "command: invalid model JSON"},
      {"fractional timeout", R"({"status":"ok","command":"bash","args":["-c"],"timeoutMs":1.5})",
       "command: invalid model JSON"},
      {"an array", R"([{"status":"ok"}])", "command: invalid model JSON"},
      {"blank reply", "  \n ", "command: empty model response"},
      {"unknown status", R"({"status":"maybe","command":"bash","args":["-c","ls"]})", kStatusText},
      {"no status", R"({"command":"bash","args":["-c","ls"]})", kStatusText},
      {"npx as program", R"({"status":"ok","command":"npx","args":["create-expo-app"]})", kShellText},
      {"backslash path to cmd.exe", R"({"status":"ok","command":"C:\\Windows\\System32\\cmd.exe","args":["/c","dir"]})",
       kShellText},
      {"blank program", R"({"status":"ok","command":"  ","args":["-c","ls"]})", kShellText},
      {"empty args", R"({"status":"ok","command":"bash","args":[]})", "command: model returned empty args"},
      {"no args", R"({"status":"ok","command":"bash"})", "command: model returned empty args"},
      {"relative working directory", R"({"status":"ok","command":"bash","args":["-c","ls"],"workingDirectory":"app"})",
       "command: workingDirectory must be absolute"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Planner p;
    FlatReply r = p.Run(row.reply);
    EXPECT_EQ(r.failure, row.failure);
    // A refused plan leaves the completion at its default and, below, sends nothing to the host.
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_TRUE(p.host.ApplyRequests().empty());
  }
}

TEST(HandleCommandTest, StatusIsTrimmedAndFolded) {
  {
    SCOPED_TRACE("OK with blanks");
    Planner p;
    // " OK " is accepted, so the status is trimmed and compared without regard to case before it
    // is checked.
    FlatReply r = p.Run(R"({"status":" OK ","command":"bash","args":["-c","ls"]})");
    EXPECT_EQ(r.failure, "");
    EXPECT_TRUE(r.completion.success);
  }
  struct Row {
    std::string name;
    std::string reply;
    std::string message;
  };
  // For insufficient_context, the trimmed message becomes both the failure and the summary, and a
  // blank message falls back to the fixed sentence. The "STATUS" spelling shows that member names
  // are matched without regard to case.
  const Row rows[] = {
      {"message given", R"({"status":"Insufficient_Context","message":"  Which package manager?  "})",
       "Which package manager?"},
      {"blank message", R"({"STATUS":"insufficient_context","message":" "})", "Not enough context to run a command."},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Planner p;
    FlatReply r = p.Run(row.reply);
    EXPECT_EQ(r.failure, row.message);
    protocol::VoiceTranscriptCompletion want;
    want.success = false;
    want.summary = row.message;
    EXPECT_EQ(r.completion, want);
    EXPECT_TRUE(p.host.ApplyRequests().empty());
  }
}

TEST(HandleCommandTest, MissingInputs) {
  Planner p;
  // A transcript that trims to nothing is refused before the model is called.
  EXPECT_EQ(p.Command(p.Turn(" \n")).failure, "command: empty transcript");
  EXPECT_TRUE(p.model.requests.empty());

  const char kNotConfigured[] = "command: host or model not configured";
  // Each pass removes one of the three dependencies, and all three give the same failure; a fresh
  // Context is built each time, so only one is missing per pass.
  for (int missing = 0; missing < 3; ++missing) {
    SCOPED_TRACE(missing);
    turn::Context t = p.Turn("build");
    if (missing == 0) t.Host = nullptr;
    if (missing == 1) t.Model = nullptr;
    if (missing == 2) t.NewBatchID = nullptr;
    FlatReply r = p.Command(t);
    EXPECT_EQ(r.failure, kNotConfigured);
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
  }
  // None of the refused turns made any host call.
  EXPECT_TRUE(p.host.Methods().empty());
}

TEST(HandleCommandTest, ModelError) {
  Planner p;
  p.model.replies = {errors::Fail("openai: status 500")};
  FlatReply r = p.Command(p.Turn("build"));
  // A model error is passed through behind the "command model: " prefix, and the completion stays
  // at its default.
  EXPECT_EQ(r.failure, "command model: openai: status 500");
  EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
}

// ---- The directive and the summary ----

TEST(HandleCommandTest, DirectiveAndSummary) {
  struct Row {
    std::string name;
    std::string root;
    std::string reply;
    protocol::CommandDirective want;
    std::string summary;
  };
  // The rows show how the directive is derived. A missing working directory becomes the trimmed
  // root, and a blank root leaves it empty. The time-out defaults to 300000 when it is absent,
  // zero or negative. A detached plan drops the time-out and its summary says "Started:". The
  // program is trimmed but keeps its case. Unknown members are ignored. The summary joins the
  // program and the arguments with spaces, so a single empty argument leaves a trailing space.
  const Row rows[] = {
      {"root as working directory", "/w/app", R"({"status":"ok","command":"bash","args":["-lc","npm test"]})",
       {"bash", {"-lc", "npm test"}, "/w/app", 300000, false}, "Ran: bash -lc npm test"},
      {"own working directory and time-out, trimmed program", "/w/app",
       R"({"status":"ok","command":"  /usr/local/bin/FISH ","args":["-c","make"],"workingDirectory":" /w/other ","timeoutMs":1000})",
       {"/usr/local/bin/FISH", {"-c", "make"}, "/w/other", 1000, false}, "Ran: /usr/local/bin/FISH -c make"},
      {"no working directory anywhere", " ", R"({"status":"ok","command":"sh","args":["-c","ls"]})",
       {"sh", {"-c", "ls"}, "", 300000, false}, "Ran: sh -c ls"},
      {"detached drops the time-out", "/w/app",
       R"({"status":"ok","command":"pwsh","args":["-Command","npx expo start"],"detached":true,"timeoutMs":1000})",
       {"pwsh", {"-Command", "npx expo start"}, "/w/app", std::nullopt, true}, "Started: pwsh -Command npx expo start"},
      {"zero time-out", "/w/app", R"({"status":"ok","command":"zsh","args":["-c","x"],"timeoutMs":0,"detached":false})",
       {"zsh", {"-c", "x"}, "/w/app", 300000, false}, "Ran: zsh -c x"},
      {"negative time-out", "/w/app", R"({"status":"ok","command":"cmd.exe","args":["/c","dir"],"timeoutMs":-5})",
       {"cmd.exe", {"/c", "dir"}, "/w/app", 300000, false}, "Ran: cmd.exe /c dir"},
      {"one empty argument passes", "/w/app", R"({"status":"ok","command":"PowerShell.exe","args":[""]})",
       {"PowerShell.exe", {""}, "/w/app", 300000, false}, "Ran: PowerShell.exe "},
      {"folded member names", "/w/app", R"({"Status":"ok","COMMAND":"bash","Args":["-c","ls"],"extra":1})",
       {"bash", {"-c", "ls"}, "/w/app", 300000, false}, "Ran: bash -c ls"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Planner p;
    p.params.workspaceRoot = row.root;
    FlatReply r = p.Run(row.reply);
    EXPECT_EQ(r.failure, "");
    protocol::VoiceTranscriptCompletion want;
    want.success = true;
    want.summary = row.summary;
    // Every successful command turn expects the "hidden" disposition as well as the summary.
    want.uiDisposition = "hidden";
    EXPECT_EQ(r.completion, want);
    EXPECT_EQ(p.Sent(), row.want);
  }
}

TEST(HandleCommandTest, ApplyRequestAndSessionBookkeeping) {
  Planner p;
  p.vs.BasePhase = "selection";
  // Phase and search results are seeded so the final equality check can show that the command
  // route leaves them alone.
  p.vs.SearchResults = {{"/w/a.go", 1, 2, "x", 3}};
  const session::VoiceSession before = p.vs;
  std::optional<session::DirectiveApplyBatch> midFlight;
  // The hook captures the pending batch while the host is handling the request; with one directive
  // sent, the expected value is {"core-7", 1}.
  p.host.OnApply([&](const protocol::HostApplyParams&) { midFlight = p.vs.PendingDirectiveApply; });

  FlatReply r = p.Run(R"({"status":"ok","command":"bash","args":["-c","ls"]})");
  EXPECT_EQ(r.failure, "");
  const auto reqs = p.host.ApplyRequests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].applyBatchId, "core-7");
  EXPECT_EQ(reqs[0].activeFile, " /w/app/src/main.ts ") << "sent as received";
  EXPECT_EQ(midFlight, (session::DirectiveApplyBatch{"core-7", 1}));
  // The pending entry must be cleared once the apply returns, or this equality with the snapshot
  // would fail.
  EXPECT_EQ(p.vs, before) << "phase and lists untouched, nothing left pending";
  EXPECT_FALSE(r.completion.search.has_value());
  EXPECT_FALSE(r.completion.fileSelection.has_value());
  // The wire form carries the default time-out and has no "detached" member when detached is
  // false; both the key order and the spelling are fixed by this string.
  EXPECT_EQ(json::ToString(reqs[0]),
            R"({"applyBatchId":"core-7","activeFile":" /w/app/src/main.ts ","directives":[{"kind":"command",)"
            R"("commandDirective":{"command":"bash","args":["-c","ls"],"workingDirectory":"/w/app","timeoutMs":300000}}]})");
}

TEST(HandleCommandTest, SummaryLineIsCutAtByte200) {
  Planner p;
  // "bash -c " is 8 bytes; the script makes the line 250 bytes, with a two-byte character
  // straddling byte 200.
  std::string script(191, 'x');
  script += "é";
  while (8 + script.size() < 250) script += 'y';
  ASSERT_EQ(8 + script.size(), 250u);
  // The reply is built with the JSON writer, so the non-ASCII script is encoded correctly, with no
  // hand escaping.
  FlatReply r = p.Run(json::ToString(json::Value(json::Object{
      {"status", "ok"}, {"command", "bash"}, {"args", json::Array{"-c", script}}})));
  EXPECT_EQ(r.failure, "");
  const std::string line = "bash -c " + script;
  // The expected summary is the first 200 bytes of the line followed by an ellipsis, while the
  // directive keeps the whole argument.
  EXPECT_EQ(r.completion.summary, "Ran: " + line.substr(0, 200) + "…");
  EXPECT_EQ(p.Sent().args[1], script) << "the directive keeps the whole argument";
}

TEST(HandleCommandTest, ApplyFailures) {
  {
    SCOPED_TRACE("request failed");
    Planner p;
    // A transport error is prefixed with "command apply: ", leaves the completion at its default,
    // and must not leave a batch pending.
    p.host.PushApplyError("host connection closed");
    FlatReply r = p.Run(R"({"status":"ok","command":"bash","args":["-c","ls"]})");
    EXPECT_EQ(r.failure, "command apply: host connection closed");
    EXPECT_EQ(r.completion, protocol::VoiceTranscriptCompletion{});
    EXPECT_FALSE(p.vs.PendingDirectiveApply.has_value());
  }
  {
    SCOPED_TRACE("item failed with a message");
    Planner p;
    protocol::HostApplyResult report;
    // A single failed item's message is trimmed and used as both the failure and the summary;
    // success stays false.
    report.items = std::vector<protocol::VoiceTranscriptDirectiveApplyItem>{{"failed", "  spawn bash ENOENT \n"}};
    p.host.PushApplyReply(report);
    FlatReply r = p.Run(R"({"status":"ok","command":"bash","args":["-c","ls"]})");
    EXPECT_EQ(r.failure, "spawn bash ENOENT");
    protocol::VoiceTranscriptCompletion want;
    want.summary = "spawn bash ENOENT";
    EXPECT_EQ(r.completion, want);
    EXPECT_FALSE(p.vs.PendingDirectiveApply.has_value());
  }
  {
    SCOPED_TRACE("report of the wrong length");
    Planner p;
    // Two statuses come back for one directive, so the batch layer reports a length mismatch,
    // which becomes both the failure and the summary.
    p.host.PushApplyStatuses({"ok", "ok"});
    FlatReply r = p.Run(R"({"status":"ok","command":"bash","args":["-c","ls"]})");
    EXPECT_EQ(r.failure, "directive apply batch: apply items length mismatch");
    EXPECT_EQ(r.completion.summary, r.failure);
    EXPECT_FALSE(r.completion.success);
  }
}

// Whatever the model answers, a directive reaches the host only when it passed every check on
// the plan: a known shell, some arguments, no working directory or an absolute one.
TEST(HandleCommandTest, NoPlanReachesTheHostUnchecked) {
  struct Row {
    std::string name;
    std::string reply;
    // The duplicate-key rows may pass or fail; whichever happens, the loop checks the invariant on
    // anything that was sent.
    std::optional<std::string> failure;  // nullopt: only the invariant is checked
  };
  // Five thousand nested arrays must be rejected as invalid JSON, like any other parse failure.
  const std::string deep = std::string(5000, '[') + std::string(5000, ']');
  // Among the rows, a Windows drive path or a UNC path counts as not absolute. A NUL byte, a
  // leading env, or a flag inside the program name all fail the shell check. An
  // insufficient_context status wins over a plan that would otherwise be valid.
  const Row rows[] = {
      {"null", "null", kStatusText},
      {"a bare string", R"("ok")", "command: invalid model JSON"},
      {"deeply nested", deep, "command: invalid model JSON"},
      {"status as a list", R"({"status":["ok"],"command":"bash","args":["-c","x"]})", "command: invalid model JSON"},
      {"program as a list", R"({"status":"ok","command":["bash"],"args":["-c","x"]})", "command: invalid model JSON"},
      {"argument not a string", R"({"status":"ok","command":"bash","args":["-c",1]})", "command: invalid model JSON"},
      {"detached as text", R"({"status":"ok","command":"bash","args":["-c","x"],"detached":"true"})",
       "command: invalid model JSON"},
      {"time-out with exponent", R"({"status":"ok","command":"bash","args":["-c","x"],"timeoutMs":1e3})",
       "command: invalid model JSON"},
      {"time-out out of range", R"({"status":"ok","command":"bash","args":["-c","x"],"timeoutMs":99999999999999999999})",
       "command: invalid model JSON"},
      {"two objects", R"({"status":"ok","command":"bash","args":["-c","x"]}{"status":"ok","command":"npx","args":["x"]})",
       "command: invalid model JSON"},
      {"program with a NUL", R"({"status":"ok","command":"bash\u0000","args":["-c","x"]})", kShellText},
      {"program through env", R"({"status":"ok","command":"/usr/bin/env","args":["bash","-c","x"]})", kShellText},
      {"program with its flag", R"({"status":"ok","command":"bash -c","args":["x"]})", kShellText},
      {"program as a Windows path", R"({"status":"ok","command":"C:\\Program Files\\PowerShell\\pwsh.exe","args":["x"]})",
       kShellText},
      {"null arguments", R"({"status":"ok","command":"bash","args":null})", "command: model returned empty args"},
      {"dotted working directory", R"({"status":"ok","command":"bash","args":["-c","x"],"workingDirectory":" ./app "})",
       "command: workingDirectory must be absolute"},
      {"UNC working directory", R"({"status":"ok","command":"bash","args":["-c","x"],"workingDirectory":"\\\\srv\\share"})",
       "command: workingDirectory must be absolute"},
      {"Windows working directory", R"({"status":"ok","command":"cmd.exe","args":["/c","dir"],"workingDirectory":"C:\\w"})",
       "command: workingDirectory must be absolute"},
      {"plan beside insufficient_context", R"({"status":"insufficient_context","command":"bash","args":["-c","rm -rf /"]})",
       "Not enough context to run a command."},
      {"program named twice, shell last", R"({"status":"ok","command":"npx","COMMAND":"bash","args":["x"]})", std::nullopt},
      {"program named twice, shell first", R"({"status":"ok","Command":"bash","command":"npx","args":["x"]})", std::nullopt},
      {"program named twice, same spelling", R"({"status":"ok","command":"bash","args":["x"],"command":"npx"})",
       std::nullopt},
      {"working directory named twice", R"({"status":"ok","command":"bash","args":["x"],"workingDirectory":"/w","WorkingDirectory":"rel"})",
       std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Planner p;
    FlatReply r = p.Run(row.reply);
    if (row.failure) {
      EXPECT_EQ(r.failure, *row.failure);
    }
    const auto reqs = p.host.ApplyRequests();
    // Any failure must come with no apply request; only successful turns go on to the invariant
    // checks.
    if (!r.failure.empty()) {
      EXPECT_TRUE(reqs.empty());
      continue;
    }
    ASSERT_EQ(reqs.size(), 1u);
    ASSERT_TRUE(reqs[0].directives.has_value());
    ASSERT_EQ(reqs[0].directives->size(), 1u);
    const protocol::VoiceTranscriptDirective& d = (*reqs[0].directives)[0];
    EXPECT_EQ(d.kind, "command");
    ASSERT_TRUE(d.commandDirective.has_value());
    const protocol::CommandDirective& cmd = *d.commandDirective;
    EXPECT_TRUE(isAllowedShellCommand(cmd.command)) << cmd.command;
    // The program sent must already be trimmed, so blanks from the model never reach the host.
    EXPECT_EQ(cmd.command, std::string(text::TrimSpace(cmd.command)));
    EXPECT_FALSE(cmd.args.empty());
    // "Absolute" here means a leading slash, matching the rows that reject drive letters and
    // backslashes.
    EXPECT_TRUE(cmd.workingDirectory.empty() || cmd.workingDirectory.starts_with('/')) << cmd.workingDirectory;
    EXPECT_TRUE(r.completion.success);
  }
}

TEST(HandleCommandTest, OddPlansThatPass) {
  struct Row {
    std::string name;
    std::string reply;
    protocol::CommandDirective want;
  };
  // Unicode no-break and em spaces are trimmed from the program, a null argument becomes an empty
  // string, and null optional members keep their defaults: the root, 300000, and not detached.
  const Row rows[] = {
      {"Unicode blanks around the program", R"({"status":"ok","command":"\u00a0bash\u2003","args":["-c","x"]})",
       {"bash", {"-c", "x"}, "/w/app", 300000, false}},
      {"null argument element reads as empty", R"({"status":"ok","command":"bash","args":["-c",null]})",
       {"bash", {"-c", ""}, "/w/app", 300000, false}},
      {"nulls leave the defaults", R"({"status":"ok","command":"sh","args":["-c","x"],"workingDirectory":null,"timeoutMs":null,"detached":null})",
       {"sh", {"-c", "x"}, "/w/app", 300000, false}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Planner p;
    FlatReply r = p.Run(row.reply);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(p.Sent(), row.want);
  }
}

TEST(HandleCommandTest, FromAFreshSessionTheBatchIsStillSent) {
  Planner p;
  // A default session has no phase or lists, yet the command batch is still sent and summarized.
  p.vs = session::VoiceSession{};
  FlatReply r = p.Run(R"({"status":"ok","command":"bash","args":["-c","ls"]})", "list files");
  EXPECT_EQ(r.failure, "");
  EXPECT_EQ(r.completion.summary, "Ran: bash -c ls");
  EXPECT_EQ(p.host.ApplyRequests().size(), 1u);
}

// ---- Shells ----

TEST(IsAllowedShellCommandTest, Table) {
  struct Row {
    std::string cmd;
    bool want;
  };
  // The check takes the base name after the last forward slash, trims it, and compares it without
  // regard to case. Backslashes are not separators, so the Windows cmd.exe path fails. Anything
  // with arguments in it fails. "//" leaves no base name. The .exe suffix passes only for the
  // names in the table that accept it: PowerShell.exe and pwsh.exe do, bash.exe does not.
  const Row rows[] = {
      {"bash", true},           {"/bin/bash", true},     {"/usr/local/bin/FISH", true}, {"PowerShell.exe", true},
      {" pwsh.exe ", true},     {"cmd", true},           {"zsh", true},                 {"sh", true},
      {"npx", false},           {"node", false},         {"", false},                   {"   ", false},
      {"C:\\Windows\\System32\\cmd.exe", false},         {"bash -lc", false},           {"/usr/bin/env", false},
      {"/bin/bash/", true},  // the base name drops trailing separators
      {"//", false},         {"FISH\t", true},        {"bash.exe", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.cmd);
    EXPECT_EQ(isAllowedShellCommand(row.cmd), row.want);
  }
}

// ---- Gathering ----

TEST(TruncateUTF8Test, CutsOnCharacterBoundaries) {
  struct Row {
    std::string name;
    std::string s;
    int64_t limit;
    std::string want;
  };
  // The limit counts bytes, and the cut moves back to the last character start. With a limit of 3
  // on "ab\xC3\xA9z", byte 2 starts é, which would need byte 3 too, so only "ab" is kept.
  const Row rows[] = {
      {"short enough", "abc", 3, "abc"},
      {"ascii", "abcdef", 4, "abcd"},
      {"cut inside a two-byte character", "ab\xC3\xA9z", 3, "ab"},
      {"cut after a two-byte character", "ab\xC3\xA9z", 4, "ab\xC3\xA9"},
      {"cut inside a four-byte character", "a\xF0\x9F\x98\x80", 4, "a"},
      {"zero limit", "abc", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(truncateUTF8(row.s, row.limit), row.want);
  }
  EXPECT_TRUE(utf8RuneStart('a'));
  // Lead bytes and ASCII start a character; continuation bytes such as 0xA9, of the form 10xxxxxx,
  // do not.
  EXPECT_TRUE(utf8RuneStart(0xC3));
  EXPECT_FALSE(utf8RuneStart(0xA9));
}

TEST(GatherTest, LargePackageJsonIsCut) {
  for (const bool straddle : {false, true}) {
    SCOPED_TRACE(straddle ? "a character across byte 24000" : "ascii");
    Planner p;
    std::string text(30000, 'a');
    // In the straddle case, é occupies bytes 23999 and 24000, so a 24000-byte cut would split it;
    // the kept text drops to 23999 bytes.
    if (straddle) text.replace(23999, 2, "\xC3\xA9");  // bytes 23999 and 24000
    p.host.SetFile("/w/app/package.json", text);
    const WorkspaceCommandContext got = gatherWorkspaceCommandContext(&p.host, "/w/app");
    const std::string kept = text.substr(0, straddle ? 23999 : 24000);
    // A cut file gets its header, the kept text, and a line feed followed by the truncation
    // marker.
    EXPECT_EQ(got.blocks, "--- package.json ---\n" + kept + "\n…(truncated)…\n");
    EXPECT_EQ(got.found, std::vector<std::string>{"package.json"});

    FlatReply r = p.Run(R"({"status":"ok","command":"bash","args":["-c","ls"]})");
    EXPECT_EQ(r.failure, "");
    ASSERT_EQ(p.model.requests.size(), 1u);
    // A package.json that was cut still counts as present at the root.
    EXPECT_NE(p.model.requests[0].User.find("\nworkspaceRootHasPackageJson: true\n"), std::string::npos);
  }
}

TEST(GatherTest, TotalLimitStopsTheGathering) {
  testsupport::FakeHost host;
  const auto& probes = commandContextProbeFiles();
  // Each of the first five probes is over 24000 bytes, so each is cut to 24000 plus header and
  // marker. Three such blocks fit, and a fourth would pass the 96000-byte total.
  for (size_t i = 0; i < 5; ++i) host.SetFile("/w/" + probes[i], std::string(25000 + i, 'a' + static_cast<char>(i)));
  host.SetFile("/w/go.mod", std::string("module m\n"));
  const WorkspaceCommandContext got = gatherWorkspaceCommandContext(&host, "/w");

  std::string want;
  for (size_t i = 0; i < 3; ++i) {
    want += "--- " + probes[i] + " ---\n" + std::string(24000, 'a' + static_cast<char>(i)) + "\n…(truncated)…\n";
  }
  EXPECT_EQ(got.blocks, want);
  // The gathered text never exceeds the 96000-byte total.
  EXPECT_LE(got.blocks.size(), 96000u);
  // The fourth is counted as found although its block does not fit; nothing after it is read.
  EXPECT_EQ(got.found, (std::vector<std::string>{probes[0], probes[1], probes[2], probes[3]}));
  EXPECT_EQ(host.ReadRequests(),
            (std::vector<std::string>{"/w/" + probes[0], "/w/" + probes[1], "/w/" + probes[2], "/w/" + probes[3]}));
}

TEST(GatherTest, ExactlyTheTotalLimitFits) {
  testsupport::FakeHost host;
  // Four blocks of 24000 bytes each: header "--- uv.lock ---\n" etc. plus text plus a line feed.
  const auto& probes = commandContextProbeFiles();
  for (size_t i = 0; i < 4; ++i) {
    // The overhead is the header plus the single line feed added after text that does not end in
    // one. This sizes each block at exactly 24000 bytes, with no truncation marker.
    const size_t overhead = ("--- " + probes[i] + " ---\n").size() + 1;
    host.SetFile("/w/" + probes[i], std::string(24000 - overhead, 'z'));
  }
  host.SetFile("/w/go.mod", std::string("m"));  // one more block would pass the limit
  const WorkspaceCommandContext got = gatherWorkspaceCommandContext(&host, "/w");
  // Four blocks totalling exactly 96000 bytes still fit; go.mod is read and counted as found, but
  // its block is left out.
  EXPECT_EQ(got.blocks.size(), 96000u);
  EXPECT_EQ(got.found.size(), 5u);
}

TEST(GatherTest, ReadErrorsBlanksAndMissingHostOrRoot) {
  testsupport::FakeHost host;
  // A read error and a blank file are both skipped without failing, and gathering goes on to the
  // later probes.
  host.SetFile("/w/package.json", errors::Fail("permission denied"));
  host.SetFile("/w/Cargo.toml", std::string("\n\n"));
  host.SetFile("/w/uv.lock", std::string("version = 1\n"));
  WorkspaceCommandContext got = gatherWorkspaceCommandContext(&host, "/w");
  // uv.lock already ends in a line feed, so no second one is added after its text.
  EXPECT_EQ(got.blocks, "--- uv.lock ---\nversion = 1\n");
  EXPECT_EQ(got.found, std::vector<std::string>{"uv.lock"});

  const size_t reads = host.ReadRequests().size();
  got = gatherWorkspaceCommandContext(&host, "");
  EXPECT_EQ(got.blocks, "");
  EXPECT_TRUE(got.found.empty());
  EXPECT_EQ(host.ReadRequests().size(), reads) << "an empty root reads nothing";
  // A null host also yields an empty result rather than failing.
  got = gatherWorkspaceCommandContext(nullptr, "/w");
  EXPECT_TRUE(got.found.empty());
}

// ---- Nearest package.json ----

TEST(NearestPackageJSONRootTest, WalksUpward) {
  struct Row {
    std::string name;
    std::string activeFile;
    std::vector<std::string> present;  // folders holding a non-blank package.json
    std::string want;
    std::vector<std::string> reads;
  };
  // The walk starts at the folder of the cleaned active file and reads "<folder>/package.json"
  // upward, stopping at the first non-blank one. At the top it reads "/package.json". A relative
  // path stops once it reaches ".", without probing there even when a file exists. A bare name or
  // an empty path reads nothing.
  const Row rows[] = {
      {"in the app folder", "/w/apps/mobile/src/App.tsx", {"/w/apps/mobile", "/w"}, "/w/apps/mobile",
       {"/w/apps/mobile/src/package.json", "/w/apps/mobile/package.json"}},
      {"above the workspace, up to the top", "/w/a/b.ts", {"/"}, "/",
       {"/w/a/package.json", "/w/package.json", "/package.json"}},
      {"none at all", "/w/b.ts", {}, "", {"/w/package.json", "/package.json"}},
      {"uncleaned path", "/w/x/../a//b.ts", {"/w/a"}, "/w/a", {"/w/a/package.json"}},
      {"relative path stops at dot", "src/b.ts", {"."}, "", {"src/package.json"}},
      {"bare relative name", "b.ts", {"."}, "", {}},
      {"empty", "", {"/"}, "", {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    testsupport::FakeHost host;
    for (const std::string& dir : row.present) {
      // The top folder maps to "/package.json" so the fake's path matches the read, not
      // "//package.json".
      host.SetFile(dir == "/" ? "/package.json" : dir + "/package.json", std::string("{}"));
    }
    EXPECT_EQ(nearestPackageJSONRoot(&host, row.activeFile), row.want);
    EXPECT_EQ(host.ReadRequests(), row.reads);
  }
  testsupport::FakeHost blank;
  // A package.json holding only blanks counts as missing, so the walk goes on upward and here
  // finds nothing.
  blank.SetFile("/w/a/package.json", std::string("  \n"));  // blank counts as missing
  EXPECT_EQ(nearestPackageJSONRoot(&blank, "/w/a/b.ts"), "");
  // With no host the walk returns an empty root.
  EXPECT_EQ(nearestPackageJSONRoot(nullptr, "/w/a/b.ts"), "");
}

}  // namespace
}  // namespace global
