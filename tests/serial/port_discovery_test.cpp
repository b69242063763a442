#include "serial/port_discovery.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "pty_pair.h"
#include "serial/port.h"
#include "serial/posix_port.h"
#include "texts/fault_texts.h"
#include "system_fixture.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace fs = std::filesystem;

namespace {

// A device directory of our own with COM<n> links to fresh pseudo-terminals.
class DeviceDir : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(temp_.ok()); }

  // The pair is stored in ptys_ before the link is made, so the link's target lives as long as the
  // fixture.
  void AddPort(int n) {
    ptys_.push_back(std::make_unique<PtyPair>());
    ASSERT_TRUE(ptys_.back()->ok());
    fs::create_symlink(ptys_.back()->slavePath(), dir_ / ("COM" + std::to_string(n)));
  }

  TempDir temp_{"ravik-dev"};
  // Bound while the fixture is constructed, so temp_ has to stay declared above it.
  const fs::path& dir_ = temp_.path();
  std::vector<std::unique_ptr<PtyPair>> ptys_;
};

using Names = std::vector<std::string>;

TEST_F(DeviceDir, ListsPortsInProbeOrder) {
  // Created in descending order, so a list in creation order would fail.
  AddPort(3);
  AddPort(1);
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM1", "COM3"}));
}

TEST_F(DeviceDir, NumbersAreOrderedAsNumbersAndStopAt24) {
  // Sorted as text, COM10 and COM24 would come before COM9. 25 and 99 have working terminals
  // behind them, so their absence comes from the number limit alone.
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
    // Held until the inner block ends; the probe after the block relies on this release to see
    // COM5 again.
    auto held = ravik::serial::OpenExclusive((dir_ / "COM5").string());
    ASSERT_TRUE(held.port);
    EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM2"}));
    // The result is indexed by COM number: found[5] is COM5, and found[6] has no link behind it.
    const auto found = ravik::serial::DiscoverPorts(dir_);
    EXPECT_TRUE(found[5].present);
    EXPECT_EQ(found[5].result.error, ravik::serial::OpenError::Busy);
    const std::string said = OpenResultText(found[5].result, kEnglish);
    EXPECT_NE(said.find("this program has it already"), std::string::npos) << said;
    EXPECT_FALSE(found[6].present);
  }
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM2", "COM5"}));
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM2", "COM5"})) << "twice in a row, same list";
}

TEST_F(DeviceDir, NonTerminalNamedLikeAPortIsNotListed) {
  AddPort(4);
  // COM6 is a regular file and COM7 a character device that is no terminal, so neither existence
  // nor device type is enough to be listed.
  std::ofstream(dir_ / "COM6") << "not a port";
  fs::create_symlink("/dev/null", dir_ / "COM7");
  EXPECT_EQ(ravik::serial::ProbePorts(dir_), (Names{"COM4"}));
}

// A real serial port (here: a node that sysfs files as the tty ttyUSB0) in a
// world of our own. Its device number is that of /dev/null, so an open would
// succeed and show on the node's inotify watch.
class RealPortWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!MakeNode(dev_ / "ttyUSB0", 1, 3)) GTEST_SKIP() << "making device nodes needs CAP_MKNOD";
    FakeSysfsTty(sys_, 1, 3, "ttyUSB0");
    fs::create_directories(sys_.path() / "proc");
    fs::create_directories(sys_.path() / "locks");
    paths_.sys = sys_.path().string();
    paths_.proc = sys_ / "proc";
    paths_.dev = dev_.path().string();
    paths_.lockDir = sys_ / "locks";
    watch_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    ASSERT_GE(watch_, 0);
    ASSERT_GE(::inotify_add_watch(watch_, (dev_ / "ttyUSB0").c_str(), IN_OPEN | IN_ACCESS | IN_MODIFY), 0);
  }
  void TearDown() override {
    if (watch_ >= 0) ::close(watch_);
  }

  // Events are queued by the open itself, so nothing needs waiting for.
  bool NodeWasTouched() {
    char events[4096];
    // Reading consumes the queued events, so each call reports what happened since the previous
    // one.
    return ::read(watch_, events, sizeof events) > 0;
  }

  // dev_ has no COM0 link, so the name resolves through the table to ttyUSB0, the watched node.
  ravik::serial::PortFinding Inspect() { return ravik::serial::InspectPort("COM0", dev_.path().string(), paths_); }

  TempDir dev_;
  TempDir sys_;
  ravik::serial::SystemPaths paths_;
  int watch_ = -1;
};

