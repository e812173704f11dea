// What the create tests share: a small editor, a scripted host whose file changes when an edit
// batch is applied, the way the editor applies it (actions in order, positions in UTF-16 code
// units, every replace_range refused unless the text its range holds has the expectedSha256
// given), and the check of a failure text. Tests can rewrite the file after the edit (line
// endings, reformatting) or make later reads fail, to reach the fallbacks of the block search.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "flows/workspaceselect/turn_fixture.h"
#include "support/digest/digest.h"
#include "support/fake_host.h"
#include "support/text/text.h"
#include "wire/protocol/protocol.h"

namespace createtest {

// The byte offset of (line, UTF-16 column), or nullopt when the position is not in the text.
inline std::optional<size_t> OffsetOf(std::string_view text, int64_t line, int64_t col) {
  size_t start = 0;
  for (int64_t l = 0; l < line; ++l) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return std::nullopt;
    start = nl + 1;
  }
  size_t end = text.find('\n', start);
  if (end == std::string_view::npos) end = text.size();
  size_t at = start;
  int64_t units = 0;
  while (units < col) {
    if (at >= end) return std::nullopt;
    const text::DecodedRune r = text::DecodeRune(text.substr(at, end - at));
    units += r.rune > 0xFFFF ? 2 : 1;
    at += r.width;
  }
  return at;
}

// Applies the edit directives of one batch to text; the first refused action is reported in
// *refused and stops the batch (what was applied stays applied).
inline std::string ApplyBatchToText(std::string text, const protocol::HostApplyParams& p, std::string* refused) {
  if (!p.directives) return text;
  for (const auto& d : *p.directives) {
    if (d.kind != protocol::kDirectiveEdit || !d.editDirective || !d.editDirective->actions) continue;
    for (const auto& a : *d.editDirective->actions) {
      if (a.kind == protocol::kEditAppendToFile) {
        text += a.text;
        continue;
      }
      if (a.kind != protocol::kEditReplaceRange || !a.range) {
        *refused = "unexpected action " + a.kind;
        return text;
      }
      auto s = OffsetOf(text, a.range->startLine, a.range->startChar);
      auto e = OffsetOf(text, a.range->endLine, a.range->endChar);
      if (!s || !e || *e < *s) {
        *refused = "range outside the file";
        return text;
      }
      auto held = digest::Sha256Hex(std::string_view(text).substr(*s, *e - *s));
      if (!held || *held != a.expectedSha256) {
        *refused = "expectedSha256 mismatch";
        return text;
      }
      text.replace(*s, *e - *s, a.newText);
    }
  }
  return text;
}

// Checks the action that inserts `inserted` at (line, col) of text, the text the action applies
// to, and returns the text with the insert made. Guarded: its range covers text around the point,
// its newText is that text with the insert at the point, and it carries that text's SHA-256.
// Unguarded (nothing to cover): zero-width at the point with the empty text's digest. At the very
// end of the text the insert may go in by the append that follows the action (`append`, the
// batch's next action): the action then only checks the text before the point.
inline std::string ExpectGuardedInsert(const std::string& text, const protocol::EditAction& a, int64_t line,
                                       int64_t col, const std::string& inserted, bool guarded = true,
                                       const protocol::EditAction* append = nullptr) {
  std::string out = text;
  auto p = OffsetOf(text, line, col);
  if (!p || !a.range) {
    ADD_FAILURE() << "no point (" << line << ", " << col << ") or no range";
    return out;
  }
  out.insert(*p, inserted);
  EXPECT_EQ(a.kind, protocol::kEditReplaceRange);
  auto s = OffsetOf(text, a.range->startLine, a.range->startChar);
  auto e = OffsetOf(text, a.range->endLine, a.range->endChar);
  if (!s || !e || *s > *p || *p > *e) {
    ADD_FAILURE() << "the range does not hold the point";
    return out;
  }
  const std::string covered = text.substr(*s, *e - *s);
  EXPECT_EQ(covered.empty(), !guarded) << covered;
  EXPECT_EQ(a.expectedSha256, digest::Sha256Hex(covered).value_or(""));
  if (append != nullptr) {
    EXPECT_EQ(*p, text.size()) << "only an insert at the very end goes in by an append";
    EXPECT_EQ(a.newText, covered);
    EXPECT_EQ(append->kind, protocol::kEditAppendToFile);
    EXPECT_EQ(append->editId, a.editId);
    EXPECT_EQ(append->text, inserted);
    return out;
  }
  EXPECT_EQ(a.newText, text.substr(*s, *p - *s) + inserted + text.substr(*p, *e - *p));
  return out;
}

// The append that follows actions[i], when the batch has one right after it.
inline const protocol::EditAction* AppendAfter(const std::vector<protocol::EditAction>& actions, size_t i) {
  if (i + 1 >= actions.size() || actions[i + 1].kind != protocol::kEditAppendToFile) return nullptr;
  if (actions[i + 1].editId != actions[i].editId) return nullptr;
  return &actions[i + 1];
}

// A host holding one file that edit batches change.
class Editor {
 public:
  Editor(std::string path, std::string text) : path_(std::move(path)), text_(std::move(text)) {
    host.SetFile(path_, text_);
    host.OnApply([this](const protocol::HostApplyParams& p) {
      if (observe) observe(p);
      const bool has_edit = p.directives && !p.directives->empty() &&
                            p.directives->front().kind == protocol::kDirectiveEdit;
      if (!has_edit) return;
      text_ = ApplyBatchToText(text_, p, &refused);
      if (rewrite) text_ = rewrite(text_);
      if (fail_reads_after_edit) {
        host.SetFile(path_, errors::Fail("file gone"));
      } else {
        host.SetFile(path_, text_);
      }
    });
    deps.Host = &host;
    deps.NewBatchID = [this] { return "core-" + std::to_string(++batches_); };
  }

  const std::string& text() const { return text_; }

  testsupport::FakeHost host;
  wstest::Deps deps;
  // Applied to the file after the edit (the host reformatting it); none by default.
  std::function<std::string(const std::string&)> rewrite;
  bool fail_reads_after_edit = false;
  // Called with every apply request before the editor acts on it (e.g. to look at a session
  // mid-flight); host.OnApply would replace the editor itself.
  std::function<void(const protocol::HostApplyParams&)> observe;
  std::string refused;  // why the editor refused an action, empty when none was

 private:
  std::string path_;
  std::string text_;
  int batches_ = 0;
};

// Checks a handler's failure text: want exactly, or, when want ends in ": ", want followed by a
// cause (words from the host connection that the tests do not pin down).
inline void ExpectFailureText(const std::string& got, const std::string& want) {
  if (want.ends_with(": ")) {
    EXPECT_TRUE(got.starts_with(want)) << got;
    EXPECT_GT(got.size(), want.size());
  } else {
    EXPECT_EQ(got, want);
  }
}

}  // namespace createtest
