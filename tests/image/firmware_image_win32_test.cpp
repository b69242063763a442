// What loading an image means on Windows: devices are no image, a file that
// another handle holds open is refused (the image is opened with no sharing),
// and a bare name ends after the last backslash or colon.

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/firmware_image.h"
#include "image/image_file.h"
#include "image_files.h"
#include "platform/win32_text.h"

using ravik::FirmwareImage;
using ravik::LoadError;
using ravik::testing::FailCase;
using ravik::testing::ImageFiles;
using ravik::testing::LoadFailures;
namespace fs = std::filesystem;

namespace ravik::testing {

std::string PlatformPathFor(const std::string& which, const fs::path&) {
  if (which == "device") return "NUL";
  return {};
}

}  // namespace ravik::testing

namespace {

INSTANTIATE_TEST_SUITE_P(Win32Loader, LoadFailures,
                         ::testing::Values(FailCase{"device", LoadError::NotRegularFile}),
                         [](const auto& row) { return std::string(row.param.name); });

// Any other open handle keeps the loader out, whatever sharing that handle
// itself allows; once it is closed the file loads.
TEST_F(ImageFiles, FileHeldOpenElsewhereIsRefused) {
  const std::string path = Write("held.frw", "held by someone else");
  HANDLE holder = ::CreateFileW(ravik::win32::Utf8ToWide(path).c_str(), GENERIC_READ,
                                FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  FirmwareImage image;
  ASSERT_TRUE(image.Load(Write("good.frw", "good")).ok());
  const auto r = image.Load(path);
  EXPECT_EQ(r.error, LoadError::HeldByOtherProgram);
  EXPECT_FALSE(r.systemMessage.empty());
  EXPECT_FALSE(image.loaded());
  EXPECT_EQ(image.size(), 0u);

  ::CloseHandle(holder);
  EXPECT_TRUE(image.Load(path).ok());
  EXPECT_EQ(image.size(), 20u);
}

// A load that shares with readers gets in beside another reader that lets
// readers in, never beside a writer, and keeps writers out while it reads.
TEST_F(ImageFiles, ReadersShareAndWritersStayOut) {
  const std::string path = Write("shared.frw", "read by several");
  const std::wstring wide = ravik::win32::Utf8ToWide(path);
  HANDLE reader = ::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  FirmwareImage image;
  EXPECT_TRUE(image.Load(path, ravik::ImageSharing::Readers).ok());
  EXPECT_EQ(image.Load(path, ravik::ImageSharing::None).error, LoadError::HeldByOtherProgram);
  ::CloseHandle(reader);

  HANDLE writer = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_EQ(image.Load(path, ravik::ImageSharing::Readers).error, LoadError::HeldByOtherProgram);
  ::CloseHandle(writer);
}

// Nobody can write the image while it is read (no sharing), but its times
// can still be set through a handle that asks for the attributes only: a
// changed modification time refuses the read as a file that changed.
TEST_F(ImageFiles, FileWhoseTimeChangesWhileReadIsRefused) {
  const std::string path = Write("moving.frw", std::string(5000, 'a'));
  const std::wstring wide = ravik::win32::Utf8ToWide(path);
  std::vector<uint8_t> data;
  bool writerKeptOut = false;
  bool touched = false;
  const auto r = ravik::ReadImageFile(path, data, [&](uint64_t) {
    if (touched) return;
    HANDLE writer = ::CreateFileW(wide.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    writerKeptOut = writer == INVALID_HANDLE_VALUE;
    if (!writerKeptOut) ::CloseHandle(writer);
    HANDLE attributes = ::CreateFileW(wide.c_str(), FILE_WRITE_ATTRIBUTES,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (attributes == INVALID_HANDLE_VALUE) return;
    FILETIME time{};
    time.dwHighDateTime = 0x01D00000;  // 2015, apart from now
    touched = ::SetFileTime(attributes, nullptr, nullptr, &time) != 0;
    ::CloseHandle(attributes);
  });
  EXPECT_TRUE(writerKeptOut);
  ASSERT_TRUE(touched);
  EXPECT_EQ(r.error, LoadError::ChangedWhileRead);
  EXPECT_TRUE(data.empty());

  data.clear();
  EXPECT_TRUE(ravik::ReadImageFile(path, data).ok()) << "the same file, left alone, loads";
  EXPECT_EQ(data.size(), 5000u);
}

// The path is UTF-8 and reaches the system as UTF-16, so a Cyrillic name
// loads on any system code page.
TEST_F(ImageFiles, LoadsAFileWhoseNameIsNotInTheAnsiCodePage) {
  const fs::path p = dir_ / fs::path(u8"\u043F\u0440\u043E\u0448\u0438\u0432\u043A\u0430.frw");
  std::ofstream(p, std::ios::binary) << "123456789";
  const std::u8string utf8 = p.u8string();

  FirmwareImage image;
  ASSERT_TRUE(image.Load(std::string(utf8.begin(), utf8.end())).ok());
  EXPECT_EQ(image.crc(), 0xCBF43926u);
  EXPECT_EQ(image.bareName(), "\xD0\xBF\xD1\x80\xD0\xBE\xD1\x88\xD0\xB8\xD0\xB2\xD0\xBA\xD0\xB0.frw");
}

TEST(BareName, TakesThePartAfterTheLastBackslashOrColon) {
  struct Case {
    const char* path;
    const char* bare;
  };
  const Case cases[] = {
      {"C:\\fw\\board.frw", "board.frw"},
      {"board.frw", "board.frw"},
      {"C:board.frw", "board.frw"},
      {"C:/fw/board.frw", "board.frw"},
      {"\\\\server\\share\\fw.bin", "fw.bin"},
      {"C:\\fw\\", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ravik::BareName(c.path), c.bare) << c.path;
}

}  // namespace
