// Edits and creates judged by the code they leave on disk: the real daemon on real pipes, the
// model service stood in for by a local HTTP server, and a host that really applies every
// directive to a temporary workspace (UTF-16 columns, expectedSha256, positions refused or
// clamped) in each of the ways editors differ. Each row is one spoken change to one file in Go,
// JavaScript/TypeScript, Python or Java, and the file's final text is compared byte for byte.
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/json/json.h"
#include "support/host_replies.h"
#include "support/applying_host.h"
#include "support/daemon_session.h"
#include "support/fake_model_server.h"
#include "support/scripted_model.h"

namespace {

using testsupport::ApplyingHost;
using testsupport::ApplyMode;
using testsupport::ClassifierReply;
using testsupport::DaemonSession;
using testsupport::Quoted;

const char kDaemon[] = ZV_DAEMON;

const ApplyMode kAllModes[] = {testsupport::kStrictAllAtOnce, testsupport::kClampingActionByAction,
                               testsupport::kUncheckedClamping};

std::string Selection(int64_t sl, int64_t sc, int64_t el, int64_t ec) {
  return R"(,"activeSelection":{"startLine":)" + std::to_string(sl) + R"(,"startChar":)" + std::to_string(sc) +
         R"(,"endLine":)" + std::to_string(el) + R"(,"endChar":)" + std::to_string(ec) + "}";
}

std::string List(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + Quoted(items[i]);
  return out + "]";
}

std::string EditReply(std::string_view replacement, const std::vector<std::string>& imports) {
  return R"({"replacementText":)" + Quoted(replacement) + R"(,"importLines":)" + List(imports) + "}";
}

std::string CreateReply(std::string_view placement, int64_t line, std::string_view text,
                        const std::vector<std::string>& imports) {
  return R"({"placement":)" + Quoted(placement) + R"(,"line":)" + std::to_string(line) + R"(,"newText":)" +
         Quoted(text) + R"(,"importLines":)" + List(imports) + "}";
}

enum class Turn { kEdit, kCreate, kCreateThenDelete };

struct Row {
  const char* name;
  Turn turn;
  std::string file;    // under the workspace root
  std::string before;  // its text
  std::string extra;   // request members for the change (the selection)
  std::string reply;   // the edit model's reply (or the create plan)
  std::string want;    // the file's text afterwards
  std::string want_error = "";     // non-empty: the change fails with this message, nothing changes
  std::string want_selected = "";  // create: the text the reveal selects
};

// One workspace, one daemon and one applying host for one row under one mode.
class Run {
 public:
  Run(const Row& row, const ApplyMode& mode) : row_(row) {
    char dir[] = "/tmp/zv-safety-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
      ADD_FAILURE() << "mkdtemp";
      return;
    }
    root_ = dir;
    std::filesystem::create_directories(std::filesystem::path(root_ + "/" + row.file).parent_path());
    std::ofstream(root_ + "/" + row.file, std::ios::binary) << row.before;
    std::ofstream(root_ + "/marker.txt") << "zvmarker\n";
    host_ = std::make_unique<ApplyingHost>(root_, mode);

    models_.SetDefault(fakemodel::Reply::Raw(500, fakemodel::ErrorBody("no rule matched")));
    Classify(testsupport::kRootClassifier, "find the marker", ClassifierReply("workspace_select", "zvmarker"));
    Classify(testsupport::kRootClassifier, "add the code", ClassifierReply("create"));
    Classify(testsupport::kWorkspaceSelectClassifier, "change the code", ClassifierReply("edit"));
    Classify(testsupport::kWorkspaceSelectClassifier, "delete it", ClassifierReply("delete"));
    models_.OnSystemPrefix("You are Parlix's scoped edit model", fakemodel::Reply::Text(row.reply));
    models_.OnSystemPrefix("You are Parlix's file-create helper", fakemodel::Reply::Text(row.reply));

    daemon_ = std::make_unique<DaemonSession>(
        kDaemon, std::vector<std::string>{},
        std::vector<std::string>{"VIZURI_AGENT_PROVIDER=openai", "OPENAI_API_KEY=sk-e2e", "VIZURI_OPENAI_MODEL=gpt-e2e",
                                 "VIZURI_OPENAI_BASE_URL=" + models_.BaseURL(), "VIZURI_RG_BIN="});
    if (!daemon_->ok()) return;
    host_->Attach(daemon_->host());
  }

