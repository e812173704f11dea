// The command route: the model plans exactly one shell process (install, scaffold, test, build,
// dev server) from the utterance and a few workspace manifests read through the host, the plan
// is checked (a known shell, some arguments, an absolute working directory), and the host is
// asked to start it through one apply batch carrying one command directive. The daemon itself
// never starts a process.
#include <algorithm>
#include <array>
#include <string>
#include <unordered_set>

#include <fmt/format.h>

#include "flows/global/global.h"
#include "flows/global/internal.h"
#include "support/paths/paths.h"
#include "support/text/text.h"
#include "turn/hostdirectives/hostdirectives.h"

namespace global {
namespace internal {
namespace {

// Passed to the model after voiceCommandSystemPrompt trims its edges; the shape it asks for (a
// shell as "command", the real tool inside the script argument, an absolute workingDirectory) is
// what Plan checks afterwards, so a plan that ignores it is rejected rather than sent to the host.
constexpr std::string_view kSystemPrompt = R"PROMPT(
You are Parlix's voice command planner inside an IDE.
The host runs your JSON by spawning EXACTLY ONE process: the string in "command" must be a shell binary only. It will REJECT npx, npm, pnpm, node, git, cargo, etc. as "command".

Output ONE JSON object matching the schema.

status "insufficient_context": set "message"; leave command/args empty or omit.

status "ok": REQUIRED SHAPE
- "command": one of powershell.exe, pwsh, cmd.exe, bash, sh, zsh, fish (no other values).
- "args": that shell's argv. The dev tools (npx, npm, pnpm, …) appear ONLY inside the script string passed to -Command (Windows) or -c / -lc (macOS/Linux), never as "command".

Concrete win32 example (Expo scaffold):
  "command": "powershell.exe",
  "args": ["-NoProfile","-NonInteractive","-Command","npx create-expo-app@latest ParlixdApp --yes"]

Concrete Unix example:
  "command": "bash",
  "args": ["-lc","npx create-expo-app@latest ParlixdApp --yes"]

WRONG (will fail): "command":"npx","args":["create-expo-app",...]

Rules:
- Pick runners (npx vs pnpm dlx, etc.) inside the script; honor the user's tool if they name one.
- workingDirectory: MUST be absolute. Prefer the host hint nearestPackageJsonRootFromActiveFile when it is non-empty and the command is app-local (expo, react-native, vite, next dev, npm run dev) — especially when workspace root has no package.json but that hint path does (monorepo / app in subfolder). Otherwise default to workspace root for installs/scaffolds.
- detached: set true for commands that keep running until the user stops them (expo start, dev servers); the host opens an integrated terminal so the user can see logs and press Ctrl+C. Do not use PowerShell -NonInteractive when detached. Set false or omit for one-shot commands (install, build, test, create-app).
- Greenfield: user may name pnpm/npx explicitly — still wrap in a shell as above.
- Vague scaffold + no repo files: pick a conventional script (e.g. npx create-expo-app@latest); stderr shows if it fails.
- "install dependencies" with no package.json/lockfile and no tool named → insufficient_context.
- Never markdown. JSON only.)PROMPT";

// Returned when the plan's status, once trimmed and lower-cased, is neither "ok" nor
// "insufficient_context".
constexpr std::string_view kStatusText = R"(command: model status must be "ok" or "insufficient_context")";
// Returned when the base name of "command" is not one of allowedShellBasenames.
constexpr std::string_view kShellText =
    R"(command: "command" must be a shell (powershell.exe, bash, sh, …) — put npx/npm/pnpm inside -Command or -c, not in "command")";
// A manifest longer than this is cut to it and then gets kTruncatedMarker, so its block can run
// past it by the header and the marker.
constexpr int64_t commandContextMaxFileBytes = 24000;   // one manifest's text in the model's context
// Checked per whole block: a block that would push the total past this is dropped, not cut.
constexpr int64_t commandContextMaxTotalBytes = 96000;  // all manifest blocks together
constexpr int64_t defaultCommandTimeoutMs = 300000;     // a one-shot command without a time-out of its own

constexpr std::string_view kTruncatedMarker = "\n…(truncated)…";
// The byte length at which the command line shown in the summary is cut and gets an ellipsis.
constexpr size_t kSummaryLineMaxBytes = 200;

// Matched against the lower-cased base name, so "/usr/bin/Bash" counts as "bash"; each Windows
// shell is listed with and without ".exe".
const std::unordered_set<std::string>& allowedShellBasenames() {
  static const std::unordered_set<std::string> kSet = {
      "cmd", "cmd.exe", "powershell", "powershell.exe", "pwsh", "pwsh.exe", "sh", "bash", "zsh", "fish",
  };
  return kSet;
}

json::Object StringProperty(std::string_view description) {
  return json::Object{{"type", "string"}, {"description", description}};
}

// The model's plan.
struct voiceCommandPlan {
  std::string Status;
  std::string Message;
  std::string Command;
  std::vector<std::string> Args;
  std::string WorkingDirectory;
  std::optional<int64_t> TimeoutMs;
  std::optional<bool> Detached;
};

// Fills the plan from the model's JSON; the result is whether the mapper read every mapped field.
bool FromJson(json::Element e, voiceCommandPlan& r) {
  json::Mapper m(e);
  m.Map("status", r.Status)
      .Map("message", r.Message)
      .Map("command", r.Command)
      .Map("args", r.Args)
      .Map("workingDirectory", r.WorkingDirectory)
      .Map("timeoutMs", r.TimeoutMs)
      .Map("detached", r.Detached);
  return m.ok();
}

}  // namespace

// Read in this order from the workspace root; since gathering stops at the first block that does
// not fit the total budget, files later in the list are the first to be left out.
const std::vector<std::string>& commandContextProbeFiles() {
  static const std::vector<std::string> kFiles = {
      "package.json", "pnpm-lock.yaml", "yarn.lock",      "package-lock.json", "bun.lock", "go.mod",
      "Cargo.toml",   "pyproject.toml", "requirements.txt", "poetry.lock",     "uv.lock",
  };
  return kFiles;
}

// Blank or whitespace-only input is refused before the base name is taken.
bool isAllowedShellCommand(std::string_view cmd) {
  const std::string_view trimmed = text::TrimSpace(cmd);
  if (trimmed.empty()) return false;
  return allowedShellBasenames().contains(text::ToLower(paths::Base(trimmed)));
}

// UTF-8 continuation bytes have the form 10xxxxxx; every other byte, ASCII included, begins a
// character.
bool utf8RuneStart(unsigned char b) { return (b & 0xC0) != 0x80; }

// The result never exceeds limit bytes and never ends inside a character. Example: "aé" is the
// bytes 61 C3 A9; with limit 2, s[2] is A9, a continuation byte, so cut falls to 1 and the result
// is "a".
std::string truncateUTF8(std::string_view s, int64_t limit) {
  if (limit <= 0) return "";
  if (s.size() <= static_cast<uint64_t>(limit)) return std::string(s);
  size_t cut = static_cast<size_t>(limit);
  // s[cut] is the first byte left out; when it continues a character, that whole character goes.
  while (cut > 0 && !utf8RuneStart(static_cast<unsigned char>(s[cut]))) --cut;
  return std::string(s.substr(0, cut));
}

// Returns an empty context when the root or the host is missing; unreadable or blank files are
// skipped without stopping the loop.
WorkspaceCommandContext gatherWorkspaceCommandContext(interfaces::ExtensionHost* host, std::string_view root) {
  WorkspaceCommandContext out;
  if (root.empty() || host == nullptr) return out;
  for (const std::string& name : commandContextProbeFiles()) {
    auto read = host->ReadHostFile(paths::Join({root, name}));
    if (!read || text::IsBlank(*read)) continue;
    // Recorded before the size limits: a manifest whose block does not fit still tells the model
    // that the file exists.
    out.found.push_back(name);

    std::string body = *read;
    if (static_cast<int64_t>(body.size()) > commandContextMaxFileBytes) {
      body = truncateUTF8(body, commandContextMaxFileBytes);
      body += kTruncatedMarker;
    }
    std::string block = fmt::format("--- {} ---\n", name);
    block += body;
    if (!block.ends_with('\n')) block += '\n';
    // The loop stops here rather than skipping, so files after this one are neither read nor
    // listed in found, while this one stays in found.
    if (static_cast<int64_t>(out.blocks.size() + block.size()) > commandContextMaxTotalBytes) break;
    out.blocks += block;
  }
  return out;
}

// Walks up from the active file's folder and returns the first folder with a non-blank
// package.json. Example: for /w/app/src/a.ts it tries /w/app/src, /w/app, /w and /, then gives up
// once Dir stops changing; a relative path ends when it runs out at ".".
std::string nearestPackageJSONRoot(interfaces::ExtensionHost* host, std::string_view activeFile) {
  if (activeFile.empty() || host == nullptr) return "";
  std::string folder = paths::Dir(paths::Clean(activeFile));
  for (;;) {
    if (folder.empty() || folder == ".") return "";
    auto read = host->ReadHostFile(paths::Join({folder, "package.json"}));
    if (read && !text::IsBlank(*read)) return folder;
    std::string parent = paths::Dir(folder);
    if (parent == folder) return "";
    folder = std::move(parent);
  }
}

// Only status is required and no extra properties are allowed; the per-field rules (shell only,
// absolute folder, timeout ignored when detached) are described here for the model and enforced
// again in Plan.
json::Object voiceCommandResponseSchema() {
  json::Object status = StringProperty(R"(Use "ok" with command and args, or "insufficient_context" with message only.)");
  status.emplace("enum", json::Array{"ok", "insufficient_context"});

  json::Object args{
      {"type", "array"},
      {"items", json::Object{{"type", "string"}}},
      {"description",
       R"(When status is ok: arguments for that shell only. Put the full dev invocation inside -Command (win32) or -c / -lc (Unix) — e.g. args ["-NoProfile","-NonInteractive","-Command","npx create-expo-app@latest myapp"].)"},
  };
  json::Object timeout{
      {"type", "integer"},
      {"description", "Optional timeout in ms when status is ok. Ignored when detached is true."},
  };
  json::Object detached{
      {"type", "boolean"},
      {"description",
       R"(When true: host opens an integrated terminal tab (user sees output, Ctrl+C stops); no exit wait. Use for dev servers: "npx expo start", "npm run dev", "next dev", vite. For PowerShell do NOT pass -NonInteractive when detached (user needs an interactive TTY). Omit or false for one-shot commands.)"},
  };
  json::Object properties{
      {"status", std::move(status)},
      {"message", StringProperty("When status is insufficient_context: short reason for the user (no markdown). Omit "
                                 "when status is ok.")},
      {"command", StringProperty("When status is ok: ONLY a shell executable — powershell.exe, pwsh, cmd.exe, bash, "
                                 "sh, zsh, or fish. INVALID (host will reject): npx, npm, pnpm, yarn, node, git, "
                                 "cargo, go, python.")},
      {"args", std::move(args)},
      {"workingDirectory", StringProperty("Optional absolute cwd when status is ok.")},
      {"timeoutMs", std::move(timeout)},
      {"detached", std::move(detached)},
  };
  return json::Object{
      {"type", "object"},
      {"additionalProperties", false},
      {"required", json::Array{"status"}},
      {"properties", std::move(properties)},
  };
}

// Trimming drops the newline that opens the raw string.
std::string voiceCommandSystemPrompt() { return std::string(text::TrimSpace(kSystemPrompt)); }

std::string voiceCommandUserText(const turn::Trimmed& in, const WorkspaceCommandContext& gathered,
                                 std::string_view nearest) {
  const std::string_view platform = in.HostPlatform;
  const std::string_view root = in.WorkspaceRoot;
  // Taken from found, so it is true even when the package.json block was dropped for lack of
  // budget.
  const bool hasPackageJson =
      std::find(gathered.found.begin(), gathered.found.end(), "package.json") != gathered.found.end();

  std::string out;
  out += "User transcript:\n";
  out += in.Text;
  out += "\n\n";
  out += fmt::format("hostPlatform: {}\n", platform.empty() ? std::string_view("(unknown)") : platform);
  out += fmt::format("workspaceRoot: {}\n", root.empty() ? std::string_view("(empty)") : root);
  out += fmt::format("activeFile: {}\n", in.ActiveFile);
  out += fmt::format("workspaceRootHasPackageJson: {}\n", hasPackageJson ? "true" : "false");
  out += fmt::format("nearestPackageJsonRootFromActiveFile: {}\n",
                     nearest.empty() ? std::string_view("(none — walk upward from activeFile found no package.json)")
                                     : nearest);
  // Compared case-insensitively after cleaning both paths, so "/W/app/" and "/w/app" count as the
  // same folder and add no note.
  if (!nearest.empty() && !root.empty() && !text::EqualFold(paths::Clean(nearest), paths::Clean(root))) {
    out += fmt::format(
        "Note: nearest package.json is NOT at workspace root; for Expo/Node app commands prefer "
        "workingDirectory={} unless the transcript clearly refers to the repo root.\n",
        nearest);
  }
  if (!gathered.blocks.empty()) {
    out += "\nGathered workspace file excerpts:\n";
    out += gathered.blocks;
  }
  return out;
}

}  // namespace internal

