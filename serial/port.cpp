/*
 * Maps the kind of an open failure to a fixed phrase, a string literal that callers must not free.
 */
#include "serial/port.h"

// What every platform's port layer shares.

namespace ravik::serial {

const char* OpenErrorText(OpenError error) {
  switch (error) {
    case OpenError::None: return "opened";
    case OpenError::NoSuchPort: return "no such port";
    case OpenError::Busy: return "the port is held by another program";
    case OpenError::NotSerialPort: return "not a serial port";
    case OpenError::PermissionDenied: return "permission denied";
    case OpenError::Other: return "the port cannot be opened";
  }
  // Reached only by a value outside the enum.
  return "unknown error";
}

}  // namespace ravik::serial
