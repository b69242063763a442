#include "serial/posix_port.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "serial/com_names.h"
#include "serial/port_address.h"
#include "serial/port_holders_linux.h"
#include "serial/posix_open_checks.h"
#include "serial/posix_sleep.h"

// How the line settings of the update map onto termios:
//  - driver queues of 8096 bytes: Linux tty buffers have a fixed size and
//    cannot be set from user space; nothing to do.
//  - no read or write time-outs: reads and writes here wait in poll() for as
//    long as the caller's bound allows, and can be cancelled.
//  - receive-character event mask: nothing waits for events; the receive
//    queue is polled with FIONREAD, so there is no equivalent to set.
//  - flushing the transmit buffers after the purge: nothing has been written
//    yet when the port is opened, and tcdrain() could wait on a peer that is
//    not reading, so only the receive side is flushed.

namespace ravik::serial {

const char* const kDefaultDeviceDir = "/dev";

namespace {

using Clock = std::chrono::steady_clock;

OpenError ClassifyOpenErrno(int err) {
  switch (err) {
    case ENOENT:
    case ENXIO:
    case ENODEV:
    case ENOTDIR:
    case ENAMETOOLONG:
      return OpenError::NoSuchPort;
    case EBUSY:
    case EWOULDBLOCK:
      return OpenError::Busy;
    case EACCES:
    case EPERM:
      return OpenError::PermissionDenied;
    case EISDIR:
    case ENOTTY:
      return OpenError::NotSerialPort;
    default:
      return OpenError::Other;
  }
}

OpenResult LineNotTaken(const std::string& path, const LineFault& fault, uint32_t baud) {
  OpenResult r = OpenFailed(path, OpenError::Other, fault.refused ? fault.error : 0,
                            fault.refused ? OpenDetail::SettingRefused : OpenDetail::SettingNotKept);
  r.setting = fault.setting;
  if (fault.setting == LineSetting::Rate) {
    r.baud = baud;
    r.baudReadBack = fault.rateReadBack;
  }
  return r;
}

// A port someone made exclusive: the holder where the process table shows
// one; otherwise the flag alone, with what kind of terminal keeps it.
OpenResult ExclusiveRefusal(const std::string& path, const struct stat& device, const SystemPaths& sys) {
  if (auto holder = FindOtherHolder(device, sys)) return HeldOpenBy(path, *holder);
  OpenResult r = OpenFailed(path, OpenError::Busy, EBUSY, OpenDetail::ExclusiveFlagSet);
  r.pseudoTerminal = IsPseudoTerminal(device);
  return r;
}

}  // namespace

std::string ResolvePortPath(const std::string& name, const std::string& deviceDir) {
  if ((!name.empty() && name.front() == '/') || IsNetworkPortName(name)) return name;
  std::string dir = deviceDir.empty() ? std::string(kDefaultDeviceDir) : deviceDir;
  if (dir.back() != '/') dir += '/';
  if (const auto number = ComNumber(name)) {
    // The udev rule's link wins; without it, the rule's own table.
    const auto kernelName = KernelNameForCom(*number);
    std::error_code ec;
    if (kernelName && !std::filesystem::exists(dir + name, ec)) return dir + *kernelName;
  }
  return dir + name;
}

OpenResult OpenExclusive(const std::string& path) { return OpenExclusive(path, SystemPaths{}); }

OpenResult OpenExclusive(const std::string& path, const SystemPaths& sys) {
  struct stat st {};
  OpenResult r = OpenBeforeHolderLook(path, sys, st);
  if (!r.port) return r;
  // The one look for other holders: after our open, so that it also sees
  // anyone who opened the port while we were getting there.
  if (auto holder = FindOtherHolder(st, sys)) return HeldOpenBy(path, *holder);
  return r;
}

OpenResult OpenBeforeHolderLook(const std::string& path, const SystemPaths& sys, struct stat& st,
                                const LineSettings* line, const TermiosCalls& calls) {
  OpenResult refused = CheckBeforeOpen(path, sys, st, HolderLook::AfterOpen);
  if (refused.error != OpenError::None) return refused;

  // Terminal programs look for this file and keep away; it goes when the
  // port is closed.
  std::unique_ptr<PortLock> lock;
  LockOwner owner;
  if (PortLock::Take(sys.lockDir, CanonicalLockName(path), lock, owner) == PortLock::Result::Held) {
    return LockedBy(path, owner, sys);
  }

  // The open raises DTR and RTS (the kernel does, on any terminal with a
  // rate); from here to the line's set-up below only calls that take no
  // time are made.
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    const OpenError error = ClassifyOpenErrno(err);
    if (error == OpenError::PermissionDenied) return AccessRefused(path, err, st);
    if (err == EBUSY) return ExclusiveRefusal(path, st, sys);
    return OpenFailed(path, error, err);
  }

