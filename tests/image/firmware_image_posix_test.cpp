// What loading an image means on POSIX: devices and FIFOs are no image, and
// a file another process holds an exclusive lock on is refused, and so is a
// file that changes while it is read.

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "image/image_file.h"
#include "image_files.h"

using ravik::FirmwareImage;
using ravik::ImageSharing;
using ravik::LoadError;
using ravik::testing::FailCase;
using ravik::testing::ImageFiles;
using ravik::testing::LoadFailures;

namespace ravik::testing {

// PathFor passes on the names it does not handle itself; a name unknown here too gives an empty
// path.
std::string PlatformPathFor(const std::string& which, const fs::path& dir) {
  if (which == "device") return "/dev/null";
  if (which == "fifo") {
    const auto p = dir / "pipe";
    ::mkfifo(p.c_str(), 0600);
    return p.string();
  }
  return {};
}

}  // namespace ravik::testing

namespace {

// Adds rows to the LoadFailures suite, whose test body is shared with the other platforms, so
// these paths also go through its check that an earlier image is dropped.
INSTANTIATE_TEST_SUITE_P(PosixLoader, LoadFailures,
                         ::testing::Values(FailCase{"device", LoadError::NotRegularFile},
                                           FailCase{"fifo", LoadError::NotRegularFile}),
                         [](const auto& row) { return std::string(row.param.name); });

// Another process that holds `lock` (flock) on a file until Release().
class LockHolder {
 public:
  LockHolder(const std::string& path, int lock) {
    if (::pipe(ready_) != 0 || ::pipe(release_) != 0) return;
    child_ = ::fork();
    if (child_ == 0) {
      const int fd = ::open(path.c_str(), O_RDONLY);
      ::flock(fd, lock);
      char b = 'x';
      (void)!::write(ready_[1], &b, 1);
      (void)!::read(release_[0], &b, 1);  // hold the lock until the parent is done
      ::_exit(0);
    }
    char b;
    holding_ = child_ > 0 && ::read(ready_[0], &b, 1) == 1;
  }
  ~LockHolder() {
    Release();
    for (int fd : {ready_[0], ready_[1], release_[0], release_[1]}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool holding() const { return holding_; }
  // Ends the holder, and with it its lock.
  void Release() {
    if (child_ <= 0) return;
    const char b = 'x';
    (void)!::write(release_[1], &b, 1);
    int status = 0;
    ::waitpid(child_, &status, 0);
    child_ = -1;
  }

 private:
  int ready_[2] = {-1, -1};
  int release_[2] = {-1, -1};
  pid_t child_ = -1;
  bool holding_ = false;
};

// Another process's lock, and whether a load that shares with readers, or
// one that shares with nobody, gets in.
struct LockCase {
  const char* name;
  int lock;  // what the other process holds
  ImageSharing sharing;
  bool loads;
};

class HeldImage : public ImageFiles, public ::testing::WithParamInterface<LockCase> {};

TEST_P(HeldImage, LoadsOnlyWhereTheLocksAgree) {
  const LockCase& c = GetParam();
  const std::string path = Write("held.frw", "held by someone else");
  LockHolder holder(path, c.lock);
  ASSERT_TRUE(holder.holding());
  FirmwareImage image;
  const auto r = image.Load(path, c.sharing);
  if (c.loads) {
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(image.size(), 20u);
  } else {
    EXPECT_EQ(r.error, LoadError::HeldByOtherProgram);
    EXPECT_FALSE(image.loaded());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Locks, HeldImage,
    ::testing::Values(LockCase{"AnotherReaderSharing", LOCK_SH, ImageSharing::Readers, true},
                      LockCase{"AnotherReaderNotSharing", LOCK_SH, ImageSharing::None, false},
                      LockCase{"AWriterSharing", LOCK_EX, ImageSharing::Readers, false},
                      LockCase{"AWriterNotSharing", LOCK_EX, ImageSharing::None, false}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ImageFiles, FileLockedByAnotherProcessIsRefused) {
  const std::string path = Write("held.frw", "held by someone else");
  LockHolder holder(path, LOCK_EX);
  ASSERT_TRUE(holder.holding());

  FirmwareImage image;
  const auto r = image.Load(path);
  EXPECT_EQ(r.error, LoadError::HeldByOtherProgram);
  EXPECT_FALSE(image.loaded());

  holder.Release();
  EXPECT_TRUE(image.Load(path).ok()) << "the lock is gone with its holder";
}

// Another program writing the image while it is read: bytes added, bytes cut,
// or the same length written again. Each is refused, never taken as a prefix
// or a mix of two images.
struct ChangeCase {
  const char* name;
  void (*change)(const std::string& path);
};

class ImageChangedWhileRead : public ImageFiles, public ::testing::WithParamInterface<ChangeCase> {};

TEST_P(ImageChangedWhileRead, IsRefused) {
  const std::string path = Write("moving.frw", std::string(5000, 'a'));
  std::vector<uint8_t> data;
  bool changed = false;
  const auto r = ravik::ReadImageFile(path, data, [&](uint64_t) {
    if (changed) return;
    changed = true;
    GetParam().change(path);
  });
  EXPECT_TRUE(changed);
  EXPECT_EQ(r.error, LoadError::ChangedWhileRead);
  EXPECT_TRUE(data.empty());
}

INSTANTIATE_TEST_SUITE_P(
    PosixLoader, ImageChangedWhileRead,
    ::testing::Values(ChangeCase{"grows", [](const std::string& p) { std::ofstream(p, std::ios::app) << "more"; }},
                      ChangeCase{"is_cut", [](const std::string& p) { (void)!::truncate(p.c_str(), 100); }},
                      ChangeCase{"rewritten_in_place",
                                 [](const std::string& p) {
                                   // Same length, a new modification time (set apart from
                                   // the old one, whatever the clock's resolution).
                                   std::fstream(p, std::ios::in | std::ios::out | std::ios::binary) << "b";
                                   struct timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
                                   ::utimensat(AT_FDCWD, p.c_str(), times, 0);
                                 }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(ImageFiles, FileLeftAloneIsReadToItsEnd) {
  const std::string path = Write("still.frw", std::string(5000, 'a'));
  std::vector<uint8_t> data;
  std::vector<uint64_t> steps;
  const auto r = ravik::ReadImageFile(path, data, [&](uint64_t soFar) { steps.push_back(soFar); });
  EXPECT_TRUE(r.ok());
  EXPECT_EQ(data.size(), 5000u);
  ASSERT_FALSE(steps.empty());
  EXPECT_EQ(steps.back(), 5000u) << "the last read found the end";
}

TEST(BareName, TakesThePartAfterTheLastSlash) {
  EXPECT_EQ(ravik::BareName("/home/user/fw/board.frw"), "board.frw");
  EXPECT_EQ(ravik::BareName("board.frw"), "board.frw");
  // Backslash and colon are ordinary file name characters on POSIX, so a Windows path comes back
  // whole.
  EXPECT_EQ(ravik::BareName("C:\\fw\\board.frw"), "C:\\fw\\board.frw");
  EXPECT_EQ(ravik::BareName("dir/"), "");
}

}  // namespace
