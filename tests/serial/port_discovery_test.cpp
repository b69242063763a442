#include "serial/port_discovery.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "serial/port.h"

namespace fs = std::filesystem;

namespace {

// A device directory of our own with COM<n> links to fresh pseudo-terminals.
class DeviceDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ravik-dev-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }

  void AddPort(int n) {
    ptys_.push_back(std::make_unique<PtyPair>());
    ASSERT_TRUE(ptys_.back()->ok());
    fs::create_symlink(ptys_.back()->slavePath(), dir_ / ("COM" + std::to_string(n)));
  }

  fs::path dir_;
  std::vector<std::unique_ptr<PtyPair>> ptys_;
};

using Names = std::vector<std::string>;

TEST_F(DeviceDir, ListsPortsInProbeOrder) {
  AddPort(3);
  AddPort(1);
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM1", "COM3"}));
}

TEST_F(DeviceDir, NumbersAreOrderedAsNumbersAndStopAt24) {
  for (int n : {25, 10, 9, 0, 24, 99}) AddPort(n);
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM0", "COM9", "COM10", "COM24"}));
}

TEST_F(DeviceDir, NoPortGivesAnEmptyList) {
  AddPort(25);
  EXPECT_TRUE(ravik::serial::ProbePorts(dir_).empty());
}

TEST_F(DeviceDir, HeldPortIsLeftOutAndProbeLeavesPortsFree) {
  AddPort(2);
  AddPort(5);
  {
    auto held = ravik::serial::OpenExclusive((dir_ / "COM5").string());
    ASSERT_TRUE(held.port);
    EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM2"}));
  }
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM2", "COM5"}));
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM2", "COM5"})) << "twice in a row, same list";
}

TEST_F(DeviceDir, NonTerminalNamedLikeAPortIsNotListed) {
  AddPort(4);
  std::ofstream(dir_ / "COM6") << "not a port";
  fs::create_symlink("/dev/null", dir_ / "COM7");
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM4"}));
}

}  // namespace
