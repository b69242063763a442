// How ports across the network open: a name refused before any port is
// touched, a stop that ends an open at once, a name lookup with a bound.

#include <gtest/gtest.h>

#include <signal.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "../cli/subprocess.h"
#include "network_servers.h"
#include "pattern.h"
#include "serial/network_port.h"
#include "serial/open_stop.h"
#include "serial/port.h"
#include "serial/tcp_link.h"
#include "sim/simulated_device.h"
#include "temp_dir.h"
#include "texts/fault_texts.h"

namespace ravik::testing {
namespace {

using namespace std::chrono_literals;
using serial::LineSettings;
using serial::NetworkFault;
using serial::OpenResult;
using Clock = std::chrono::steady_clock;
using sim::DeviceSettings;
using sim::SimulatedDevice;

// A name server that never answers: the lookup's thread stays here until the
// test lets it go.
std::atomic<bool> g_lookupHeld{false};
void HoldLookup(const std::string&) {
  while (g_lookupHeld.load()) std::this_thread::sleep_for(10ms);
}

struct HeldLookups {
  HeldLookups() {
    g_lookupHeld = true;
    serial::TcpLink::SetLookupHookForTests(HoldLookup);
  }
  ~HeldLookups() {
    serial::TcpLink::SetLookupHookForTests(nullptr);
    g_lookupHeld = false;
  }
};

TEST(NetworkOpenBounds, ALookupThatNeverAnswersEndsAtTheConnectLimitWithItsOwnWords) {
  HeldLookups held;
  const auto began = Clock::now();
  const OpenResult r = serial::OpenUpdatePort("rfc2217://board7.lab.test:2000", LineSettings{});
  const auto took = Clock::now() - began;
  ASSERT_FALSE(r.port);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->kind, NetworkFault::Kind::NoLookupAnswer);
  EXPECT_GE(took, 4900ms);
  EXPECT_LT(took, 7000ms);
  const std::string text = texts::OpenResultText(r, texts::kEnglish);
  EXPECT_NE(text.find("the host name board7.lab.test was not resolved within 5 s"), std::string::npos) << text;
  EXPECT_NE(texts::OpenResultText(r, texts::kRussian).find("не разрешилось за 5 с"), std::string::npos);
}

// A stop ends each kind of wait an open has: the lookup, the negotiation,
// and the raw port's look for a refusal.
struct StopCase {
  const char* what;
  bool heldLookup;
  const char* scheme;
};

class OpenStops : public ::testing::TestWithParam<StopCase> {};

TEST_P(OpenStops, EndTheOpenAtOnce) {
  const StopCase& c = GetParam();
  std::optional<HeldLookups> held;
  if (c.heldLookup) held.emplace();
  ServerScript silent;
  silent.negotiate = false;
  ScriptedServer server(silent);
  const std::string name = c.heldLookup ? std::string(c.scheme) + "://board7.lab.test:2000" : server.Name(c.scheme);
  serial::OpenStop stop;
  auto open = std::async(std::launch::async, [&] {
    return serial::OpenUpdatePort(serial::ParsePortAddress(name).address, LineSettings{}, &stop);
  });
  // Once the open is well into its wait.
  ASSERT_EQ(open.wait_for(200ms), std::future_status::timeout);
  const auto stopped = Clock::now();
  stop.Stop();
  ASSERT_EQ(open.wait_for(2s), std::future_status::ready);
  const auto took = Clock::now() - stopped;
  const OpenResult r = open.get();
  ASSERT_FALSE(r.port);
  ASSERT_TRUE(r.network);
  EXPECT_EQ(r.network->kind, NetworkFault::Kind::Stopped);
  EXPECT_LT(took, 100ms);
}

INSTANTIATE_TEST_SUITE_P(Waits, OpenStops,
                         ::testing::Values(StopCase{"lookup", true, "rfc2217"},
                                           StopCase{"negotiation", false, "rfc2217"},
                                           StopCase{"refusal_wait", false, "socket"}),
                         [](const auto& row) { return std::string(row.param.what); });

TEST(NetworkOpenBounds, NetworkPortsOpenSideBySide) {
  // Eight raw ports each wait their 0.5 s for a refusal: together, not in
  // turn.
  ServerScript quiet;
  quiet.negotiate = false;
  std::vector<std::unique_ptr<ScriptedServer>> servers;
  std::vector<serial::PortAddress> ports;
  for (int i = 0; i < 8; ++i) {
    servers.push_back(std::make_unique<ScriptedServer>(quiet));
    ports.push_back(serial::ParsePortAddress(servers.back()->Name("socket")).address);
  }
  const auto began = Clock::now();
  const std::vector<OpenResult> opened = serial::OpenUpdatePorts(ports, LineSettings{});
  const auto took = Clock::now() - began;
  for (const OpenResult& r : opened) EXPECT_TRUE(r.port) << texts::OpenResultText(r, texts::kEnglish);
  EXPECT_LT(took, 2000ms) << "eight waits of 0.5 s were taken in turn";
}

// ---- the command line

std::string ImageIn(const TempDir& dir) {
  const std::string file = (dir / "fw.frw").string();
  WriteFile(file, PatternImage(1024));
  return file;
}

struct MalformedCase {
  const char* name;
  const char* words;
};

class MalformedNames : public ::testing::TestWithParam<MalformedCase> {};

// Among local ports and a good network port: refused as a usage error that
// names the fault, and no port sees a byte.
TEST_P(MalformedNames, AreUsageErrorsBeforeAnyPortIsTouched) {
  SimulatedDevice device{DeviceSettings{}};
  std::string error;
  ASSERT_TRUE(device.Start(error)) << error;
  ScriptedServer server{ServerScript{}};
  TempDir dir("ravik-net-malformed");
  const std::string image = ImageIn(dir);
  const ProcessResult r =
      RunProcess({RAVIK_CLI_PATH, "--lang=en", device.portPath(), GetParam().name, server.Name(), image});
  EXPECT_EQ(r.exitCode, 64) << r.err;
  EXPECT_NE(r.err.find(GetParam().words), std::string::npos) << r.err;
  EXPECT_EQ(device.BytesReceived(), 0u);
  EXPECT_EQ(device.ToolCloses(), 0u);
  EXPECT_TRUE(server.Raw().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Faults, MalformedNames,
    ::testing::Values(MalformedCase{"rfc2217://", "has no host before :PORT"},
                      MalformedCase{"rfc2217://devhost", "has no :PORT after the host"},
                      MalformedCase{"rfc2217://devhost:99999", "must be a number from 1 to 65535"},
                      MalformedCase{"socket://:5000", "has no host before :PORT"},
                      MalformedCase{"tcp://x:1", "no such kind of port"},
                      MalformedCase{"rfc2217://devhost:2000/", "nothing may follow :PORT"},
                      MalformedCase{"socket://devhost:2000?timeout=1", "nothing may follow :PORT"}),
    [](const auto& row) { return std::to_string(row.index); });

TEST(NetworkCommandLine, AStopDuringANegotiationEndsWithSixAtOnce) {
  ServerScript silent;
  silent.negotiate = false;
  ScriptedServer server(silent);
  TempDir dir("ravik-net-stop");
  const std::string image = ImageIn(dir);
  Clock::time_point signalled{};
  ProcessOptions o;
  o.terminateSignal = SIGINT;
  // Once the tool's first negotiation bytes have reached the server.
  o.signalWhen = [&](pid_t) {
    if (server.Raw().empty()) return false;
    signalled = Clock::now();
    return true;
  };
  const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", server.Name(), image}, o);
  const auto took = Clock::now() - signalled;
  EXPECT_EQ(r.exitCode, 6) << r.err;
  // The open itself ends within 0.1 s; the bound leaves room for the
  // process to end on a busy machine.
  EXPECT_LT(took, 1000ms);
}

// A server that accepts and never answers, first in the list, holds back
// none of the ports behind it: they all finish while it is still being
// waited for (its limit is 5 s of negotiation).
TEST(NetworkCommandLine, ASilentServerFirstHoldsNoOtherPortBack) {
  if (!Ser2net::Installed()) GTEST_SKIP() << "ser2net is not installed (scripts/setup.sh installs it)";
  ServerScript silent;
  silent.negotiate = false;
  ScriptedServer dead(silent);
  TempDir dir("ravik-net-silent-first");
  const std::string image = ImageIn(dir);
  constexpr int kOthers = 7;
  std::vector<std::unique_ptr<SimulatedDevice>> devices;
  std::vector<std::unique_ptr<Ser2net>> servers;
  std::vector<std::string> argv = {RAVIK_CLI_PATH, "--lang=en", dead.Name()};
  for (int i = 0; i < kOthers; ++i) {
    DeviceSettings settings;
    settings.baud = 115200;
    devices.push_back(std::make_unique<SimulatedDevice>(settings));
    std::string error;
    ASSERT_TRUE(devices.back()->Start(error)) << error;
    servers.push_back(std::make_unique<Ser2net>());
    ASSERT_TRUE(servers.back()->Start(dir.path().string(), i % 2 == 0, devices.back()->portPath(), 115200, error))
        << error;
    argv.push_back(std::string(i % 2 == 0 ? "rfc2217" : "socket") + "://127.0.0.1:" +
                   std::to_string(servers.back()->port()));
  }
  argv.push_back(image);
  const auto began = Clock::now();
  auto tool = std::async(std::launch::async, [&] { return RunProcess(argv); });
  for (auto& device : devices) EXPECT_TRUE(device->WaitForEndedSessions(1, 10s));
  const auto othersDone = Clock::now() - began;
  const ProcessResult r = tool.get();
  EXPECT_LT(othersDone, 4000ms) << "the other ports waited for the silent one";
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_NE(r.err.find("negotiated nothing within 5 s"), std::string::npos) << r.err;
  for (auto& device : devices) {
    ASSERT_FALSE(device->Sessions().empty());
    EXPECT_EQ(device->Sessions().back().image.size(), 1024u);
  }
}

// --wait=N ends at N seconds even while an attempt is in its negotiation,
// and says so with the seconds waited.
TEST(NetworkCommandLine, AWaitEndsAtItsSecondsWhateverAttemptRuns) {
  ServerScript silent;
  silent.negotiate = false;
  ScriptedServer server(silent);
  TempDir dir("ravik-net-wait-ends");
  const std::string image = ImageIn(dir);
  const auto began = Clock::now();
  const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", "--wait=2", server.Name(), image});
  const auto took = Clock::now() - began;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_GE(took, 1900ms);
  EXPECT_LT(took, 4000ms) << "an attempt of 5 s outlived the wait";
  EXPECT_NE(r.err.find("the server negotiated nothing before the wait ran out"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("the serial server was not ready in 2."), std::string::npos) << r.err;
}

TEST(NetworkCommandLine, LoopIsRefusedOnANetworkPortWithTheReason) {
  TempDir dir("ravik-net-loop");
  const std::string image = ImageIn(dir);
  const ProcessResult r = RunProcess({RAVIK_CLI_PATH, "--lang=en", "--loop", "--wait=1", "rfc2217://127.0.0.1:1", image});
  EXPECT_EQ(r.exitCode, 64) << r.err;
  EXPECT_NE(r.err.find("--loop cannot use the network port rfc2217://127.0.0.1:1"), std::string::npos) << r.err;
}

}  // namespace
}  // namespace ravik::testing
