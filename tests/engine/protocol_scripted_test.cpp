// The update protocol against a device played in step with the worker's own
// port calls, on a clock that moves only while the worker waits, so that
// counts (headers, XONs) and time limits can be checked exactly and at once.

#include <atomic>
#include <algorithm>
#include <memory>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "update_harness.h"
#include "engine/my_thread.h"
#include "engine/update_session.h"
#include "image/crc32.h"
#include "scripted_port.h"
#include "texts/outcome_messages.h"
#include "texts/texts.h"

namespace ravik::testing {
namespace {

using Script = ScriptedPort::Script;

struct Bench : TestUnit {  // one update set up against a scripted device
  std::shared_ptr<ScriptedPort> port;

  Bench(const std::vector<uint8_t>& image, Script script)
      : TestUnit(image), port(std::make_shared<ScriptedPort>(std::move(script))) {
    unit.UsePort(port);
    UpdateSettings settings;
    settings.Now = [p = port.get()] { return p->Now(); };
    unit.UseSettings(settings);
  }
};

// A read of a byte that never comes times out at once.
RunOptions NoWaitForMissingBytes() {
  RunOptions o;
  o.readWaitBound = std::chrono::milliseconds(0);
  return o;
}

size_t CountHeaders(const std::vector<uint8_t>& w, size_t from = 0) {
  size_t n = 0;
  for (size_t i = from; i + 3 <= w.size(); ++i) {
    if (w[i] == 0x55 && w[i + 1] == 0xAA && w[i + 2] == 0x55) ++n;
  }
  return n;
}

TEST(ScriptedProtocol, HundredByteExampleOnTheWire) {
  Script script;
  script.pageSize = 64;
  Bench s(Ascending(100), script);
  const UpdateRun run = RunUpdate(s);

  ASSERT_TRUE(run.finished);
  EXPECT_EQ(run.outcome, StatusOk);
  EXPECT_EQ(run.trace.PauseCount, 1);
  EXPECT_TRUE(run.trace.WaitPauseSeen);
  EXPECT_EQ(run.trace.ReportedLength, 100u);
  EXPECT_EQ(run.trace.ReportedCrc, 0x58C932F5u);

  std::vector<uint8_t> expected = {0x55, 0xAA, 0x55, 0x00, 0x00, 0x64};
  const auto image = Ascending(100);
  expected.insert(expected.end(), image.begin(), image.end());
  expected.insert(expected.end(), 41, 0x11);  // the 50 XONs came at once
  EXPECT_EQ(s.port->written, expected);
  EXPECT_EQ(run.finalPercent(), 100);
  EXPECT_FALSE(run.portOpenAfter);
}

TEST(ScriptedProtocol, SilentDeviceTimesOutAfterFiveSecondsOfWaiting) {
  Script script;
  script.answerHeader = false;
  Bench s(Ascending(100), script);
  const UpdateRun run = RunUpdate(s);

  EXPECT_EQ(run.outcome, StatusTimeout);
  EXPECT_EQ(run.trace.IdleWaited, std::chrono::seconds(5));
  // The header goes out at once and then every 250 ms: at 0, 0.25, ... 4.75 s.
  EXPECT_EQ(s.port->headersSeen, 20u);
  // The verdict is in before the send step: no byte of the image goes out.
  EXPECT_EQ(s.port->written.size(), 20u * 6);
  EXPECT_TRUE(s.port->image.empty());
  EXPECT_EQ(run.trace.SentCount, 0u);
  EXPECT_FALSE(run.trace.ReportRead);

  // The gauge stays at 0 while nothing moves.
  for (const ProgressReport& r : run.reports) EXPECT_EQ(r.percent, 0);
}

TEST(ScriptedProtocol, WaitingBlocksInsteadOfPolling) {
  Script script;
  script.pageSize = 64;
  script.resumeAfter = std::chrono::milliseconds(1500);
  Bench s(Ascending(200), script);
  const UpdateRun run = RunUpdate(s);

  EXPECT_EQ(run.outcome, StatusOk);
  // Three pauses of 1.5 s, each waited for in slices of at most 100 ms.
  EXPECT_LE(s.port->waits, 3u * 16 + 20);
  EXPECT_LE(s.port->polls, 3u * 16 * 2 + 200);
}

struct HandshakeStop {
  const char* name;
  uint32_t endXons;
  uint32_t expectedToolXons;
};

class DeviceStopsInHandshake : public ::testing::TestWithParam<HandshakeStop> {};

TEST_P(DeviceStopsInHandshake, TimesOutAfterTwoSecondsWithoutReadingTheReport) {
  Script script;
  script.endXons = GetParam().endXons;
  Bench s(Ascending(64), script);
  const UpdateRun run = RunUpdate(s);

  EXPECT_EQ(run.outcome, StatusTimeout);
  EXPECT_FALSE(run.trace.ReportRead);
  EXPECT_EQ(run.trace.EndGoCount, static_cast<int32_t>(GetParam().endXons));
  EXPECT_EQ(run.trace.IdleWaited, std::chrono::seconds(2));
  if (GetParam().expectedToolXons != 0) {
    // One answer per pass from the tenth, a pass taking about an answer's time
    // on the line while the device is silent: about one a millisecond.
    EXPECT_GE(s.port->toolXons, GetParam().expectedToolXons);
    EXPECT_LE(s.port->toolXons, 2100u);
  } else {
    EXPECT_EQ(s.port->toolXons, 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(ScriptedProtocol, DeviceStopsInHandshake,
                         ::testing::Values(HandshakeStop{"no_xon", 0, 0},
                                           HandshakeStop{"nine_xons", 9, 0},
                                           HandshakeStop{"twelve_xons", 12, 1900}),
                         [](const auto& row) { return std::string(row.param.name); });

struct Pause {
  const char* name;
  int milliseconds;
  int32_t expected;
};

class PauseAfterAnswer : public ::testing::TestWithParam<Pause> {};

TEST_P(PauseAfterAnswer, SucceedsWithinTwoSecondsAndTimesOutBeyond) {
  Script script;
  script.pageSize = 64;
  script.resumeAfter = std::chrono::milliseconds(GetParam().milliseconds);
  Bench s(Ascending(200), script);
  const UpdateRun run = RunUpdate(s);
  EXPECT_EQ(run.outcome, GetParam().expected) << StatusName(run.outcome);
  if (GetParam().expected == StatusTimeout) {
    EXPECT_EQ(run.trace.IdleWaited, std::chrono::seconds(2));
    // Ends in the first pause, after the first page: nothing goes out after
    // the verdict.
    EXPECT_EQ(run.trace.SentCount, 64u);
  }
}

INSTANTIATE_TEST_SUITE_P(ScriptedProtocol, PauseAfterAnswer,
                         ::testing::Values(Pause{"ms_50", 50, StatusOk}, Pause{"ms_500", 500, StatusOk},
                                           Pause{"ms_1500", 1500, StatusOk}, Pause{"ms_1999", 1999, StatusOk},
                                           Pause{"ms_2500", 2500, StatusTimeout}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ScriptedProtocol, LongerSilenceLimitLetsALongPauseThrough) {
  Script script;
  script.pageSize = 64;
  script.resumeAfter = std::chrono::milliseconds(3000);
  Bench s(Ascending(100), script);
  UpdateSettings settings = s.unit.Settings();
  settings.SilenceLimit = std::chrono::milliseconds(4000);
  s.unit.UseSettings(settings);
  EXPECT_EQ(RunUpdate(s).outcome, StatusOk);
}

TEST(ScriptedProtocol, XoffArrivingAfterAOneChunkImageStillCountsAsThePause) {
  Script script;
  script.lateSecondXoff = true;
  Bench s(Ascending(1), script);
  const UpdateRun run = RunUpdate(s);
  EXPECT_EQ(run.outcome, StatusOk) << StatusName(run.outcome);
  EXPECT_EQ(run.trace.PauseCount, 1);
}

struct HeaderRepeat {
  const char* name;
  bool xonOnlyAnswer;
  size_t repeats;
};

class HeaderInALaterWait : public ::testing::TestWithParam<HeaderRepeat> {};

TEST_P(HeaderInALaterWait, RepeatsEveryQuarterSecondOnlyWhileNoWaitHasSeenXoff) {
  Script script;
  script.xonOnlyAnswer = GetParam().xonOnlyAnswer;
  script.pageSize = 64;
  script.resumeAfter = std::chrono::milliseconds(600);  // the pause spans two repeats
  Bench s(Ascending(128), script);
  const UpdateRun run = RunUpdate(s);

  EXPECT_EQ(run.trace.WaitPauseSeen, !GetParam().xonOnlyAnswer);
  ASSERT_EQ(s.port->headerOffsets.front(), 0u);
  const size_t afterFirstChunk = 6 + 64;
  EXPECT_EQ(CountHeaders(s.port->written, afterFirstChunk), GetParam().repeats);
  if (GetParam().repeats > 0) {
    // Between the two chunks: right after the first one.
    EXPECT_EQ(s.port->written[afterFirstChunk], 0x55);
  }
}

INSTANTIATE_TEST_SUITE_P(ScriptedProtocol, HeaderInALaterWait,
                         ::testing::Values(HeaderRepeat{"answered_xoff_xon", false, 0},
                                           HeaderRepeat{"answered_xon_alone", true, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

struct XonGap {
  const char* name;
  int gapMs;
  uint32_t toolXons;
};

class EndHandshake : public ::testing::TestWithParam<XonGap> {};

// From the tenth XON on, the tool answers on every pass: one pass per XON
// read, and while none is waiting, one pass per millisecond (about as long as
// an answer takes on the line).
TEST_P(EndHandshake, WritesOneXonPerPassFromTheTenthToTheFiftieth) {
  Script script;
  script.pageSize = 64;
  script.endXonGap = std::chrono::milliseconds(GetParam().gapMs);
  script.sendReport = false;  // count only what the handshake writes
  Bench s(Ascending(100), script);
  const UpdateRun run = RunUpdate(s, NoWaitForMissingBytes());

  EXPECT_EQ(run.trace.EndGoCount, 50);
  EXPECT_EQ(s.port->toolXons, GetParam().toolXons);
}

INSTANTIATE_TEST_SUITE_P(ScriptedProtocol, EndHandshake,
                         ::testing::Values(XonGap{"all_at_once", 0, 41}, XonGap{"one_ms_apart", 1, 1 + 40 * 2},
                                           XonGap{"three_ms_apart", 3, 1 + 40 * 4}),
                         [](const auto& row) { return std::string(row.param.name); });

struct SplitReport {
  const char* name;
  int gapMs;
};

class ReportInTwoPieces : public ::testing::TestWithParam<SplitReport> {};

TEST_P(ReportInTwoPieces, IsReadWhole) {
  Script script;
  script.pageSize = 64;
  script.reportSplitAt = 3;
  script.reportSplitGap = std::chrono::milliseconds(GetParam().gapMs);
  script.beforeReport = {};
  Bench s(Ascending(100), script);
  const UpdateRun run = RunUpdate(s);
  EXPECT_EQ(run.outcome, StatusOk) << StatusName(run.outcome);
  EXPECT_EQ(run.trace.ReportedLength, 100u);
  EXPECT_EQ(run.trace.ReportedCrc, 0x58C932F5u);
}

// 20 ms apart the settle phase waits for the second piece; 80 ms apart it
// has ended and the report read waits for the rest.
INSTANTIATE_TEST_SUITE_P(ScriptedProtocol, ReportInTwoPieces,
                         ::testing::Values(SplitReport{"ms_20", 20}, SplitReport{"ms_80", 80}),
                         [](const auto& row) { return std::string(row.param.name); });

TEST(ScriptedProtocol, SurplusIsDroppedEvenAfterAFault) {
  Script script;
  script.failReadAt = 2 + 5;  // XOFF and XON of the answer, then the fifth end XON
  Script withPause = script;
  withPause.pageSize = 0;
  Bench s(Ascending(64), withPause);
  const UpdateRun run = RunUpdate(s);

  EXPECT_EQ(run.outcome, StatusReadEmpty) << "a failed read delivers no byte: 4, then 5";
  EXPECT_FALSE(run.trace.ReportRead);
  // 46 XONs were still queued: all but 7 are read and dropped.
  EXPECT_EQ(s.port->reads, 7u + (46u - 7u));
}

struct Outcome {
  const char* name;
  Script script;
  int32_t expected;
};

Script With(void (*change)(Script&)) {
  Script s;
  s.pageSize = 64;
  change(s);
  return s;
}

class FinalOutcome : public ::testing::TestWithParam<Outcome> {};

TEST_P(FinalOutcome, FirstFailingCheckWinsAndNoCheckReplacesAFault) {
  Bench s(Ascending(200), GetParam().script);
  const UpdateRun run = RunUpdate(s, NoWaitForMissingBytes());
  EXPECT_EQ(run.outcome, GetParam().expected) << StatusName(run.outcome);
  EXPECT_TRUE(run.finished);
  EXPECT_FALSE(run.portOpenAfter);
}

INSTANTIATE_TEST_SUITE_P(
    ScriptedProtocol, FinalOutcome,
    ::testing::Values(
        Outcome{"right_report", With([](Script&) {}), StatusOk},
        Outcome{"wrong_crc", With([](Script& s) { s.crcXor = 1; }), StatusCrcMismatch},
        Outcome{"wrong_length", With([](Script& s) { s.lengthDelta = -1; }), StatusLengthMismatch},
        Outcome{"wrong_length_and_crc", With([](Script& s) { s.lengthDelta = 1; s.crcXor = 4; }),
                StatusLengthMismatch},
        Outcome{"never_paused_right_report", With([](Script& s) { s.pageSize = 0; }), StatusNoPause},
        Outcome{"never_paused_wrong_length", With([](Script& s) { s.pageSize = 0; s.lengthDelta = 1; }),
                StatusNoPause},
        Outcome{"stray_byte_after_xoff", With([](Script& s) { s.strayAfterXoff = true; }), StatusOk},
        Outcome{"surplus_before_report", With([](Script& s) { s.beforeReport = {0x11, 0x00, 0x11, 0x13}; }),
                StatusOk},
        Outcome{"short_report", With([](Script& s) { s.reportBytes = 4; }), StatusTimeout},
        Outcome{"write_fails_wrong_crc", With([](Script& s) { s.failWriteAt = 2; s.crcXor = 1; }),
                StatusWriteFailed},
        Outcome{"read_fails", With([](Script& s) { s.failReadAt = 1; }), StatusReadEmpty},
        Outcome{"status_query_fails", With([](Script& s) { s.failQueryAtPoll = 10; }),
                StatusPortStateFailed}),
    [](const auto& row) { return std::string(row.param.name); });

// What came where the report belongs, told as it came; the codes stay those
// of the checks (9 for a length that differs, whatever its cause).
struct AfterTheImage {
  const char* name;
  Script script;
  int32_t expected;
  uint32_t strayBytes;
  const char* english;       // the line's beginning
  const char* englishTail;   // and words further on
  const char* russian;       // the Russian line's beginning
};

class WhatCameAfterTheImage : public ::testing::TestWithParam<AfterTheImage> {};

TEST_P(WhatCameAfterTheImage, IsToldAsItCame) {
  const AfterTheImage& c = GetParam();
  Bench s(Ascending(200), c.script);
  const UpdateRun run = RunUpdate(s, NoWaitForMissingBytes());
  ASSERT_EQ(run.outcome, c.expected) << StatusName(run.outcome);
  const UnitOutcome o = s.unit.Outcome();
  EXPECT_EQ(o.strayBytes, c.strayBytes);
  const std::string en = texts::UpdateMessage(o, "COM3", texts::kEnglish).line;
  EXPECT_EQ(en.rfind(c.english, 0), 0u) << en;
  EXPECT_NE(en.find(c.englishTail), std::string::npos) << en;
  const std::string ru = texts::UpdateMessage(o, "COM3", texts::kRussian).line;
  EXPECT_EQ(ru.rfind(c.russian, 0), 0u) << ru;
}

INSTANTIATE_TEST_SUITE_P(
    ScriptedProtocol, WhatCameAfterTheImage,
    ::testing::Values(
        // Late XONs and a stray byte ahead of a right report: it is still the report.
        AfterTheImage{"surplus_before_a_right_report",
                      With([](Script& s) { s.beforeReport = {0x11, 0x00, 0x11, 0x13}; }), StatusOk, 2,
                      "COM3: complete: the device confirmed 200 bytes", "", "COM3: готово"},
        AfterTheImage{"one_byte_short", With([](Script& s) { s.lengthDelta = -1; }), StatusLengthMismatch, 0,
                      "COM3: length mismatch: the device received 199 bytes, the image has 200", "",
                      "COM3: не совпадает длина: устройство получило 199 байт"},
        // A device that prints a line where its report belongs.
        AfterTheImage{"text_instead_of_a_report",
                      With([](Script& s) {
                        s.reportBytes = 0;
                        s.afterReport = {'b', 'o', 'o', 't', ' ', 'v', '2', '\r', '\n'};
                      }),
                      StatusLengthMismatch, 2,
                      "COM3: no report from the device: after the image it sent 9 bytes other than XONs, where "
                      "only a 7-byte report belongs; the last 7: 6F 74 20 76 32 0D 0A",
                      "", "COM3: устройство не прислало отчёт: после образа пришло 9 байт, кроме XON"},
        // One more than was sent may be a device's miscount; 0x0100C8, 65736,
        // is more than the tool wrote to it in all (a header, 200 bytes and
        // its answering XONs), which no device can have received.
        AfterTheImage{"one_byte_more", With([](Script& s) { s.lengthDelta = 1; }), StatusLengthMismatch, 0,
                      "COM3: length mismatch: the device received 201 bytes, the image has 200", "",
                      "COM3: не совпадает длина: устройство получило 201 байт"},
        AfterTheImage{"a_length_beyond_all_the_tool_wrote", With([](Script& s) { s.lengthDelta = 0x10000; }),
                      StatusLengthMismatch, 0,
                      "COM3: no report from the device: the 7 bytes after its end XONs (01 00 C8 ",
                      ") name 65736 bytes, more than the tool wrote to it (",
                      "COM3: устройство не прислало отчёт: 7 байт после его XON в конце (01 00 C8 "},
        AfterTheImage{"short_report_shows_its_bytes", With([](Script& s) { s.reportBytes = 3; }), StatusTimeout,
                      0, "COM3: timeout: the device's report is short: 3 of 7 bytes (00 00 C8) after all 200 bytes",
                      "", "COM3: отчёт устройства неполон: 3 из 7 байт (00 00 C8)"}),
    [](const auto& row) { return std::string(row.param.name); });

// A line that carries noise after the report never settles: the silence
// limit ends it (the waits between its bytes add up), and the words say
// that bytes kept coming instead of naming a short report.
TEST(ScriptedProtocol, NoiseWhereTheReportBelongsIsToldAsSuch) {
  Script script;
  script.pageSize = 64;
  script.noiseBytes = 5000;
  Bench s(Ascending(200), script);
  const UpdateRun run = RunUpdate(s);
  ASSERT_EQ(run.outcome, StatusTimeout);
  const UnitOutcome o = s.unit.Outcome();
  EXPECT_EQ(o.endedIn, UpdatePhase::Settling);
  EXPECT_GT(o.strayBytes, 1000u);
  const std::string en = texts::UpdateMessage(o, "COM3", texts::kEnglish).line;
  EXPECT_EQ(en.rfind("COM3: timeout: the device kept sending bytes instead of its report: " +
                         std::to_string(o.strayBytes + 7) + " bytes other than XONs after the image; the last 7: ",
                     0),
            0u)
      << en;
  EXPECT_EQ(en.find("short"), std::string::npos) << en;
  const std::string ru = texts::UpdateMessage(o, "COM3", texts::kRussian).line;
  EXPECT_EQ(ru.rfind("COM3: устройство вместо отчёта продолжало присылать байты", 0), 0u) << ru;
}

// The gauge shows 100 * sent / size: exactly 100 once the last byte is out,
// in a progress report of its own before the outcome, for any length.
class FinalPercent : public ::testing::TestWithParam<uint32_t> {};

TEST_P(FinalPercent, IsExactlyAHundredOnceTheLastByteIsOut) {
  Script script;
  script.pageSize = 1024;
  script.pauseBehindAnswer = true;
  Bench s(PatternImage(GetParam()), script);
  const UpdateRun run = RunUpdate(s);
  EXPECT_EQ(run.outcome, StatusOk);
  EXPECT_EQ(s.port->image, *s.fields.FirmwareData);
  ASSERT_GE(run.reports.size(), 2u);
  EXPECT_EQ(run.finalPercent(), 100);
  const ProgressReport& beforeOutcome = run.reports[run.reports.size() - 2];
  EXPECT_FALSE(beforeOutcome.finished);
  EXPECT_EQ(beforeOutcome.percent, 100);
  int32_t last = 0;
  for (const ProgressReport& r : run.reports) {
    EXPECT_GE(r.percent, last);
    EXPECT_LE(r.percent, 100);
    last = r.percent;
  }
}

INSTANTIATE_TEST_SUITE_P(ScriptedProtocol, FinalPercent,
                         ::testing::Values(1u, 100u, 1500u, 5000u, 6399u, 6400u, 6464u, 65536u),
                         [](const auto& row) { return "bytes_" + std::to_string(row.param); });

TEST(Percent, IsBytesSentOverTheImage) {
  EXPECT_EQ(PercentOf(0, 1), 0);
  EXPECT_EQ(PercentOf(1, 1), 100);
  EXPECT_EQ(PercentOf(64, 6464), 0);
  EXPECT_EQ(PercentOf(6400, 6464), 99);
  EXPECT_EQ(PercentOf(6464, 6464), 100);
  EXPECT_EQ(PercentOf(8388608, 16777215), 50);
  EXPECT_EQ(PercentOf(16777215, 16777215), 100);
  EXPECT_EQ(PercentOf(5, 0), 0);
}

// Terminate is the thread base's own request, which no front end makes: the
// worker is driven here without a unit, and asked on its own thread.
TEST(ScriptedProtocol, TerminationMidStreamEndsIncomplete) {
  Script script;
  script.pageSize = 1024;
  Bench s(PatternImage(100000), script);
  bool finished = false;
  uint32_t sent = 0;
  TMyThread* self = nullptr;
  auto settings = std::make_shared<UpdateSettings>();
  settings->OnWire = [&self](const WireEvent& e) {
    if (e.kind == WireEvent::Kind::ChunkWritten && e.offset >= 10000) self->Terminate();
  };
  settings->Now = [p = s.port.get()] { return p->Now(); };
  auto worker = std::make_unique<TMyThread>(s.fields, settings, s.dispatcher, [&](TMyThread& t) {
    if (!t.Finished) return;
    finished = true;
    sent = t.Outcome().sentCount;
  });
  self = worker.get();
  const std::shared_ptr<WorkerControl> control = worker->Control();
  worker->Resume();
  s.dispatcher.RunUntil([&] { return control->Done(); }, std::chrono::seconds(60),
                        std::chrono::milliseconds(1));
  ASSERT_TRUE(control->Done());
  EXPECT_TRUE(finished);
  EXPECT_EQ(s.fields.UpdateStatus.load(), StatusIncomplete);
  EXPECT_EQ(sent, 10048u + 64u) << "the chunk at offset 10048 was the last";
}

// The last report is the one handover: the worker waits while it runs, so a
// close reached from inside it (the outcome's box, then a close of the
// window) must not wait for the worker, and the outcome already decided stays.
// The earlier reports are notes the worker does not wait for.
TEST(ScriptedProtocol, StopFromInsideTheLastReportDoesNotWaitForItself) {
  Script script;
  script.pageSize = 1024;
  Bench s(PatternImage(100000), script);
  bool stopped = false;
  bool waited = true;
  RunOptions options;
  options.onProgress = [&](const UpdateProgress& progress, UpdateUnit& unit) {
    if (progress.finished && !stopped) {
      stopped = true;
      waited = unit.Stop();
    }
  };
  const UpdateRun run = RunUpdate(s, options);
  EXPECT_TRUE(stopped);
  EXPECT_FALSE(waited) << "a close reached from the worker's own last report cannot wait for it";
  EXPECT_TRUE(run.finished);
  EXPECT_EQ(s.fields.UpdateStatus.load(), StatusOk) << "the outcome was decided before the close";
  EXPECT_FALSE(s.fields.PortHandle);
}

TEST(ScriptedProtocol, ImageTooLongToAnnounceIsRefusedBeforeAnythingIsSent) {
  Bench s(std::vector<uint8_t>(kMaxImageLength + 1u, 0xA5), Script{});
  const UpdateRun run = RunUpdate(s);
  EXPECT_EQ(run.outcome, StatusLengthMismatch);
  EXPECT_TRUE(s.port->written.empty());
  EXPECT_EQ(s.port->polls, 0u);
}

TEST(ScriptedProtocol, NoPortIsAPortFault) {
  TestUnit u(Ascending(10));
  const UpdateRun run = RunUpdate(u);
  EXPECT_TRUE(run.finished);
  EXPECT_NE(run.outcome, StatusOk);
}

}  // namespace
}  // namespace ravik::testing

namespace ravik::testing {
namespace {

TEST(ScriptedProtocol, StopRightAfterStartEndsWithClosing) {
  Script script;
  script.answerHeader = false;
  script.waitInRealTime = true;
  Bench s(Ascending(100), script);
  RunOptions options;
  options.stopWhen = [] { return true; };  // the window closes as soon as the worker runs
  const UpdateRun run = RunUpdate(s, options);
  EXPECT_TRUE(run.stopped);
  EXPECT_TRUE(run.stopWaitedForWorker);
  EXPECT_EQ(s.fields.UpdateStatus.load(), StatusClosing);
  EXPECT_FALSE(s.fields.PortHandle);
  EXPECT_LT(s.port->Now() - ScriptedPort::Clock::time_point{}, std::chrono::hours(1) + std::chrono::seconds(5))
      << "the worker stopped before its own limit";
}

}  // namespace
}  // namespace ravik::testing

// The first cause is kept: one place records the outcome, and only while it
// is open.
namespace ravik::testing {
namespace {

// A session run on the test's thread, against a scripted device, on a clock
// the test may move on.
struct SessionBench {
  std::shared_ptr<ScriptedPort> port;
  std::atomic<int32_t> status{StatusOk};
  OutcomeRecord record{status};
  std::chrono::steady_clock::duration jump{};
  std::vector<uint8_t> bytes;

  SessionBench(std::vector<uint8_t> image, Script script)
      : port(std::make_shared<ScriptedPort>(std::move(script))), bytes(std::move(image)) {
    record.Open();
  }

  UnitOutcome Run(SessionObserver observer, std::function<void(UpdateSession&, const WireEvent&)> onWire = {}) {
    auto data = std::make_shared<const std::vector<uint8_t>>(bytes);
    const auto size = static_cast<uint32_t>(bytes.size());
    SessionImage image{data, size, ComputeCrc32(data->data(), size)};
    UpdateSession* self = nullptr;
    if (onWire) observer.onWire = [&](const WireEvent& e) { onWire(*self, e); };
    auto settings = std::make_shared<UpdateSettings>();
    settings->Now = [this] { return port->Now() + jump; };
    UpdateSession session(port, image, settings, std::move(observer), record);
    self = &session;
    return session.Run();
  }
};

TEST(FirstCause, ALimitNoticedAfterAStopLeavesTheStop) {
  Script script;
  script.answerHeader = false;
  SessionBench b(Ascending(100), script);
  // The stop comes with the first header; the clock then jumps past every
  // limit before the session looks at it again.
  const UnitOutcome o = b.Run({}, [&](UpdateSession& session, const WireEvent& e) {
    if (e.kind != WireEvent::Kind::HeaderWritten) return;
    session.Cancel();
    b.jump = std::chrono::hours(1);
  });
  EXPECT_EQ(o.status, StatusClosing) << StatusName(o.status);
  EXPECT_EQ(b.status.load(), StatusClosing);
  EXPECT_EQ(b.port->written.size(), 6u) << "the header, and nothing after the stop";
  EXPECT_FALSE(b.record.IsOpen());
  EXPECT_FALSE(b.record.Record(StatusTimeout)) << "a decided outcome takes no cause";
  EXPECT_EQ(b.status.load(), StatusClosing);
}

TEST(FirstCause, ADrainAfterAFaultChangesNothing) {
  Script script;
  script.pageSize = 0;
  // The status query fails after the answer and five end XONs: 45 XONs are
  // still queued, and the drain's third read fails too.
  script.failQueryAfterReads = 2 + 5;
  script.failReadAt = 2 + 5 + 3;
  SessionBench b(Ascending(64), script);
  const UnitOutcome o = b.Run({});
  EXPECT_EQ(o.status, StatusPortStateFailed) << StatusName(o.status);
  EXPECT_EQ(o.endedIn, UpdatePhase::EndHandshake);
  EXPECT_FALSE(o.reportRead);
  EXPECT_GE(b.port->reads, 2u + 5u + 3u) << "the drain ran";
}

TEST(FirstCause, StartAfterAFailureBeginsClean) {
  Script failing;
  failing.failReadAt = 1;
  Bench s(Ascending(200), failing);
  const UpdateRun first = RunUpdate(s, NoWaitForMissingBytes());
  ASSERT_EQ(first.outcome, StatusReadEmpty);

  Script good;
  good.pageSize = 64;
  auto port = std::make_shared<ScriptedPort>(good);
  s.unit.UsePort(port);
  UpdateSettings settings;
  settings.Now = [p = port.get()] { return p->Now(); };
  s.unit.UseSettings(settings);
  const UpdateRun second = RunUpdate(s);
  EXPECT_EQ(second.outcome, StatusOk) << StatusName(second.outcome);
  EXPECT_EQ(port->image, Ascending(200));
  EXPECT_EQ(s.unit.Outcome().status, StatusOk);
}

// The session tells its front end where it stands and never waits for it: a
// note at least every tenth of a second of waiting, also when nobody draws.
TEST(ProgressNotes, ComeWhileASilentDeviceIsWaitedFor) {
  Script script;
  script.answerHeader = false;
  SessionBench b(Ascending(100), script);
  std::vector<ScriptedPort::Clock::time_point> notes;
  SessionObserver observer;
  observer.onProgress = [&] { notes.push_back(b.port->Now()); };
  const UnitOutcome o = b.Run(observer);
  EXPECT_EQ(o.status, StatusTimeout);
  EXPECT_GE(notes.size(), 50u);
  EXPECT_LE(notes.size(), 52u);
  for (size_t i = 1; i < notes.size(); ++i) {
    EXPECT_LE(notes[i] - notes[i - 1], kNotePeriod) << i;
  }
}

}  // namespace
}  // namespace ravik::testing

// An update's outcome is never read before its verdict, and a port call
// that ignores its cancel cannot hold a stop or a close without end.
namespace ravik::testing {
namespace {

TEST(OpenOutcome, ReadsAsPendingUntilTheVerdictWhichNothingChangesAfterwards) {
  std::atomic<int32_t> field{StatusOk};
  OutcomeRecord record(field);
  record.Open();
  EXPECT_EQ(field.load(), StatusPending);
  EXPECT_TRUE(record.Record(StatusCrcMismatch));
  EXPECT_FALSE(record.Record(StatusTimeout)) << "the first cause stays";
  EXPECT_EQ(field.load(), StatusPending) << "a cause is not the verdict";
  EXPECT_EQ(record.Decide(), StatusCrcMismatch);
  EXPECT_EQ(field.load(), StatusCrcMismatch);

  record.PortOpened(StatusOk);
  record.Open();
  EXPECT_EQ(record.Decide(), StatusOk);
  record.Closing();
  EXPECT_FALSE(record.Record(StatusWriteFailed));
  EXPECT_EQ(field.load(), StatusOk) << "a window closed after a success keeps 0";

  record.PortOpened(StatusOk);
  record.Closing();
  EXPECT_EQ(field.load(), StatusClosing) << "a close with no verdict standing leaves 6";
}

TEST(OpenOutcome, AWorkerGivenUpNeverTouchesTheFieldAgain) {
  std::atomic<int32_t> field{StatusOk};
  OutcomeRecord record(field);
  record.Open();
  OutcomeRecord workers = record;  // the session's share
  EXPECT_TRUE(workers.Record(StatusClosing));
  EXPECT_EQ(record.GiveUp(), StatusClosing);
  EXPECT_EQ(field.load(), StatusClosing);
  record.Open();  // the next update, on a record of its own
  EXPECT_FALSE(workers.Record(StatusWriteFailed));
  EXPECT_EQ(workers.Decide(), StatusClosing);
  EXPECT_EQ(field.load(), StatusPending) << "the next update's field, untouched by the old worker";
}

TEST(OpenOutcome, GivenUpWithNoCauseIsAStopNotASuccess) {
  std::atomic<int32_t> field{StatusOk};
  OutcomeRecord record(field);
  record.Open();
  EXPECT_EQ(record.GiveUp(), StatusClosing);
  EXPECT_EQ(field.load(), StatusClosing);
}

// A port whose write never returns, whatever cancels it (a driver that
// never completes a cancelled request).
struct DeafPort {
  QueueDispatcher dispatcher;  // outlives the unit and its worker
  std::shared_ptr<ScriptedPort> port;
  std::unique_ptr<UpdateUnit> unit;
  std::atomic<bool> reading{true};
  std::atomic<int32_t> successesRead{0};
  std::thread reader;

  explicit DeafPort(const UpdateSettings& limits) {
    Script script;
    script.pageSize = 1024;
    script.hangWriteAt = 20;  // well into the stream
    port = std::make_shared<ScriptedPort>(script);
    UpdateSettings settings = limits;
    // The worker let go of may return after this fixture is gone: its clock
    // keeps the port alive for it.
    settings.Now = [p = port] { return p->Now(); };
    unit = std::make_unique<UpdateUnit>(MakeSharedImage(PatternImage(100000)), dispatcher, settings);
    unit->UsePort(port);
  }

  // Reads the outcome and the field over and over on a thread of its own.
  void StartReading() {
    reader = std::thread([this] {
      while (reading.load()) {
        if (unit->Outcome().status == StatusOk || unit->Status() == StatusOk) ++successesRead;
      }
    });
  }
  void StopReading() {
    reading.store(false);
    if (reader.joinable()) reader.join();
  }
  ~DeafPort() {
    StopReading();
    unit.reset();
    port->ReleaseHungWrite();
  }
};

TEST(StuckPort, AStopLetsTheWorkerGoWithinItsBoundAndTheOutcomeIsNeverASuccess) {
  DeafPort d{UpdateSettings{}};
  ASSERT_TRUE(d.unit->Start());
  d.StartReading();
  ASSERT_TRUE(d.port->WaitUntilHung(std::chrono::seconds(30)));
  EXPECT_EQ(d.unit->Outcome().status, StatusPending);

  constexpr auto kBound = std::chrono::milliseconds(300);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(d.unit->Stop(kBound)) << "the worker is still inside its write";
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, kBound + std::chrono::seconds(2));
  EXPECT_TRUE(d.unit->Done());
  EXPECT_EQ(d.unit->Outcome().status, StatusClosing);
  EXPECT_EQ(d.unit->Status(), StatusClosing);
  EXPECT_FALSE(d.unit->Fields().PortHandle);
  d.StopReading();
  EXPECT_EQ(d.successesRead.load(), 0);

  // The unit goes at once, and the worker it let go ends by itself once its
  // write returns, reaching nothing of the unit's.
  const std::shared_ptr<WorkerControl> control = d.unit->Control();
  const auto destroying = std::chrono::steady_clock::now();
  d.unit.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - destroying, std::chrono::seconds(2));
  EXPECT_FALSE(control->Done());
  d.port->ReleaseHungWrite();
  EXPECT_TRUE(control->WaitFor(std::chrono::seconds(10)));
}

TEST(StuckPort, RunUnitsEndsAPortCallPastEveryBoundAsAPortFault) {
  UpdateSettings limits;
  limits.ReadWaitBound = std::chrono::milliseconds(100);
  limits.WriteWaitBound = std::chrono::milliseconds(100);
  limits.NoProgressBound = std::chrono::milliseconds(200);
  DeafPort d{limits};
  ASSERT_TRUE(d.unit->Start());
  d.StartReading();
  const auto began = std::chrono::steady_clock::now();
  RunSettings run;
  run.tick = std::chrono::milliseconds(10);
  EXPECT_TRUE(RunUnits(d.dispatcher, {d.unit.get()}, run));
  const auto took = std::chrono::steady_clock::now() - began;
  EXPECT_LT(took, StuckAfter(limits) + kStopWait + std::chrono::seconds(5));
  EXPECT_EQ(d.unit->Outcome().status, StatusPortStateFailed) << StatusName(d.unit->Outcome().status);
  d.StopReading();
  EXPECT_EQ(d.successesRead.load(), 0);

  // The worker let go of ends by itself once its write returns.
  const std::shared_ptr<WorkerControl> control = d.unit->Control();
  d.unit.reset();
  d.port->ReleaseHungWrite();
  EXPECT_TRUE(control->WaitFor(std::chrono::seconds(10)));
}

}  // namespace
}  // namespace ravik::testing
