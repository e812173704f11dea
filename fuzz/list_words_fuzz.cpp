// Arbitrary bytes as an utterance said over a list. Nothing may crash; a navigation step is well
// formed; an entry the words name lies inside the list or is none; an action's subject is the
// start of what was said.
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string_view>

#include "flows/helpers/helpers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view said(reinterpret_cast<const char*>(data), size);

  const helpers::Nav nav = helpers::ParseNav(said);
  if (nav.ok == nav.kind.empty()) std::abort();
  if (nav.kind == helpers::kNavPick && nav.ordinal <= 0) std::abort();
  if (nav.kind == helpers::kNavLast && nav.ordinal < 0) std::abort();

  const std::string_view subject = helpers::ActionSubject(said);
  if (said.substr(0, subject.size()) != subject) std::abort();

  for (const helpers::Reading reading : {helpers::Reading::kNavigation, helpers::Reading::kAction}) {
    const helpers::NamedEntry entry = helpers::ReadNamedEntry(reading == helpers::Reading::kAction ? subject : said,
                                                              reading);
    const bool counted = entry.kind == helpers::NamedEntry::Kind::kFromStart ||
                         entry.kind == helpers::NamedEntry::Kind::kFromEnd;
    if (counted != (entry.n > 0)) std::abort();
    for (const int64_t count : {0, 1, 3, 20}) {
      const int64_t focus = count > 0 ? count / 2 : 0;
      const std::optional<int64_t> at = helpers::EntryIndex(entry, count, focus);
      if (at && counted && (*at < 0 || *at >= count)) std::abort();
      if (!at && helpers::RefuseNamedEntry("delete", entry, count).empty()) std::abort();
    }
  }
  return 0;
}
