#include <fcntl.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using ravik::FirmwareImage;
using ravik::LoadError;

namespace {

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

  ravik::testing::TempDir temp_{"ravik-image"};
  fs::path dir_;
};

TEST_F(ImageFiles, LoadsBytesCrcAndBareName) {
  FirmwareImage image;
  const auto r = image.Load(Write("board.frw", "123456789"));
  ASSERT_TRUE(r.ok());
  EXPECT_TRUE(image.loaded());
  EXPECT_EQ(image.size(), 9u);
  EXPECT_EQ(image.crc(), 0xCBF43926u);
  EXPECT_EQ(image.bareName(), "board.frw");
  EXPECT_EQ(std::string(image.data().begin(), image.data().end()), "123456789");
}

TEST_F(ImageFiles, EmptyFileIsAValidImageOfLengthZero) {
  FirmwareImage image;
  ASSERT_TRUE(image.Load(Write("empty.frw", "")).ok());
  EXPECT_TRUE(image.loaded());
  EXPECT_EQ(image.size(), 0u);
  EXPECT_EQ(image.crc(), 0u);
  EXPECT_EQ(image.bareName(), "empty.frw");
}

TEST_F(ImageFiles, SecondLoadReplacesTheFirst) {
  FirmwareImage image;
  ASSERT_TRUE(image.Load(Write("a.frw", "first image")).ok());
  ASSERT_TRUE(image.Load(Write("b.bin", "xyz")).ok());
  EXPECT_EQ(image.bareName(), "b.bin");
  EXPECT_EQ(image.size(), 3u);
  EXPECT_EQ(std::string(image.data().begin(), image.data().end()), "xyz");
}

// Each failure leaves no image at all, also when a good one was held before.
struct FailCase {
  const char* name;
  LoadError expected;
};

class LoadFailures : public ImageFiles, public ::testing::WithParamInterface<FailCase> {
 protected:
  std::string PathFor(const std::string& which) {
    if (which == "missing") return (dir_ / "nothing-here.frw").string();
    if (which == "directory") return dir_.string();
    if (which == "device") return "/dev/null";
    if (which == "fifo") {
      const auto p = dir_ / "pipe";
      ::mkfifo(p.c_str(), 0600);
      return p.string();
    }
    if (which == "too_long") {
      const auto p = dir_ / "huge.frw";
      std::ofstream(p, std::ios::binary).close();
      fs::resize_file(p, ravik::kMaxImageLength + 1ull);  // sparse: costs no disk
      return p.string();
    }
    if (which == "over_4gib") {
      const auto p = dir_ / "enormous.frw";
      std::ofstream(p, std::ios::binary).close();
      fs::resize_file(p, (1ull << 32) + 5);
      return p.string();
    }
    return {};
  }
};

TEST_P(LoadFailures, LeaveNoImage) {
  FirmwareImage image;
  ASSERT_TRUE(image.Load(Write("good.frw", "good")).ok());

  const auto r = image.Load(PathFor(GetParam().name));
  EXPECT_EQ(r.error, GetParam().expected) << ravik::LoadErrorText(r.error);
  EXPECT_FALSE(image.loaded());
  EXPECT_EQ(image.size(), 0u);
  EXPECT_TRUE(image.data().empty());
  EXPECT_EQ(image.crc(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Loader, LoadFailures,
                         ::testing::Values(FailCase{"missing", LoadError::CannotOpen},
                                           FailCase{"directory", LoadError::NotRegularFile},
                                           FailCase{"device", LoadError::NotRegularFile},
                                           FailCase{"fifo", LoadError::NotRegularFile},
                                           FailCase{"too_long", LoadError::TooLongForProtocol},
                                           FailCase{"over_4gib", LoadError::TooLarge}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(ImageFiles, FileLockedByAnotherProcessIsRefused) {
  const std::string path = Write("held.frw", "held by someone else");
  int ready[2];
  int release[2];
  ASSERT_EQ(::pipe(ready), 0);
  ASSERT_EQ(::pipe(release), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int fd = ::open(path.c_str(), O_RDONLY);
    ::flock(fd, LOCK_EX);
    char c = 'x';
    (void)!::write(ready[1], &c, 1);
    (void)!::read(release[0], &c, 1);  // hold the lock until the parent is done
    ::_exit(0);
  }
  char c;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);

  FirmwareImage image;
  const auto r = image.Load(path);
  EXPECT_EQ(r.error, LoadError::HeldByOtherProgram);
  EXPECT_FALSE(image.loaded());

  (void)!::write(release[1], &c, 1);
  int status = 0;
  ::waitpid(child, &status, 0);
  for (int fd : {ready[0], ready[1], release[0], release[1]}) ::close(fd);

  EXPECT_TRUE(image.Load(path).ok()) << "the lock is gone with its holder";
}

TEST(BareName, TakesThePartAfterTheLastSlash) {
  EXPECT_EQ(ravik::BareName("/home/user/fw/board.frw"), "board.frw");
  EXPECT_EQ(ravik::BareName("board.frw"), "board.frw");
  EXPECT_EQ(ravik::BareName("C:\\fw\\board.frw"), "C:\\fw\\board.frw");
  EXPECT_EQ(ravik::BareName("dir/"), "");
}

}  // namespace
