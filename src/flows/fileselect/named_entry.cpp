// Which path a delete, move or rename of the path list acts on.
#include "flows/fileselect/named_entry.h"

#include <string>
#include <utility>

#include "flows/helpers/helpers.h"

namespace fileselect {

turn::Reply OnNamedEntry(turn::Context& t, std::string_view verb, turn::Reply (*action)(turn::Context&)) {
  using Kind = helpers::NamedEntry::Kind;
  const helpers::NamedEntry named =
      helpers::ReadNamedEntry(helpers::ActionSubject(t.In.Text), helpers::Reading::kAction);
  if (named.kind == Kind::kUnnamed || named.kind == Kind::kFocused) return action(t);

  session::VoiceSession& s = t.Session;
  const int64_t count = static_cast<int64_t>(s.FileSelectionPaths.size());
  const std::optional<int64_t> index = helpers::EntryIndex(named, count, s.FileSelectionIndex);
  if (!index) return turn::Fail(helpers::RefuseNamedEntry(verb, named, count));

  // The handlers act on the focus, so the named entry is focused first; on a copy, so that an
  // action that fails leaves the list as the user left it.
  session::VoiceSession named_session = s;
  const std::string path = named_session.FileSelectionPaths[static_cast<size_t>(*index)];
  named_session.FileSelectionIndex = *index;
  named_session.FileSelectionFocus = path;
  turn::Context on_entry{t.Params, named_session, t.Flow, t.In, t.Host, t.Model, t.Search, t.NewBatchID, t.HitNavigate};
  turn::Reply reply = action(on_entry);
  if (!reply) return reply;
  s = std::move(named_session);
  if (reply->success) {
    reply->summary += " (entry " + std::to_string(*index + 1) + " of " + std::to_string(count) + ": " + path + ")";
  }
  return reply;
}

}  // namespace fileselect
