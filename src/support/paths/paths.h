// Lexical path operations in the Unix manner ('/' separates segments, an absolute path begins
// with '/'), with one meaning for all, since spoken paths, host paths and rg output are compared
// and joined with them everywhere.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "support/errors/errors.h"

namespace paths {

// Repeated separators become one, "." segments go, ".." removes the segment before it (dropped
// at the start of an absolute path, kept at the start of a relative one), a trailing separator
// goes except on "/"; the empty path becomes ".".
std::string Clean(std::string_view p);
// Last segment after trailing separators are removed; "." for "", "/" for separators only.
std::string Base(std::string_view p);
// The path without its last segment, cleaned; "." when nothing is left.
std::string Dir(std::string_view p);
// From the last '.' of the last segment on; empty when it has none.
std::string Ext(std::string_view p);
// Base name without its extension.
std::string Stem(std::string_view p);
// The non-empty segments joined with '/' and cleaned; empty when every segment is empty.
std::string Join(std::initializer_list<std::string_view> parts);
std::string Join(const std::vector<std::string>& parts);
bool IsAbs(std::string_view p);
// A relative path that joined to base gives target (both cleaned first; "." when they are the
// same), or an error when none can be made ("Rel: can't make %s relative to %s").
errors::Result<std::string> Rel(std::string_view base, std::string_view target);
// True when p (cleaned) is root or lies under it (both cleaned, lexically).
bool IsWithin(std::string_view root, std::string_view p);

// Whether two paths name the same file: both trimmed and non-blank, cleaned, equal under case
// folding.
bool SameFileFold(std::string_view a, std::string_view b);

}  // namespace paths
