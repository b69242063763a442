// The simulated device's line carried over a Unix socket, as a virtual
// machine's serial port sees it: the test holds the listening end, as QEMU
// does, and plays the tool through it.

#include "sim/socket_link.h"

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/protocol.h"
#include "pattern.h"
#include "sim/simulated_device.h"
#include "temp_dir.h"

namespace ravik::sim {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kBound = 5000ms;  // every wait here ends in time on a loaded machine

class SocketLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.ok());
    socketPath_ = (dir_ / "line.sock").string();
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ASSERT_LT(socketPath_.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, socketPath_.c_str(), socketPath_.size() + 1);
    ASSERT_EQ(::bind(listener_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener_, 1), 0);

    std::string error;
    ASSERT_TRUE(device_.Start(error)) << error;
    ASSERT_TRUE(link_.Start(socketPath_, device_.portPath(), error)) << error;
    peer_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(peer_, 0);
  }

  void TearDown() override {
    link_.Stop();
    device_.Stop();
    if (peer_ >= 0) ::close(peer_);
    if (listener_ >= 0) ::close(listener_);
  }

  void Send(const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(::send(peer_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // Reads `count` bytes from the socket, waiting in poll() at most kBound.
  std::vector<uint8_t> Receive(size_t count) {
    std::vector<uint8_t> bytes;
    const auto deadline = Clock::now() + kBound;
    while (bytes.size() < count) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left <= 0ms) break;
      pollfd fd{peer_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
      uint8_t buffer[256];
      const ssize_t n = ::recv(peer_, buffer, std::min(sizeof buffer, count - bytes.size()), 0);
      if (n <= 0) break;
      bytes.insert(bytes.end(), buffer, buffer + n);
    }
    return bytes;
  }

  testing::TempDir dir_{"ravik-socket-link"};
  std::string socketPath_;
  int listener_ = -1;
  int peer_ = -1;
  SimulatedDevice device_;
  SocketLink link_;
};

// Every byte value crosses unchanged both ways: XON, XOFF and line feeds are
// the protocol's data, never flow control or line endings.
TEST_F(SocketLinkTest, CarriesAnUpdateStartUnchangedBothWays) {
  Send({0x55, 0xAA, 0x55, 0x00, 0x01, 0x00});  // a header for 256 bytes
  EXPECT_EQ(Receive(2), (std::vector<uint8_t>{0x13, 0x11}));  // the device's XOFF, then XON

  const std::vector<uint8_t> image = testing::Ascending(256);
  Send(image);
  ASSERT_TRUE(device_.WaitForReceived(6 + 256, kBound));
  const std::vector<SessionRecord> sessions = device_.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].announcedLength, 256u);
  EXPECT_EQ(sessions[0].image, image);
}

// The far end going away (a virtual machine that stops, an adapter removed)
// ends the link, and the device sees its port closed.
TEST_F(SocketLinkTest, EndsWhenTheFarEndCloses) {
  ::close(peer_);
  peer_ = -1;
  ASSERT_TRUE(link_.WaitForEnd(kBound));
  EXPECT_EQ(link_.EndReason(), "the socket's other end closed");
}

TEST(SocketLinkStart, SaysWhyWhenNothingListens) {
  testing::TempDir dir("ravik-socket-link");
  ASSERT_TRUE(dir.ok());
  SimulatedDevice device;
  std::string error;
  ASSERT_TRUE(device.Start(error)) << error;
  const std::string path = (dir / "nobody.sock").string();
  SocketLink link;
  EXPECT_FALSE(link.Start(path, device.portPath(), error));
  EXPECT_EQ(error, "cannot connect to " + path + ": No such file or directory");
  EXPECT_FALSE(link.WaitForEnd(0ms));
}

}  // namespace
}  // namespace ravik::sim