TEST_F(RealPortWorld, FreePortIsListedWithoutBeingOpened) {
  const auto found = Inspect();
  EXPECT_TRUE(found.usable()) << OpenResultText(found.result, kEnglish);
  EXPECT_FALSE(NodeWasTouched());

  ::close(::open((dev_ / "ttyUSB0").c_str(), O_RDONLY | O_CLOEXEC));
  EXPECT_TRUE(NodeWasTouched()) << "the watch does see an open";
}

TEST_F(RealPortWorld, HolderInTheProcessTableIsFoundWithoutOpening) {
  // The process table of a machine where minicom has the port open.
  fs::create_directories(sys_.path() / "proc/4242/fd");
  std::ofstream(sys_ / "proc/4242/comm") << "minicom\n";
  // Takes the place of a descriptor link in /proc. No process 4242 needs to exist, because
  // paths_.proc leads the search here.
  fs::create_symlink(dev_ / "ttyUSB0", sys_ / "proc/4242/fd/3");

  const auto found = Inspect();
  EXPECT_TRUE(found.present);
  EXPECT_EQ(found.result.error, ravik::serial::OpenError::Busy);
  const std::string said = OpenResultText(found.result, kEnglish);
  EXPECT_NE(said.find("minicom (process 4242) has it open"), std::string::npos) << said;
  EXPECT_FALSE(NodeWasTouched());
}

// The look through the process table goes only to what lies under the
// device directory: a descriptor of a node elsewhere (here one with the
// port's own device number, standing for any file on any other file system,
// a network mount that hangs included) is never looked at.
TEST_F(RealPortWorld, DescriptorsOutsideTheDeviceDirectoryAreNotLookedAt) {
  TempDir elsewhere;
  ASSERT_TRUE(MakeNode(elsewhere / "ttyUSB0", 1, 3));
  fs::create_directories(sys_.path() / "proc/4242/fd");
  std::ofstream(sys_ / "proc/4242/comm") << "minicom\n";
  fs::create_symlink(elsewhere / "ttyUSB0", sys_ / "proc/4242/fd/3");
  fs::create_symlink("socket:[12345]", sys_ / "proc/4242/fd/4");

  const auto found = Inspect();
  EXPECT_TRUE(found.usable()) << OpenResultText(found.result, kEnglish);
}

TEST_F(RealPortWorld, LockFileIsFoundWithoutOpening) {
  // The lock needs a live owner, as a dead one would make it stale. This process opens /dev/null
  // itself, a different inode from the watched node, so its open raises no event. Its entry in the
  // made-up process table gets no fd directory, which leaves the lock file as the one sign of a
  // holder.
  ForeignHolder other("/dev/null");
  ASSERT_TRUE(other.Running());
  WriteLock(sys_ / "locks/LCK..ttyUSB0", other.pid());
  // The lock's owner is a live process; the process table names it.
  fs::create_directories(sys_.path() / "proc" / std::to_string(other.pid()));
  std::ofstream(sys_ / ("proc/" + std::to_string(other.pid()) + "/comm")) << "picocom\n";

  const auto found = Inspect();
  EXPECT_TRUE(found.present);
  EXPECT_EQ(found.result.error, ravik::serial::OpenError::Busy);
  const std::string expected = "picocom (process " + std::to_string(other.pid()) + ") holds the lock file " +
                               (sys_ / "locks/LCK..ttyUSB0").string();
  const std::string said = OpenResultText(found.result, kEnglish);
  EXPECT_NE(said.find(expected), std::string::npos) << said;
  EXPECT_FALSE(NodeWasTouched());
}

}  // namespace
