// A throw-away folder tree for tests that read the disk: made under $TMPDIR (or /tmp) and removed
// with everything in it when the object goes.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace testing_fs {

class TempTree {
 public:
  TempTree() {
    const char* tmp = std::getenv("TMPDIR");
    std::string templ = std::string(tmp != nullptr && *tmp != 0 ? tmp : "/tmp") + "/zv-fs-XXXXXX";
    if (mkdtemp(templ.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    // Resolved, so that paths compare equal to what the code under test reports.
    root_ = std::filesystem::canonical(templ).string();
  }
  ~TempTree() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(std::string_view rel) const { return rel.empty() ? root_ : root_ + "/" + std::string(rel); }

  // Makes a folder and its parents.
  void Dir(std::string_view rel) const { std::filesystem::create_directories(Path(rel)); }
  // Makes a file (and its parent folders) holding contents.
  void File(std::string_view rel, std::string_view contents = "") const {
    const std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p) << contents;
  }
  // Makes a symbolic link at rel pointing to target (taken as written).
  void Link(std::string_view target, std::string_view rel) const {
    const std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(std::string(target), p);
  }

 private:
  std::string root_;
};

}  // namespace testing_fs
