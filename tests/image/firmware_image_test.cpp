/*
 * Checks what an image object holds after a load: bytes, length, CRC and bare name when it
 * succeeds, and nothing when it fails. Test files are written to a fresh folder by the fixture,
 * and the failure test runs once for each named kind of bad path.
 */
#include <string>

#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "image_files.h"

using ravik::FirmwareImage;
using ravik::LoadError;
using ravik::testing::FailCase;
using ravik::testing::ImageFiles;
using ravik::testing::LoadFailures;

namespace {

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

// An empty file must be told apart from a failed load: size and CRC are 0 in both, and only
// loaded() differs.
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
  // The second file is shorter, 3 bytes after 11, so anything left over from the first would show
  // in the size or the data.
  EXPECT_EQ(image.size(), 3u);
  EXPECT_EQ(std::string(image.data().begin(), image.data().end()), "xyz");
}

TEST_P(LoadFailures, LeaveNoImage) {
  FirmwareImage image;
  // Load a good image first, so that the zeros below prove it was cleared and are not just the
  // state of a new object.
  ASSERT_TRUE(image.Load(Write("good.frw", "good")).ok());

  const auto r = image.Load(PathFor(GetParam().name));
  EXPECT_EQ(r.error, GetParam().expected) << r.systemMessage;
  EXPECT_FALSE(image.loaded());
  EXPECT_EQ(image.size(), 0u);
  EXPECT_TRUE(image.data().empty());
  EXPECT_EQ(image.crc(), 0u);
}

// The last row's file has 2^32 + 5 bytes: a length cut to 32 bits would read as 5 and pass for a
// small image.
INSTANTIATE_TEST_SUITE_P(Loader, LoadFailures,
                         ::testing::Values(FailCase{"missing", LoadError::CannotOpen},
                                           FailCase{"directory", LoadError::NotRegularFile},
                                           FailCase{"too_long", LoadError::TooLongForProtocol},
                                           FailCase{"over_4gib", LoadError::TooLarge}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
