#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "temp_dir.h"

namespace ravik::testing {

namespace fs = std::filesystem;

// A fresh folder of image files for each test.
class ImageFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
  }

  std::string Write(const std::string& name, const std::string& content) {
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary) << content;
    return p.string();
  }

  TempDir temp_{"ravik-image"};
  fs::path dir_;
};

// Each failure leaves no image at all, also when a good one was held before.
struct FailCase {
  const char* name;
  LoadError expected;
};

// Paths for the rows only one platform has (a device, a FIFO), made in `dir`.
std::string PlatformPathFor(const std::string& which, const fs::path& dir);

class LoadFailures : public ImageFiles, public ::testing::WithParamInterface<FailCase> {
 protected:
  std::string PathFor(const std::string& which) {
    if (which == "missing") return (dir_ / "nothing-here.frw").string();
    if (which == "directory") return dir_.string();
    if (which == "too_long") {
      const auto p = dir_ / "huge.frw";
      std::ofstream(p, std::ios::binary).close();
      fs::resize_file(p, kMaxImageLength + 1ull);  // sparse where the file system allows
      return p.string();
    }
    if (which == "over_4gib") {
      const auto p = dir_ / "enormous.frw";
      std::ofstream(p, std::ios::binary).close();
      fs::resize_file(p, (1ull << 32) + 5);
      return p.string();
    }
    return PlatformPathFor(which, dir_);
  }
};

}  // namespace ravik::testing
