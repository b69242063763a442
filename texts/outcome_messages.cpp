/*
 * Turns the result of an update, or of a failed open, into a Message: one line on what happened
 * and a hint on what to do, in the user's language. UpdateMessage looks first for a stalled
 * connection, then goes by status; for a time-out it asks TimeoutMessage, which goes by the limit
 * that ran out and the phase reached, and it falls back to a general line when that gives nothing.
 * The order of the tests decides which cause the user reads, so the more specific ones come first.
 * The functions keep no state and work only from their arguments.
 */
#include "texts/outcome_messages.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string_view>

#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/fault_texts.h"
#include "texts/network_texts.h"
#include "texts/outcome_texts.h"

namespace ravik::texts {

namespace {

// Time-outs by what happened, and a device that never paused although its
// report was right. "{}" marks where a value goes (Format).
constexpr BilingualText kLineLongPause{
    "{}: устройство приостановило передачу после {} из {} байт и не продолжило её за {} с",
    "{}: timeout: the device paused the stream after {} of {} bytes and did not resume within {} s"};
// Fits only a pause the device itself asked for: it is alive but slow, so a longer --timeout can
// help. Silence without a pause gets kHintSilentStream instead.
constexpr BilingualText kHintLongPause{
    "если устройство дольше стирает или пишет память, дайте ему больше времени: --timeout=СЕКУНДЫ; иначе проверьте "
    "питание и кабель",
    "a device that erases or writes its flash for longer needs more time: --timeout=SECONDS; otherwise check power "
    "and the cable"};
// The first number is where the device was last heard, not how much was sent; the sent count may
// be higher, and would mislead about when the device was lost.
constexpr BilingualText kLineSilentStream{
    "{}: устройство замолчало во время передачи образа: последний раз оно ответило после {} из {} байт",
    "{}: timeout: the device fell silent while the image was sent: it last spoke after {} of {} bytes"};
// The first pair points to dmesg, the second to the Device Manager. The result is constexpr, so
// the choice is made at compile time.
constexpr BilingualText kHintSilentStream = ForThisSystem(
    {"после этого устройство не участвовало в обмене: перезапуск, пропало питание или отошёл кабель (dmesg покажет "
     "пропавший адаптер); проверьте и повторите",
     "the device took no part from there on: a reset, lost power or a loose cable (dmesg shows an adapter that "
     "went away); check and run again"},
    {"после этого устройство не участвовало в обмене: перезапуск, пропало питание или отошёл кабель (Диспетчер "
     "устройств покажет пропавший адаптер); проверьте и повторите",
     "the device took no part from there on: a reset, lost power or a loose cable (the Device Manager shows an "
     "adapter that went away); check and run again"});
// The 50 here and the 7 in the report lines are part of the words, not values. They must be
// changed by hand, in both languages, if the protocol's numbers change.
constexpr BilingualText kLineNoEndHandshake{
    "{}: устройство приняло все {} байт, но не завершило обмен: {} из 50 XON в конце",
    "{}: timeout: the device took all {} bytes but did not finish the end handshake: {} of 50 end XONs"};
constexpr BilingualText kHintNoEndHandshake{
    "устройство не подтвердило конец образа: проверьте, что его прошивка посылает сигнал конца (50 XON) и отчёт, и "
    "питание; повторите",
    "the device did not confirm the end of the image: check that its firmware sends the end signal (50 XONs) and its "
    "report, and its power; run again"};
// Used when other bytes came among the end XONs; it shares its hint with the plain line.
constexpr BilingualText kLineNoEndHandshakeStray{
    "{}: устройство приняло все {} байт, но не завершило обмен: {} из 50 XON в конце и {} других байт",
    "{}: timeout: the device took all {} bytes but did not finish the end handshake: {} of 50 end XONs, and {} "
    "other bytes"};
// TimeoutMessage uses this form when no report byte came, since the form with the bytes would then
// print empty brackets.
constexpr BilingualText kLineShortReport{"{}: отчёт устройства неполон: {} из 7 байт после всех {} байт образа",
                                         "{}: timeout: the device's report is short: {} of 7 bytes after all {} bytes"};
// The same with the bytes that came: the port, the count, those bytes, the
// image's size.
constexpr BilingualText kLineShortReportBytes{
    "{}: отчёт устройства неполон: {} из 7 байт ({}) после всех {} байт образа",
    "{}: timeout: the device's report is short: {} of 7 bytes ({}) after all {} bytes"};
// Bytes that cannot be a report: the port, the bytes other than XON that came
// after the image, the last seven as they came.
constexpr BilingualText kLineStrayBytes{
    "{}: устройство не прислало отчёт: после образа пришло {} байт, кроме XON, а должен быть только отчёт из 7 "
    "байт; последние 7: {}",
    "{}: no report from the device: after the image it sent {} bytes other than XONs, where only a 7-byte report "
    "belongs; the last 7: {}"};
// The time-out counterpart of kLineStrayBytes: the line never went quiet, so the wait ran out,
// while kLineStrayBytes belongs to a length mismatch.
constexpr BilingualText kLineKeptSending{
    "{}: устройство вместо отчёта продолжало присылать байты: после образа {} байт, кроме XON; последние 7: {}",
    "{}: timeout: the device kept sending bytes instead of its report: {} bytes other than XONs after the image; "
    "the last 7: {}"};
// A report that names more than the tool wrote: the port, its seven bytes,
// the length they name, every byte the tool wrote.
constexpr BilingualText kLineReportTooLong{
    "{}: устройство не прислало отчёт: 7 байт после его XON в конце ({}) называют {} байт, больше, чем ему "
    "отправлено ({} байт всего)",
    "{}: no report from the device: the 7 bytes after its end XONs ({}) name {} bytes, more than the tool wrote to "
    "it ({} bytes in all)"};
// Its "{}" is the baud rate in use, put before 8N1, so the user can compare it with the device's
// own setting.
constexpr BilingualText kHintNotAReport{
    "порт ведёт не к устройству в режиме обновления, или на линии помехи: проверьте, что устройство в режиме "
    "обновления, что порт (или сервер порта) ведёт к нему и что оно работает на {} 8N1",
    "the port leads to something other than a device in update mode, or the line is noisy: check that the device "
    "is in update mode, that the port (or the serial server) leads to it, and that it uses {} 8N1"};
// A write that a serial server held suspended: the port, HOST:PORT, the
// limit, the image bytes sent and the image's size.
constexpr BilingualText kLineHeldSuspended{
    "{}: сервер порта {} приостановил передачу (FLOWCONTROL-SUSPEND) и не возобновил её за {} с, после {} из {} "
    "байт",
    "{}: timeout: the serial server {} held the line suspended (FLOWCONTROL-SUSPEND) and did not resume within {} "
    "s, after {} of {} bytes"};
// Speaks of the server as well as the device, because from this side of the connection a suspended
// line does not show which of the two stopped taking data.
constexpr BilingualText kHintHeldSuspended{
    "сервер или устройство за ним перестали принимать данные: проверьте журнал сервера и устройство; если "
    "устройство дольше стирает или пишет память, дайте ему больше времени: --timeout=СЕКУНДЫ",
    "the server or the device behind it stopped taking data: check the server's log and the device; a device that "
    "erases or writes its flash for longer needs more time: --timeout=SECONDS"};
constexpr BilingualText kHintShortReport{
    "байты отчёта потерялись на линии или прошивка устройства посылает неполный отчёт: проверьте кабель и что "
    "устройство работает на {} 8N1; повторите",
    "report bytes were lost on the line or the device's firmware sends a short report: check the cable and that the "
    "device uses {} 8N1; run again"};
// Bytes kept coming, so this is not silence; the seconds are the limit that ran out, and the byte
// counts show where the update stood.
constexpr BilingualText kLineNoProgress{
    "{}: устройство присылало байты, но обновление не продвигалось {} с, после {} из {} байт",
    "{}: timeout: the device kept sending bytes but the update made no progress for {} s, after {} of {} bytes"};
constexpr BilingualText kHintNoProgress = ForThisSystem(
    {"на линии помехи или с устройством говорит другая программа: проверьте кабель и порт (--list, dmesg)",
     "the line carries noise or another program talks to the device: check the cable and the port (--list, dmesg)"},
    {"на линии помехи или с устройством говорит другая программа: проверьте кабель и порт (--list)",
     "the line carries noise or another program talks to the device: check the cable and the port (--list)"});
// For an update that counts as failed although the data is right. The line gives the confirmed
// length and CRC-32 so that the user sees the image did arrive.
constexpr BilingualText kLineUnpacedButRight{
    "{}: устройство подтвердило {} байт с верным CRC-32 {}, но ни разу не приостановило передачу (ни одного XOFF)",
    "{}: the device confirmed {} bytes with the right CRC-32 {} but never paused the stream (no XOFF)"};
constexpr BilingualText kHintUnpacedButRight{
    "все байты дошли верно, так что провода ни при чём: прошивка устройства не управляет потоком через XOFF/XON, и "
    "на медленной записи байты потерялись бы; нужна прошивка, которая приостанавливает передачу, пока пишет память",
    "every byte arrived intact, so the wiring is not the cause: the device's firmware does not pace the transfer "
    "with XOFF/XON, so a slower write would lose bytes; it needs firmware that pauses the stream while it writes "
    "its flash"};

}  // namespace

// Pads to eight digits so that two checksums line up when compared: 0x1A2B gives "0x00001A2B".
// That is ten characters and the end mark, well within the buffer.
std::string Hex32(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

// Writes the bytes in the order given, separated by spaces: 0x0A, 0xFF gives "0A FF". A count of 0
// gives an empty string and reads nothing; otherwise the caller must make sure that count bytes
// exist.
std::string HexBytes(const uint8_t* bytes, size_t count) {
  std::string text;
  // Exactly enough for a space, two digits and the end mark.
  char buf[4];
  for (size_t i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, i == 0 ? "%02X" : " %02X", bytes[i]);
    text += buf;
  }
  return text;
}

std::string Decimal(double value, int places, uint8_t language) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);  // the C locale: a point
  std::string text = buf;
  if (language != 1) {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text;
}

