// Wire form of the protocol records: what the daemon writes byte for byte (member order, left-out
// empties, null for absent lists, escapes) and how it reads what the host sends (folded names,
// nulls, strict integers, raw params, whole-record failure on a wrong type).
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "support/json/json.h"
#include "wire/protocol/protocol.h"

namespace protocol {
namespace {

// One write case: a callable that yields wire text and the exact bytes it must yield.
struct WriteCase {
  std::string name;
  // A callable lets records of every type, and whole envelopes from WriteResponse and
  // WriteRequest, share one table.
  std::function<std::string()> write;
  std::string want;
};

TEST(ProtocolWrite, Records) {
  const WriteCase cases[] = {
      {"completion with only success",
       [] { return json::ToString(VoiceTranscriptCompletion{.success = true}); },
       R"({"success":true})"},
      {"failed completion still writes success",
       [] { return json::ToString(VoiceTranscriptCompletion{}); },
       R"({"success":false})"},
      {"present empty groups are written",
       [] {
         // Groups set to empty records come out as {}, which keeps present-but-empty apart from
         // absent on the wire.
         return json::ToString(VoiceTranscriptCompletion{.success = true,
                                                         .question = VoiceTranscriptQuestionAnswer{},
                                                         .workspace = VoiceTranscriptWorkspaceHints{}});
       },
       R"({"success":true,"question":{},"workspace":{}})"},
      {"completion members in declared order",
       [] {
         // With every member set, the wire order is the declared order, not alphabetical.
         return json::ToString(VoiceTranscriptCompletion{
             .success = true,
             .summary = "s",
             .uiDisposition = kUiShown,
             .search = VoiceTranscriptWorkspaceSearchState{.closed = true},
             .question = VoiceTranscriptQuestionAnswer{"a"},
             .clarify = VoiceTranscriptClarifyOffer{"t"},
             .fileSelection = VoiceTranscriptFileSearchState{.noHits = true},
             .workspace = VoiceTranscriptWorkspaceHints{true}});
       },
       R"({"success":true,"summary":"s","uiDisposition":"shown","search":{"closed":true},)"
       R"("question":{"answerText":"a"},"clarify":{"targetResolution":"t"},"fileSelection":{"noHits":true},)"
       R"("workspace":{"needsFolder":true}})"},
      {"search activeIndex present and 0",
       [] { return json::ToString(VoiceTranscriptWorkspaceSearchState{.activeIndex = 0}); },
       R"({"activeIndex":0})"},
      {"search activeIndex absent",
       [] { return json::ToString(VoiceTranscriptWorkspaceSearchState{}); },
       R"({})"},
      {"file selection activeIndex present and 0",
       [] { return json::ToString(VoiceTranscriptFileSearchState{.activeIndex = 0}); },
       R"({"activeIndex":0})"},
      {"search hit with empty preview and no match length",
       [] { return json::ToString(VoiceTranscriptSearchHit{.path = "a.go"}); },
       R"({"path":"a.go","line":0,"character":0,"preview":""})"},
      {"search hit with match length 0",
       [] { return json::ToString(VoiceTranscriptSearchHit{.path = "a.go", .line = 3, .character = 4, .matchLength = 0}); },
       R"({"path":"a.go","line":3,"character":4,"preview":"","matchLength":0})"},
      {"file list hit leaves out empty preview and false isDirectory",
       [] { return json::ToString(VoiceTranscriptFileListHit{.path = "src"}); },
       R"({"path":"src"})"},
      {"rename writes position at 0,0",
       [] { return json::ToString(RenameDirective{.path = "a.go", .newName = "b"}); },
       R"({"path":"a.go","position":{"line":0,"character":0},"newName":"b"})"},
      {"apply params with no active file and no directives",
       [] { return json::ToString(HostApplyParams{.applyBatchId = "core-1"}); },
       R"({"applyBatchId":"core-1","activeFile":"","directives":null})"},
      {"apply params with an empty list",
       [] { return json::ToString(HostApplyParams{.applyBatchId = "core-2", .directives = std::vector<VoiceTranscriptDirective>{}}); },
       R"({"applyBatchId":"core-2","activeFile":"","directives":[]})"},
      {"host results write absent lists as null",
       [] {
         // Three results in one string; in each the list member is absent and comes out as null
         // instead of being left out.
         return json::ToString(HostApplyResult{}) + json::ToString(HostGetDocumentSymbolsResult{}) +
                json::ToString(HostWorkspaceSymbolSearchResult{});
       },
       R"({"items":null}{"symbols":null}{"hits":null})"},
      {"summary escapes",
       [] { return json::ToString(VoiceTranscriptCompletion{.success = true, .summary = "a<b>&c\u2028"}); },
       R"({"success":true,"summary":"a\u003cb\u003e\u0026c\u2028"})"},
      {"move cursor target writes char and leaves out empty path",
       [] { return json::ToString(MoveCursorAction{.target = {.line = 2, .char_ = 5}}); },
       R"({"target":{"line":2,"char":5}})"},
      {"select range target with path",
       [] { return json::ToString(SelectRangeAction{.target = {.path = "p", .startLine = 1, .startChar = 2, .endLine = 3, .endChar = 4}}); },
       R"({"target":{"path":"p","startLine":1,"startChar":2,"endLine":3,"endChar":4}})"},
      {"edit directive leaves out absent and empty actions alike",
       [] {
         // Both records write the same text: for EditDirective an empty actions list is left out
         // just as an absent one is, unlike the directives list of HostApplyParams, which writes
         // [].
         return json::ToString(EditDirective{.kind = kResultSuccess}) +
                json::ToString(EditDirective{.kind = kResultSuccess, .actions = std::vector<EditAction>{}});
       },
       R"({"kind":"success"}{"kind":"success"})"},
      {"replace_range action",
       [] {
         // A full replace_range action: kind, path, newText, editId, range and expectedSha256 in
         // that order, with the range written under start and end names.
         return json::ToString(EditAction{.kind = kEditReplaceRange,
                                          .path = "/w/a.go",
                                          .newText = "x",
                                          .editId = "parlix-edit-core-1",
                                          .range = TextRange{1, 0, 1, 3},
                                          .expectedSha256 = "ab"});
       },
       R"({"kind":"replace_range","path":"/w/a.go","newText":"x","editId":"parlix-edit-core-1",)"
       R"("range":{"startLine":1,"startChar":0,"endLine":1,"endChar":3},"expectedSha256":"ab"})"},
      {"replace_range with empty new text leaves newText out",
       [] { return json::ToString(EditAction{.kind = kEditReplaceRange, .path = "a", .range = TextRange{}}); },
       R"({"kind":"replace_range","path":"a","range":{"startLine":0,"startChar":0,"endLine":0,"endChar":0}})"},
      {"command directive with timeout 0 present",
       [] { return json::ToString(CommandDirective{.command = "go", .args = {"test", "./..."}, .timeoutMs = 0}); },
       R"({"command":"go","args":["test","./..."],"timeoutMs":0})"},
      {"code action without range",
       [] { return json::ToString(CodeActionDirective{.path = "a", .actionKind = kCodeActionOrganizeImports}); },
       R"({"path":"a","actionKind":"source.organizeImports"})"},
      {"reveal symbol leaves out empty path and kind, keeps name",
       [] { return json::ToString(RevealSymbolAction{}); },
       R"({"symbolName":""})"},
      {"daemon config with present 0",
       [] { return json::ToString(DaemonConfig{.sessionIdleResetMs = 0}); },
       R"({"sessionIdleResetMs":0})"},
      {"workspace symbol hit writes match length 0",
       [] { return json::ToString(HostWorkspaceSymbolHit{.path = "a"}); },
       R"({"path":"a","line":0,"character":0,"preview":"","matchLength":0})"},
      {"apply item leaves out empty message",
       [] { return json::ToString(VoiceTranscriptDirectiveApplyItem{.status = kApplyOk}); },
       R"({"status":"ok"})"},
      {"success reply",
       [] { return WriteResponse(7, PingResult{kPong}); },
       R"({"jsonrpc":"2.0","id":7,"result":{"message":"pong"}})"},
      {"success reply without a result",
       [] { return WriteResponse(0, std::optional<PingResult>{}); },
       R"({"jsonrpc":"2.0","id":0,"result":null})"},
      {"success reply envelope record",
       [] { return json::ToString(JSONRPCResponse<VoiceTranscriptCompletion>{"2.0", 3, {.success = true}}); },
       R"({"jsonrpc":"2.0","id":3,"result":{"success":true}})"},
      {"error reply with unknown id",
       [] { return json::ToString(JSONRPCErrorResponse{"2.0", std::nullopt, {-32601, "Method not found"}}); },
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32601,"message":"Method not found"}})"},
      {"error reply record with unknown id",
       [] { return json::ToString(JSONRPCErrorResponse{.jsonrpc = "2.0", .error = {-32000, "x<y"}}); },
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"x\u003cy"}})"},
      {"error reply with id 0",
       [] { return json::ToString(JSONRPCErrorResponse{"2.0", 0, {-32602, "Invalid params"}}); },
       R"({"jsonrpc":"2.0","id":0,"error":{"code":-32602,"message":"Invalid params"}})"},
      {"outbound request",
       [] { return WriteRequest(3, kMethodHostReadFile, HostReadFileParams{"/w/a&b.go"}); },
       R"({"jsonrpc":"2.0","id":3,"method":"host.readFile","params":{"path":"/w/a\u0026b.go"}})"},
      {"request record with raw params",
       [] { return json::ToString(JSONRPCRequest{"2.0", {"9"}, "ping", json::RawJson{R"({ "a" : [1, 2] })"}}); },
       R"({"jsonrpc":"2.0","id":9,"method":"ping","params":{"a":[1,2]}})"},
  };
  // Each row's name labels its failures; a mismatch in one row does not stop the rows after it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.write(), c.want);
  }
}

