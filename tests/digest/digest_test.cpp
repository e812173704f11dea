// SHA-256 digests against published test vectors.
#include "support/digest/digest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace digest {
namespace {

// Each row pairs an input with its expected lowercase hex digest: empty input, a 56-byte message
// that padding spreads over two 64-byte blocks, a million bytes, and bytes after a NUL.
TEST(Sha256Hex, KnownVectors) {
  struct Row {
    const char* name;
    std::string data;
    const char* want;
  };
  // The NUL row is built with an explicit length of 3, so it checks that Sha256Hex hashes every
  // byte of the string rather than stopping at the NUL.
  const std::vector<Row> rows = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {"a million a", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"embedded NUL byte", std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = Sha256Hex(r.data);
    // ASSERT ends the whole test, not just this row, when Sha256Hex returns no value, so later
    // rows go unchecked.
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, r.want);
  }
}

}  // namespace
}  // namespace digest
