#pragma once
// A fresh folder under $TMPDIR (or /tmp) for one test, removed with everything in it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace testing_support {

class TempDir {
 public:
  TempDir() {
#ifdef _WIN32
    // No mkdtemp: a name from the clock and a count, taken when no folder has it yet.
    std::error_code failed;
    const std::filesystem::path base = std::filesystem::temp_directory_path(failed);
    static unsigned count = 0;
    for (int attempt = 0; attempt < 100 && path_.empty() && !failed; ++attempt) {
      const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
      std::filesystem::path candidate =
          base / ("quendral-test-" + std::to_string(stamp) + "-" + std::to_string(++count));
      if (std::filesystem::create_directory(candidate, failed)) path_ = candidate;
    }
#else
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quendral-test-XXXXXX";
    if (char* made = ::mkdtemp(pattern.data())) path_ = made;
#endif
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& Path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

}  // namespace testing_support
