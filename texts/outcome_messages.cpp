/*
 * Builds the line and the hint a person reads for one port, from the outcome of its update or from
 * a failed open. The status selects a pattern, and the figures are formatted beforehand as text,
 * since the formatter accepts only strings. An update that never ran has its own two functions,
 * because it has no outcome record to read.
 */
#include "texts/outcome_messages.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/fault_texts.h"
#include "texts/outcome_texts.h"

namespace ravik::texts {

std::string Hex32(uint32_t value) {
  char buf[16];
  // Pads to eight digits, so 0x1A2B shows as "0x00001A2B" and two CRCs line up when compared by
  // eye.
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

std::string Decimal(double value, int places, uint8_t language) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);  // the C locale: a point
  std::string text = buf;
  // Every language but English gets a comma: 12.34 with one place is "12.3" in English and "12,3"
  // otherwise. This relies on the point that printf writes in the C locale.
  if (language != 1) {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text;
}

Message UpdateMessage(const UnitOutcome& o, const std::string& port, uint8_t language) {
  auto pick = [&](const BilingualText& t) { return std::string_view(PickUtf8(t, language)); };
  const std::string sent = std::to_string(o.sentCount);
  const std::string size = std::to_string(o.imageSize);
  const std::string seconds = Decimal(std::chrono::duration<double>(o.took).count(), 1, language);
  switch (o.status) {
    case StatusOk:
      return {Format(pick(kLineComplete), {port, std::to_string(o.reportedLength), Hex32(o.reportedCrc)}), {}};
    case StatusPortOpenFailed:
      return {Format(pick(kLineOpenFailed), {port, ""}), std::string(pick(kHintPortOther))};
    case StatusPortStateFailed:
    case StatusWriteFailed:
    case StatusReadFailed:
    case StatusReadEmpty:
      return {Format(pick(kLinePortFailed), {port, pick(OutcomeWords(o.status)), sent, size}),
              std::string(pick(kHintPortLost))};
    case StatusClosing:
      // With nothing sent, the byte counts would say nothing, so the line names only the port.
      if (o.sentCount == 0) {
        return {Format(pick(kLineStoppedNoImage), {port}), std::string(pick(kHintStopped))};
      }
      return {Format(pick(kLineStopped), {port, sent, size}), std::string(pick(kHintStopped))};
    case StatusIncomplete:
      return {Format(pick(kLineIncomplete), {port, sent, size}), std::string(pick(kHintIncomplete))};
    case StatusNoPause:
      return {Format(pick(kLineNoPause), {port, sent}), std::string(pick(kHintNoPause))};
    case StatusLengthMismatch:
      return {Format(pick(kLineLength), {port, std::to_string(o.reportedLength), size}),
              std::string(pick(kHintLine))};
    case StatusCrcMismatch:
      return {Format(pick(kLineCrc),
                     {port, Hex32(o.reportedCrc), std::to_string(o.reportedLength), Hex32(o.imageCrc)}),
              std::string(pick(kHintLine))};
    case StatusTimeout:
      // The same status covers two situations. A device that never answered is reported with the
      // time the update took; one that answered and then stopped is reported with the bytes sent
      // out of the image size, and each has its own hint.
      if (!o.deviceAnswered) {
        return {Format(pick(kLineSilent), {port, seconds}), std::string(pick(kHintSilent))};
      }
      return {Format(pick(kLineFellSilent), {port, sent, size}), std::string(pick(kHintFellSilent))};
    // A status without a case still gets a line, since OutcomeWords returns "unknown outcome" for
    // numbers outside its table. The hint stays empty.
    default:
      return {port + ": " + std::string(pick(OutcomeWords(o.status))), {}};
  }
}

Message StoppedBeforeStartMessage(const std::string& port, uint8_t language) {
  return {Format(PickUtf8(kLineStoppedEarly, language), {port}), PickUtf8(kHintStoppedEarly, language)};
}

Message OpenFailureMessage(const std::string& port, const std::string& reason, serial::OpenError error,
                           uint8_t language) {
  return {Format(PickUtf8(kLineOpenFailed, language), {port, reason}), PickUtf8(OpenFailureHint(error), language)};
}

}  // namespace ravik::texts