  ~Run() {
    if (daemon_ && daemon_->ok()) {
      auto status = daemon_->Finish();
      EXPECT_TRUE(status.has_value() && status->exited && status->code == 0) << daemon_->Stderr();
    }
    daemon_.reset();
    if (!root_.empty()) std::filesystem::remove_all(root_);
  }

  bool ok() const { return daemon_ && daemon_->ok(); }
  ApplyingHost& host() { return *host_; }

  // Sends one utterance about the row's file; the reply line.
  std::string Say(int id, const std::string& text, const std::string& extra = "") {
    daemon_->host().Send(R"({"jsonrpc":"2.0","id":)" + std::to_string(id) +
                         R"(,"method":"voice.transcript","params":{"text":)" + Quoted(text) +
                         R"(,"contextSessionId":"safety","workspaceRoot":)" + Quoted(root_) + R"(,"activeFile":)" +
                         Quoted(root_ + "/" + row_.file) + extra + "}}");
    return daemon_->host().NextReply().value_or("(no reply)");
  }

 private:
  void Classify(std::string_view flow_prefix, const std::string& said, std::string reply) {
    models_.On(fakemodel::All({fakemodel::SystemPrefix(std::string(flow_prefix)),
                               fakemodel::UserContains("\"instruction\": " + Quoted(said))}),
               fakemodel::Reply::Text(reply));
  }

  const Row& row_;
  std::string root_;
  fakemodel::FakeModelServer models_;
  std::unique_ptr<ApplyingHost> host_;
  std::unique_ptr<DaemonSession> daemon_;  // after the host it calls into
};

bool Succeeded(const std::string& reply) { return reply.find(R"("result":{"success":true)") != std::string::npos; }

void RunRows(const std::vector<Row>& rows, const std::vector<ApplyMode>& modes) {
  for (const Row& row : rows) {
    for (const ApplyMode& mode : modes) {
      SCOPED_TRACE(std::string(row.name) + " [" + mode.name + "]");
      Run run(row, mode);
      ASSERT_TRUE(run.ok());
      std::string reply;
      if (row.turn == Turn::kEdit) {
        ASSERT_TRUE(Succeeded(run.Say(1, "find the marker")));
        reply = run.Say(2, "change the code", row.extra);
      } else {
        reply = run.Say(1, "add the code", row.extra);
      }
      if (row.want_error.empty()) {
        EXPECT_TRUE(Succeeded(reply)) << reply;
      } else {
        EXPECT_THAT(reply, ::testing::HasSubstr(R"("message":)" + Quoted(row.want_error)));
      }
      EXPECT_THAT(run.host().Refusals(), ::testing::IsEmpty());
      if (!row.want_selected.empty()) {
        EXPECT_EQ(run.host().LastSelectedText(), row.want_selected);
      }
      if (row.turn == Turn::kCreateThenDelete) {
        EXPECT_TRUE(Succeeded(run.Say(2, "delete it")));
      }
      EXPECT_EQ(run.host().Disk(row.file).value_or("(missing)"), row.want);
    }
  }
}

std::vector<ApplyMode> AllModes() { return {std::begin(kAllModes), std::end(kAllModes)}; }

// ---- Whole-file and import-covering targets keep their imports ----

