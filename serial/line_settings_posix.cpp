#include "serial/line_settings_posix.h"

#include <sys/ioctl.h>

#include <cerrno>
#include <cstdlib>

#include "serial/termios2_linux.h"

namespace ravik::serial {

namespace {

constexpr tcflag_t kInputTranslation = IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | INPCK | IUCLC;
constexpr tcflag_t kSoftwareFlow = IXON | IXOFF | IXANY;
constexpr tcflag_t kLineEditing = ECHO | ECHONL | ICANON | ISIG | IEXTEN;

LineFault Refused(LineSetting setting, int error) { return LineFault{setting, true, error, 0}; }
LineFault NotKept(LineSetting setting, uint32_t rate = 0) { return LineFault{setting, false, 0, rate}; }

void MakeUpdateLine(struct termios& tio) {
  tio.c_iflag &= ~(kInputTranslation | kSoftwareFlow);
  tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  tio.c_lflag &= ~kLineEditing;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | CSTOPB | CRTSCTS);
  tio.c_cflag |= CS8 | CREAD | CLOCAL;
  // With VMIN 0 a non-blocking read of an empty queue returns 0, which looks
  // like a hang-up; with VMIN 1 it says EAGAIN, and poll() does the waiting.
  tio.c_cc[VMIN] = 1;
  tio.c_cc[VTIME] = 0;
}

// The first part of the line, other than its rate, that `tio` does not hold.
LineSetting FirstNotKept(const struct termios& tio) {
  if ((tio.c_cflag & CSIZE) != CS8 || (tio.c_cflag & (PARENB | CSTOPB)) != 0) return LineSetting::DataFormat;
  if ((tio.c_iflag & kSoftwareFlow) != 0 || (tio.c_cflag & CRTSCTS) != 0) return LineSetting::FlowControl;
  if ((tio.c_iflag & kInputTranslation) != 0 || (tio.c_oflag & OPOST) != 0 || (tio.c_lflag & kLineEditing) != 0 ||
      (tio.c_cflag & (CREAD | CLOCAL)) != (CREAD | CLOCAL) || tio.c_cc[VMIN] != 1 || tio.c_cc[VTIME] != 0) {
    return LineSetting::RawBytes;
  }
  return LineSetting::None;
}

// A rate the kernel holds as a number may come back as the rate the driver
// really reached; within 1% the line still works (both ends of a UART
// together tolerate about 3%). A rate by constant comes back exactly.
bool RateKept(uint32_t asked, uint32_t got, bool byConstant) {
  if (byConstant) return got == asked;
  const uint64_t diff = got > asked ? got - asked : asked - got;
  return diff * 100 <= asked;
}

// The driver has no modem lines to set (a pseudo-terminal, some virtual ports).
bool NoModemLines(int error) { return error == ENOTTY || error == EINVAL; }

}  // namespace

TermiosCalls TermiosCalls::System() {
  TermiosCalls c;
  c.get = [](int fd, struct termios& tio) { return ::tcgetattr(fd, &tio) == 0 ? 0 : errno; };
  c.set = [](int fd, const struct termios& tio) { return ::tcsetattr(fd, TCSANOW, &tio) == 0 ? 0 : errno; };
  c.setRateByNumber = &SetRateByNumber;
  c.readRates = &ReadRates;
  c.modemLines = [](int fd, unsigned long request, int& lines) { return ::ioctl(fd, request, &lines) == 0 ? 0 : errno; };
  return c;
}

speed_t StandardSpeed(uint32_t baud) {
  switch (baud) {
    case 50: return B50;
    case 75: return B75;
    case 110: return B110;
    case 134: return B134;
    case 150: return B150;
    case 200: return B200;
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 1800: return B1800;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    case 230400: return B230400;
    case 460800: return B460800;
    case 500000: return B500000;
    case 576000: return B576000;
    case 921600: return B921600;
    case 1000000: return B1000000;
    case 1152000: return B1152000;
    case 1500000: return B1500000;
    case 2000000: return B2000000;
    case 2500000: return B2500000;
    case 3000000: return B3000000;
    case 3500000: return B3500000;
    case 4000000: return B4000000;
    default: return 0;
  }
}

LineFault ApplyUpdateLine(int fd, uint32_t baud, bool hasModemLines, const TermiosCalls& calls) {
  // DTR and RTS first, before anything else is asked of the port: the open
  // raised them, and many boards hold their reset or boot pin on one of
  // them. A driver without modem lines says so and is left alone; the lines
  // are dropped again and read back below, once the rate is set.
  int drop = TIOCM_DTR | TIOCM_RTS;
  if (const int e = calls.modemLines(fd, TIOCMBIC, drop); e != 0 && hasModemLines && !NoModemLines(e)) {
    return Refused(LineSetting::ModemLines, e);
  }
  if (baud == 0) return Refused(LineSetting::Rate, EINVAL);
  struct termios tio {};
  if (const int e = calls.get(fd, tio)) return Refused(LineSetting::CurrentSettings, e);

  // Everything but the rate first, at the rate the port has: a call that
  // fails then says the port refuses the line's form, not its rate.
  MakeUpdateLine(tio);
  if (const int e = calls.set(fd, tio)) return Refused(LineSetting::LineForm, e);
  // tcsetattr() succeeds when any one of the changes took; only reading
  // back tells whether all did.
  if (const int e = calls.get(fd, tio)) return Refused(LineSetting::CurrentSettings, e);
  if (const LineSetting missing = FirstNotKept(tio); missing != LineSetting::None) return NotKept(missing);

  // The rate: by its constant where termios has one, by number otherwise,
  // never replaced by another.
  const speed_t speed = StandardSpeed(baud);
  if (speed != 0) {
    // The input rate follows the output rate, whatever an earlier program left.
    tio.c_cflag &= ~static_cast<tcflag_t>(CIBAUD);
    if (::cfsetospeed(&tio, speed) != 0 || ::cfsetispeed(&tio, speed) != 0) {
      return Refused(LineSetting::Rate, errno);
    }
    if (const int e = calls.set(fd, tio)) return Refused(LineSetting::Rate, e);
  } else if (const int e = calls.setRateByNumber(fd, baud)) {
    return Refused(LineSetting::Rate, e);
  }
  uint32_t input = 0;
  uint32_t output = 0;
  if (const int e = calls.readRates(fd, input, output)) return Refused(LineSetting::Rate, e);
  if (!RateKept(baud, output, speed != 0)) return NotKept(LineSetting::Rate, output);
  if (!RateKept(baud, input, speed != 0)) return NotKept(LineSetting::Rate, input);
  // Setting the rate must not have undone the rest.
  if (const int e = calls.get(fd, tio)) return Refused(LineSetting::CurrentSettings, e);
  if (const LineSetting missing = FirstNotKept(tio); missing != LineSetting::None) return NotKept(missing);

  if (!hasModemLines) return {};
  // A rate set from B0 raises the lines again on some drivers.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (const int e = calls.modemLines(fd, TIOCMBIC, lines)) {
    // A driver without modem lines has no DTR or RTS that could be on.
    if (NoModemLines(e)) return {};
    return Refused(LineSetting::ModemLines, e);
  }
  lines = 0;
  if (const int e = calls.modemLines(fd, TIOCMGET, lines)) {
    if (NoModemLines(e)) return {};
    return Refused(LineSetting::ModemLines, e);
  }
  if ((lines & (TIOCM_DTR | TIOCM_RTS)) != 0) return NotKept(LineSetting::ModemLines);
  return {};
}

}  // namespace ravik::serial