// A time-out after the device's answer, by where it came; none when the
// engine did not say which limit ran out.
static std::optional<Message> TimeoutMessage(const UnitOutcome& o, const std::string& port, uint8_t language,
                                             uint32_t baud) {
  auto pick = [&](const BilingualText& t) { return std::string_view(PickUtf8(t, language)); };
  auto hint = [&](const BilingualText& t) { return std::string(pick(t)); };
  const std::string size = std::to_string(o.imageSize);
  // The limit in seconds with one decimal, so 30 s is shown as "30.0" or "30,0".
  const std::string limit = Decimal(std::chrono::duration<double>(o.limit).count(), 1, language);
  // Without a known limit nothing below would be true of the case; UpdateMessage then uses its
  // general line.
  if (o.limitHit == TimeLimit::None) return std::nullopt;
  // The count is held to the array's size, so a larger reportBytes cannot make HexBytes read past
  // the end.
  const std::string reportRaw = HexBytes(o.reportRaw.data(), std::min<size_t>(o.reportBytes, o.reportRaw.size()));
  if (o.limitHit == TimeLimit::Held) {
    // Tested before the phase, because a held line can stop the update in any phase and the
    // phase's own words would blame the device. NetworkEndpoint cuts the port's name down to
    // HOST:PORT for the second value.
    return Message{Format(pick(kLineHeldSuspended),
                          {port, NetworkEndpoint(port), limit, std::to_string(o.sentCount), size}),
                   hint(kHintHeldSuspended)};
  }
  if (o.limitHit == TimeLimit::NoProgress) {
    // Also independent of the phase: the device was still sending, so the lines about silence
    // below would be wrong.
    return Message{Format(pick(kLineNoProgress), {port, limit, std::to_string(o.sentCount), size}),
                   hint(kHintNoProgress)};
  }
  // What remains is a wait that ran out in one phase, and the phase says what the tool was waiting
  // for.
  switch (o.endedIn) {
    case UpdatePhase::AwaitingAnswer:
    case UpdatePhase::Streaming:
      // A pause is counted from where the device asked for it (pausedAt), silence from where it
      // was last heard (lastHeardAt).
      if (o.inPause) {
        return Message{Format(pick(kLineLongPause), {port, std::to_string(o.pausedAt), size, limit}),
                       hint(kHintLongPause)};
      }
      return Message{Format(pick(kLineSilentStream), {port, std::to_string(o.lastHeardAt), size}),
                     hint(kHintSilentStream)};
    case UpdatePhase::EndHandshake:
      // The tool can be past the image while the device was lost during it. The line then names
      // the place it was last heard, as in the streaming phase, since "took all bytes" would be
      // untrue.
      if (FellSilentWhileStreaming(o)) {
        return Message{Format(pick(kLineSilentStream), {port, std::to_string(o.lastHeardAt), size}),
                       hint(kHintSilentStream)};
      }
      if (o.strayBytes > 0) {
        return Message{Format(pick(kLineNoEndHandshakeStray),
                              {port, size, std::to_string(o.endXons), std::to_string(o.strayBytes)}),
                       hint(kHintNoEndHandshake)};
      }
      return Message{Format(pick(kLineNoEndHandshake), {port, size, std::to_string(o.endXons)}),
                     hint(kHintNoEndHandshake)};
    case UpdatePhase::Settling:
    case UpdatePhase::ReadingReport:
      // A line that never settled with more than a report's worth on it
      // carried something else.
      if (o.endedIn == UpdatePhase::Settling && o.strayBytes > 0 && o.reportBytes == o.reportRaw.size()) {
        // strayBytes does not include the bytes held as the report, so the two are added: 5 stray
        // bytes and a full 7 make 12, of which the line shows the last 7.
        const std::string other = std::to_string(o.strayBytes + o.reportBytes);
        return Message{Format(pick(kLineKeptSending), {port, other, reportRaw}),
                       Format(pick(kHintNotAReport), {std::to_string(baud)})};
      }
      if (o.reportBytes == 0) {
        return Message{Format(pick(kLineShortReport), {port, std::to_string(o.reportBytes), size}),
                       Format(pick(kHintShortReport), {std::to_string(baud)})};
      }
      // Some of the report came: with 3 bytes the line reads "3 of 7 bytes" and shows those three,
      // which helps to tell a cut report from noise.
      return Message{Format(pick(kLineShortReportBytes), {port, std::to_string(o.reportBytes), reportRaw, size}),
                     Format(pick(kHintShortReport), {std::to_string(baud)})};
    // No wait belongs to this phase, so it leaves the switch and yields no message.
    case UpdatePhase::Done:
      break;
  }
  return std::nullopt;
}

