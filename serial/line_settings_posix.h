#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>

#include "serial/port.h"

// The update's line on a POSIX terminal, set and read back. The system calls
// go through TermiosCalls so that tests can make any one of them fail or read
// back otherwise.

namespace ravik::serial {

// Each returns 0 or the system's error number.
struct TermiosCalls {
  std::function<int(int fd, struct termios& tio)> get;        // tcgetattr
  std::function<int(int fd, const struct termios& tio)> set;  // tcsetattr, at once
  std::function<int(int fd, uint32_t baud)> setRateByNumber;  // a rate termios has no constant for
  std::function<int(int fd, uint32_t& input, uint32_t& output)> readRates;
  std::function<int(int fd, unsigned long request, int& lines)> modemLines;  // TIOCMBIC, TIOCMGET

  // The real calls.
  static TermiosCalls System();
};

// What did not take, for OpenUpdatePort to report; setting None when the
// line is as the update needs it.
struct LineFault {
  LineSetting setting = LineSetting::None;
  bool refused = false;       // the call failed (error); otherwise it read back otherwise
  int error = 0;
  uint32_t rateReadBack = 0;  // for Rate
};

// The termios constant of a rate that has one, 0 for any other rate. B0 is
// no rate (it hangs the line up), so 0 baud has none.
speed_t StandardSpeed(uint32_t baud);

// Puts the terminal at `fd` into the update's line: DTR and RTS off first
// (asked of every port; one without modem lines refuses the call), then raw
// 8N1 at `baud`, no flow control, and, where it has modem lines, DTR and RTS
// off once more and read back. Every call's result is looked at and every
// setting read back.
LineFault ApplyUpdateLine(int fd, uint32_t baud, bool hasModemLines, const TermiosCalls& calls);

}  // namespace ravik::serial