namespace {

// A failed completion that says why, shown with the failure of the same text.
std::unexpected<turn::Failure> Refused(std::string message) {
  protocol::VoiceTranscriptCompletion c;
  c.success = false;
  c.summary = message;
  return turn::Fail(std::move(message), std::move(c));
}

// The route once its dependencies are known to be there: the manifests are read through reader,
// the batch is sent through applier. in holds the utterance and the request's paths, trimmed.
turn::Reply Plan(interfaces::ExtensionHost& reader, interfaces::ExtensionHost& applier, agent::ModelClient& model,
                 const std::function<std::string()>& newBatchID, const protocol::VoiceTranscriptParams& params,
                 session::VoiceSession* vs, const turn::Trimmed& in) {
  using namespace internal;
  // Both manifests and the nearest package.json folder are read through reader before the model is
  // asked, because the user text is built from them.
  const std::string_view root = in.WorkspaceRoot;
  const WorkspaceCommandContext gathered = gatherWorkspaceCommandContext(&reader, root);
  const std::string nearest = nearestPackageJSONRoot(&reader, in.ActiveFile);

  agent::CompletionRequest req;
  req.System = voiceCommandSystemPrompt();
  req.User = voiceCommandUserText(in, gathered, nearest);
  req.JSONSchema = voiceCommandResponseSchema();
  auto answer = agent::AskJSON<voiceCommandPlan>(model, req);
  // A failed call keeps the client's error message; an empty answer and JSON that does not fit the
  // plan each get a fixed text.
  if (!answer) {
    const agent::AskFailure& f = answer.error();
    if (f.What == agent::AskFailure::Kind::Call) return turn::Fail("command model: " + f.Error.message());
    if (f.What == agent::AskFailure::Kind::Empty) return turn::Fail("command: empty model response");
    return turn::Fail("command: invalid model JSON");
  }
  const voiceCommandPlan& plan = *answer;

  // Trimmed and lower-cased, so " OK " is accepted.
  const std::string status = text::ToLower(text::TrimSpace(plan.Status));
  if (status == "insufficient_context") {
    // An empty reason from the model falls back to a fixed sentence, so the user always gets one.
    std::string message(text::TrimSpace(plan.Message));
    if (message.empty()) message = "Not enough context to run a command.";
    return Refused(std::move(message));
  }
  if (status != "ok") return turn::Fail(std::string(kStatusText));

  const std::string program(text::TrimSpace(plan.Command));
  if (!isAllowedShellCommand(program)) return turn::Fail(std::string(kShellText));
  if (plan.Args.empty()) return turn::Fail("command: model returned empty args");

  // An empty folder falls back to the workspace root; when that is empty too, the folder stays
  // empty and the check below lets it through.
  std::string cwd(text::TrimSpace(plan.WorkingDirectory));
  if (cwd.empty()) cwd = std::string(root);
  // Only a path starting with '/' counts as absolute here.
  if (!cwd.empty() && !cwd.starts_with('/')) return turn::Fail("command: workingDirectory must be absolute");

  // A detached command gets no timeout at all; a one-shot command uses the model's timeout when
  // positive, else the default. Example: timeoutMs 0 or absent gives 300000.
  const bool detached = plan.Detached.value_or(false);
  std::optional<int64_t> timeout;
  if (!detached) timeout = (plan.TimeoutMs && *plan.TimeoutMs > 0) ? *plan.TimeoutMs : defaultCommandTimeoutMs;

  protocol::CommandDirective cmd;
  cmd.command = program;
  cmd.args = plan.Args;
  cmd.workingDirectory = cwd;
  cmd.timeoutMs = timeout;
  cmd.detached = detached;

  std::string line = program;
  if (!plan.Args.empty()) line += " " + fmt::format("{}", fmt::join(plan.Args, " "));
  // Cut at the byte, even inside a character: the line is only a reminder of what ran.
  if (line.size() > kSummaryLineMaxBytes) line = line.substr(0, kSummaryLineMaxBytes) + "…";

  // The batch carries exactly this one directive.
  protocol::VoiceTranscriptDirective directive;
  directive.kind = protocol::kDirectiveCommand;
  directive.commandDirective = std::move(cmd);
  std::vector<protocol::VoiceTranscriptDirective> batch;
  batch.push_back(std::move(directive));

  auto applied = hostdirectives::ApplyBatch(applier, newBatchID, params, vs, std::move(batch));
  // A failure while sending is reported as a plain failure; a failure at any later stage is the
  // host refusing the command, whose message goes back to the user through Refused.
  if (!applied) {
    const hostdirectives::ApplyFailure& f = applied.error();
    if (f.stage == hostdirectives::ApplyFailure::Stage::kSend) return turn::Fail("command apply: " + f.error.message());
    return Refused(f.error.message());
  }

  protocol::VoiceTranscriptCompletion c;
  c.success = true;
  // For example "Started: bash -lc npm run dev" for a detached command, "Ran: …" for a one-shot
  // one.
  c.summary = fmt::format("{}: {}", detached ? "Started" : "Ran", line);
  c.uiDisposition = protocol::kUiHidden;
  return c;
}

// Checked before any dependency, so an empty utterance fails with this even when nothing is
// configured.
constexpr std::string_view kEmptyTranscript = "command: empty transcript";
constexpr std::string_view kNotConfigured = "command: host or model not configured";

}  // namespace

turn::Reply HandleCommand(turn::Context& t) {
  if (t.In.Text.empty()) return turn::Fail(std::string(kEmptyTranscript));
  if (t.Host == nullptr || t.Model == nullptr || !t.NewBatchID) return turn::Fail(std::string(kNotConfigured));
  // The same host both supplies the manifests and receives the batch; the session is passed so
  // that ApplyBatch can work with it.
  return Plan(*t.Host, *t.Host, *t.Model, t.NewBatchID, t.Params, &t.Session, t.In);
}

}  // namespace global