// One directive of each kind the daemon sends, in one batch: the members of every payload come
// out in their declared order.
TEST(ProtocolWrite, ApplyBatchOfEveryDirectiveKind) {
  // Each directive sets its kind string and only the payload member that goes with it, so every
  // other payload member stays absent and is left out.
  HostApplyParams p{
      .applyBatchId = "core-4",
      .activeFile = "/w/main.go",
      .directives = std::vector<VoiceTranscriptDirective>{
          {.kind = kDirectiveEdit,
           .editDirective = EditDirective{.kind = kResultSuccess,
                                          .actions = std::vector<EditAction>{
                                              {.kind = kEditAppendToFile, .path = "/w/a", .text = "t"},
                                              {.kind = kEditCreateFile, .path = "/w/b", .content = "c"}}}},
          {.kind = kDirectiveNavigate,
           .navigationDirective = NavigationDirective{
               .kind = kResultSuccess,
               .action = NavigationAction{.kind = kNavOpenFile, .openFile = OpenFileAction{"/w/a"}}}},
          {.kind = kDirectiveCommand, .commandDirective = CommandDirective{.command = "ls", .detached = true}},
          {.kind = kDirectiveRename,
           .renameDirective = RenameDirective{.path = "/w/a", .position = {1, 2}, .newName = "n"}},
          {.kind = kDirectiveCodeAction,
           .codeActionDirective = CodeActionDirective{.path = "/w/a",
                                                      .range = TextRange{0, 0, 0, 1},
                                                      .actionKind = kCodeActionOrganizeImports,
                                                      .preferredTitleIncludes = "Organize"}},
          {.kind = kDirectiveDeleteFile, .deleteFileDirective = DeleteFileDirective{"/w/a"}},
          {.kind = kDirectiveMovePath, .movePathDirective = MovePathDirective{"/w/a", "/w/b"}},
      }};
  // Each directive comes out as its kind followed by the one payload member named for it; a rename
  // position uses line and character, while ranges use startLine, startChar, endLine and endChar.
  EXPECT_EQ(json::ToString(p),
            R"({"applyBatchId":"core-4","activeFile":"/w/main.go","directives":[)"
            R"({"kind":"edit","editDirective":{"kind":"success","actions":[)"
            R"({"kind":"append_to_file","path":"/w/a","text":"t"},{"kind":"create_file","path":"/w/b","content":"c"}]}},)"
            R"({"kind":"navigate","navigationDirective":{"kind":"success","action":{"kind":"open_file","openFile":{"path":"/w/a"}}}},)"
            R"({"kind":"command","commandDirective":{"command":"ls","detached":true}},)"
            R"({"kind":"rename","renameDirective":{"path":"/w/a","position":{"line":1,"character":2},"newName":"n"}},)"
            R"({"kind":"code_action","codeActionDirective":{"path":"/w/a","range":{"startLine":0,"startChar":0,"endLine":0,"endChar":1},)"
            R"("actionKind":"source.organizeImports","preferredTitleIncludes":"Organize"}},)"
            R"({"kind":"delete_file","deleteFileDirective":{"path":"/w/a"}},)"
            R"({"kind":"move_path","movePathDirective":{"from":"/w/a","to":"/w/b"}}]})");
}