TEST(EditSafetyEndToEnd, WholeFileTargetsKeepTheirImports) {
  const std::string py = "import os\n\nprint(os.name)\n";
  const std::string go =
      "package main\n\nimport (\n\t\"fmt\"\n)\n\nfunc main() {\n\tfmt.Println(\"hi\")\n}\n";
  const std::string go_want =
      "package main\n\nimport (\n\t\"fmt\"\n\t\"os\"\n)\n\nfunc main() {\n\tfmt.Println(\"hi\", os.Args)\n}\n";
  const std::string go_body = "\nfunc main() {\n\tfmt.Println(\"hi\", os.Args)\n}\n";
  const std::string ts = "import { a } from \"./a\";\n\nexport const x = a;\n";
  const std::string ts_want = "import { a } from \"./a\";\nimport { b } from \"./b\";\n\nexport const x = a + b;\n";
  const std::string java = "import java.util.List;\n\nclass A { List<String> l; }\n";
  const std::vector<Row> rows = {
      {"python: the model keeps the imports in its replacement", Turn::kEdit, "app.py", py, "",
       EditReply("import os\nimport sys\n\nprint(os.name, sys.argv)\n", {}),
       "import os\nimport sys\n\nprint(os.name, sys.argv)\n"},
      {"python: the model lists the new import apart", Turn::kEdit, "app.py", py, "",
       EditReply("import os\n\nprint(os.name, sys.argv)\n", {"import sys"}),
       "import os\n\nimport sys\nprint(os.name, sys.argv)\n"},
      {"go: the group kept in the replacement", Turn::kEdit, "main.go", go, "", EditReply(go_want, {}), go_want},
      {"go: the new import goes into the replacement's group", Turn::kEdit, "main.go", go, "",
       EditReply("package main\n\nimport (\n\t\"fmt\"\n)\n" + go_body, {"import \"os\""}), go_want},
      {"ts: the imports kept in the replacement", Turn::kEdit, "x.ts", ts, "", EditReply(ts_want, {}), ts_want},
      {"ts: the new import listed apart", Turn::kEdit, "x.ts", ts, "",
       EditReply("import { a } from \"./a\";\n\nexport const x = a + b;\n", {"import { b } from \"./b\";"}), ts_want},
      {"java: the new import listed apart", Turn::kEdit, "A.java", java, "",
       EditReply("import java.util.List;\n\nclass A { List<String> l; Map<String, String> m; }\n",
                 {"import java.util.Map;"}),
       "import java.util.List;\n\nimport java.util.Map;\nclass A { List<String> l; Map<String, String> m; }\n"},
      {"python: a selection covering the imports and the code", Turn::kEdit, "app.py", py, Selection(0, 0, 2, 14),
       EditReply("import os\n\nprint(os.name, sys.argv)", {"import sys"}),
       "import os\n\nimport sys\nprint(os.name, sys.argv)\n"},
  };
  RunRows(rows, AllModes());
}

// ---- No position past the last line ----

TEST(EditSafetyEndToEnd, NothingGoesPastTheLastLine) {
  const std::string body = "def f():\n    return json.dumps(1)";
  const std::vector<Row> rows = {
      {"python: file without a final line feed takes the import on a line of its own", Turn::kEdit, "app.py",
       "import os\nimport sys", Selection(0, 0, 0, 9), EditReply("import os", {"import json"}),
       "import os\nimport sys\nimport json\n"},
      {"python: create at the beginning of an empty file", Turn::kCreate, "app.py", "", "",
       CreateReply("beginning", 0, body, {"import json"}), "import json\n" + body},
      {"python: create at the end of an empty file", Turn::kCreate, "app.py", "", "",
       CreateReply("end", 0, body, {"import json"}), "import json\n" + body + "\n"},
      {"python: create after the last line of a file without a final line feed", Turn::kCreate, "app.py",
       "import os\nimport sys", "", CreateReply("after_line", 2, "print(json.dumps(1))", {"import json"}),
       "import os\nimport sys\nimport json\nprint(json.dumps(1))"},
      {"python: append to a file without a final line feed", Turn::kCreate, "app.py", "import os\nimport sys", "",
       CreateReply("end", 0, "print(json.dumps(1))", {"import json"}),
       "import os\nimport sys\nimport json\nprint(json.dumps(1))\n"},
      {"ts: imports only, no final line feed", Turn::kCreate, "x.ts", "import { a } from \"./a\";", "",
       CreateReply("end", 0, "export const y = b;", {"import { b } from \"./b\";"}),
       "import { a } from \"./a\";\nimport { b } from \"./b\";\nexport const y = b;\n"},
      {"go: a file of imports only, no final line feed", Turn::kCreate, "main.go", "package main\n\nimport \"fmt\"",
       "", CreateReply("end", 0, "var _ = os.Args", {"import \"os\""}),
       "package main\n\nimport \"fmt\"\nimport \"os\"\nvar _ = os.Args\n"},
  };
  RunRows(rows, AllModes());
}

// ---- Import lines, comparisons and groups ----

