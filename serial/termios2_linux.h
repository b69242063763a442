#pragma once

#include <cstdint>

// The line rate through the kernel's termios2 interface, which carries any
// rate as a number where termios knows only its fixed list. Kept apart from
// every file that includes <termios.h>: the kernel's own header defines the
// same names differently.

namespace ravik::serial {

// Sets input and output to `baud` as a number (BOTHER), leaving every other
// setting as it is. 0 or the system's error number.
int SetRateByNumber(int fd, uint32_t baud);

// The rates the kernel holds for the line, as numbers, whichever way they
// were set. 0 or the system's error number.
int ReadRates(int fd, uint32_t& input, uint32_t& output);

}  // namespace ravik::serial
