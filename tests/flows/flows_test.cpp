// Tests of the flow table: which definition each flow id gets, that handed-out route lists are
// independent copies, route validation, the route ids and the execution class of every route.
#include "flows/table/flows.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace flows {
namespace {

// Every flow's list starts with the six global ids in this order, followed by its own; root adds
// only question.
TEST(DefinitionForTest, RouteIdsPerFlow) {
  const std::vector<std::string> global = {"workspace_select", "file_select", "create",
                                           "command",          "control",     "irrelevant"};
  auto with = [&](std::vector<std::string> own) {
    std::vector<std::string> all = global;
    all.insert(all.end(), own.begin(), own.end());
    return all;
  };
  const std::vector<std::string> root = with({"question"});
  struct Row {
    std::string flow;
    std::vector<std::string> want;
  };
  // workspace_select_control is a route id, not a flow id, so used as a flow it also gets the root
  // list.
  const Row rows[] = {
      {"root", root},
      {"workspace_select", with({"workspace_select_control", "edit", "rename", "delete"})},
      {"file_select", with({"file_select_control", "move", "rename", "create_entry", "delete"})},
      // Ids outside the table, and the two selection flows in other letter case, are root.
      {"", root},
      {"ROOT", root},
      {"File_select", root},
      {"WORKSPACE_SELECT", root},
      {" file_select", root},
      {"workspace_select_control", root},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("flow \"" + row.flow + "\"");
    EXPECT_EQ(DefinitionFor(row.flow).RouteIDs(), row.want);
  }
}

// File_select differs only in case and gets the root intro, so the intro lookup is exact as well.
TEST(DefinitionForTest, IntroChosenByExactId) {
  const std::string root = DefinitionFor("root").Intro;
  EXPECT_TRUE(root.starts_with("You are Parlix's classifier for the ROOT flow."));
  EXPECT_EQ(DefinitionFor("File_select").Intro, root);
  EXPECT_TRUE(DefinitionFor("file_select").Intro.starts_with("You are Parlix's classifier for the SELECT FILE flow:"));
  EXPECT_TRUE(DefinitionFor("workspace_select").Intro.starts_with(
      "You are Parlix's classifier for the WORKSPACE SELECT flow:"));
  // The intro ends without a line feed; the prompt builder adds its own spacing.
  EXPECT_TRUE(root.ends_with("details are resolved later."));
}

TEST(DefinitionForTest, SelectionFlowsShareRouteIdsButNotDescriptions) {
  // Returns "<missing>" when no route has the id, so an absent route fails the comparison with a
  // readable value.
  auto find = [](const FlowDefinition& s, const std::string& id) {
    for (const Route& r : s.Routes) {
      if (r.ID == id) return r.Description;
    }
    return std::string("<missing>");
  };
  const FlowDefinition ws = DefinitionFor("workspace_select");
  const FlowDefinition fs = DefinitionFor("file_select");
  // The ids rename and delete are shared, but each selection flow words them for its own kind of
  // selection.
  EXPECT_EQ(find(ws, "rename"), "Rename the thing at the current hit or selection (e.g. rename X to Y, call it Z).");
  EXPECT_EQ(find(fs, "rename"), "Rename the selected file or folder.");
  EXPECT_EQ(find(ws, "delete"), "Delete the current selection or hit.");
  EXPECT_EQ(find(fs, "delete"), "Delete the selected file. (Workspace root and folders are not deletable via this route.)");
}

// ValidateRoute trims spaces, tabs and line feeds around the route only; the flow is quoted as
// passed, and both are quoted with escapes such as \t and \".
TEST(ValidateRouteTest, Cases) {
  struct Row {
    const char* name;
    std::string flow;
    std::string route;
    std::string want_error;  // empty: accepted
  };
  // A route that is empty after trimming gets its own message, whatever the flow.
  const Row rows[] = {
      {"own route, trimmed", "file_select", "  move  ", ""},
      {"tabs and line feeds trimmed", "file_select", "\tmove\n", ""},
      {"global route in every flow", "workspace_select", "command", ""},
      {"root route", "root", "question", ""},
      {"flow outside the table gets the root routes", "nope", "question", ""},
      {"route of another flow", "root", "edit",
       R"(flow classifier: unknown route "edit" for flow "root")"},
      {"question is root only", "workspace_select", "question",
       R"(flow classifier: unknown route "question" for flow "workspace_select")"},
      {"other selection flow's control", "workspace_select", "file_select_control",
       R"(flow classifier: unknown route "file_select_control" for flow "workspace_select")"},
      {"case matters", "file_select", "Move",
       R"(flow classifier: unknown route "Move" for flow "file_select")"},
      {"message quotes the trimmed route and the flow as passed", " root", "  edit ",
       R"(flow classifier: unknown route "edit" for flow " root")"},
      {"quoting escapes", "a\"b", "x\ty",
       R"(flow classifier: unknown route "x\ty" for flow "a\"b")"},
      {"spaces only", "file_select", "   ", "flow classifier: empty route"},
      {"empty", "root", "", "flow classifier: empty route"},
      {"empty in an unknown flow", "whatever", "\t", "flow classifier: empty route"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const errors::Status st = ValidateRoute(row.flow, row.route);
    if (row.want_error.empty()) {
      EXPECT_TRUE(st.has_value()) << st.error().message();
    } else {
      ASSERT_FALSE(st.has_value());
      EXPECT_EQ(st.error().message(), row.want_error);
    }
  }
}

// control, irrelevant, question and each flow's own control route run immediately; every other
// route is serialized, and so is any word the flow does not offer exactly, since nothing is
// trimmed or case-folded here, unlike ValidateRoute.
TEST(RouteExecutionTest, Cases) {
  struct Row {
    std::string flow;
    std::string route;
    Execution want;
  };
  const Row rows[] = {
      // Every route of every flow.
      {"root", "workspace_select", ExecutionSerialized},
      {"root", "file_select", ExecutionSerialized},
      {"root", "create", ExecutionSerialized},
      {"root", "command", ExecutionSerialized},
      {"root", "control", ExecutionImmediate},
      {"root", "irrelevant", ExecutionImmediate},
      {"root", "question", ExecutionImmediate},
      {"workspace_select", "control", ExecutionImmediate},
      {"workspace_select", "irrelevant", ExecutionImmediate},
      {"workspace_select", "workspace_select_control", ExecutionImmediate},
      {"workspace_select", "edit", ExecutionSerialized},
      {"workspace_select", "rename", ExecutionSerialized},
      {"workspace_select", "delete", ExecutionSerialized},
      {"workspace_select", "create", ExecutionSerialized},
      {"file_select", "control", ExecutionImmediate},
      {"file_select", "irrelevant", ExecutionImmediate},
      {"file_select", "file_select_control", ExecutionImmediate},
      {"file_select", "move", ExecutionSerialized},
      {"file_select", "rename", ExecutionSerialized},
      {"file_select", "create_entry", ExecutionSerialized},
      {"file_select", "delete", ExecutionSerialized},
      {"file_select", "command", ExecutionSerialized},
      // Routes outside the flow, and routes not written exactly, are queued.
      {"root", "edit", ExecutionSerialized},
      {"root", " control", ExecutionSerialized},
      {"root", "Control", ExecutionSerialized},
      {"root", "", ExecutionSerialized},
      {"workspace_select", "file_select_control", ExecutionSerialized},
      {"workspace_select", "question", ExecutionSerialized},
      {"file_select", "workspace_select_control", ExecutionSerialized},
      {"file_select", "question", ExecutionSerialized},
      // A flow id outside the table answers with the root routes.
      {"elsewhere", "question", ExecutionImmediate},
      {"FILE_SELECT", "file_select_control", ExecutionSerialized},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("flow \"" + row.flow + "\" route \"" + row.route + "\"");
    EXPECT_EQ(RouteExecution(row.flow, row.route), row.want);
  }
}

TEST(RouteIdInTest, EveryRouteOfEveryFlowByItsWord) {
  // An unknown flow is included to check that the root fallback maps its routes too; each literal
  // is converted to a std::string.
  for (const std::string flow : {"root", "workspace_select", "file_select", "elsewhere"}) {
    SCOPED_TRACE(flow);
    std::vector<RouteId> seen;
    for (const Route& r : DefinitionFor(flow).Routes) {
      // Each route's word must map back to the id stored on that route.
      EXPECT_EQ(RouteIdIn(flow, r.ID), r.Id) << r.ID;
      // Two routes of one flow never share an id, or the dispatch could not tell them apart.
      EXPECT_EQ(std::count(seen.begin(), seen.end(), r.Id), 0) << r.ID;
      seen.push_back(r.Id);
    }
  }
}

// RouteIdIn neither trims nor folds case and refuses a route of another flow; an unknown flow
// answers with root's ids, and FILE_SELECT is such a flow, so move is not found.
TEST(RouteIdInTest, WordsTheFlowDoesNotOfferExactly) {
  struct Row {
    std::string flow;
    std::string word;
    std::optional<RouteId> want;
  };
  const Row rows[] = {
      {"root", "question", RouteId::Question},
      {"workspace_select", "rename", RouteId::Rename},
      {"file_select", "rename", RouteId::Rename},
      {"file_select", "create_entry", RouteId::CreateEntry},
      {"elsewhere", "question", RouteId::Question},
      {"root", "edit", std::nullopt},
      {"workspace_select", "question", std::nullopt},
      {"workspace_select", "file_select_control", std::nullopt},
      {"file_select", "workspace_select_control", std::nullopt},
      {"root", " control", std::nullopt},
      {"root", "Control", std::nullopt},
      {"root", "", std::nullopt},
      {"FILE_SELECT", "move", std::nullopt},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE("flow \"" + row.flow + "\" word \"" + row.word + "\"");
    EXPECT_EQ(RouteIdIn(row.flow, row.word), row.want);
  }
}

}  // namespace
}  // namespace flows
