// Whole updates through the real port layer into the simulated device on a
// pseudo-terminal.

#include <algorithm>
#include <chrono>
#include <memory>
#include <numeric>
#include <regex>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <gtest/gtest.h>

#include "update_harness.h"
#include "image/crc32.h"
#include "serial/port.h"
#include "sim/simulated_device.h"
#include "texts/fault_texts.h"
#include "texts/outcome_messages.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace ravik::testing {
namespace {

using namespace std::chrono_literals;
using sim::DeviceSettings;
using sim::SimulatedDevice;

// A device without a line rate takes bytes as fast as they come; the tool
// may then pace at a fast line too, which keeps large images quick. A device
// with a rate gets a tool that paces at that rate.
constexpr uint32_t kFastLineBaud = 4000000;

// What follows an XOFF before the tool can see it is the line rate times the
// time the XOFF takes to reach the tool. On the pseudo-terminal that is the
// kernel's hop both ways, which a busy machine may hold back for milliseconds,
// as a USB adapter does; a device on a fast line needs a receive buffer for
// that, 20 ms of it here. The strict 256 bytes are held at 115200 below.
constexpr uint32_t kFastLineRxBuffer = kFastLineBaud / 10 / 50;

// A device that answers the header, then pauses once at once (as a device
// that erases its flash first would), so that every image, one chunk long
// included, sees a pause before its first chunk.
DeviceSettings Device() {
  DeviceSettings s;
  s.pauseAfterAnswer = true;
  s.rxBuffer = kFastLineRxBuffer;
  return s;
}

struct DeviceUpdate : TestUnit {
  SimulatedDevice device;

  DeviceUpdate(const DeviceSettings& settings, const std::vector<uint8_t>& image)
      : TestUnit(image), device(settings) {
    std::string error;
    started = device.Start(error);
    EXPECT_TRUE(started) << error;
    const uint32_t lineBaud = settings.baud != 0 ? settings.baud : kFastLineBaud;
    const auto opened = unit.Open(device.portPath(), serial::kDefaultDeviceDir, lineBaud);
    EXPECT_TRUE(fields.PortHandle) << OpenResultText(opened, kEnglish);
  }

