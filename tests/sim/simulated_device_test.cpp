// The simulated device driven by hand through the real port layer, byte by
// byte as the tool would.

#include "sim/simulated_device.h"

#include <pthread.h>
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "engine/protocol.h"
#include "image/crc32.h"
#include "pattern.h"
#include "serial/port.h"
#include "texts/fault_texts.h"

using ravik::texts::kEnglish;
using ravik::texts::OpenResultText;

namespace ravik::sim {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using protocol::kXoff;
using protocol::kXon;
using serial::IoStatus;

constexpr auto kBound = 5000ms;  // every wait here ends in time on a loaded machine

using ravik::testing::Ascending;

// A failed open is recorded here and comes back as null, because EXPECT lets the function run on
// to its return. Callers check the pointer before they use it.
std::unique_ptr<serial::SerialPort> OpenTool(const std::string& path) {
  serial::OpenResult r = serial::OpenUpdatePort(path);
  EXPECT_TRUE(r.port) << OpenResultText(r, kEnglish);
  return std::move(r.port);
}

// The vector is cut to the bytes that really came, so a read that runs into the bound compares
// unequal to the expected bytes instead of matching on zero padding.
std::vector<uint8_t> Read(serial::SerialPort& port, size_t count) {
  std::vector<uint8_t> bytes(count);
  const serial::IoResult r = port.ReadExact(bytes.data(), count, kBound);
  EXPECT_EQ(r.status, IoStatus::Ok) << "got " << r.count << " of " << count << " bytes";
  bytes.resize(r.count);
  return bytes;
}

void Write(serial::SerialPort& port, const std::vector<uint8_t>& bytes) {
  const serial::IoResult r = port.WriteAll(bytes.data(), bytes.size(), kBound);
  ASSERT_EQ(r.status, IoStatus::Ok);
}

std::vector<uint8_t> Header(uint32_t length) {
  uint8_t h[protocol::kHeaderSize];
  protocol::EncodeHeader(length, h);
  return {h, h + protocol::kHeaderSize};
}

// The same pair answers a header and marks the pause after a page, so the tests can tell the two
// apart by position alone.
const std::vector<uint8_t> kGo = {kXoff, kXon};

// Plays the tool's part of one update of `image` in 64-byte chunks, reading
// the device's XOFF XON after every `page` bytes. Stops after its 41 answers
// to the end XONs; the report is left to the caller.
void SendImage(serial::SerialPort& port, const std::vector<uint8_t>& image, uint32_t page) {
  Write(port, Header(static_cast<uint32_t>(image.size())));
  EXPECT_EQ(Read(port, 2), kGo) << "the answer to the header";
  // With 100 bytes and a page of 64 the chunks end at 64 and 100: one pause is read after 64 and
  // none after 100.
  for (size_t at = 0; at < image.size(); at += protocol::kChunkSize) {
    const size_t end = std::min(image.size(), at + protocol::kChunkSize);
    Write(port, {image.begin() + static_cast<long>(at), image.begin() + static_cast<long>(end)});
    // No pause is expected behind the last byte, even on a page boundary: after 128 bytes the end
    // XONs come next. The page must be a multiple of the chunk size, or a boundary falls inside a
    // chunk and its pause is not read here.
    if (end % page == 0 && end < image.size()) {
      EXPECT_EQ(Read(port, 2), kGo) << "after " << end;
    }
  }
  // The end XONs are taken off the line before the answers go out, so the caller's next read
  // starts with what the device sends after them.
  EXPECT_EQ(Read(port, protocol::kEndXons), std::vector<uint8_t>(protocol::kEndXons, kXon));
  Write(port, std::vector<uint8_t>(kToolAnswersBeforeReport, kXon));
}

// Read may return fewer bytes than asked, so they go into a zeroed array of full size. A short
// report fails the check in Read and is decoded with zeros for the missing bytes.
protocol::Report ReadReport(serial::SerialPort& port) {
  const std::vector<uint8_t> raw = Read(port, protocol::kReportSize);
  uint8_t bytes[protocol::kReportSize] = {};
  std::copy(raw.begin(), raw.end(), bytes);
  return protocol::DecodeReport(bytes);
}

// Starts the device during construction, so a test can open its port on the next line. The check
// is an EXPECT because GoogleTest's ASSERT macros cannot be used in a constructor.
struct Device {
  SimulatedDevice device;
  explicit Device(DeviceSettings settings = {}) : device(std::move(settings)) {
    std::string error;
    EXPECT_TRUE(device.Start(error)) << error;
  }
};

// A page as long as one tool chunk, so a pause falls due after each full chunk that does not end
// the image.
DeviceSettings PageOf64() {
  DeviceSettings s;
  s.pageSize = 64;
  return s;
}

TEST(SimulatedDevice, HundredByteUpdateByHand) {
  Device d(PageOf64());
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  const std::vector<uint8_t> image = Ascending(100);

  SendImage(*port, image, 64);
  const protocol::Report report = ReadReport(*port);
  EXPECT_EQ(report.length, 100u);
  // The literal pins the CRC independently; the next line then holds ComputeCrc32 to the same
  // value.
  EXPECT_EQ(report.crc, 0x58C932F5u);
  EXPECT_EQ(report.crc, ComputeCrc32(image.data(), 100));

  ASSERT_TRUE(d.device.WaitForReports(1, kBound));
  const std::vector<SessionRecord> sessions = d.device.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].announcedLength, 100u);
  EXPECT_EQ(sessions[0].image, image);
  // The one page boundary inside 100 bytes is at 64. The XOFF XON that answered the header is not
  // counted as a pause.
  EXPECT_EQ(sessions[0].pausesSent, 1u);
  EXPECT_EQ(sessions[0].toolXons, kToolAnswersBeforeReport);
  EXPECT_EQ(sessions[0].end, SessionRecord::End::Reported);
  // 6 header bytes, 100 image bytes and 41 answers make 147.
  EXPECT_EQ(d.device.BytesReceived(), 6u + 100u + kToolAnswersBeforeReport);
}

