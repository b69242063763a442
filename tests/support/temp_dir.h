#pragma once

#include <filesystem>
#include <string>

namespace ravik::testing {

// A fresh folder under the system's temporary directory, removed with all it
// holds when the object goes. ok() is false when it could not be made.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "ravik-test");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

}  // namespace ravik::testing
