// Content digests. The host refuses an edit whose expectedSha256 does not match what the file
// holds in the edited range, so every sender of a guarded edit hashes the exact text it read.
#pragma once

#include <string>
#include <string_view>

#include "support/errors/errors.h"

namespace digest {

// The SHA-256 of data as 64 lower-case hexadecimal digits. Fails only when libcrypto cannot
// run the digest (out of memory, a broken provider).
errors::Result<std::string> Sha256Hex(std::string_view data);

}  // namespace digest
