// The edit route through a real provider client against the local model-service stand-in: the
// prompt, user record and reply schema reach the wire, and the reply text comes back as the edit.
#include <gtest/gtest.h>

#include <string>

#include "flows/workspaceselect/edit.h"
#include "flows/workspaceselect/internal.h"
#include "flows/workspaceselect/turn_fixture.h"
#include "services/agent/openai/openai.h"
#include "support/fake_host.h"
#include "support/fake_model_server.h"
#include "support/source_file.h"

namespace workspaceselect {
namespace {

// Drives HandleEdit through RunTurn with a real openai::Client pointed at a FakeModelServer, so
// the request is encoded and the reply decoded by the production client. The server answers any
// request whose system text starts with the edit prompt's first sentence with one fixed JSON
// reply. The test then reads the recorded request for the system prompt, user record and schema,
// and reads the FakeHost's apply requests for the edit action built from the reply. Fixture loads
// golden texts from the testdata directory.
std::string Fixture(const std::string& name) {
  return testsupport::ReadSourceFile("tests/flows/workspaceselect/testdata/" + name);
}

TEST(EditThroughProvider, PromptSchemaAndReplyOnTheWire) {
  fakemodel::FakeModelServer server;
  server.OnSystemPrefix("You are Parlix's scoped edit model.",
                        fakemodel::Reply::Text(R"({"replacementText":"let y = 2;","importLines":[]})"));
  openai::Client client;
  client.APIKey = "sk-test";
  client.BaseURL = server.BaseURL() + "/v1";
  client.Model = "gpt-test";

  testsupport::FakeHost host;
  host.SetFile("/w/a.ts", "let x = 1;\n");
  wstest::Deps deps;
  deps.Host = &host;
  deps.Model = &client;
  // A fixed batch id makes the edit id in the apply request predictable.
  deps.NewBatchID = [] { return std::string("core-1"); };
  protocol::VoiceTranscriptParams p;
  p.activeFile = "/w/a.ts";
  p.activeSelection = protocol::TextRange{0, 0, 0, 10};
  p.workspacePromptAddendum = "Two-space indent.";
  session::VoiceSession vs;

  wstest::FlatReply got = wstest::RunTurn(HandleEdit, &deps, p, &vs, "rename x to y and make it 2");
  ASSERT_EQ(got.failure, "");
  ASSERT_EQ(server.Requests().size(), 1u);
  const fakemodel::RecordedRequest req = server.Requests()[0];  // a copy: Requests() returns by value
  // The system text is the golden edit prompt followed by the workspace addendum under a "##
  // Project (.parlix)" heading, ending in one line feed.
  EXPECT_EQ(req.system, Fixture("scoped_edit_system.txt") + "\n## Project (.parlix)\nTwo-space indent.\n");
  EXPECT_EQ(req.user, internal::ScopedEditUserRecord("rename x to y and make it 2", "/w/a.ts",
                                                    protocol::TextRange{0, 0, 0, 10}, "let x = 1;", "let x = 1;\n"));
  // The schema is looked for in the raw request body, which shows the client sends it on the wire
  // and not only in the prompt.
  EXPECT_NE(req.body.find(R"("required":["replacementText","importLines"])"), std::string::npos);

  ASSERT_EQ(host.ApplyRequests().size(), 1u);
  const auto actions = *host.ApplyRequests()[0].directives->at(0).editDirective->actions;
  ASSERT_EQ(actions.size(), 1u);
  EXPECT_EQ(actions[0].newText, "let y = 2;");
  // The edit id is "parlix-edit-" followed by the batch id that NewBatchID returned.
  EXPECT_EQ(actions[0].editId, "parlix-edit-core-1");
}

}  // namespace
}  // namespace workspaceselect
