#include "cli/fault_text.h"

#include <chrono>
#include <cstdio>

#include "cli/output.h"
#include "engine/outcome.h"
#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/fault_texts.h"
#include "texts/outcome_texts.h"

namespace ravik::cli {

using texts::BilingualText;
using texts::Format;
using texts::PickUtf8;

std::string Hex32(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

std::string Decimal(double value, int places, uint8_t lang) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.*f", places, value);  // the C locale: a point
  std::string text = buf;
  if (lang != 1) {
    for (char& c : text) {
      if (c == '.') c = ',';
    }
  }
  return text;
}

Message UpdateMessage(const UnitOutcome& o, const std::string& port, uint8_t lang) {
  auto pick = [&](const BilingualText& t) { return std::string_view(PickUtf8(t, lang)); };
  const std::string sent = std::to_string(o.sentCount);
  const std::string size = std::to_string(o.imageSize);
  const std::string seconds = Decimal(std::chrono::duration<double>(o.took).count(), 1, lang);
  switch (o.status) {
    case StatusOk:
      return {Format(pick(texts::kLineComplete), {port, std::to_string(o.reportedLength), Hex32(o.reportedCrc)}), {}};
    case StatusPortOpenFailed:
      return {Format(pick(texts::kLineOpenFailed), {port, ""}), std::string(pick(texts::kHintPortOther))};
    case StatusPortStateFailed:
    case StatusWriteFailed:
    case StatusReadFailed:
    case StatusReadEmpty:
      return {Format(pick(texts::kLinePortFailed), {port, pick(texts::OutcomeWords(o.status)), sent, size}),
              std::string(pick(texts::kHintPortLost))};
    case StatusClosing:
      if (o.sentCount == 0) {
        return {Format(pick(texts::kLineStoppedNoImage), {port}), std::string(pick(texts::kHintStopped))};
      }
      return {Format(pick(texts::kLineStopped), {port, sent, size}), std::string(pick(texts::kHintStopped))};
    case StatusIncomplete:
      return {Format(pick(texts::kLineIncomplete), {port, sent, size}), std::string(pick(texts::kHintIncomplete))};
    case StatusNoPause:
      return {Format(pick(texts::kLineNoPause), {port, sent}), std::string(pick(texts::kHintNoPause))};
    case StatusLengthMismatch:
      return {Format(pick(texts::kLineLength), {port, std::to_string(o.reportedLength), size}),
              std::string(pick(texts::kHintLine))};
    case StatusCrcMismatch:
      return {Format(pick(texts::kLineCrc),
                     {port, Hex32(o.reportedCrc), std::to_string(o.reportedLength), Hex32(o.imageCrc)}),
              std::string(pick(texts::kHintLine))};
    case StatusTimeout:
      if (!o.deviceAnswered) {
        return {Format(pick(texts::kLineSilent), {port, seconds}), std::string(pick(texts::kHintSilent))};
      }
      return {Format(pick(texts::kLineFellSilent), {port, sent, size}), std::string(pick(texts::kHintFellSilent))};
    default:
      return {port + ": " + std::string(pick(texts::OutcomeWords(o.status))), {}};
  }
}

Message StoppedBeforeStartMessage(const std::string& port, uint8_t lang) {
  return {Format(PickUtf8(texts::kLineStoppedEarly, lang), {port}), PickUtf8(texts::kHintStoppedEarly, lang)};
}

Message OpenFailureMessage(const serial::OpenResult& opened, const std::string& port, uint8_t lang) {
  return {Format(PickUtf8(texts::kLineOpenFailed, lang), {port, OpenFailureLine(opened, lang)}),
          PickUtf8(texts::OpenFailureHint(opened.error), lang)};
}

std::string OpenFailureLine(const serial::OpenResult& opened, uint8_t lang) {
  return Printable(texts::OpenResultText(opened, lang));
}

}  // namespace ravik::cli