  bool started = false;
};

// The device's whole log is `headers` headers announcing `length`, no more.
void ExpectOnlyHeaders(const SimulatedDevice& device, uint32_t headers, uint32_t length) {
  ASSERT_GE(headers, 1u);
  ASSERT_TRUE(device.WaitForReceived(headers * 6u, 10s));
  const auto wire = device.RawLog();
  const std::vector<uint8_t> header = {0x55, 0xAA, 0x55, static_cast<uint8_t>(length >> 16),
                                       static_cast<uint8_t>(length >> 8), static_cast<uint8_t>(length)};
  ASSERT_EQ(wire.size() % 6u, 0u) << wire.size() << " bytes";
  for (size_t i = 0; i < wire.size(); i += 6) {
    EXPECT_TRUE(std::equal(header.begin(), header.end(), wire.begin() + static_cast<long>(i))) << "at " << i;
  }
}

TEST(DeviceProtocol, HundredByteExampleByteForByte) {
  DeviceSettings settings = Device();
  settings.pageSize = 1u << 20;  // no page pause: the answer's pause is the one
  DeviceUpdate u(settings, Ascending(100));
  const UpdateRun run = RunUpdate(u);

  EXPECT_EQ(run.outcome, StatusOk);
  EXPECT_EQ(run.trace.PauseCount, 1);
  ASSERT_TRUE(u.device.WaitForReports(1, 5s));

  // The header, repeated every 250 ms until the answer is read (on a busy
  // machine the device may take that long), then the image, then XONs only.
  const std::vector<uint8_t> header = {0x55, 0xAA, 0x55, 0x00, 0x00, 0x64};
  const std::vector<uint8_t> wire = u.device.RawLog();
  size_t at = 0;
  while (at + header.size() <= wire.size() && std::equal(header.begin(), header.end(), wire.begin() + at)) {
    at += header.size();
  }
  EXPECT_EQ(at / header.size(), run.trace.HeadersWritten);
  EXPECT_GE(run.trace.HeadersWritten, 1u);
  const auto image = Ascending(100);
  ASSERT_GE(wire.size(), at + image.size() + 41);
  EXPECT_TRUE(std::equal(image.begin(), image.end(), wire.begin() + static_cast<long>(at)));
  EXPECT_TRUE(std::all_of(wire.begin() + static_cast<long>(at + image.size()), wire.end(),
                          [](uint8_t b) { return b == 0x11; }))
      << "after the image only XONs";

  const auto session = u.device.Sessions().back();
  EXPECT_EQ(session.report, (std::vector<uint8_t>{0x00, 0x00, 0x64, 0x58, 0xC9, 0x32, 0xF5}));
  EXPECT_GE(session.toolXons, 41u);
}

struct SizeCase {
  uint32_t size;
  int32_t percent;
};

class DeviceImageSizes : public ::testing::TestWithParam<SizeCase> {};

TEST_P(DeviceImageSizes, DeviceHoldsExactlyTheImage) {
  DeviceUpdate u(Device(), PatternImage(GetParam().size));
  const UpdateRun run = RunUpdate(u);
  EXPECT_EQ(run.outcome, StatusOk) << StatusName(run.outcome);
  EXPECT_EQ(run.finalPercent(), GetParam().percent);
  EXPECT_FALSE(run.portOpenAfter);
  ASSERT_TRUE(u.device.WaitForReports(1, 5s));
  EXPECT_EQ(u.device.Sessions().back().image, *u.fields.FirmwareData);
}

INSTANTIATE_TEST_SUITE_P(DeviceProtocol, DeviceImageSizes,
                         ::testing::Values(SizeCase{1, 100}, SizeCase{9, 100}, SizeCase{64, 100},
                                           SizeCase{65, 100}, SizeCase{1000, 100}, SizeCase{6400, 100},
                                           SizeCase{6464, 100}, SizeCase{100000, 100}),
                         [](const auto& row) { return "bytes_" + std::to_string(row.param.size); });

struct FaultCase {
  const char* name;
  void (*apply)(DeviceSettings&);
  std::vector<int32_t> outcomes;  // any of these
  bool reportRead;
  const char* says;  // how the English message begins, as a regular expression; empty: not checked here
};

class DeviceFaults : public ::testing::TestWithParam<FaultCase> {};

// Each fault ends with its code, and the message tells what happened with the
// figures that matter (the image is 5000 bytes, its CRC-32 0x6A7E3A1C).
TEST_P(DeviceFaults, EndWithTheirCode) {
  DeviceSettings settings = Device();
  GetParam().apply(settings);
  DeviceUpdate u(settings, PatternImage(5000));
  RunOptions options;
  options.readWaitBound = 500ms;  // a short report must not hold the test for long
  const UpdateRun run = RunUpdate(u, options);

  ASSERT_TRUE(run.finished);
  const auto& allowed = GetParam().outcomes;
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), run.outcome), allowed.end())
      << StatusName(run.outcome);
  EXPECT_EQ(run.trace.ReportRead, GetParam().reportRead);
  EXPECT_FALSE(run.portOpenAfter);
  const std::string says = GetParam().says;
  const std::string line = texts::UpdateMessage(u.unit.Outcome(), "COM3", kEnglish).line;
  if (!says.empty()) {
    EXPECT_TRUE(std::regex_search(line, std::regex("^" + says))) << line << "\n  expected to begin with: " << says;
  }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceProtocol, DeviceFaults,
    ::testing::Values(
        FaultCase{"wrong_crc", [](auto& s) { s.wrongCrc = true; }, {StatusCrcMismatch}, true, ""},
        FaultCase{"wrong_length", [](auto& s) { s.wrongLength = true; }, {StatusLengthMismatch}, true, ""},
        FaultCase{"wrong_length_and_crc", [](auto& s) { s.wrongLength = s.wrongCrc = true; },
                  {StatusLengthMismatch}, true, ""},
        FaultCase{"never_pauses", [](auto& s) { s.neverPause = true; s.pauseAfterAnswer = false; },
                  {StatusNoPause}, true,
                  "COM3: the device confirmed 5000 bytes with the right CRC-32 0x"},
        FaultCase{"stops_in_handshake", [](auto& s) { s.stopAfterEndXons = 20u; }, {StatusTimeout}, false,
                  "COM3: timeout: the device took all 5000 bytes but did not finish the end handshake: 20 of 50 "
                  "end XONs"},
        FaultCase{"stops_answering_mid_image", [](auto& s) { s.stopAfterBytes = 3000u; s.pageSize = 512; },
                  {StatusTimeout}, false,
                  "COM3: timeout: the device fell silent while the image was sent: it last spoke after "},
        FaultCase{"pauses_longer_than_the_limit",
                  [](auto& s) {
                    s.pauseAfterAnswer = false;
                    s.pagePause = 3000ms;
                  },
                  // The XOFF after the first page may meet one more chunk already on
                  // its way, as on a real line.
                  {StatusTimeout}, false,
                  "COM3: timeout: the device paused the stream after (1024|1088) of 5000 bytes and did not resume "
                  "within 2\\.0 s"},
        // Only the answer's pause: a late page XON would otherwise be counted
        // as an end XON and make up the missing report bytes. Four of seven
        // bytes are no report: nothing is decoded from them.
        FaultCase{"short_report", [](auto& s) { s.shortReport = 4u; s.neverPause = true; },
                  {StatusTimeout}, false, "COM3: timeout: the device's report is short: 4 of 7 bytes after all 5000 bytes"},
        FaultCase{"extra_bytes_before_report", [](auto& s) { s.extraBeforeReport = 5; }, {StatusOk}, true, ""},
        FaultCase{"stray_byte_after_xoff", [](auto& s) { s.strayAfterXoff = true; }, {StatusOk}, true, ""},
        FaultCase{"noise_in_stream", [](auto& s) { s.noiseEvery = 100; }, {StatusOk}, true, ""},
        FaultCase{"hangs_up", [](auto& s) { s.hangUpAfterBytes = 3000u; s.pageSize = 512; },
                  {StatusPortStateFailed, StatusWriteFailed, StatusReadFailed, StatusReadEmpty}, false, ""}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceProtocol, ShortImageThatBeginsLikeTheHeader) {
  DeviceUpdate u(Device(), {0x55, 0xAA});
  const UpdateRun run = RunUpdate(u);
  EXPECT_EQ(run.outcome, StatusOk) << StatusName(run.outcome);
  ASSERT_TRUE(u.device.WaitForReports(1, 5s));
  EXPECT_EQ(u.device.Sessions().back().image, (std::vector<uint8_t>{0x55, 0xAA}));
}

