// Whole updates through the Win32 port layer into a device on a real COM
// port. Under Wine the port is a Unix pseudo-terminal with the Linux
// simulated device on the other side (scripts/test-windows.sh sets it up with
// pages, pauses and the strictness of hardware); RAVIK_TEST_COM_PORT names it.
// Each update ends its session, so the tests may run in any order.

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "serial/port.h"
#include "texts/fault_texts.h"
#include "update_harness.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace ravik::testing {
namespace {

using namespace std::chrono_literals;

std::string PortFrom(const char* variable) {
  const char* name = std::getenv(variable);
  return name != nullptr ? name : "";
}

std::string TestPort() { return PortFrom("RAVIK_TEST_COM_PORT"); }

// A length under a chunk, between chunks, on a chunk's edge and past it; the
// percent ends at exactly 100 whatever the length.
class ComPortUpdate : public ::testing::TestWithParam<size_t> {
 protected:
  void SetUp() override {
    if (TestPort().empty()) GTEST_SKIP() << "RAVIK_TEST_COM_PORT names no port with a device";
  }
};

// The device pauses with XOFF and resumes with XON (0x13 and 0x11 reach the
// worker as data), pages of 1024 bytes, and reports length and CRC that the
// worker compares: StatusOk means the device took exactly these bytes.
TEST_P(ComPortUpdate, ImageArrivesWhole) {
  TestUnit test(PatternImage(GetParam()));
  const auto opened = test.unit.Open(TestPort());
  ASSERT_TRUE(test.fields.PortHandle) << OpenResultText(opened, kEnglish);
  const UpdateRun run = RunUpdate(test);
  EXPECT_EQ(run.outcome, StatusOk);
  EXPECT_TRUE(run.finished);
  EXPECT_FALSE(run.portOpenAfter);
  EXPECT_GE(run.trace.PauseCount, 1);
  EXPECT_EQ(run.finalPercent(), 100);
}

INSTANTIATE_TEST_SUITE_P(Lengths, ComPortUpdate,
                         ::testing::Values(size_t{9}, size_t{1000}, size_t{6400}, size_t{6464}),
                         [](const auto& row) { return std::to_string(row.param) + "_bytes"; });

// A stop in the middle of the stream (a closing window, Ctrl+C) cancels the
// port call in progress and ends the worker at once with StatusClosing. The
// device drops the broken session only after its idle time, so this runs on a
// device of its own (RAVIK_TEST_STOP_COM_PORT).
TEST(ComPortStop, CancelsThePortCallAndEndsTheWorker) {
  const std::string stopPort = PortFrom("RAVIK_TEST_STOP_COM_PORT");
  if (stopPort.empty()) GTEST_SKIP() << "RAVIK_TEST_STOP_COM_PORT names no port with a device";
  TestUnit test(PatternImage(200000));
  const auto opened = test.unit.Open(stopPort);
  ASSERT_TRUE(test.fields.PortHandle) << OpenResultText(opened, kEnglish);

  RunOptions options;
  int reports = 0;
  options.onProgress = [&](const UpdateProgress&, UpdateUnit&) { ++reports; };
  options.stopWhen = [&] { return reports >= 2; };
  const UpdateRun run = RunUpdate(test, options);
  EXPECT_TRUE(run.stopped);
  EXPECT_TRUE(run.stopWaitedForWorker) << "the worker ended within the stop's wait";
  EXPECT_EQ(test.fields.UpdateStatus.load(), StatusClosing);
  EXPECT_FALSE(run.portOpenAfter);
}

}  // namespace
}  // namespace ravik::testing
