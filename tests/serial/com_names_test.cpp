// COM names on Linux: the udev rule's link where there is one, otherwise the
// same table as the rule; the rule files themselves are held to that table.

#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "serial/com_names.h"
#include "serial/posix_port.h"
#include "texts/fault_texts.h"
#include "system_fixture.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace fs = std::filesystem;
using ravik::serial::OpenError;
using ravik::serial::ResolvePortPath;
using ravik::serial::SystemPaths;

namespace {

// The mapping as users are told it: COM0..COM9 are ttyUSB0..ttyUSB9,
// COM10..COM19 ttyACM0..ttyACM9, COM20..COM24 ttyS0..ttyS4.
std::map<std::string, std::string> ExpectedTable() {
  std::map<std::string, std::string> table;
  for (int i = 0; i < 10; ++i) table["COM" + std::to_string(i)] = "ttyUSB" + std::to_string(i);
  for (int i = 0; i < 10; ++i) table["COM" + std::to_string(10 + i)] = "ttyACM" + std::to_string(i);
  for (int i = 0; i < 5; ++i) table["COM" + std::to_string(20 + i)] = "ttyS" + std::to_string(i);
  return table;
}

TEST(ComNames, WithoutLinksEveryComNameMapsByTheTable) {
  TempDir dev;
  for (const auto& [com, kernel] : ExpectedTable()) {
    EXPECT_EQ(ResolvePortPath(com, dev.path().string()), dev / kernel) << com;
  }
}

struct PathCase {
  const char* name;
  const char* expected;  // relative to the device directory unless absolute
};

class ComPaths : public ::testing::TestWithParam<PathCase> {};

TEST_P(ComPaths, ResolveInADeviceDirectoryWithSomeLinks) {
  TempDir dev;
  // The rule made COM3 and COM12 here; ttyUSB3 is behind COM3.
  std::ofstream(dev / "ttyUSB3").close();
  fs::create_symlink(dev / "ttyUSB3", dev / "COM3");
  fs::create_symlink(dev / "elsewhere", dev / "COM12");
  std::ofstream(dev / "COM30").close();

  const std::string expected = GetParam().expected[0] == '/' ? GetParam().expected : dev / GetParam().expected;
  EXPECT_EQ(ResolvePortPath(GetParam().name, dev.path().string()), expected);
}

INSTANTIATE_TEST_SUITE_P(
    ComNames, ComPaths,
    ::testing::Values(PathCase{"COM3", "COM3"},          // the rule's link
                      PathCase{"COM12", "ttyACM2"},      // a link to nothing is no port
                      PathCase{"COM4", "ttyUSB4"},       // no link: the table
                      PathCase{"COM21", "ttyS1"},
                      PathCase{"COM25", "COM25"},        // beyond the table: as named
                      PathCase{"COM30", "COM30"},
                      PathCase{"COM03", "COM03"},        // not a COM number
                      PathCase{"COM", "COM"},
                      PathCase{"COM-1", "COM-1"},
                      PathCase{"com4", "com4"},
                      PathCase{"ttyUSB0", "ttyUSB0"},
                      PathCase{"/dev/ttyACM0", "/dev/ttyACM0"},
                      PathCase{"", ""}),
    [](const auto& row) {
      std::string name = row.param.name;
      for (char& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
      }
      return name.empty() ? std::string("empty") : name;
    });

TEST(ComNames, DefaultDeviceDirectory) {
  if (fs::exists("/dev/COM7")) GTEST_SKIP() << "this machine has the udev rule's COM7";
  EXPECT_EQ(ResolvePortPath("COM7", ""), "/dev/ttyUSB7");
}

TEST(ComNames, UartThatTheKernelDidNotFindIsNoPort) {
  // ttyS0 with the serial driver's type 0 ("unknown"): the device node exists
  // on every PC, but no UART is behind it.
  TempDir dev;
  TempDir sys;
  if (!MakeNode(dev / "ttyS0", 4, 64) || !MakeNode(dev / "ttyS1", 4, 65)) {
    GTEST_SKIP() << "making device nodes needs CAP_MKNOD";
  }
  FakeSysfsTty(sys, 4, 64, "ttyS0", "0");
  FakeSysfsTty(sys, 4, 65, "ttyS1", "4");
  SystemPaths paths;
  paths.sys = sys.path().string();
  paths.lockDir = (sys / "locks");
  paths.proc = (sys / "proc");  // no other process to look at

  auto absent = ravik::serial::InspectPort("COM20", dev.path().string(), paths);
  EXPECT_FALSE(absent.present);
  EXPECT_EQ(absent.result.error, OpenError::NoSuchPort);
  auto open = ravik::serial::OpenExclusive(dev / "ttyS0", paths);
  EXPECT_EQ(open.error, OpenError::NoSuchPort);
  const std::string said = OpenResultText(open, kEnglish);
  EXPECT_NE(said.find("no UART behind ttyS0"), std::string::npos) << said;

  auto present = ravik::serial::InspectPort("COM21", dev.path().string(), paths);
  EXPECT_TRUE(present.usable()) << OpenResultText(present.result, kEnglish);
}

// Every rule line that makes COM links, expanded over the kernel names its
// KERNEL pattern matches, gives the table above.
TEST(ComNames, UdevRulesFollowTheTable) {
  const std::regex kernelRe(R"re(KERNEL=="(tty[A-Za-z]+)\[([0-9])-([0-9])\]")re");
  const std::regex symlinkRe(R"re(SYMLINK\+="COM([0-9]*)%n")re");
  std::map<std::string, std::string> fromRules;
  int files = 0;
  for (const auto& entry : fs::recursive_directory_iterator(fs::path(RAVIK_SOURCE_DIR) / "packaging")) {
    if (entry.path().extension() != ".rules") continue;
    std::ifstream in(entry.path());
    bool counted = false;
    for (std::string line; std::getline(in, line);) {
      if (line.empty() || line[0] == '#' || line.find("SYMLINK+=\"COM") == std::string::npos) continue;
      if (!counted) ++files, counted = true;
      std::smatch kernel;
      std::smatch symlink;
      ASSERT_TRUE(std::regex_search(line, kernel, kernelRe)) << entry.path() << ": " << line;
      ASSERT_TRUE(std::regex_search(line, symlink, symlinkRe)) << entry.path() << ": " << line;
      for (int n = std::stoi(kernel[2]); n <= std::stoi(kernel[3]); ++n) {
        const std::string com = "COM" + symlink[1].str() + std::to_string(n);
        EXPECT_TRUE(fromRules.emplace(com, kernel[1].str() + std::to_string(n)).second) << com << " twice";
      }
    }
  }
  EXPECT_GE(files, 1) << "no rule file makes COM links";
  EXPECT_EQ(fromRules, ExpectedTable());

  for (const auto& [com, kernel] : ExpectedTable()) {
    EXPECT_EQ(ravik::serial::KernelNameForCom(std::stoi(com.substr(3))), kernel);
  }
  EXPECT_FALSE(ravik::serial::KernelNameForCom(25));
}

}  // namespace