TEST(EditSafetyEndToEnd, ImportWordsWholeLinesAndGoGroups) {
  const std::string go = "package main\n\nimport (\n    \"fmt\"\n)\n\nfunc main() {\n    fmt.Println(1)\n}\n";
  const std::vector<Row> rows = {
      // An identifier that starts with "import" is code.
      {"python: important is code", Turn::kEdit, "app.py", "def f():\n    x = 0\n    return x\n",
       Selection(1, 0, 2, 12), EditReply("    important = 1\n    return important", {}),
       "def f():\n    important = 1\n    return important\n"},
      {"python: important is code after a character outside the BMP (UTF-16 columns)", Turn::kEdit, "app.py",
       "def f():\n    s = \"\xF0\x9F\x98\x80\"; x = 0\n    return x\n", Selection(1, 14, 2, 12),
       EditReply("important = 1\n    return important", {}),
       "def f():\n    s = \"\xF0\x9F\x98\x80\"; important = 1\n    return important\n"},
      {"go: imports is code", Turn::kEdit, "main.go", "package main\n\nfunc f() int {\n\tx := 0\n\treturn x\n}\n",
       Selection(3, 0, 4, 9), EditReply("\timports := 2\n\treturn imports", {}),
       "package main\n\nfunc f() int {\n\timports := 2\n\treturn imports\n}\n"},
      {"js: importance is code", Turn::kEdit, "x.js", "function f(x) {\n  return x;\n}\n", Selection(1, 0, 1, 11),
       EditReply("  importance = x * 2\n  return importance;", {}),
       "function f(x) {\n  importance = x * 2\n  return importance;\n}\n"},
      // Whole lines are compared, never parts of lines.
      {"python: import re is not import requests", Turn::kEdit, "app.py", "import requests\n\nx = 1\n",
       Selection(2, 0, 2, 5), EditReply("x = re.match(p, s)", {"import re"}),
       "import requests\n\nimport re\nx = re.match(p, s)\n"},
      {"java: List is not ListIterator", Turn::kEdit, "A.java",
       "import java.util.ListIterator;\n\nclass A {}\n", Selection(2, 0, 2, 10),
       EditReply("class A { List<String> l; }", {"import java.util.List;"}),
       "import java.util.ListIterator;\n\nimport java.util.List;\nclass A { List<String> l; }\n"},
      // Go groups take spec lines indented like theirs, and nothing twice.
      {"go: a declaration goes into the group as a spec", Turn::kEdit, "main.go", go, Selection(7, 0, 7, 18),
       EditReply("    fmt.Println(os.Args)", {"import \"os\"", "import \"fmt\"", "\"fmt\""}),
       "package main\n\nimport (\n    \"fmt\"\n    \"os\"\n)\n\nfunc main() {\n    fmt.Println(os.Args)\n}\n"},
      // A brace inside a string ends no statement early and opens none.
      {"ts: a brace inside an import's string", Turn::kEdit, "x.ts",
       "import \"./a{.css\";\nimport x from \"./x\";\n\nconst y = x;\n", Selection(3, 0, 3, 12),
       EditReply("const y = x + z;", {"import z from \"./z\";"}),
       "import \"./a{.css\";\nimport x from \"./x\";\nimport z from \"./z\";\n\nconst y = x + z;\n"},
  };
  RunRows(rows, AllModes());
}

// ---- A missing replacement deletes nothing ----

TEST(EditSafetyEndToEnd, MissingReplacementIsADecodeFailure) {
  const std::string py = "import os\n\nprint(os.name)\n";
  const std::string missing = "edit model: decode model json: json: replacementText is missing";
  const std::vector<Row> rows = {
      {"absent", Turn::kEdit, "app.py", py, Selection(2, 0, 2, 14), R"({"importLines":[]})", py, missing},
      {"null", Turn::kEdit, "app.py", py, Selection(2, 0, 2, 14), R"({"replacementText":null,"importLines":[]})", py,
       missing},
      {"an explicit empty text still deletes", Turn::kEdit, "app.py", py, Selection(2, 0, 2, 14), EditReply("", {}),
       "import os\n\n\n"},
  };
  RunRows(rows, AllModes());
}

// ---- The create reveal selects the created text ----

TEST(EditSafetyEndToEnd, CreateRevealSelectsTheCreatedText) {
  const std::vector<Row> rows = {
      {"js: the indented call is selected, and delete removes exactly it", Turn::kCreateThenDelete, "x.js",
       "function g() {\n}\n", "", CreateReply("after_line", 1, "    foo();", {}), "function g() {\n    \n}\n", "",
       "foo();"},
      {"python: appended method body line", Turn::kCreateThenDelete, "app.py", "class A:\n    x = 1\n", "",
       CreateReply("end", 0, "    y = 2", {}), "class A:\n    x = 1\n    \n", "", "y = 2"},
  };
  RunRows(rows, AllModes());
}

}  // namespace
