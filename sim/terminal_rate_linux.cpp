// The rate the tool set on the terminal, read from the master side. Apart
// from the rest of the device: termios2, which carries any rate as a number,
// cannot share a file with the C library's termios.
#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <cstdint>

namespace ravik::sim {

uint32_t TerminalOutputBaud(int fd) {
  struct termios2 t {};
  if (::ioctl(fd, TCGETS2, &t) != 0) return 0;
  return t.c_ospeed;
}

}  // namespace ravik::sim
