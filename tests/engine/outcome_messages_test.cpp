// The words a person reads for each way an update can end after the device
// answered, in both languages, with the figures the engine gives.

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "engine/outcome.h"
#include "texts/outcome_messages.h"
#include "texts/texts.h"

namespace ravik {
namespace {

using namespace std::chrono_literals;

// Base for the timeout cases: the device answered and all 30000 bytes went out. Each builder below
// overrides only the fields in which its case differs. The 2000 ms limit is the figure the pause
// case expects as "2.0 s" in English and "2,0 с" in Russian.
UnitOutcome TimedOut(UpdatePhase in, TimeLimit limit) {
  UnitOutcome o;
  o.status = StatusTimeout;
  o.imageSize = 30000;
  o.sentCount = 30000;
  o.deviceAnswered = true;
  o.endedIn = in;
  o.limitHit = limit;
  o.limit = 2000ms;
  return o;
}

// One outcome with its words in both languages. The lines are compared whole, the hints only by
// how they begin, so the rest of a hint may change without breaking a row.
struct WordsCase {
  const char* name;
  UnitOutcome outcome;
  const char* english;
  const char* englishHint;  // its beginning
  const char* russian;
  const char* russianHint;
};

class OutcomeWords : public ::testing::TestWithParam<WordsCase> {};

TEST_P(OutcomeWords, SayWhatHappenedWithTheFigures) {
  const WordsCase& c = GetParam();
  const texts::Message en = texts::UpdateMessage(c.outcome, "COM3", texts::kEnglish);
  EXPECT_EQ(en.line, c.english);
  // With a start position of 0, rfind can match only at the very beginning: it gives 0 if the hint
  // starts with the expected words and npos otherwise. An empty expectation would pass for any
  // hint.
  EXPECT_EQ(en.hint.rfind(c.englishHint, 0), 0u) << en.hint;
  const texts::Message ru = texts::UpdateMessage(c.outcome, "COM3", texts::kRussian);
  EXPECT_EQ(ru.line, c.russian);
  EXPECT_EQ(ru.hint.rfind(c.russianHint, 0), 0u) << ru.hint;
}

// The stream stopped where the pause began, so sentCount and pausedAt are both 4096, the figure in
// "after 4096 of 30000 bytes".
UnitOutcome InAPause() {
  UnitOutcome o = TimedOut(UpdatePhase::Streaming, TimeLimit::Silence);
  o.sentCount = 4096;
  o.inPause = true;
  o.pausedAt = 4096;
  return o;
}

// The phase is the end handshake, yet the words must speak of silence during the stream: the
// device was last heard at 4096, so 25904 bytes went out without a word from it, far more than the
// 1024 of its longest paced stretch.
UnitOutcome SilentAfter4K() {
  UnitOutcome o = TimedOut(UpdatePhase::EndHandshake, TimeLimit::Silence);
  o.lastHeardAt = 4096;
  o.longestPaced = 1024;
  return o;
}

// Same phase and limit as SilentAfter4K, but last heard at 29696: only 304 bytes remained, less
// than one paced stretch of 1024. The words must therefore blame the handshake and give its count,
// 12 of 50.
UnitOutcome NoEndXons() {
  UnitOutcome o = TimedOut(UpdatePhase::EndHandshake, TimeLimit::Silence);
  o.lastHeardAt = 29696;
  o.longestPaced = 1024;
  o.endXons = 12;
  return o;
}

// Here the read limit ran out, not the silence limit, with 3 of the report's 7 bytes in.
UnitOutcome ShortReport() {
  UnitOutcome o = TimedOut(UpdatePhase::ReadingReport, TimeLimit::Read);
  o.reportBytes = 3;
  return o;
}

// Not built on TimedOut, since no limit was hit. Sent, image and reported lengths are equal and
// both CRCs agree, so the missing pause is the one thing left to report.
UnitOutcome UnpacedButRight() {
  UnitOutcome o;
  o.status = StatusNoPause;
  o.imageSize = o.sentCount = o.reportedLength = 30000;
  o.imageCrc = o.reportedCrc = 0x75E607EB;
  o.reportRead = true;
  o.deviceAnswered = true;
  return o;
}

// Each row's name becomes part of its test's name, so it must be unique and hold only letters,
// digits and underscores. The rows run as Texts/OutcomeWords, apart from the plain OutcomeWords
// tests below; a filter for one does not select the other.
INSTANTIATE_TEST_SUITE_P(
    Texts, OutcomeWords,
    ::testing::Values(
        WordsCase{"pause_longer_than_the_limit", InAPause(),
                  "COM3: timeout: the device paused the stream after 4096 of 30000 bytes and did not resume within "
                  "2.0 s",
                  "a device that erases or writes its flash for longer needs more time: --timeout=SECONDS",
                  "COM3: устройство приостановило передачу после 4096 из 30000 байт и не продолжило её за 2,0 с",
                  "если устройство дольше стирает или пишет память, дайте ему больше времени: --timeout=СЕКУНДЫ"},
        WordsCase{"silent_while_streaming", SilentAfter4K(),
                  "COM3: timeout: the device fell silent while the image was sent: it last spoke after 4096 of "
                  "30000 bytes",
                  "the device took no part from there on",
                  "COM3: устройство замолчало во время передачи образа: последний раз оно ответило после 4096 из "
                  "30000 байт",
                  "после этого устройство не участвовало в обмене"},
        WordsCase{"no_end_handshake", NoEndXons(),
                  "COM3: timeout: the device took all 30000 bytes but did not finish the end handshake: 12 of 50 "
                  "end XONs",
                  "the device did not confirm the end of the image",
                  "COM3: устройство приняло все 30000 байт, но не завершило обмен: 12 из 50 XON в конце",
                  "устройство не подтвердило конец образа"},
        WordsCase{"short_report", ShortReport(),
                  "COM3: timeout: the device's report is short: 3 of 7 bytes after all 30000 bytes",
                  "report bytes were lost on the line",
                  "COM3: отчёт устройства неполон: 3 из 7 байт после всех 30000 байт образа",
                  "байты отчёта потерялись на линии"},
        WordsCase{"never_paused_although_the_report_was_right", UnpacedButRight(),
                  "COM3: the device confirmed 30000 bytes with the right CRC-32 0x75E607EB but never paused the "
                  "stream (no XOFF)",
                  "every byte arrived intact, so the wiring is not the cause: the device's firmware does not pace",
                  "COM3: устройство подтвердило 30000 байт с верным CRC-32 0x75E607EB, но ни разу не приостановило "
                  "передачу (ни одного XOFF)",
                  "все байты дошли верно, так что провода ни при чём: прошивка устройства не управляет потоком"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(OutcomeWords, NeverPausedWithoutARightReportKeepsTheWiringHint) {
  UnitOutcome o = UnpacedButRight();
  // Flips the lowest bit, 0x75E607EB to 0x75E607EA, so the report no longer proves that the bytes
  // arrived intact and the wiring is a possible cause again.
  o.reportedCrc ^= 1;
  EXPECT_NE(texts::UpdateMessage(o, "COM3", texts::kEnglish).hint.find("wiring (TX to RX"), std::string::npos);
}

// The advice about bytes lost on the line names the rate the line ran at,
// which --baud may have raised.
TEST(OutcomeWords, LineAdviceNamesTheLinesRate) {
  // The lengths agree and only the CRCs differ.
  UnitOutcome crc;
  crc.status = StatusCrcMismatch;
  crc.imageSize = crc.sentCount = crc.reportedLength = 30000;
  crc.reportRead = true;
  crc.reportedCrc = 0x12345678;
  crc.imageCrc = 0x75E607EB;
  // No rate is passed here, so the advice must fall back to 115200.
  EXPECT_NE(texts::UpdateMessage(crc, "COM3", texts::kEnglish).hint.find("uses 115200 8N1"), std::string::npos);
  EXPECT_NE(texts::UpdateMessage(crc, "COM3", texts::kEnglish, 921600).hint.find("uses 921600 8N1"),
            std::string::npos);
  EXPECT_NE(texts::UpdateMessage(crc, "COM3", texts::kRussian, 921600).hint.find("на 921600 8N1"),
            std::string::npos);
  // A short report is a timeout, not a CRC mismatch, but its advice must carry the rate too.
  UnitOutcome report = ShortReport();
  EXPECT_NE(texts::UpdateMessage(report, "COM3", texts::kEnglish, 3000000).hint.find("uses 3000000 8N1"),
            std::string::npos);
}

}  // namespace
}  // namespace ravik