  // Anything that is not a terminal is closed at once and never written to.
  struct termios tio {};
  if (!::isatty(fd) || ::tcgetattr(fd, &tio) != 0) {
    ::close(fd);
    return OpenFailed(path, OpenError::NotSerialPort, ENOTTY);
  }

  // The lock catches everyone who asks the same way, this program included.
  // A port that another program locked or made exclusive is its own: its
  // line is not touched.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EWOULDBLOCK) return OpenFailed(path, OpenError::Busy, err, OpenDetail::LockedByOther);
    return OpenFailed(path, OpenError::Other, err);
  }

  // Root opens a terminal whatever its exclusive flag says, so the flag is
  // read, and a port that another program made exclusive is left to it.
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive != 0) {
    ::close(fd);
    return ExclusiveRefusal(path, st, sys);
  }
  const bool setExclusive = ::ioctl(fd, TIOCEXCL) == 0;

  const int cancelFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (cancelFd < 0) {
    const int err = errno;
    if (setExclusive) ::ioctl(fd, TIOCNXCL);
    ::close(fd);
    return OpenFailed(path, OpenError::Other, err);
  }

  auto* port = new PosixPort(fd, cancelFd, path);
  port->lock_ = std::move(lock);
  port->clearExclusiveAtClose_ = setExclusive;
  port->opened_ = tio;
  OpenResult r;
  r.path = path;
  r.port.reset(port);
  if (line == nullptr) return r;
  const LineFault fault = port->Configure(*line, calls);
  if (fault.setting == LineSetting::None) return r;
  port->PutBackOpenedSettings();
  return LineNotTaken(path, fault, line->baud);  // the port goes, and with it our exclusive flag and lock
}

OpenResult OpenUpdatePort(const std::string& path, const LineSettings& line, const TermiosCalls& calls) {
  OpenCalls openCalls;
  openCalls.termios = calls;
  return std::move(OpenDevicePorts({path}, line, SystemPaths{}, openCalls).front());
}

OpenResult OpenDevicePort(const std::string& path, const LineSettings& line) {
  return OpenUpdatePort(path, line, TermiosCalls::System());
}

std::vector<OpenResult> OpenDevicePorts(const std::vector<std::string>& paths, const LineSettings& line) {
  return OpenDevicePorts(paths, line, SystemPaths{}, OpenCalls{});
}

std::vector<OpenResult> OpenDevicePorts(const std::vector<std::string>& paths, const LineSettings& line,
                                        const SystemPaths& sys, const OpenCalls& calls) {
  std::vector<OpenResult> results(paths.size());
  std::vector<size_t> opened;  // index into paths, for each device below
  std::vector<struct stat> devices;
  for (size_t i = 0; i < paths.size(); ++i) {
    struct stat st {};
    results[i] = OpenBeforeHolderLook(paths[i], sys, st, &line, calls.termios);
    if (!results[i].port) continue;
    opened.push_back(i);
    devices.push_back(st);
  }
  // One walk through the process table for every port, after all the opens.
  const auto holders = calls.findHolders(devices, sys);
  for (size_t k = 0; k < opened.size(); ++k) {
    OpenResult& r = results[opened[k]];
    if (!holders[k]) continue;
    // Left as the other program had it; the port goes, and with it our
    // exclusive flag and lock.
    static_cast<PosixPort&>(*r.port).PutBackOpenedSettings();
    r = HeldOpenBy(r.path, *holders[k]);
  }
  return results;
}

PosixPort::PosixPort(int fd, int cancelFd, std::string path)
    : fd_(fd), cancelFd_(cancelFd), path_(std::move(path)) {}

PosixPort::~PosixPort() {
  // The lock file goes before the descriptor: once the last descriptor of a
  // terminal whose other side has gone is closed, the system may give its
  // name to a new terminal at once, and our lock must not stand there as if
  // we held that one.
  lock_.reset();
  // The exclusive flag outlives our descriptor when someone else keeps the
  // terminal open (a simulated device does), so clear it before leaving, but
  // only where it was ours.
  if (clearExclusiveAtClose_) ::ioctl(fd_, TIOCNXCL);
  ::close(fd_);
  ::close(cancelFd_);
}

void PosixPort::PutBackOpenedSettings() { ::tcsetattr(fd_, TCSANOW, &opened_); }

