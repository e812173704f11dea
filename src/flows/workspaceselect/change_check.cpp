// Whether the host made an edit batch's change, and the failure text when the turn cannot say it
// did (see internal.h, "Whether the host made the change").
#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "flows/workspaceselect/internal.h"

namespace workspaceselect::internal {

namespace {

size_t OffsetIn(std::string_view text, const protocol::TextPosition& p) {
  return static_cast<size_t>(
      std::clamp<int64_t>(text::ByteOffsetAtLineChar(text, p.line, p.character), 0, static_cast<int64_t>(text.size())));
}

// The line of text that ends at its end (with its line break when text ends in one), and the
// line that starts at the start of text (with its line break): the change's neighbours.
std::string_view LineBefore(std::string_view text) {
  if (text.empty()) return text;
  const size_t search_end = text.back() == '\n' ? text.size() - 1 : text.size();
  const size_t nl = search_end == 0 ? std::string_view::npos : text.rfind('\n', search_end - 1);
  return text.substr(nl == std::string_view::npos ? 0 : nl + 1);
}

std::string_view LineAfter(std::string_view text) {
  const size_t nl = text.find('\n');
  return nl == std::string_view::npos ? text : text.substr(0, nl + 1);
}

}  // namespace

plannedText planEditActions(std::string_view read, const std::vector<protocol::EditAction>& actions) {
  plannedText plan{std::string(read), 0, 0};
  for (const protocol::EditAction& a : actions) {
    if (a.kind == protocol::kEditAppendToFile) {
      plan.from = plan.text.size();
      plan.text += a.text;
      plan.to = plan.text.size();
      continue;
    }
    if (a.kind != protocol::kEditReplaceRange || !a.range) continue;
    size_t s = OffsetIn(plan.text, {a.range->startLine, a.range->startChar});
    size_t e = OffsetIn(plan.text, {a.range->endLine, a.range->endChar});
    if (e < s) std::swap(s, e);
    plan.text.replace(s, e - s, a.newText);
    plan.from = s;
    plan.to = s + a.newText.size();
  }
  return plan;
}

bool holdsPlannedChange(std::string_view read, const plannedText& plan, std::string_view reread) {
  const std::string now = normalizeEOL(reread);
  const std::string before = normalizeEOL(read);
  if (now == before) return false;
  const std::string_view planned(plan.text);
  const size_t from = std::min(plan.from, planned.size());
  const size_t to = std::clamp(plan.to, from, planned.size());
  const std::string head = normalizeEOL(planned.substr(0, from));
  const std::string written = normalizeEOL(planned.substr(from, to - from));
  const std::string tail = normalizeEOL(planned.substr(to));
  if (now.size() == head.size() + written.size() + tail.size() && now.starts_with(head) &&
      now.compare(head.size(), written.size(), written) == 0 && now.ends_with(tail)) {
    return true;
  }
  // A deletion leaves nothing of its own to find: only the whole planned text tells it.
  if (written.empty()) return false;
  const bool head_kept = now.starts_with(head) && now.compare(head.size(), written.size(), written) == 0;
  const bool tail_kept = now.size() >= written.size() + tail.size() && now.ends_with(tail) &&
                         now.compare(now.size() - tail.size() - written.size(), written.size(), written) == 0;
  if ((head_kept || tail_kept) && text::CountOccurrences(now, written) > text::CountOccurrences(before, written)) {
    return true;
  }
  // Changed on both sides (imports organised above it and the user typing below, say): the change
  // with the lines around it as planned, where the file as read did not hold them so.
  const std::string around = std::string(LineBefore(head)) + written + std::string(LineAfter(tail));
  return text::CountOccurrences(now, around) > text::CountOccurrences(before, around);
}

std::string editBatchFailureText(turn::Context& t, std::string_view path, std::string_view text_read,
                                 const hostdirectives::ApplyFailure& failure, std::string_view route,
                                 const std::vector<protocol::EditAction>& actions) {
  using Stage = hostdirectives::ApplyFailure::Stage;
  if (failure.stage == Stage::kSkipped) return failure.Text(route);
  // A host refuses a guarded change when the text it covers is no longer what was read; only a
  // fresh read tells that apart from a refusal for any other reason, and from a report cut short
  // or unreadable after the host did make the change. The edit is the batch's first directive:
  // once it has passed (a later code action failed), the file differs by the edit itself.
  const bool edit_passed = failure.directive.has_value() && *failure.directive > 0;
  if (failure.stage == Stage::kReport && !edit_passed && t.Host != nullptr) {
    auto now = t.Host->ReadHostFile(std::string(path));
    if (now && holdsPlannedChange(text_read, planEditActions(text_read, actions), *now)) {
      // Not a success: the report does not say what else the host did or left undone. But saying
      // it again would make the change twice.
      return fmt::format("{}: the file holds the change, but the editor did not confirm it: {}", route,
                         failure.Text());
    }
    if (now && *now != text_read) {
      return fmt::format("{}: the file changed while the model was answering; say it again", route);
    }
  }
  return failure.Text();
}

}  // namespace workspaceselect::internal