TEST(SimulatedDevice, HoldsTheReportUntilTheToolHasAnswered) {
  Device d(PageOf64());
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  Write(*port, Header(10));
  EXPECT_EQ(Read(*port, 2), kGo);
  Write(*port, Ascending(10));
  EXPECT_EQ(Read(*port, protocol::kEndXons), std::vector<uint8_t>(protocol::kEndXons, kXon));

  Write(*port, std::vector<uint8_t>(kToolAnswersBeforeReport - 1, kXon));
  // Waits until the device has taken all 56 bytes (6 + 10 + 40). Without this, an empty line could
  // merely mean that the answers were still on their way.
  ASSERT_TRUE(d.device.WaitForReceived(6 + 10 + kToolAnswersBeforeReport - 1, kBound));
  uint32_t waiting = 99;
  ASSERT_TRUE(port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u) << "a report before the tool's 41st answer would be counted as XONs";
  EXPECT_EQ(d.device.ReportsSent(), 0u);

  // The 41st answer is the one that releases the report.
  Write(*port, {kXon});
  EXPECT_EQ(ReadReport(*port).length, 10u);
}

TEST(SimulatedDevice, DropsARepeatedHeaderBeforeTheImage) {
  Device d(PageOf64());
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  const std::vector<uint8_t> image = Ascending(40);
  // The tool repeats its header while no answer has come; the answer can be
  // on its way while the repeat is.
  Write(*port, Header(40));
  // Sent before the answer is read, so the device meets the second header while it expects image
  // bytes.
  Write(*port, Header(40));
  EXPECT_EQ(Read(*port, 2), kGo);
  Write(*port, image);
  EXPECT_EQ(Read(*port, protocol::kEndXons).size(), size_t{protocol::kEndXons});
  Write(*port, std::vector<uint8_t>(kToolAnswersBeforeReport, kXon));
  EXPECT_EQ(ReadReport(*port).crc, ComputeCrc32(image.data(), 40));

  const std::vector<SessionRecord> sessions = d.device.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  // The repeat is counted but opens no second session, and its six bytes do not end up in the
  // image.
  EXPECT_EQ(sessions[0].repeatedHeaders, 1u);
  EXPECT_EQ(sessions[0].image, image);
}

TEST(SimulatedDevice, PausesRightBehindTheAnswerWhenAsked) {
  DeviceSettings settings = PageOf64();
  settings.pauseAfterAnswer = true;
  Device d(settings);
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  Write(*port, Header(10));
  // The first pair is the answer, the second the pause, sent before any image byte. The 10 bytes
  // that follow reach no page boundary, so the end XONs come next.
  EXPECT_EQ(Read(*port, 4), std::vector<uint8_t>({kXoff, kXon, kXoff, kXon}));
  Write(*port, Ascending(10));
  EXPECT_EQ(Read(*port, protocol::kEndXons), std::vector<uint8_t>(protocol::kEndXons, kXon));
}

// The device takes the bytes between two answers in batches, but each answer
// still waits for the byte that causes it to cross the line, and comes
// without waiting for anything else.
struct AnswerAtLineTime {
  const char* name;
  std::function<void(DeviceSettings&)> set;
  size_t imageBytes;  // announced
  size_t written;     // sent at once, after the answer to the header
  uint8_t answer;     // the first byte the device sends then
};

