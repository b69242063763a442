// Whole updates through Debian's ser2net into the simulated device on its
// pseudo-terminal, as RFC 2217 and as raw TCP, on loopback: the tool's
// network port, the engine and the device as a user has them.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "../cli/subprocess.h"
#include "network_servers.h"
#include "pattern.h"
#include "serial/network_port.h"
#include "sim/simulated_device.h"
#include "temp_dir.h"
#include "texts/fault_texts.h"
#include "update_harness.h"

namespace ravik::testing {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using sim::DeviceSettings;
using sim::SessionRecord;
using sim::SimulatedDevice;

enum class Kind { Rfc2217, Raw };

const char* Scheme(Kind k) { return k == Kind::Rfc2217 ? "rfc2217" : "socket"; }

DeviceSettings Device(uint32_t baud) {
  DeviceSettings s;
  s.baud = baud;
  s.pauseAfterAnswer = true;  // every image, one byte long included, sees a pause
  // What reaches a device after its XOFF over a network is the round trip
  // times the rate plus one chunk. 256 bytes hold at 115200 with 16 ms of
  // round trip; a faster line gets 20 ms of it, as a busy machine may take.
  s.rxBuffer = std::max<uint32_t>(256, baud / 10 / 50);
  return s;
}

// A simulated device behind ser2net, and a unit that updates it.
struct NetworkUpdate : TestUnit {
  SimulatedDevice device;
  TempDir dir{"ravik-ser2net"};
  Ser2net server;
  std::string name;
  bool up = false;

  // `serverBaud` is what ser2net sets on the line; an RFC 2217 tool sets its
  // own.
  NetworkUpdate(Kind kind, const DeviceSettings& settings, std::vector<uint8_t> image, uint32_t serverBaud)
      : TestUnit(std::move(image)), device(settings) {
    std::string error;
    if (!device.Start(error)) {
      ADD_FAILURE() << error;
      return;
    }
    if (!server.Start(dir.path().string(), kind == Kind::Rfc2217, device.portPath(), serverBaud, error)) {
      ADD_FAILURE() << error;
      return;
    }
    name = std::string(Scheme(kind)) + "://127.0.0.1:" + std::to_string(server.port());
    up = true;
  }

