#include "serial/posix_open_checks.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "serial/com_names.h"

namespace ravik::serial {

namespace {

OpenError ClassifyStatErrno(int err) {
  switch (err) {
    case EACCES:
    case EPERM:
      return OpenError::PermissionDenied;
    case ENOENT:
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP:
      return OpenError::NoSuchPort;
    default:
      return OpenError::Other;
  }
}

}  // namespace

OpenResult OpenFailed(const std::string& path, OpenError error, int err, OpenDetail detail) {
  OpenResult r;
  r.error = error;
  r.sysError = err;
  if (err != 0) r.systemMessage = std::strerror(err);
  r.path = path;
  // Where no finding of ours names the cause, the system's message is it.
  if (detail == OpenDetail::None && error == OpenError::Other && err != 0) detail = OpenDetail::SystemReason;
  r.detail = detail;
  return r;
}

OpenResult HeldOpenBy(const std::string& path, const PortHolder& holder) {
  OpenResult r = OpenFailed(path, OpenError::Busy, 0, OpenDetail::HeldOpen);
  r.holderPid = holder.pid;
  r.holderProgram = holder.program;
  return r;
}

OpenResult LockedBy(const std::string& path, const LockOwner& owner, const SystemPaths& sys) {
  OpenDetail detail = OpenDetail::LockFileHeld;
  if (owner.pid == static_cast<int>(::getpid())) {
    detail = OpenDetail::HeldByThisProgram;
  } else if (owner.beingWritten) {
    detail = OpenDetail::LockFileBeingWritten;
  } else if (owner.pid == 0) {
    detail = OpenDetail::LockFileInTheWay;
  }
  OpenResult r = OpenFailed(path, OpenError::Busy, 0, detail);
  r.holderPid = owner.pid;
  r.holderProgram = ProgramName(owner.pid, sys);
  r.lockFile = owner.path;
  return r;
}

OpenResult AccessRefused(const std::string& path, int err, const struct stat& device) {
  OpenResult r = OpenFailed(path, OpenError::PermissionDenied, err, OpenDetail::NoAccess);
  r.rights = RightsOf(device);
  return r;
}

std::string CanonicalLockName(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return LockName(path);
  return LockName(resolved);
}

OpenResult CheckBeforeOpen(const std::string& path, const SystemPaths& sys, struct stat& device, HolderLook holders) {
  if (::stat(path.c_str(), &device) != 0) {
    const int err = errno;
    return OpenFailed(path, ClassifyStatErrno(err), err);
  }
  // Character devices that sysfs files under another class than tty (a
  // watchdog, a disk, a sound card) are never opened: opening some of them
  // has effects of its own.
  if (!S_ISCHR(device.st_mode) || IsConsoleOrMultiplexer(device) || SysfsSaysNotATerminal(device, sys)) {
    return OpenFailed(path, OpenError::NotSerialPort, 0);
  }
  // The serial driver makes ttyS0..ttyS3 whether or not a UART is fitted.
  const std::string kernelName = KernelName(device, sys);
  if (!kernelName.empty() && !UartPresent(kernelName, sys)) {
    OpenResult r = OpenFailed(path, OpenError::NoSuchPort, 0, OpenDetail::NoUart);
    r.kernelName = kernelName;
    return r;
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    // Taken at once: the rights look up users and groups, which may change errno.
    const int err = errno;
    if (err == EACCES || err == EPERM) return AccessRefused(path, err, device);
  }
  if (holders == HolderLook::Here) {
    if (auto holder = FindOtherHolder(device, sys)) return HeldOpenBy(path, *holder);
  }
  std::vector<std::string> lockNames = {CanonicalLockName(path)};
  if (LockName(path) != lockNames.front()) lockNames.push_back(LockName(path));
  if (auto owner = FindLiveLock(sys.lockDir, lockNames)) return LockedBy(path, *owner, sys);
  OpenResult ok;
  ok.path = path;
  return ok;
}

}  // namespace ravik::serial
