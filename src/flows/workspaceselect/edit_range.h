// The text model of the editing handlers (edit, delete, create): the active file's text as the
// host returned it, cut into lines at "\n", against the editor's positions (0-based lines,
// columns in UTF-16 code units). It converts columns and byte offsets, picks the range an edit
// or delete targets (the selection, else the smallest symbol at the cursor, else the whole
// file), normalises and checks ranges, extracts the exact text of a range (whose SHA-256 guards
// the edit on the host), and turns a stored search hit into a range.
//
// Stored hits carry UTF-16 columns and lengths: ripgrep's byte columns are converted where its
// output is read, and the host's own symbol hits and a create's reveal count UTF-16 already.
// RangeForSearchHit therefore takes a hit's Character and Len as they are, never converting them
// again.
//
// Nothing here reports a message: every operation answers with a value or nothing, and every
// check happens before any slicing, so no range, column or hit can make it read outside a line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "wire/protocol/protocol.h"
#include "turn/session/session.h"

namespace workspaceselect {

// The file's lines: the pieces between "\n" (a "\r" stays in its line). Never empty: the empty
// text is one empty line, and a text ending in "\n" has an empty last line. The views point
// into text.
std::vector<std::string_view> SplitFileLines(std::string_view text);

// The line's length in UTF-16 code units (an invalid UTF-8 byte counts one).
int64_t LineUTF16Len(std::string_view line);

// The UTF-16 column of a byte offset in the line; offsets are clamped to [0, line length], and a
// character cut by the offset counts its leading bytes as invalid bytes.
int64_t ByteOffsetToUTF16Col(std::string_view line, int64_t byte_offset);

// The byte offset of a UTF-16 column in the line: 0 for a column <= 0, the start of the
// character when the column falls inside a surrogate pair, the line's length beyond its end.
int64_t UTF16ColToByteOffset(std::string_view line, int64_t col);

// The range an edit or delete targets: the request's selection when it is not empty and
// normalizeRange accepts it; else the range of the smallest symbol containing the cursor, as the
// host gave it; else the whole file. Always a range, since a text has at least one line; the
// optional is kept for callers' symmetry with the other lookups.
std::optional<protocol::TextRange> resolveEditRange(const protocol::VoiceTranscriptParams& params,
                                                    std::string_view file_text);

// Puts a range in order against the lines, in place: false (range untouched) when a line is
// outside the file; otherwise swaps start and end when the end line is above the start line,
// raises negative chars to 0 and cuts chars beyond their line's end. A one-line range whose end
// char is before its start char is left so, for extractRangeText to refuse.
bool normalizeRange(const std::vector<std::string_view>& lines, protocol::TextRange& r);

// Whether the range starts at (0, 0) and ends at the end of the last line.
bool IsWholeFileRange(std::string_view file_text, const protocol::TextRange& r);

// The range of a stored hit (UTF-16 Character and Len, see above): starting at the hit, running
// Len columns (1 when Len <= 0), a line break counting one. nullopt when the hit's line is not in
// the file, its column is beyond its line, or the match runs past the last line. A match ending
// just after the last line's (absent) line break gives an end line equal to the number of lines,
// which extractRangeText refuses.
std::optional<protocol::TextRange> RangeForSearchHit(std::string_view file_text, const session::SearchHit& hit);

// The exact text the file holds in the range, or nullopt when the range does not fit the file
// (lines outside it, negative chars, chars beyond their line, end before start).
std::optional<std::string> extractRangeText(std::string_view file_text, const protocol::TextRange& r);

}  // namespace workspaceselect
