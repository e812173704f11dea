// Choosing the one name fragment the file-path search looks for. The classifier's search query
// is usually the cleanest source, but it sometimes adds an extension the user never said or
// echoes the name of the file that is already open; the raw utterance, reduced the same way,
// corrects both. Both are cut down to a single base-name segment without filler words, framing
// punctuation or a speech-to-text sentence dot.
#pragma once

#include <string>
#include <string_view>

namespace search {

// The words of q without filler words and without the punctuation around each word
// ("Open the README.md, please!" -> "README.md"), joined with single spaces.
std::string StripFileSearchSpokenFiller(std::string_view q);

// One base-name fragment from a spoken or classified query ("src/components/" -> "components");
// empty when nothing usable is left.
std::string NormalizeSelectFileSearchQuery(std::string_view q);

// The user said the word "file" and no folder word.
bool PreferFilesFromSelectQuery(std::string_view q);

// The fragment to search for; empty when the classifier's query yields none (the utterance alone
// never does). The word "file" lets the utterance's name win over the classifier's only when
// that name is one word.
std::string ResolveFileSelectSearchFragment(std::string_view classifierQuery, std::string_view utterance,
                                            std::string_view activeFile);

}  // namespace search