class SimulatedDeviceAnswerAtLineTime : public ::testing::TestWithParam<AnswerAtLineTime> {};

TEST_P(SimulatedDeviceAnswerAtLineTime, AnswersWhenTheByteHasCrossedTheLine) {
  const AnswerAtLineTime& c = GetParam();
  DeviceSettings settings;
  settings.baud = 115200;
  settings.pageSize = 1024;
  c.set(settings);
  Device d(settings);
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  Write(*port, Header(static_cast<uint32_t>(c.imageBytes)));
  ASSERT_EQ(Read(*port, 2), kGo);
  const auto start = std::chrono::steady_clock::now();
  Write(*port, Ascending(c.written));
  const std::vector<uint8_t> first = Read(*port, 1);
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_EQ(first, std::vector<uint8_t>{c.answer});
  // 10 bits a byte at 115200 baud: 86.8 us each.
  const auto lineTime = std::chrono::microseconds(c.written * 10'000'000 / 115200);
  // A device woken late takes the bytes to have come up to 2 ms before it
  // woke, never later, so that its own delay is not held against the tool.
  EXPECT_GE(took, lineTime - 2ms) << "the device answered a byte that had not crossed the line yet";
  EXPECT_LT(took, lineTime + kBound) << "the device waited past its answer";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SimulatedDeviceAnswerAtLineTime,
    ::testing::Values(
        AnswerAtLineTime{"PageFull", [](DeviceSettings&) {}, 4096, 1024, kXoff},
        AnswerAtLineTime{"ImageEnd", [](DeviceSettings&) {}, 700, 700, kXon},
        AnswerAtLineTime{"PageFullOfASmallPage", [](DeviceSettings& s) { s.pageSize = 300; }, 4096, 300, kXoff}),
    [](const ::testing::TestParamInfo<AnswerAtLineTime>& row) { return std::string(row.param.name); });

// One row of the table: set changes a healthy PageOf64 configuration, and the other fields say
// what the tool must then find on the line.
struct ReportFault {
  const char* name;
  std::function<void(DeviceSettings&)> set;
  size_t extraXons;       // XONs ahead of the report
  size_t reportBytes;     // bytes of the report that arrive
  uint32_t length;        // the length it claims (when whole)
  bool crcMatches;
};

class SimulatedDeviceReportFault : public ::testing::TestWithParam<ReportFault> {};

TEST_P(SimulatedDeviceReportFault, ReportAsConfigured) {
  const ReportFault& f = GetParam();
  DeviceSettings settings = PageOf64();
  f.set(settings);
  Device d(settings);
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  const std::vector<uint8_t> image = Ascending(100);

  SendImage(*port, image, 64);
  // Waiting for the device's own count first gives the check for leftover bytes its meaning: once
  // the expected tail is read, nothing more of the report is still to come.
  ASSERT_TRUE(d.device.WaitForReports(1, kBound));
  const std::vector<uint8_t> tail = Read(*port, f.extraXons + f.reportBytes);
  ASSERT_EQ(tail.size(), f.extraXons + f.reportBytes);
  uint32_t more = 99;
  ASSERT_TRUE(port->BytesWaiting(more));
  EXPECT_EQ(more, 0u);
  for (size_t i = 0; i < f.extraXons; ++i) EXPECT_EQ(tail[i], kXon) << i;

  const std::vector<SessionRecord> sessions = d.device.Sessions();
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].image, image) << "the faults touch the report only";
  // The session records the report as it was sent, without the extra XONs ahead of it: with 5
  // extra, the comparison starts at tail[5].
  EXPECT_EQ(sessions[0].report, std::vector<uint8_t>(tail.begin() + static_cast<long>(f.extraXons), tail.end()));
  // A cut report cannot be decoded, so the length and crcMatches of such a row are not looked at.
  if (f.reportBytes < protocol::kReportSize) return;

  uint8_t raw[protocol::kReportSize];
  std::copy(tail.end() - protocol::kReportSize, tail.end(), raw);
  const protocol::Report report = protocol::DecodeReport(raw);
  EXPECT_EQ(report.length, f.length);
  // Compared as a truth value so that one line serves both kinds of row. WrongLength claims 101
  // bytes while its CRC still matches the 100 that were sent.
  EXPECT_EQ(report.crc == ComputeCrc32(image.data(), 100), f.crcMatches);
}