TEST(DeviceProtocol, SilentDeviceTimesOutAfterFiveSecondsRepeatingItsHeader) {
  DeviceSettings settings;
  settings.silent = true;
  DeviceUpdate u(settings, PatternImage(1000));
  const auto start = std::chrono::steady_clock::now();
  const UpdateRun run = RunUpdate(u);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.outcome, StatusTimeout);
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 8s);
  // Every 250 ms: about twenty in five seconds, more only if waits overran.
  EXPECT_GE(run.trace.HeadersWritten, 19u);
  EXPECT_LE(run.trace.HeadersWritten, 21u);
  EXPECT_EQ(run.trace.SentCount, 0u) << "nothing goes out after the verdict";
  // What reaches the device is the headers and nothing else.
  ExpectOnlyHeaders(u.device, run.trace.HeadersWritten, 1000);
}

// A stop before the device's answer: the device has seen headers, never a
// byte of the image.
TEST(DeviceProtocol, StopBeforeTheAnswerSendsNoImageByte) {
  DeviceSettings settings;
  settings.silent = true;
  DeviceUpdate u(settings, PatternImage(1000));
  RunOptions options;
  options.stopWhen = [&] { return u.device.BytesReceived() >= 6; };
  const UpdateRun run = RunUpdate(u, options);
  ASSERT_TRUE(run.stopped);
  EXPECT_EQ(u.unit.Outcome().status, StatusClosing);
  EXPECT_EQ(u.unit.Outcome().sentCount, 0u);
  EXPECT_EQ(u.unit.BytesSent(), 0u);
  ExpectOnlyHeaders(u.device, u.unit.Outcome().trace.HeadersWritten, 1000);
}

