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

OpenResult OpenFailed(const std::string& path, OpenError error, int err, std::string detail) {
  OpenResult r;
  r.error = error;
  r.sysError = err;
  if (err != 0) r.systemMessage = std::strerror(err);
  r.path = path;
  r.detail = std::move(detail);
  return r;
}

OpenResult HeldOpenBy(const std::string& path, const PortHolder& holder) {
  OpenResult r = OpenFailed(path, OpenError::Busy, 0, DescribeHolder(holder) + " has it open");
  r.holderPid = holder.pid;
  r.holderProgram = holder.program;
  return r;
}

OpenResult LockedBy(const std::string& path, const LockOwner& owner, const SystemPaths& sys) {
  const PortHolder holder{owner.pid, ProgramName(owner.pid, sys)};
  std::string detail;
  if (owner.pid == static_cast<int>(::getpid())) {
    detail = "this program has it already";
  } else if (owner.pid == 0) {
    detail = "the lock file " + owner.path + " is in the way";
  } else {
    detail = DescribeHolder(holder) + " holds the lock file " + owner.path;
  }
  OpenResult r = OpenFailed(path, OpenError::Busy, 0, std::move(detail));
  r.holderPid = owner.pid;
  r.holderProgram = holder.program;
  return r;
}

std::string CanonicalLockName(const std::string& path) {
  char resolved[PATH_MAX];
  if (::realpath(path.c_str(), resolved) == nullptr) return LockName(path);
  return LockName(resolved);
}

OpenResult CheckBeforeOpen(const std::string& path, const SystemPaths& sys, struct stat& device) {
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
    return OpenFailed(path, OpenError::NoSuchPort, 0, "the kernel found no UART behind " + kernelName);
  }
  if (::access(path.c_str(), R_OK | W_OK) != 0) {
    // Taken at once: the hint looks up groups, which may change errno.
    const int err = errno;
    if (err == EACCES || err == EPERM) {
      return OpenFailed(path, OpenError::PermissionDenied, err, PermissionHint(device));
    }
  }
  if (auto holder = FindOtherHolder(device, sys)) return HeldOpenBy(path, *holder);
  std::vector<std::string> lockNames = {CanonicalLockName(path)};
  if (LockName(path) != lockNames.front()) lockNames.push_back(LockName(path));
  if (auto owner = FindLiveLock(sys.lockDir, lockNames)) return LockedBy(path, *owner, sys);
  OpenResult ok;
  ok.path = path;
  return ok;
}

}  // namespace ravik::serial
