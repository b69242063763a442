#include "cli/fault_text.h"

#include "cli/output.h"
#include "texts/fault_texts.h"
#include "texts/network_texts.h"

namespace ravik::cli {

Message OpenFailureMessage(const serial::OpenResult& opened, const std::string& port, uint8_t lang) {
  Message message = texts::OpenFailureMessage(port, OpenFailureLine(opened, lang), opened.error, lang);
  message.hint = texts::OpenFailureHint(opened, lang);  // the advice that fits the port's rights
  // A port across the network has its own way out of each fault.
  if (opened.network) message.hint = PickUtf8(texts::NetworkFailureHint(*opened.network), lang);
  return message;
}

std::string OpenFailureLine(const serial::OpenResult& opened, uint8_t lang) {
  return Printable(texts::OpenResultText(opened, lang));
}

}  // namespace ravik::cli

namespace ravik::cli {

const char* OpenErrorKind(const serial::OpenResult& r) {
  using serial::OpenDetail;
  using serial::OpenError;
  switch (r.detail) {
    case OpenDetail::HeldOpen: return "held_open";
    case OpenDetail::LockFileHeld:
    case OpenDetail::LockFileInTheWay:
    case OpenDetail::LockFileBeingWritten: return "lock_file";
    case OpenDetail::HeldByThisProgram: return "held_here";
    case OpenDetail::ExclusiveFlagSet: return "exclusive";
    case OpenDetail::LockedByOther: return "locked";
    case OpenDetail::NoUart: return "no_uart";
    case OpenDetail::NoAccess: return "no_access";
    default: break;  // the kind of error says it
  }
  switch (r.error) {
    case OpenError::NoSuchPort: return "missing";
    case OpenError::Busy: return "busy";
    case OpenError::NotSerialPort: return "not_serial";
    case OpenError::PermissionDenied: return "no_access";
    default: break;
  }
  return "other";
}

}  // namespace ravik::cli