// A device pauses to erase or write its flash. Any pause up to two seconds
// after its answer is waited for; a longer one ends with 11 at two seconds.
struct PauseCase {
  const char* name;
  std::chrono::milliseconds pause;
  std::chrono::milliseconds silenceLimit;
  int32_t outcome;
};

class DevicePauses : public ::testing::TestWithParam<PauseCase> {};

TEST_P(DevicePauses, AreWaitedForUpToTheSilenceLimit) {
  DeviceSettings settings = Device();
  settings.pageSize = 1024;
  settings.pagePause = GetParam().pause;
  DeviceUpdate u(settings, PatternImage(1500));  // the answer's pause and one page's
  UpdateSettings limits;
  limits.SilenceLimit = GetParam().silenceLimit;
  u.unit.UseSettings(limits);
  const auto start = std::chrono::steady_clock::now();
  const UpdateRun run = RunUpdate(u);
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(run.outcome, GetParam().outcome) << StatusName(run.outcome);
  if (GetParam().outcome == StatusTimeout) {
    EXPECT_GE(took, GetParam().silenceLimit);
    EXPECT_LT(took, GetParam().pause) << "ended at the limit, not when the device went on";
  } else {
    ASSERT_TRUE(u.device.WaitForReports(1, 5s));
    EXPECT_EQ(u.device.Sessions().back().image, *u.fields.FirmwareData);
  }
}

INSTANTIATE_TEST_SUITE_P(
    DeviceProtocol, DevicePauses,
    ::testing::Values(PauseCase{"ms_50", 50ms, protocol::kSilenceLimit, StatusOk},
                      PauseCase{"ms_500", 500ms, protocol::kSilenceLimit, StatusOk},
                      PauseCase{"ms_1500", 1500ms, protocol::kSilenceLimit, StatusOk},
                      PauseCase{"ms_2500", 2500ms, protocol::kSilenceLimit, StatusTimeout},
                      PauseCase{"ms_3000_limit_4s", 3000ms, 4000ms, StatusOk}),
    [](const auto& row) { return std::string(row.param.name); });

// What the wire showed of one update, on the session's (the real) clock.
struct WireTimes {
  std::chrono::steady_clock::time_point lastRead{};   // the device's last word
  std::chrono::steady_clock::time_point lastChunk{};  // the tool's last image bytes
  std::chrono::steady_clock::time_point verdict{};
};

// Sees the wire on the worker's thread; read once the update has ended.
void WatchWire(UpdateUnit& unit, WireTimes& times) {
  UpdateSettings settings = unit.Settings();
  settings.OnWire = [&times](const WireEvent& e) {
    if (e.kind == WireEvent::Kind::ByteRead) times.lastRead = e.at;
    if (e.kind == WireEvent::Kind::ChunkWritten) times.lastChunk = e.at;
    if (e.kind == WireEvent::Kind::Verdict) times.verdict = e.at;
  };
  unit.UseSettings(settings);
}

// A device that has paced the stream (a page of 1024 bytes at a time) and
// then falls silent is given up at the silence limit after its last word,
// not streamed to until the image ends; a longer limit (--timeout) holds.
class DeviceRhythm : public ::testing::TestWithParam<std::chrono::milliseconds> {};

