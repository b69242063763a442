#include "serial/termios2_linux.h"

// Only the kernel's definitions here (struct termios2, BOTHER, TCGETS2,
// TCSETS2): <termios.h> must not come into this file.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cerrno>

namespace ravik::serial {

int SetRateByNumber(int fd, uint32_t baud) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
  t.c_cflag &= ~static_cast<tcflag_t>(CBAUD | (CBAUD << IBSHIFT));
  t.c_cflag |= BOTHER | (BOTHER << IBSHIFT);
  t.c_ispeed = baud;
  t.c_ospeed = baud;
  if (::ioctl(fd, TCSETS2, &t) != 0) return errno;
  return 0;
}

int ReadRates(int fd, uint32_t& input, uint32_t& output) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return errno;
  input = t.c_ispeed;
  output = t.c_ospeed;
  return 0;
}

}  // namespace ravik::serial