// The numbers in a row are extra XONs, report bytes and claimed length. Healthy changes nothing
// and shows that the checks pass without a fault.
INSTANTIATE_TEST_SUITE_P(
    Faults, SimulatedDeviceReportFault,
    ::testing::Values(
        ReportFault{"Healthy", [](DeviceSettings&) {}, 0, 7, 100, true},
        ReportFault{"WrongCrc", [](DeviceSettings& s) { s.wrongCrc = true; }, 0, 7, 100, false},
        ReportFault{"WrongLength", [](DeviceSettings& s) { s.wrongLength = true; }, 0, 7, 101, true},
        ReportFault{"ShortReport", [](DeviceSettings& s) { s.shortReport = 3; }, 0, 3, 0, false},
        ReportFault{"ExtraBeforeReport", [](DeviceSettings& s) { s.extraBeforeReport = 5; }, 5, 7, 100,
                    true}),
    [](const ::testing::TestParamInfo<ReportFault>& row) { return std::string(row.param.name); });

TEST(SimulatedDevice, SurvivesAProbeAndServesASecondUpdate) {
  Device d(PageOf64());
  {
    // The probe opens the port and closes it at the end of the block without sending a byte. It
    // must leave no session behind, which the count of two below confirms.
    serial::OpenResult probe = serial::OpenExclusive(d.device.portPath());
    ASSERT_TRUE(probe.port) << OpenResultText(probe, kEnglish);
  }
  for (int update = 1; update <= 2; ++update) {
    auto port = OpenTool(d.device.portPath());
    ASSERT_TRUE(port);
    // The lengths 90 and 180 differ, so the second session cannot pass with data of the first.
    const std::vector<uint8_t> image = Ascending(static_cast<size_t>(90 * update));
    SendImage(*port, image, 64);
    EXPECT_EQ(ReadReport(*port).crc, ComputeCrc32(image.data(), static_cast<uint32_t>(image.size())));
    // The count runs over the device's whole life, so the second round waits for a total of two.
    ASSERT_TRUE(d.device.WaitForReports(static_cast<size_t>(update), kBound));
  }
  const std::vector<SessionRecord> sessions = d.device.Sessions();
  ASSERT_EQ(sessions.size(), 2u);
  EXPECT_EQ(sessions[1].announcedLength, 180u);
  EXPECT_TRUE(sessions[1].CompleteAndReported());
}

TEST(SimulatedDevice, SessionEndsWhenTheToolClosesThePort) {
  Device d(PageOf64());
  {
    auto port = OpenTool(d.device.portPath());
    ASSERT_TRUE(port);
    Write(*port, Header(100));
    EXPECT_EQ(Read(*port, 2), kGo);
    Write(*port, Ascending(10));
    // 6 header bytes and 10 of the 100 announced: the session must still be running, with 90 bytes
    // to come.
    ASSERT_TRUE(d.device.WaitForReceived(16, kBound));
    EXPECT_EQ(d.device.Sessions().at(0).end, SessionRecord::End::Running);
  }
  // The device notices the close on its own thread, so the record is read only after this wait.
  ASSERT_TRUE(d.device.WaitForEndedSessions(1, kBound));
  EXPECT_EQ(d.device.Sessions().at(0).end, SessionRecord::End::Closed);
  EXPECT_EQ(d.device.Sessions().at(0).image.size(), 10u);

  // The next opener's header starts over.
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  const std::vector<uint8_t> image = Ascending(20);
  SendImage(*port, image, 64);
  EXPECT_EQ(ReadReport(*port).length, 20u);
}

// A tool that writes on after the XOFF: the receive buffer takes what fits,
// the rest is lost, and the report gives what the device really kept.
TEST(SimulatedDevice, BytesBeyondTheReceiveBufferAreLostAndTheReportSaysSo) {
  DeviceSettings settings = PageOf64();
  settings.rxBuffer = 16;
  settings.pagePause = 1000ms;  // the tool has all of it to overrun the buffer
  Device d(settings);
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  const std::vector<uint8_t> image = Ascending(164);

  Write(*port, Header(164));
  EXPECT_EQ(Read(*port, 2), kGo);
  Write(*port, {image.begin(), image.begin() + 64});
  // Only the XOFF is read here. Its XON comes when the pause ends, and the remaining 100 bytes
  // have to be written before that.
  EXPECT_EQ(Read(*port, 1), std::vector<uint8_t>{kXoff});
  Write(*port, {image.begin() + 64, image.end()});  // all into the pause
  // The pause ends with its XON; then the device takes what its buffer held
  // and counts the lost bytes towards the length (its UART flags the
  // overrun), so the image is over and the end XONs follow.
  EXPECT_EQ(Read(*port, 1 + protocol::kEndXons), std::vector<uint8_t>(1 + protocol::kEndXons, kXon));
  Write(*port, std::vector<uint8_t>(kToolAnswersBeforeReport, kXon));

  // 64 bytes taken before the pause and 16 held in the buffer make 80 kept.
  const std::vector<uint8_t> kept(image.begin(), image.begin() + 64 + 16);
  const protocol::Report report = ReadReport(*port);
  EXPECT_EQ(report.length, 80u);
  EXPECT_EQ(report.crc, ComputeCrc32(kept.data(), static_cast<uint32_t>(kept.size())));

  const SessionRecord session = d.device.Sessions().at(0);
  EXPECT_EQ(session.image, kept);
  // Of the 100 bytes written after the XOFF, 16 fit and 84 are lost; the peak below counts both.
  EXPECT_EQ(session.overrunBytes, 84u);
  EXPECT_EQ(session.peakAfterXoff, 100u);
  EXPECT_FALSE(session.CompleteAndReported());
}