TEST_P(DeviceRhythm, SilenceAfterPacingEndsTheStreamAtTheLimit) {
  const std::chrono::milliseconds limit = GetParam();
  DeviceSettings settings = Device();
  settings.baud = 115200;  // 1 MiB would take 91 s at this rate
  settings.rxBuffer = 256;
  settings.stopAfterBytes = 5000u;
  DeviceUpdate u(settings, PatternImage(1u << 20));
  UpdateSettings limits;
  limits.SilenceLimit = limit;
  u.unit.UseSettings(limits);
  WireTimes times;
  WatchWire(u.unit, times);
  const UpdateRun run = RunUpdate(u);
  ASSERT_TRUE(run.finished);
  const UnitOutcome o = u.unit.Outcome();
  EXPECT_EQ(o.status, StatusTimeout) << StatusName(o.status);
  EXPECT_EQ(o.endedIn, UpdatePhase::Streaming);
  EXPECT_EQ(o.limitHit, TimeLimit::Silence);
  EXPECT_GE(o.pauseCount, 2);
  EXPECT_GE(times.verdict - times.lastRead, limit);
  EXPECT_LE(times.verdict - times.lastRead, limit + 100ms);
  EXPECT_LE(times.lastChunk, times.verdict);
  // What a 115200 line carries in the limit, and a little more.
  EXPECT_LT(o.sentCount, 5000u + static_cast<uint32_t>(11520 * limit.count() / 1000) + 4096u);
  EXPECT_EQ(texts::UpdateMessage(o, "COM3", kEnglish).line.rfind(
                "COM3: timeout: the device fell silent while the image was sent: it last spoke after ", 0),
            0u);
}

INSTANTIATE_TEST_SUITE_P(DeviceProtocol, DeviceRhythm, ::testing::Values(protocol::kSilenceLimit, 3000ms),
                         [](const auto& row) { return "limit_" + std::to_string(row.param.count()) + "ms"; });

// A device with room for the whole image pauses once, before its first
// page, then takes a mebibyte without a word: it has shown no rhythm, and
// is not cut off.
TEST(DeviceProtocol, ABigBufferThatPausesOnlyAtTheStartStillSucceeds) {
  DeviceSettings settings = Device();
  settings.pageSize = 1u << 22;  // more than the image: no page ends inside it
  const std::vector<uint8_t> image = PatternImage(1u << 20);
  DeviceUpdate u(settings, image);
  const UpdateRun run = RunUpdate(u);
  EXPECT_EQ(run.outcome, StatusOk) << StatusName(run.outcome);
  EXPECT_EQ(run.trace.PauseCount, 1);
  ASSERT_TRUE(u.device.WaitForReports(1, 10s));
  EXPECT_EQ(u.device.Sessions().back().image, image);
}

double ProcessCpuSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Waiting blocks on the port: a device that pauses a second costs the tool
// (and the simulated device, in the same process) next to no CPU time. A
// waiter that polled would burn most of that second; a quarter of it leaves
// room for what a sanitizer's own threads and a busy machine's switches cost
// (up to 0.1 s seen under ThreadSanitizer with the machine loaded).
TEST(DeviceProtocol, WaitingThroughAOneSecondPauseCostsNextToNoCpu) {
  DeviceSettings settings = Device();
  settings.pagePause = 1000ms;
  DeviceUpdate u(settings, PatternImage(64));
  const double before = ProcessCpuSeconds();
  const UpdateRun run = RunUpdate(u);
  const double cpu = ProcessCpuSeconds() - before;
  EXPECT_EQ(run.outcome, StatusOk) << StatusName(run.outcome);
  EXPECT_LT(cpu, 0.25) << "a waiter that polled would use about 1 s";
}

// A stop (the window closing) ends the update with 6 within a fraction of a
// second in every phase, and leaves the port closed and free.
struct StopCase {
  const char* name;
  void (*apply)(DeviceSettings&);
  bool (*when)(const SimulatedDevice&);
};

class StopDuringUpdate : public ::testing::TestWithParam<StopCase> {};

