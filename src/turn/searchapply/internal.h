// The search engine's internals: the content-search steps it uses and its tests may call. Only the search engine and its
// tests include this header; everything else goes through TranscriptSearch.
#pragma once

#include <string_view>
#include <vector>

#include "services/search/rg/ripgrep.h"
#include "support/errors/errors.h"

namespace searchapply::internal {

// The rg fallback: every variant case-sensitive, then (only when that found nothing at all)
// every variant case-folded; hits de-duplicated by place, at most maxHits (20 when 0 or less),
// merged in variant order: earlier variants first, each in rg's order. A variant's run that
// fails ends the search with its error, also when earlier variants found hits. Both passes come
// from one rg run (search::FixedStringSearchForms gives each variant the hits, or the failure,
// its own case-sensitive and its own case-folded run would give), so a query costs one walk of
// the tree however it is found; only a failed run whose output leaves that undecided is followed
// by the variants' own runs.
// Which hits are kept does not depend on the order rg happens to print files in: the hits in
// activeFile come first (each form's, in the order of the forms), then the others (likewise),
// each form's hits by path and line; the same query on the same tree keeps the same hits.
// unnameable, when given, gets the number of lines left out for a path that is not valid UTF-8.
errors::Result<std::vector<search::Hit>> rgContentSearchFallback(std::string_view root, std::string_view q,
                                                                  int maxHits, size_t* unnameable = nullptr,
                                                                  std::string_view activeFile = {});

// Hits in the active file (the same file once both paths are trimmed and cleaned, without
// regard to case) first, then by path (bytes), line and column; stable. Nothing moves for one
// hit or a blank active file.
std::vector<search::Hit> prioritizeActiveFileSearchHits(const std::vector<search::Hit>& hits,
                                                        std::string_view activeFile);

}  // namespace searchapply::internal
