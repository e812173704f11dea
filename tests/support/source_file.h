// Reading a file of the source tree from a test (golden prompts, schemas and sample files kept
// next to the tests). Needs ZV_SOURCE_DIR, which every test program is built with. Header only.
#pragma once

#include <fstream>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

namespace testsupport {

// The bytes of rel, a path from the top of the source tree ("tests/flows/testdata/x.txt"). A file
// that cannot be opened fails the test and reads as empty.
inline std::string ReadSourceFile(const std::string& rel) {
  const std::string path = std::string(ZV_SOURCE_DIR) + "/" + rel;
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in.good()) << "cannot open " << path;
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace testsupport