TEST(SimulatedDevice, HangUpClosesTheLine) {
  DeviceSettings settings = PageOf64();
  settings.hangUpAfterBytes = 32;
  Device d(settings);
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  Write(*port, Header(100));
  EXPECT_EQ(Read(*port, 2), kGo);
  Write(*port, Ascending(32));
  ASSERT_TRUE(d.device.WaitForEndedSessions(1, kBound));
  EXPECT_TRUE(d.device.HungUp());
  uint8_t byte = 0;
  // A line that was hung up fails the read, whereas a silent device would let it time out.
  EXPECT_EQ(port->ReadExact(&byte, 1, kBound).status, IoStatus::Failed);
}

// A device is never descheduled: where it may (as root), the serving thread
// runs under real-time scheduling, the only thread of this process that does.
TEST(SimulatedDevice, ServesUnderRealTimeSchedulingWhereAllowed) {
  {
    // Allowed here? Asked of a thread of our own, which then ends.
    bool allowed = false;
    // A thread of its own keeps the policy away from the test's thread, whose later threads would
    // inherit it by default and spoil the count below.
    std::thread probe([&] {
      struct sched_param param {};
      param.sched_priority = 1;
      allowed = ::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) == 0;
    });
    probe.join();
    if (!allowed) GTEST_SKIP() << "real-time scheduling is not allowed here";
  }
  Device d(PageOf64());
  // The thread sets its policy as it starts; one update proves it has.
  auto port = OpenTool(d.device.portPath());
  ASSERT_TRUE(port);
  SendImage(*port, Ascending(10), 64);
  ASSERT_EQ(ReadReport(*port).length, 10u);
  int fifo = 0;
  // Linux lists each thread of the process here as a directory named by its thread id.
  for (const auto& task : fs::directory_iterator("/proc/self/task")) {
    const pid_t tid = static_cast<pid_t>(std::stol(task.path().filename().string()));
    if (::sched_getscheduler(tid) == SCHED_FIFO) ++fifo;
  }
  EXPECT_EQ(fifo, 1);
}

class SimulatedDeviceLink : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes that run at the same time out of each other's folder.
    dir_ = fs::temp_directory_path() / ("ravik-sim-test-" + std::to_string(::getpid()));
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(SimulatedDeviceLink, ReplacesASymlinkAndRemovesItAtTheEnd) {
  const fs::path link = dir_ / "ravik-dev";
  // The link dangles on purpose, like one left by a device that is gone.
  fs::create_symlink("/nonexistent", link);
  {
    // Lives in an inner block so that its destructor has run before the link is looked for.
    Device d;
    std::string error;
    ASSERT_TRUE(d.device.CreateLink(link.string(), error)) << error;
    EXPECT_EQ(fs::read_symlink(link).string(), d.device.portPath());
    auto port = OpenTool(link.string());
    EXPECT_TRUE(port);
  }
  // symlink_status looks at the link itself. A plain exists would follow it and also report false
  // for a link left dangling.
  EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
}

TEST_F(SimulatedDeviceLink, LeavesAnythingElseAlone) {
  const fs::path file = dir_ / "precious";
  std::ofstream(file) << "keep";
  Device d;
  std::string error;
  EXPECT_FALSE(d.device.CreateLink(file.string(), error));
  EXPECT_NE(error.find("not a symbolic link"), std::string::npos) << error;
  // Checked without following links, so a link put in the file's place would be noticed; the size
  // of 4 shows that "keep" is still there.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(file)));
  EXPECT_EQ(fs::file_size(file), 4u);
}

}  // namespace
}  // namespace ravik::sim
