#include "cli/fault_text.h"

#include "cli/output.h"
#include "texts/fault_texts.h"

namespace ravik::cli {

Message OpenFailureMessage(const serial::OpenResult& opened, const std::string& port, uint8_t lang) {
  Message message = texts::OpenFailureMessage(port, OpenFailureLine(opened, lang), opened.error, lang);
  message.hint = texts::OpenFailureHint(opened, lang);  // the advice that fits the port's rights
  return message;
}

std::string OpenFailureLine(const serial::OpenResult& opened, uint8_t lang) {
  return Printable(texts::OpenResultText(opened, lang));
}

}  // namespace ravik::cli
