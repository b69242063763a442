#include "cli/fault_text.h"

#include "cli/output.h"
#include "texts/fault_texts.h"
#include "texts/network_texts.h"

namespace ravik::cli {

Message OpenFailureMessage(const serial::OpenResult& opened, const std::string& port, uint8_t lang) {
  Message message = texts::OpenFailureMessage(port, OpenFailureLine(opened, lang), opened.error, lang);
  // A port across the network has its own way out of each fault.
  if (opened.network) message.hint = PickUtf8(texts::NetworkFailureHint(*opened.network), lang);
  return message;
}

std::string OpenFailureLine(const serial::OpenResult& opened, uint8_t lang) {
  return Printable(texts::OpenResultText(opened, lang));
}

}  // namespace ravik::cli