TEST_P(StopDuringUpdate, EndsWithClosingPromptlyAndFreesThePort) {
  DeviceSettings settings = Device();
  GetParam().apply(settings);
  DeviceUpdate u(settings, PatternImage(65536));
  const SimulatedDevice& device = u.device;
  RunOptions options;
  options.stopWhen = [&] { return GetParam().when(device); };
  const UpdateRun run = RunUpdate(u, options);

  ASSERT_TRUE(run.stopped) << "the update ended before the stop";
  EXPECT_TRUE(run.stopWaitedForWorker);
  EXPECT_LT(run.stopTook, 1s);
  EXPECT_EQ(u.fields.UpdateStatus.load(), StatusClosing);
  EXPECT_FALSE(u.fields.PortHandle);
  auto again = serial::OpenExclusive(device.portPath());
  EXPECT_TRUE(again.port) << OpenResultText(again, kEnglish);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceProtocol, StopDuringUpdate,
    ::testing::Values(
        StopCase{"waiting_for_a_silent_device", [](auto& s) { s.silent = true; },
                 [](const SimulatedDevice& d) { return d.BytesReceived() >= 6; }},
        StopCase{"streaming_at_115200_baud", [](auto& s) { s.baud = 115200; },
                 [](const SimulatedDevice& d) { return d.BytesReceived() >= 4000; }},
        StopCase{"waiting_for_xon_during_a_page_pause",
                 [](auto& s) {
                   s.pauseAfterAnswer = false;
                   s.pagePause = std::chrono::milliseconds(60000);
                 },
                 [](const SimulatedDevice& d) { return d.BytesReceived() >= 6 + 1024; }},
        StopCase{"in_the_end_handshake", [](auto& s) { s.stopAfterEndXons = 20u; },
                 [](const SimulatedDevice& d) {
                   const auto sessions = d.Sessions();
                   return !sessions.empty() && sessions.back().toolXons > 0;
                 }},
        StopCase{"waiting_for_the_report", [](auto& s) { s.shortReport = 3u; },
                 [](const SimulatedDevice& d) { return d.ReportsSent() >= 1; }}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(DeviceProtocol, SecondUpdateOnTheSameDeviceAfterTheFirst) {
  DeviceUpdate u(Device(), PatternImage(3000));
  EXPECT_EQ(RunUpdate(u).outcome, StatusOk);
  u.unit.Open(u.device.portPath(), serial::kDefaultDeviceDir, kFastLineBaud);
  ASSERT_TRUE(u.fields.PortHandle);
  EXPECT_EQ(RunUpdate(u).outcome, StatusOk);
  ASSERT_TRUE(u.device.WaitForReports(2, 5s));
}

// A device as strict as hardware: a 115200-baud line both ways and a
// 256-byte receive buffer for what comes after its XOFF.
DeviceSettings LineTrueDevice() {
  DeviceSettings s = Device();
  s.baud = 115200;
  s.rxBuffer = 256;
  return s;
}

struct LineCase {
  const char* name;
  uint32_t size;
  uint32_t pageSize;
  std::chrono::milliseconds pagePause;
};

class LineTrueUpdate : public ::testing::TestWithParam<LineCase> {};

// The tool never runs ahead of the line by more than the device can buffer,
// and its progress keeps to what the device has: at most one chunk and one
// percent step beyond what the device had taken at that moment. What it had
// taken is read afterwards from the device's own record, kept on the line's
// clock: the pseudo-terminal's kernel hop, which a busy machine may hold back,
// delays when the device reads the bytes, not when the line carried them. A
// few reports may still run ahead by what the terminal buffers (4 KiB), never
// further; progress comes ten times a second, so there are plenty.
TEST_P(LineTrueUpdate, SucceedsWithoutOverrunAndProgressKeepsToTheLine) {
  DeviceSettings settings = LineTrueDevice();
  settings.pageSize = GetParam().pageSize;
  settings.pagePause = GetParam().pagePause;
  DeviceUpdate u(settings, PatternImage(GetParam().size));
  const uint32_t percentStep = GetParam().size / 100;
  const uint32_t allowed = protocol::kChunkSize + percentStep;
  constexpr uint32_t kTerminalBuffer = 4096;
  struct Sample {
    std::chrono::steady_clock::time_point at;
    uint64_t shown;
  };
  std::vector<Sample> samples;
  RunOptions options;
  options.onProgress = [&](const UpdateProgress& progress, UpdateUnit&) {
    if (progress.finished) return;
    samples.push_back({std::chrono::steady_clock::now(),
                       uint64_t{static_cast<uint32_t>(progress.percent)} * percentStep});
  };
  const UpdateRun run = RunUpdate(u, options);

  EXPECT_EQ(run.outcome, StatusOk) << StatusName(run.outcome);
  ASSERT_TRUE(u.device.WaitForReports(1, 5s));
  const auto session = u.device.Sessions().back();
  EXPECT_EQ(session.overrunBytes, 0u) << "most bytes after an XOFF: " << session.peakAfterXoff;
  EXPECT_LE(session.peakAfterXoff, 256u);
  EXPECT_EQ(session.image, *u.fields.FirmwareData);
  EXPECT_GT(run.periodicReports(), 0u);
  size_t ahead = 0;
  uint64_t worstExcess = 0;
  for (const Sample& sample : samples) {
    const uint64_t held = session.TakenBy(sample.at);
    if (sample.shown > held + allowed) ++ahead;
    if (sample.shown > held) worstExcess = std::max(worstExcess, sample.shown - held);
  }
  EXPECT_LE(ahead * 10, samples.size()) << "reports ahead of the device by more than " << allowed << " bytes: "
                                        << ahead << " of " << samples.size();
  EXPECT_LE(worstExcess, kTerminalBuffer + allowed);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceProtocol, LineTrueUpdate,
    ::testing::Values(LineCase{"KiB64_pages_of_1KiB_20ms", 65536, 1024, 20ms},
                      // Only the pause behind the answer: a long stream
                      // without a pause is never cut short.
                      LineCase{"bytes20000_one_pause", 20000, 1u << 20, 0ms}),
    [](const auto& row) { return std::string(row.param.name); });

// A device that keeps talking makes no progress; the update ends with 11 at
// the no-progress bound, not never.
struct TalkCase {
  const char* name;
  DeviceSettings::Babble from;
  std::vector<int32_t> outcomes;  // any of these
};

class TalkativeDevice : public ::testing::TestWithParam<TalkCase> {};

TEST_P(TalkativeDevice, EndsWithTimeoutAtTheNoProgressBound) {
  DeviceSettings settings = Device();
  settings.babbleFrom = GetParam().from;
  // Often enough that the queue never holds still for the settle phase's
  // 50 ms, even when the machine is slow to schedule the device.
  settings.babbleEvery = 2ms;
  DeviceUpdate u(settings, PatternImage(5000));
  RunOptions options;
  options.noProgressBound = 1500ms;  // kNoProgressTimeout itself is for people, not for a test run
  options.limit = 60s;
  const UpdateRun run = RunUpdate(u, options);
  ASSERT_TRUE(run.finished) << "still running after " << options.limit.count() << " ms";
  const auto& allowed = GetParam().outcomes;
  EXPECT_NE(std::find(allowed.begin(), allowed.end(), run.outcome), allowed.end())
      << StatusName(run.outcome);
}

INSTANTIATE_TEST_SUITE_P(
    DeviceProtocol, TalkativeDevice,
    ::testing::Values(TalkCase{"noise_instead_of_an_answer", DeviceSettings::Babble::InsteadOfAnswer,
                               {StatusTimeout}},
                      // On a loaded machine the kernel may hold the trickle
                      // back long enough for the queue to look settled; the
                      // tool then takes the last seven bytes as the report,
                      // which cannot match: a failure either way, never a hang.
                      TalkCase{"trickle_after_the_report", DeviceSettings::Babble::AfterReport,
                               {StatusTimeout, StatusLengthMismatch, StatusCrcMismatch}}),
    [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace ravik::testing
