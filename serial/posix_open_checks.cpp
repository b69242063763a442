#include "serial/posix_open_checks.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "serial/com_names.h"
#include "serial/lock_file.h"
#include "serial/port_holders_linux.h"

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
  if (::access(path.c_str(), R_OK | W_OK) != 0 && (errno == EACCES || errno == EPERM)) {
    return OpenFailed(path, OpenError::PermissionDenied, errno, PermissionHint(device));
  }
  if (auto holder = FindOtherHolder(device, sys)) {
    OpenResult r = OpenFailed(path, OpenError::Busy, 0, "held by " + DescribeHolder(*holder));
    r.holderPid = holder->pid;
    return r;
  }
  std::vector<std::string> lockNames = {CanonicalLockName(path)};
  if (LockName(path) != lockNames.front()) lockNames.push_back(LockName(path));
  if (auto owner = FindLiveLock(sys.lockDir, lockNames)) {
    std::string who = owner->pid == static_cast<int>(::getpid())
                          ? "this program"
                          : DescribeHolder(PortHolder{owner->pid, ProgramName(owner->pid, sys)});
    OpenResult r = OpenFailed(path, OpenError::Busy, 0, "locked by " + who + " in " + owner->path);
    r.holderPid = owner->pid;
    return r;
  }
  OpenResult ok;
  ok.path = path;
  return ok;
}

}  // namespace ravik::serial