// Picks the line and the hint for a finished update. port is the name the user gave and begins the
// line; baud is used only in hints that ask to check the device's rate. An empty hint means there
// is nothing to advise.
Message UpdateMessage(const UnitOutcome& o, const std::string& port, uint8_t language, uint32_t baud) {
  auto pick = [&](const BilingualText& t) { return std::string_view(PickUtf8(t, language)); };
  const std::string sent = std::to_string(o.sentCount);
  const std::string size = std::to_string(o.imageSize);
  const std::string seconds = Decimal(std::chrono::duration<double>(o.took).count(), 1, language);
  // Whatever ended the update first, a connection that stopped carrying data
  // is what the user must see to.
  if (o.connectionStalled && o.status != StatusOk && o.status != StatusClosing) {
    // Success and a stop by the user are left out of the test above, since neither needs a cure.
    // For other statuses this comes before the switch, where a write or read failure would get the
    // hint for a lost port.
    return {Format(pick(kNetStalled), {port, NetworkEndpoint(port), sent, size}), std::string(pick(kNetHintStalled))};
  }
  switch (o.status) {
    case StatusOk:
      return {Format(pick(kLineComplete), {port, std::to_string(o.reportedLength), Hex32(o.reportedCrc)}), {}};
    case StatusPortOpenFailed:
      // No reason text is at hand on this path; OpenFailureMessage fills the same line when the
      // caller has one.
      return {Format(pick(kLineOpenFailed), {port, ""}), std::string(pick(kHintPortOther))};
    case StatusPortStateFailed:
    case StatusWriteFailed:
    case StatusReadFailed:
    case StatusReadEmpty:
      // The four failures share one line, and OutcomeWords tells them apart.
      return {Format(pick(kLinePortFailed), {port, pick(OutcomeWords(o.status)), sent, size}),
              std::string(pick(kHintPortLost))};
    case StatusClosing:
      // Nothing of the image went out, so the line leaves out the byte counts.
      if (o.sentCount == 0) {
        return {Format(pick(kLineStoppedNoImage), {port}), std::string(pick(kHintStopped))};
      }
      return {Format(pick(kLineStopped), {port, sent, size}), std::string(pick(kHintStopped))};
    case StatusIncomplete:
      return {Format(pick(kLineIncomplete), {port, sent, size}), std::string(pick(kHintIncomplete))};
    case StatusNoPause:
      // All three must hold: a report was read, it confirms as many bytes as were sent, and its
      // checksum is the image's. Only then may the user be told that the wiring is not the cause;
      // otherwise the ordinary line for a missing pause is used.
      if (o.reportRead && o.reportedLength == o.sentCount && o.reportedCrc == o.imageCrc) {
        return {Format(pick(kLineUnpacedButRight), {port, std::to_string(o.reportedLength), Hex32(o.reportedCrc)}),
                std::string(pick(kHintUnpacedButRight))};
      }
      return {Format(pick(kLineNoPause), {port, sent}), std::string(pick(kHintNoPause))};
    case StatusLengthMismatch:
      // Asked first, because seven bytes of noise also decode to some length, and printing that as
      // the device's count would send the user after lost bytes.
      if (NotAReport(o)) {
        const std::string raw = HexBytes(o.reportRaw.data(), o.reportRaw.size());
        const std::string baudText = std::to_string(baud);
        // Bytes beyond the seven show that something other than a report came, so they decide the
        // line. With 3 stray bytes and 7 held, it says 10.
        if (o.strayBytes > 0) {
          return {Format(pick(kLineStrayBytes), {port, std::to_string(o.strayBytes + o.reportBytes), raw}),
                  Format(pick(kHintNotAReport), {baudText})};
        }
        // Just seven bytes came, but they name more than the tool ever wrote. The comparison value
        // is BytesToDevice, not the image's size, as the line speaks of all bytes written.
        return {Format(pick(kLineReportTooLong),
                       {port, raw, std::to_string(o.reportedLength), std::to_string(BytesToDevice(o))}),
                Format(pick(kHintNotAReport), {baudText})};
      }
      return {Format(pick(kLineLength), {port, std::to_string(o.reportedLength), size}),
              Format(pick(kHintLine), {std::to_string(baud)})};
    case StatusCrcMismatch:
      // The device's checksum comes first and the image's last, with the length between them;
      // swapping the two would turn the message round.
      return {Format(pick(kLineCrc),
                     {port, Hex32(o.reportedCrc), std::to_string(o.reportedLength), Hex32(o.imageCrc)}),
              Format(pick(kHintLine), {std::to_string(baud)})};
    case StatusTimeout:
      // A device that never answered gets the plain line with the time the update took. A held
      // line is the exception: there the server stopped the data, so silence says nothing about
      // the device, and TimeoutMessage explains it.
      if (!o.deviceAnswered && o.limitHit != TimeLimit::Held) {
        return {Format(pick(kLineSilent), {port, seconds}), std::string(pick(kHintSilent))};
      }
      if (const auto m = TimeoutMessage(o, port, language, baud)) return *m;
      // Reached when the limit is unknown or the phase has no message of its own.
      return {Format(pick(kLineFellSilent), {port, sent, size}), std::string(pick(kHintFellSilent))};
    default:
      // A status without a case of its own still gives a usable line, its general words after the
      // port's name, but no hint.
      return {port + ": " + std::string(pick(OutcomeWords(o.status))), {}};
  }
}

Message StoppedBeforeStartMessage(const std::string& port, uint8_t language) {
  return {Format(PickUtf8(kLineStoppedEarly, language), {port}), PickUtf8(kHintStoppedEarly, language)};
}

// Builds the line from the port and the reason, and takes the hint from the error. With port
// /dev/ttyUSB0 and reason "/dev/ttyUSB0: Permission denied", only "Permission denied" is kept as
// the reason.
Message OpenFailureMessage(const std::string& port, const std::string& reason, serial::OpenError error,
                           uint8_t language) {
  // The reason names the path it tried; when that is the name the user gave
  // (a network port, a full device path), the line names it once.
  std::string_view why = reason;
  // The colon and space belong to the prefix, so /dev/ttyUSB1 does not match a reason that begins
  // with /dev/ttyUSB10.
  const std::string named = port + ": ";
  // The size must be strictly greater, so a reason made up of the prefix alone stays whole instead
  // of becoming empty.
  if (why.size() > named.size() && why.starts_with(named)) why.remove_prefix(named.size());
  return {Format(PickUtf8(kLineOpenFailed, language), {port, std::string(why)}),
          PickUtf8(OpenFailureHint(error), language)};
}

}  // namespace ravik::texts