// ---- Reading ----

struct ParamsCase {
  std::string name;
  std::string in;
  bool ok;
  VoiceTranscriptParams want;  // compared only when ok
};

TEST(ProtocolRead, VoiceTranscriptParams) {
  // Reading rules the rows pin down: names match without regard to case, and when two spellings of
  // one name appear the later wins; unknown members are skipped whatever they hold; null reads as
  // the empty value of a string, bool, integer or list element, and as the default for records and
  // lists; an integer must be a plain integer literal within int64, so 1.5, 1.0, 1e3 and 2^63
  // fail; a wrong type anywhere, even deep in a list element, fails the whole record; the document
  // must be an object or null.
  const ParamsCase cases[] = {
      {"Text fills text", R"({"Text":"open main"})", true, {.text = "open main"}},
      {"TEXT fills text", R"({"TEXT":"x"})", true, {.text = "x"}},
      {"folded then exact: the last one wins", R"({"TEXT":"folded","text":"exact"})", true, {.text = "exact"}},
      {"exact then folded: the last one wins", R"({"text":"exact","Text":"folded"})", true, {.text = "folded"}},
      {"unknown members are ignored", R"({"text":"a","bogus":{"x":[1,2]},"other":7})", true, {.text = "a"}},
      {"empty object", R"({})", true, {}},
      {"null document reads empty", R"(null)", true, {}},
      {"null string", R"({"text":null,"activeFile":"a"})", true, {.activeFile = "a"}},
      {"null bool", R"({"workspaceFolderOpen":null})", true, {}},
      {"null optional record", R"({"cursorPosition":null,"activeSelection":null,"daemonConfig":null})", true, {}},
      {"null list", R"({"activeFileSymbols":null,"workspaceSkillIds":null})", true, {}},
      {"null int64", R"({"cursorPosition":{"line":null,"character":4}})", true,
       {.cursorPosition = TextPosition{0, 4}}},
      {"null int64-or-absent", R"({"daemonConfig":{"sessionIdleResetMs":null,"maxGatheredBytes":0}})", true,
       {.daemonConfig = DaemonConfig{.maxGatheredBytes = 0}}},
      {"empty record is present", R"({"cursorPosition":{}})", true, {.cursorPosition = TextPosition{}}},
      {"null element of a list reads empty", R"({"workspaceSkillIds":["a",null]})", true,
       {.workspaceSkillIds = {"a", ""}}},
      {"folded names inside nested records", R"({"CursorPosition":{"LINE":2,"Character":3}})", true,
       {.cursorPosition = TextPosition{2, 3}}},
      {"int64 extremes", R"({"cursorPosition":{"line":9223372036854775807,"character":-9223372036854775808}})", true,
       {.cursorPosition = TextPosition{INT64_MAX, INT64_MIN}}},
      {"line 1.5", R"({"cursorPosition":{"line":1.5,"character":0}})", false, {}},
      {"line 1e3", R"({"cursorPosition":{"line":1e3}})", false, {}},
      {"line 1.0", R"({"cursorPosition":{"line":1.0}})", false, {}},
      {"line 2^63", R"({"cursorPosition":{"line":9223372036854775808}})", false, {}},
      {"line below the range", R"({"cursorPosition":{"line":-9223372036854775809}})", false, {}},
      {"line as a string", R"({"cursorPosition":{"line":"1"}})", false, {}},
      {"int64-or-absent 1.5", R"({"daemonConfig":{"sessionIdleResetMs":1.5}})", false, {}},
      {"text as a number", R"({"text":5})", false, {}},
      {"bool as a string", R"({"workspaceFolderOpen":"true"})", false, {}},
      {"record as an array", R"({"cursorPosition":[1,2]})", false, {}},
      {"record as a string", R"({"daemonConfig":"x"})", false, {}},
      {"list as an object", R"({"activeFileSymbols":{}})", false, {}},
      {"list element of the wrong type", R"({"workspaceSkillIds":["a",1]})", false, {}},
      {"bad symbol deep in a list", R"({"activeFileSymbols":[{"name":"f","range":{"startLine":"0"}}]})", false, {}},
      {"not an object", R"([])", false, {}},
      {"a string", R"("text")", false, {}},
      {"syntax error", R"({"text":)", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = json::Decode<VoiceTranscriptParams>(c.in);
    EXPECT_EQ(got.has_value(), c.ok);
    // The value is compared only when a decode was expected and happened; a wrong has_value is
    // already reported by the line before.
    if (c.ok && got) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

// One request-reading case; want holds jsonrpc, id, method and params as the texts expected back.
struct RequestCase {
  std::string name;
  std::string in;
  bool ok;
  JSONRPCRequest want;
};

TEST(ProtocolRead, JSONRPCRequest) {
  // Request reading keeps id and params as JSON text: params are rewritten compactly with their
  // values as given, a string id keeps its quotes and a fractional id its fraction, a null id or
  // null params become "null", an absent id or absent params become empty text, and an absent
  // jsonrpc reads as empty. jsonrpc is not checked against "2.0", while a method that is not a
  // string fails.
  const RequestCase cases[] = {
      {"full request, params kept as compact text",
       R"({"jsonrpc":"2.0","id":5,"method":"voice.transcript","params":{ "text" : "hi", "n": [1, 2.5, null] }})", true,
       {"2.0", {"5"}, "voice.transcript", {R"({"text":"hi","n":[1,2.5,null]})"}}},
      {"absent id is no id: a notification", R"({"jsonrpc":"2.0","method":"ping","params":{}})", true,
       {"2.0", {""}, "ping", {"{}"}}},
      {"null id held as null", R"({"id":null,"method":"ping"})", true, {"", {"null"}, "ping", {}}},
      {"null params held as null", R"({"id":1,"method":"ping","params":null})", true, {"", {"1"}, "ping", {"null"}}},
      {"absent params held as empty text", R"({"id":1,"method":"ping"})", true, {"", {"1"}, "ping", {""}}},
      {"array params kept", R"({"id":1,"method":"m","params":[1,"a"]})", true, {"", {"1"}, "m", {R"([1,"a"])"}}},
      {"other jsonrpc version is read as is", R"({"jsonrpc":"1.0","id":2,"method":"ping"})", true,
       {"1.0", {"2"}, "ping", {}}},
      {"negative id", R"({"id":-4,"method":"ping"})", true, {"", {"-4"}, "ping", {}}},
      {"string id kept as JSON text", R"({"id":"5","method":"ping"})", true, {"", {R"("5")"}, "ping", {}}},
      {"fractional id kept as JSON text", R"({"id":1.5,"method":"ping"})", true, {"", {"1.5"}, "ping", {}}},
      {"method as a number refused", R"({"id":1,"method":3})", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = json::Decode<JSONRPCRequest>(c.in);
    EXPECT_EQ(got.has_value(), c.ok);
    if (c.ok && got) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

// The server keeps params as raw text and the handler decodes that text: the strict integer rule
// and folded names must hold after the round trip through the kept text.
TEST(ProtocolRead, ParamsDecodedFromTheRequestsRawText) {
  struct Case {
    std::string name;
    std::string params;
    bool ok;
    VoiceTranscriptParams want;
  };
  // Each params text passes through the request first, so these rows also show what the kept text
  // preserves: the spelling of numbers, even ones too large for int64 or double in an unknown
  // member, and folded names. A lone high surrogate at the end of a string reads as the three
  // bytes shown rather than failing.
  const Case cases[] = {
      {"Text fills text", R"({"Text":"open main"})", true, {.text = "open main"}},
      {"line 1.5", R"({"cursorPosition":{"line":1.5,"character":0}})", false, {}},
      {"line 1.0", R"({"cursorPosition":{"line":1.0,"character":0}})", false, {}},
      {"line 1e3", R"({"cursorPosition":{"line":1e3,"character":0}})", false, {}},
      {"line 2^63", R"({"cursorPosition":{"line":9223372036854775808}})", false, {}},
      {"line 2^64", R"({"cursorPosition":{"line":18446744073709551616}})", false, {}},
      {"idle reset 0", R"({"daemonConfig":{"sessionIdleResetMs":0}})", true,
       {.daemonConfig = DaemonConfig{.sessionIdleResetMs = 0}}},
      {"unknown wide number is ignored", R"({"text":"a","extra":[1e400,18446744073709551616]})", true, {.text = "a"}},
      {"preview cut inside a surrogate pair", R"({"text":"ok \ud83d"})", true, {.text = "ok \xef\xbf\xbd"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The params text is spliced into a fixed envelope with id 4; the request must decode even
    // when its params later fail, since the integer checks apply only when the params are decoded
    // into a record.
    auto request = json::Decode<JSONRPCRequest>(R"({"jsonrpc":"2.0","id":4,"method":"voice.transcript","params":)" +
                                                c.params + "}");
    ASSERT_TRUE(request.has_value());
    // The id is kept as its JSON text, "4", not as a number.
    EXPECT_EQ(request->id.text, "4");
    // Decoding the kept text rather than the original is what tests the round trip: 1.0, 1e3 and
    // 2^63 can still be refused here only if the kept text spells them as received.
    auto got = json::Decode<VoiceTranscriptParams>(request->params.text);
    EXPECT_EQ(got.has_value(), c.ok) << request->params.text;
    if (c.ok && got) {
      EXPECT_EQ(*got, c.want);
    }
  }
}

// Members that are plain records rather than optional ones read null as their default: a null
// position gives 0,0, a null range an all-zero range, a null target a default action.
TEST(ProtocolRead, NullRecordsThatAreNotOptionalStayEmpty) {
  auto rename = json::Decode<RenameDirective>(R"({"path":"a","position":null,"newName":"b"})");
  ASSERT_TRUE(rename.has_value());
  EXPECT_EQ(*rename, (RenameDirective{"a", {0, 0}, "b"}));
  auto symbol = json::Decode<HostDocumentSymbol>(R"({"name":"F","range":null,"selectionRange":{"startLine":2}})");
  ASSERT_TRUE(symbol.has_value());
  // A record given only some of its members fills the rest with 0.
  EXPECT_EQ(*symbol, (HostDocumentSymbol{"F", "", {}, {2, 0, 0, 0}}));
  auto move = json::Decode<MoveCursorAction>(R"({"target":null})");
  ASSERT_TRUE(move.has_value());
  EXPECT_EQ(*move, MoveCursorAction{});
  // null may stand in for a record, but an array is the wrong type and fails the whole directive.
  EXPECT_FALSE(json::Decode<RenameDirective>(R"({"position":[0,0]})").has_value());
}

// PingParams reads any object, whatever it holds, and null, but an array fails.
TEST(ProtocolRead, PingParamsAcceptAnyObject) {
  for (std::string in : {"{}", R"({"anything":[1,{"x":null}]})", "null"}) {
    SCOPED_TRACE(in);
    EXPECT_TRUE(json::Decode<PingParams>(in).has_value());
  }
  EXPECT_FALSE(json::Decode<PingParams>("[]").has_value());
}

TEST(ProtocolRead, HostResults) {
  {
    SCOPED_TRACE("apply result");
    auto r = json::Decode<HostApplyResult>(R"({"items":[{"status":"ok"},{"status":"failed","message":"no"}]})");
    ASSERT_TRUE(r.has_value());
    // Items read in order, and a missing message reads as empty.
    EXPECT_EQ(*r, (HostApplyResult{std::vector<VoiceTranscriptDirectiveApplyItem>{{"ok", ""}, {"failed", "no"}}}));
  }
  {
    SCOPED_TRACE("non-optional lists: missing and null are absent, [] is present");
    EXPECT_EQ(json::Decode<HostApplyResult>("{}")->items, std::nullopt);
    // null reads back as absent, matching the null these records write for an absent list; only an
    // explicit [] gives a present, empty list.
    EXPECT_EQ(json::Decode<HostApplyResult>(R"({"items":null})")->items, std::nullopt);
    EXPECT_EQ(json::Decode<HostApplyResult>(R"({"items":[]})")->items, std::vector<VoiceTranscriptDirectiveApplyItem>{});
    EXPECT_EQ(json::Decode<HostGetDocumentSymbolsResult>(R"({"symbols":null})")->symbols, std::nullopt);
    EXPECT_EQ(json::Decode<HostWorkspaceSymbolSearchResult>(R"({"hits":[]})")->hits,
              std::vector<HostWorkspaceSymbolHit>{});
  }
  {
    SCOPED_TRACE("workspace symbol hit without matchLength reads 0");
    auto r = json::Decode<HostWorkspaceSymbolSearchResult>(R"({"hits":[{"path":"a","line":1,"character":2,"preview":"p"}]})");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->hits->at(0), (HostWorkspaceSymbolHit{"a", 1, 2, "p", 0}));
  }
  {
    SCOPED_TRACE("read file result");
    EXPECT_EQ(json::Decode<HostReadFileResult>(R"({"text":"a\u003cb\n"})")->text, "a<b\n");
    // A list where a string is expected fails the whole result.
    EXPECT_FALSE(json::Decode<HostReadFileResult>(R"({"text":["a"]})").has_value());
  }
  {
    SCOPED_TRACE("document symbols");
    auto r = json::Decode<HostGetDocumentSymbolsResult>(
        R"({"symbols":[{"name":"F","kind":"Function","range":{"startLine":1,"startChar":0,"endLine":3,"endChar":1},)"
        R"("selectionRange":{"startLine":1,"startChar":5,"endLine":1,"endChar":6}}]})");
    ASSERT_TRUE(r.has_value());
    // Both ranges read into the four brace fields in startLine, startChar, endLine, endChar order.
    EXPECT_EQ(*r->symbols, (std::vector<HostDocumentSymbol>{{"F", "Function", {1, 0, 3, 1}, {1, 5, 1, 6}}}));
  }
  {
    SCOPED_TRACE("error object and responses");
    auto e = json::Decode<JSONRPCErrorResponse>(R"({"jsonrpc":"2.0","id":null,"error":{"code":-32000,"message":"m"}})");
    ASSERT_TRUE(e.has_value());
    // An id of null reads as the empty optional, the same form an error reply with an unknown id
    // is built from when writing.
    EXPECT_EQ(*e, (JSONRPCErrorResponse{"2.0", std::nullopt, {-32000, "m"}}));
    auto ok = json::Decode<JSONRPCResponse<PingResult>>(R"({"jsonrpc":"2.0","id":4,"result":{"message":"pong"}})");
    ASSERT_TRUE(ok.has_value());
    // JSONRPCResponse is a template over the result record; here it reads a PingResult from the
    // result member.
    EXPECT_EQ(*ok, (JSONRPCResponse<PingResult>{"2.0", 4, {"pong"}}));
  }
}

TEST(ProtocolRead, EditDirectiveKeepsEmptyActionsApartFromNone) {
  // Reading keeps [] apart from a missing or null actions member, even though writing leaves both
  // out.
  EXPECT_EQ(json::Decode<EditDirective>(R"({"kind":"success"})")->actions, std::nullopt);
  EXPECT_EQ(json::Decode<EditDirective>(R"({"kind":"success","actions":null})")->actions, std::nullopt);
  EXPECT_EQ(json::Decode<EditDirective>(R"({"kind":"success","actions":[]})")->actions, std::vector<EditAction>{});
}

// ---- Round trips ----

template <class T>
void ExpectRoundTrip(const T& v) {
  // Write, read back and compare, then write the decoded value again: equal records alone could
  // hide a wire form that changes on a second pass.
  std::string text = json::ToString(v);
  auto back = json::Decode<T>(text);
  // On failure this returns from ExpectRoundTrip only; the calling test goes on to its next round
  // trip.
  ASSERT_TRUE(back.has_value()) << text;
  EXPECT_EQ(*back, v) << text;
  EXPECT_EQ(json::ToString(*back), text);
}

TEST(ProtocolRoundTrip, FullVoiceTranscriptParams) {
  // Every member holds a non-default value, and the text includes characters the writer must
  // escape; a sessionIdleResetMs of 0 and a maxGatheredExcerpts of -1 check that present zero and
  // negative values survive.
  VoiceTranscriptParams p{
      .text = "rename this to <Fancy> & \"quoted\" \u2028 ünïcode",
      .activeFile = "/w/src/main.go",
      .workspaceRoot = "/w",
      .pathSearchWorkspaceRoot = "/w/src",
      .hostPlatform = "linux",
      .workspaceFolderOpen = true,
      .focusedWorkspacePath = "/w/src",
      .cursorPosition = TextPosition{12, 0},
      .activeSelection = TextRange{1, 2, 3, 4},
      .activeFileSymbols = {{"main", "Function", {0, 0, 10, 1}, {0, 5, 0, 9}},
                            {"T", "Struct", {12, 0, 14, 1}, {12, 5, 12, 6}}},
      .contextSessionId = "s-1",
      .controlRequest = kControlCancelSelection,
      .daemonConfig = DaemonConfig{.sessionIdleResetMs = 0, .maxGatheredBytes = 1 << 20, .maxGatheredExcerpts = -1},
      .workspaceSkillIds = {"go", "tests"},
      .workspacePromptAddendum = "line1\nline2\ttab",
  };
  // The round trip shows every value survives; the loop below adds that all fifteen names appear,
  // in declared order.
  ExpectRoundTrip(p);
  // Every member was set, so every member name is on the wire in declared order.
  std::string text = json::ToString(p);
  size_t at = 0;
  for (const char* name : {"text", "activeFile", "workspaceRoot", "pathSearchWorkspaceRoot", "hostPlatform",
                           "workspaceFolderOpen", "focusedWorkspacePath", "cursorPosition", "activeSelection",
                           "activeFileSymbols", "contextSessionId", "controlRequest", "daemonConfig",
                           "workspaceSkillIds", "workspacePromptAddendum"}) {
    SCOPED_TRACE(name);
    // Searching for the name with its quotes and colon avoids hits inside other names, as "text"
    // inside "contextSessionId", and starting at the previous hit makes each name come after the
    // one before.
    size_t pos = text.find("\"" + std::string(name) + "\":", at);
    ASSERT_NE(pos, std::string::npos);
    at = pos;
  }
}

TEST(ProtocolRoundTrip, EveryRecordKind) {
  // Every group of a completion set at once, with one search hit that has a matchLength and one
  // that has none, and activeIndex 0 in both lists.
  ExpectRoundTrip(VoiceTranscriptCompletion{
      .success = true,
      .summary = "found 2",
      .uiDisposition = kUiBrowse,
      .search = VoiceTranscriptWorkspaceSearchState{
          .results = {{"a.go", 1, 2, "x := 1", 3}, {"b.go", 0, 0, "", std::nullopt}}, .activeIndex = 0},
      .question = VoiceTranscriptQuestionAnswer{"42"},
      .clarify = VoiceTranscriptClarifyOffer{"file"},
      .fileSelection = VoiceTranscriptFileSearchState{.results = {{"src", "src/", true}}, .activeIndex = 0, .closed = true},
      .workspace = VoiceTranscriptWorkspaceHints{true}});
  // The remaining directive kinds, plus noop results with a reason, an edit action whose kind is a
  // plain string, and a navigation action with several payloads set together.
  ExpectRoundTrip(HostApplyParams{
      .applyBatchId = "core-9",
      .directives = std::vector<VoiceTranscriptDirective>{
          {.kind = kDirectiveEdit,
           .editDirective = EditDirective{.kind = kResultNoop, .reason = "nothing"}},
          {.kind = kDirectiveEdit,
           .editDirective = EditDirective{
               .kind = kResultSuccess,
               .actions = std::vector<EditAction>{{.kind = "insert_at_anchor", .path = "p", .anchor = Anchor{"b", "a"}}}}},
          {.kind = kDirectiveUndo, .undoDirective = UndoDirective{kUndoLastTranscript}},
          {.kind = kDirectiveFormat, .formatDirective = FormatDirective{"p", kFormatSelection, TextRange{0, 0, 1, 1}}},
          {.kind = kDirectiveCreateFolder, .createFolderDirective = CreateFolderDirective{"/w/new"}},
          {.kind = kDirectiveCommand,
           .commandDirective = CommandDirective{"make", {"all"}, "/w", 5000, true}},
          {.kind = kDirectiveNavigate,
           .navigationDirective = NavigationDirective{
               .kind = kResultSuccess,
               .action = NavigationAction{.kind = kNavRevealSymbol,
                                          .revealSymbol = RevealSymbolAction{"p", "Main", "Function"},
                                          .moveCursor = MoveCursorAction{{"p", 3, 4}},
                                          .selectRange = SelectRangeAction{{"", 1, 2, 3, 4}},
                                          .revealEdit = RevealEditAction{"e-1"}}}},
          {.kind = kDirectiveNavigate, .navigationDirective = NavigationDirective{.kind = kResultNoop, .reason = "r"}},
      }});
  // The params text is already in the writer's compact, escaped form, so it is expected back
  // unchanged.
  ExpectRoundTrip(JSONRPCRequest{"2.0", {"12"}, "voice.transcript", {R"({"text":"a\u003cb"})"}});
  // An error reply with a numeric id reads back as that id, not as the null written for an unknown
  // one.
  ExpectRoundTrip(JSONRPCErrorResponse{"2.0", 3, {-32602, "Invalid params"}});
  ExpectRoundTrip(HostWorkspaceSymbolSearchParams{"Foo", "Class"});
  ExpectRoundTrip(HostGetDocumentSymbolsParams{"/w/a.go"});
}

}  // namespace
}  // namespace protocol