  bool Open(uint32_t baud) {
    const serial::OpenResult r = unit.Open(name, serial::kDefaultDeviceDir, serial::LineSettings{baud});
    EXPECT_TRUE(fields.PortHandle) << texts::OpenResultText(r, texts::kEnglish);
    return static_cast<bool>(fields.PortHandle);
  }
};

#define REQUIRE_SER2NET() \
  if (!Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh installs it)"

struct ImageCase {
  Kind kind;
  size_t size;
  uint32_t baud;
};

class ThroughSer2net : public ::testing::TestWithParam<ImageCase> {};

TEST_P(ThroughSer2net, ImagesArriveIntact) {
  REQUIRE_SER2NET();
  const ImageCase& c = GetParam();
  // Every byte value, 0xFF, XON and XOFF among them, many times over.
  const std::vector<uint8_t> image = PatternImage(c.size);
  NetworkUpdate u(c.kind, Device(c.baud), image, c.kind == Kind::Raw ? c.baud : serial::kUpdateBaud);
  ASSERT_TRUE(u.up);
  ASSERT_TRUE(u.Open(c.baud));
  RunOptions options;
  options.limit = 300s;
  const UpdateRun run = RunUpdate(u, options);
  EXPECT_EQ(run.outcome, StatusOk);
  ASSERT_TRUE(u.device.WaitForEndedSessions(1, 10s));
  const std::vector<SessionRecord> sessions = u.device.Sessions();
  ASSERT_FALSE(sessions.empty());
  const SessionRecord& s = sessions.back();
  EXPECT_TRUE(s.CompleteAndReported());
  EXPECT_EQ(s.overrunBytes, 0u);
  EXPECT_TRUE(s.image == image) << "the device received a different image";
  // The line ran at the rate asked: set over RFC 2217 by the tool, by its
  // configuration for ser2net's raw port.
  EXPECT_EQ(s.toolBaud, c.baud);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ThroughSer2net,
                         ::testing::Values(ImageCase{Kind::Rfc2217, 1, 115200}, ImageCase{Kind::Raw, 1, 115200},
                                           ImageCase{Kind::Rfc2217, 65536, 115200},
                                           ImageCase{Kind::Raw, 65536, 115200},
                                           // A megabyte at a loader's rate: set over RFC 2217, configured in
                                           // ser2net for raw TCP.
                                           ImageCase{Kind::Rfc2217, 1 << 20, 921600},
                                           ImageCase{Kind::Raw, 1 << 20, 921600}),
                         [](const auto& row) {
                           return std::string(Scheme(row.param.kind)) + "_" + std::to_string(row.param.size) +
                                  "_at_" + std::to_string(row.param.baud);
                         });

class Ser2netFaults : public ::testing::TestWithParam<Kind> {};

TEST_P(Ser2netFaults, ACrcMismatchEndsWith10) {
  REQUIRE_SER2NET();
  DeviceSettings settings = Device(115200);
  settings.wrongCrc = true;
  NetworkUpdate u(GetParam(), settings, PatternImage(4096), 115200);
  ASSERT_TRUE(u.up);
  ASSERT_TRUE(u.Open(115200));
  EXPECT_EQ(RunUpdate(u).outcome, StatusCrcMismatch);
}

TEST_P(Ser2netFaults, ASilentDeviceEndsWith11AtItsLimit) {
  REQUIRE_SER2NET();
  DeviceSettings settings = Device(115200);
  settings.silent = true;
  NetworkUpdate u(GetParam(), settings, PatternImage(4096), 115200);
  ASSERT_TRUE(u.up);
  ASSERT_TRUE(u.Open(115200));
  UpdateSettings limits;
  limits.AnswerLimit = 1000ms;
  u.unit.UseSettings(limits);
  const auto began = Clock::now();
  const UpdateRun run = RunUpdate(u);
  const auto took = Clock::now() - began;
  EXPECT_EQ(run.outcome, StatusTimeout);
  EXPECT_GE(took, 1000ms);
  EXPECT_LT(took, 4000ms);
}

TEST_P(Ser2netFaults, TheServerEndingDuringAnUpdateIsAPortFaultWithinASecond) {
  REQUIRE_SER2NET();
  DeviceSettings settings = Device(115200);
  // One pause behind the answer, then none: the tool is streaming when the
  // server goes, as it is almost all of the time in a real update.
  settings.pageSize = 1u << 23;
  NetworkUpdate u(GetParam(), settings, PatternImage(256 * 1024), 115200);
  ASSERT_TRUE(u.up);
  ASSERT_TRUE(u.Open(115200));
  Clock::time_point killedAt{};
  RunOptions options;
  options.onProgress = [&](const UpdateProgress& p, UpdateUnit&) {
    if (killedAt == Clock::time_point{} && p.bytesSent >= 16 * 1024) {
      killedAt = Clock::now();
      ::kill(u.server.pid(), SIGTERM);  // waited for when the test ends
    }
  };
  const UpdateRun run = RunUpdate(u, options);
  const auto took = Clock::now() - killedAt;
  ASSERT_NE(killedAt, Clock::time_point{});
  EXPECT_TRUE(run.outcome == StatusWriteFailed || run.outcome == StatusReadFailed) << StatusName(run.outcome);
  EXPECT_LT(took, 1000ms);
  // The device saw its line closed, nothing else.
  ASSERT_TRUE(u.device.WaitForEndedSessions(1, 5s));
  EXPECT_EQ(u.device.Sessions().back().end, SessionRecord::End::Closed);
  EXPECT_EQ(u.device.ReportsSent(), 0u);
}

TEST_P(Ser2netFaults, ASecondToolOnTheBusyPortIsRefusedWithItsMessage) {
  REQUIRE_SER2NET();
  NetworkUpdate u(GetParam(), Device(115200), PatternImage(4096), 115200);
  ASSERT_TRUE(u.up);
  ASSERT_TRUE(u.Open(115200));  // the first tool holds the port
  const uint64_t before = u.device.BytesReceived();

  TempDir files("ravik-busy");
  const std::string image = (files / "fw.frw").string();
  ASSERT_TRUE(WriteFile(image, PatternImage(4096)));
  const ProcessResult second = RunProcess({RAVIK_CLI_PATH, "--lang=en", u.name, image});
  EXPECT_EQ(second.exitCode, 1);
  EXPECT_NE(second.err.find(u.name + ": the port cannot be opened: the server's port is busy: another user has it"), std::string::npos)
      << second.err;
  EXPECT_NE(second.err.find("the port is free again once the other user disconnects"), std::string::npos)
      << second.err;
  EXPECT_EQ(u.device.BytesReceived(), before);
  EXPECT_TRUE(u.device.Sessions().empty());
}

INSTANTIATE_TEST_SUITE_P(Kinds, Ser2netFaults, ::testing::Values(Kind::Rfc2217, Kind::Raw),
                         [](const auto& row) { return std::string(Scheme(row.param)); });

// A slower network between the tool and the server: updates still succeed,
// and what reaches the device after its XOFF stays within the round trip
// times the rate plus one chunk (docs/protocol.md, "Across a network").
class DelayedLinks : public ::testing::TestWithParam<int> {};

TEST_P(DelayedLinks, UpdatesSucceedWithinTheXoffBudget) {
  REQUIRE_SER2NET();
  const std::chrono::milliseconds delay(GetParam());  // each way
  DeviceSettings settings = Device(115200);
  // A page takes longer to write than the round trip, so that everything in
  // flight when the device said XOFF arrives while it is paused, and is
  // counted; the buffer is large enough to lose none of it.
  settings.pagePause = 2 * delay + 30ms;
  settings.rxBuffer = 4096;
  const std::vector<uint8_t> image = PatternImage(32 * 1024);
  NetworkUpdate u(Kind::Rfc2217, settings, image, 115200);
  ASSERT_TRUE(u.up);
  DelayingRelay relay(u.server.port(), delay);
  u.name = "rfc2217://127.0.0.1:" + std::to_string(relay.port());
  ASSERT_TRUE(u.Open(115200));
  const UpdateRun run = RunUpdate(u);
  EXPECT_EQ(run.outcome, StatusOk);
  ASSERT_TRUE(u.device.WaitForEndedSessions(1, 10s));
  const SessionRecord s = u.device.Sessions().back();
  EXPECT_TRUE(s.image == image);
  EXPECT_EQ(s.overrunBytes, 0u);
  // The budget: the round trip's bytes in whole chunks (the tool writes
  // chunks), plus one chunk. The round trip that counts is the one the XOFF
  // and the chunks really took: on a busy two-core machine the relay,
  // ser2net, the device and the tool each wait to be scheduled, which was
  // seen to add up to 20 ms; 25 ms more are allowed for it. A tool that ran
  // ahead of the line would send the whole image, or the server's buffer,
  // past an XOFF: kilobytes, not a few chunks.
  const double bytesPerMs = 115200 / 10.0 / 1000.0;
  const auto inFlight = static_cast<uint32_t>(std::ceil((2 * GetParam() + 25) * bytesPerMs / 64.0)) * 64;
  const uint32_t budget = inFlight + 64;
  EXPECT_LE(s.peakAfterXoff, budget);
  std::printf("delay %d ms each way: at most %u bytes after an XOFF (budget %u)\n", GetParam(), s.peakAfterXoff,
              budget);
}

INSTANTIATE_TEST_SUITE_P(EachWay, DelayedLinks, ::testing::Values(2, 10),
                         [](const auto& row) { return std::to_string(row.param) + "ms"; });

TEST(Ser2netCommandLine, UpdatesTheDeviceBehindTheServer) {
  REQUIRE_SER2NET();
  SimulatedDevice device(Device(115200));
  std::string error;
  ASSERT_TRUE(device.Start(error)) << error;
  TempDir dir("ravik-ser2net-cli");
  Ser2net server;
  ASSERT_TRUE(server.Start(dir.path().string(), true, device.portPath(), 115200, error)) << error;
  const std::string image = (dir / "fw.frw").string();
  const std::vector<uint8_t> bytes = PatternImage(8192);
  ASSERT_TRUE(WriteFile(image, bytes));
  const std::string name = "rfc2217://127.0.0.1:" + std::to_string(server.port());
  const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", name, image});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find(name + ": complete"), std::string::npos) << r.out;
  ASSERT_TRUE(device.WaitForEndedSessions(1, 5s));
  EXPECT_TRUE(device.Sessions().back().image == bytes);
}

// --wait knocks again on a port across the network until its server comes
// up: no folder tells when it does.
TEST(Ser2netCommandLine, WaitFindsAServerThatComesUpLater) {
  REQUIRE_SER2NET();
  SimulatedDevice device(Device(115200));
  std::string error;
  ASSERT_TRUE(device.Start(error)) << error;
  TempDir dir("ravik-ser2net-wait");
  const std::string image = (dir / "fw.frw").string();
  const std::vector<uint8_t> bytes = PatternImage(4096);
  ASSERT_TRUE(WriteFile(image, bytes));
  const uint16_t port = FreeTcpPort();
  const std::string name = "socket://127.0.0.1:" + std::to_string(port);
  // The tool starts first and finds nothing listening.
  auto tool = std::async(std::launch::async, [&] {
    return RunProcess({RAVIK_CLI_PATH, "--lang=en", "--wait=60", name, image});
  });
  Ser2net server;
  ASSERT_TRUE(server.Start(dir.path().string(), false, device.portPath(), 115200, error, port)) << error;
  const ProcessResult r = tool.get();
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_TRUE(device.WaitForEndedSessions(1, 5s));
  EXPECT_TRUE(device.Sessions().back().image == bytes);
}

// After --wait has run out on a port across the network, the hint is about
// the server, not about plugging in an adapter.
TEST(Ser2netCommandLine, WaitThatRunsOutNamesTheServer) {
  const std::string name = "socket://127.0.0.1:" + std::to_string(FreeTcpPort());
  TempDir dir("ravik-ser2net-wait-out");
  const std::string file = (dir / "fw.frw").string();
  ASSERT_TRUE(WriteFile(file, PatternImage(100)));
  const auto began = std::chrono::steady_clock::now();
  const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", "--wait=1", name, file});
  EXPECT_GE(std::chrono::steady_clock::now() - began, 900ms) << "the wait ended before its time";
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("connection refused"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("--list"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ravik::testing

namespace ravik::testing {
namespace {

// A number in the last JSON line that has it: "key":123.
std::optional<uint64_t> JsonNumber(const std::string& text, const std::string& key) {
  const std::string at = "\"" + key + "\":";
  const size_t p = text.rfind(at);
  if (p == std::string::npos) return std::nullopt;
  return std::strtoull(text.c_str() + p + at.size(), nullptr, 10);
}

// Faults of the device behind a server: the hint speaks of what the user has
// there, never of a local adapter and dmesg, and keeps what the local words
// got right (a device that never paused but received every byte is told as
// the firmware's fault, not the wiring's).
struct DeviceFaultCase {
  const char* name;
  DeviceSettings settings;
  int status;
  const char* hint;
};

void PrintTo(const DeviceFaultCase& c, std::ostream* os) { *os << c.name; }

class Ser2netDeviceFaultHints : public ::testing::TestWithParam<DeviceFaultCase> {};

TEST_P(Ser2netDeviceFaultHints, TheHintFitsAPortAcrossTheNetwork) {
  REQUIRE_SER2NET();
  const DeviceFaultCase& c = GetParam();
  SimulatedDevice device(c.settings);
  std::string error;
  ASSERT_TRUE(device.Start(error)) << error;
  TempDir dir("ravik-ser2net-hint");
  Ser2net server;
  ASSERT_TRUE(server.Start(dir.path().string(), true, device.portPath(), 115200, error)) << error;
  const std::string file = (dir / "fw.frw").string();
  ASSERT_TRUE(WriteFile(file, PatternImage(16384)));
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", "rfc2217://" + endpoint, file});
  EXPECT_EQ(r.exitCode, c.status) << r.err;
  EXPECT_NE(r.err.find(std::string(c.hint)), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("dmesg"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("adapter"), std::string::npos) << r.err;
}

DeviceSettings FallsSilent() {
  DeviceSettings s = Device(115200);
  s.stopAfterBytes = 4096;
  return s;
}
DeviceSettings NeverPauses() {
  DeviceSettings s = Device(115200);
  s.pauseAfterAnswer = false;
  s.neverPause = true;
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, Ser2netDeviceFaultHints,
    ::testing::Values(DeviceFaultCase{"falls_silent", FallsSilent(), 11, "the serial server 127.0.0.1:"},
                      DeviceFaultCase{"never_pauses", NeverPauses(), 8, "so the wiring is not the cause"}),
    [](const auto& row) { return std::string(row.param.name); });

// socket:// to ser2net's Telnet port: its option requests come first, so the
// open is refused with the name to use, and the device never sees a byte.
TEST(Ser2netCommandLine, ARawPortThatMeetsTelnetIsRefusedBeforeAnyByte) {
  REQUIRE_SER2NET();
  SimulatedDevice device(Device(115200));
  std::string error;
  ASSERT_TRUE(device.Start(error)) << error;
  TempDir dir("ravik-ser2net-telnet");
  Ser2net server;
  ASSERT_TRUE(server.Start(dir.path().string(), true, device.portPath(), 115200, error)) << error;
  const std::string file = (dir / "fw.frw").string();
  ASSERT_TRUE(WriteFile(file, PatternImage(4096)));
  const std::string endpoint = "127.0.0.1:" + std::to_string(server.port());
  const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", "socket://" + endpoint, file});
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("socket://" + endpoint +
                       ": the port cannot be opened: this server speaks Telnet: use rfc2217://" + endpoint),
            std::string::npos)
      << r.err;
  EXPECT_EQ(device.BytesReceived(), 0u);
  EXPECT_TRUE(device.Sessions().empty());
}

// The link to the server stops carrying data in the middle of an update, as
// a cable pulled out of a switch: the update ends as a port fault within 2 s,
// in words that name the connection, and its count is what the connection
// delivered, not what the tool's socket took.
TEST(Ser2netCommandLine, ALinkThatStopsCarryingDataIsANetworkFaultWithATrueCount) {
  REQUIRE_SER2NET();
  DeviceSettings settings = Device(115200);
  settings.pageSize = 1u << 23;  // streaming when the link goes, as almost all of the time
  SimulatedDevice device(settings);
  std::string error;
  ASSERT_TRUE(device.Start(error)) << error;
  TempDir dir("ravik-ser2net-cut");
  Ser2net server;
  ASSERT_TRUE(server.Start(dir.path().string(), false, device.portPath(), 115200, error)) << error;
  const std::vector<uint8_t> image = PatternImage(65536);
  const std::string file = (dir / "fw.frw").string();
  ASSERT_TRUE(WriteFile(file, image));
  RelayLink link;
  link.cutAfter = 16 * 1024;
  DelayingRelay relay(server.port(), 0ms, link);
  const std::string endpoint = "127.0.0.1:" + std::to_string(relay.port());

  const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", "--json", "socket://" + endpoint, file});
  const auto ended = Clock::now();
  const auto cutAt = relay.CutAt();
  ASSERT_TRUE(cutAt) << "the update ended before the link was cut: " << r.err;
  EXPECT_GE(r.exitCode, 2);
  EXPECT_LE(r.exitCode, 5) << r.err;
  EXPECT_LT(ended - *cutAt, 2s);
  const std::string words = "the connection to " + endpoint + " stopped carrying data after ";
  EXPECT_NE(r.err.find(words), std::string::npos) << r.err;

  // What went through the link: the header (repeated until the device
  // answered), then image bytes. The relay's system took a few KiB more that
  // it acknowledged but never passed on; the tool cannot tell those from
  // delivered ones, and counts nothing beyond them.
  const Bytes forwarded = relay.Forwarded();
  size_t headerBytes = 0;
  while (headerBytes + 6 <= forwarded.size() && forwarded[headerBytes] == 0x55 &&
         forwarded[headerBytes + 1] == 0xAA) {
    headerBytes += 6;
  }
  const size_t imageThrough = forwarded.size() - headerBytes;
  const size_t imageTaken = imageThrough + relay.TakenNotForwarded();
  const auto sent = JsonNumber(r.out, "bytes_sent");
  ASSERT_TRUE(sent) << r.out;
  EXPECT_GE(*sent, imageThrough);
  EXPECT_LE(*sent, imageTaken);
  EXPECT_NE(r.err.find(words + std::to_string(*sent) + " of 65536 bytes"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ravik::testing