LineFault PosixPort::Configure(const LineSettings& line, const TermiosCalls& calls) {
  struct stat st {};
  // A pseudo-terminal hands every byte to the other side at once, so its
  // output queue is always empty and says nothing about a line; it has no
  // modem lines either (TIOCMBIC and TIOCMGET fail on it).
  pseudoTerminal_ = ::fstat(fd_, &st) == 0 && IsPseudoTerminal(st);
  const LineFault fault = ApplyUpdateLine(fd_, line.baud, !pseudoTerminal_, calls);
  if (fault.setting != LineSetting::None) return fault;

  // By the line's clock first, then by the driver's queue where it gives one:
  // a usb-serial driver counts its own buffer, not the bytes already in the
  // adapter's FIFO, so its figure alone could run far ahead of the line.
  const uint32_t pace = line.paceBaud != 0 ? line.paceBaud : line.baud;
  PaceWrites(LinePacer(
      pace, [this] { return OutputQueued(); }, [this](Deadline until) { return SleepUnlessCancelled(until); },
      &Clock::now));

  // Empty and settle the receive side: flush, look, flush again.
  PurgeInput();
  uint32_t discarded = 0;
  BytesWaiting(discarded);
  PurgeInput();
  return {};
}

bool PosixPort::BytesWaiting(uint32_t& count) {
  int n = 0;
  if (::ioctl(fd_, FIONREAD, &n) != 0 || n < 0) {
    count = 0;
    return false;
  }
  count = static_cast<uint32_t>(n);
  return true;
}

void PosixPort::PurgeInput() { ::tcflush(fd_, TCIFLUSH); }

void PosixPort::WakeForCancel() {
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(cancelFd_, &one, sizeof one);
}

IoStatus PosixPort::WaitReady(short events, Deadline deadline, int& error) {
  for (;;) {
    if (cancelled()) return IoStatus::Cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return IoStatus::TimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    struct pollfd fds[2] = {{fd_, events, 0}, {cancelFd_, POLLIN, 0}};
    const int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      error = errno;
      return IoStatus::Failed;
    }
    if (fds[1].revents != 0 || cancelled()) return IoStatus::Cancelled;
    if (fds[0].revents & (events | POLLHUP | POLLERR | POLLNVAL)) return IoStatus::Ok;
  }
}

// Moves `count` bytes with `step` (one non-blocking read or write from the
// given offset), waiting in poll() for `events` whenever the port is not
// ready, until done, cancelled, failed or past the deadline.
template <typename Step>
IoResult PosixPort::Transfer(size_t count, short events, Deadline deadline, Step step) {
  IoResult r;
  while (r.count < count) {
    const ssize_t n = step(r.count);
    if (n > 0) {
      r.count += static_cast<size_t>(n);
      continue;
    }
    if (n == 0) {  // the other end hung up
      r.status = IoStatus::Failed;
      r.error = EIO;
      return r;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      r.status = IoStatus::Failed;
      r.error = errno;
      return r;
    }
    r.status = WaitReady(events, deadline, r.error);
    if (r.status != IoStatus::Ok) return r;
  }
  r.status = IoStatus::Ok;
  return r;
}

IoResult PosixPort::ReadBefore(uint8_t* buffer, size_t count, Deadline deadline) {
  return Transfer(count, POLLIN, deadline,
                  [&](size_t done) { return ::read(fd_, buffer + done, count - done); });
}

IoStatus PosixPort::WaitForInputBefore(Deadline deadline) {
  for (;;) {
    if (cancelled()) return IoStatus::Cancelled;
    const auto now = Clock::now();
    if (now >= deadline) return IoStatus::TimedOut;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now).count();
    struct pollfd fds[2] = {{fd_, POLLIN, 0}, {cancelFd_, POLLIN, 0}};
    const int rc = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, INT_MAX)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return IoStatus::Failed;
    }
    if (fds[1].revents != 0 || cancelled()) return IoStatus::Cancelled;
    const short seen = fds[0].revents;
    if (seen & (POLLHUP | POLLERR | POLLNVAL)) {
      // A hung-up terminal stays "ready" for ever; only bytes still queued
      // are worth waking for, otherwise the caller would spin on it.
      uint32_t queued = 0;
      return BytesWaiting(queued) && queued > 0 ? IoStatus::Ok : IoStatus::Failed;
    }
    if (seen & POLLIN) return IoStatus::Ok;
  }
}

IoResult PosixPort::HandToDriverBefore(const uint8_t* buffer, size_t count, Deadline deadline) {
  return Transfer(count, POLLOUT, deadline,
                  [&](size_t done) { return ::write(fd_, buffer + done, count - done); });
}

std::optional<size_t> PosixPort::OutputQueued() const {
  if (pseudoTerminal_) return std::nullopt;
  int queued = 0;
  if (::ioctl(fd_, TIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
  return static_cast<size_t>(queued);
}

bool PosixPort::SleepUnlessCancelled(Deadline until) {
  if (cancelled()) return false;
  return SleepUnlessReadable(cancelFd_, until) && !cancelled();
}

}  // namespace ravik::serial
