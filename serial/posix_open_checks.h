#pragma once

#include <sys/stat.h>

#include <string>

#include "serial/lock_file.h"
#include "serial/port.h"
#include "serial/port_holders_linux.h"
#include "serial/system_paths.h"

// What the POSIX port layer finds out about a port before it opens it, shared
// by the open of an update and by port discovery.

namespace ravik::serial {

// A failed open with the system's error; one that the system's error alone
// explains (error Other) says so in its detail.
OpenResult OpenFailed(const std::string& path, OpenError error, int err, OpenDetail detail = OpenDetail::None);

// Busy, naming who has the port: a process with it open, or the owner of a
// lock file on it.
OpenResult HeldOpenBy(const std::string& path, const PortHolder& holder);
OpenResult LockedBy(const std::string& path, const LockOwner& owner, const SystemPaths& sys);

// Refused for the device's rights, which it names.
OpenResult AccessRefused(const std::string& path, int err, const struct stat& device);

// Whether CheckBeforeOpen looks for other processes that hold the port: the
// look costs a walk through every process's descriptors, so an open makes it
// once, after its own open (AfterOpen), and a look without an open here.
enum class HolderLook { Here, AfterOpen };

// Stats `path` into `device` and refuses, without opening anything, what is
// not a usable serial port: a missing device, one that is no terminal or only
// a console, a UART the kernel did not find, a device we may not read and
// write, one that another process holds open (unless the caller looks for
// that itself), and one under someone's lock file. Returns error None when
// nothing stands in the way.
OpenResult CheckBeforeOpen(const std::string& path, const SystemPaths& sys, struct stat& device,
                           HolderLook holders = HolderLook::Here);

// The lock-file name of the device node behind `path`, links followed, so a
// port reached through a COM link is locked under the kernel's name.
std::string CanonicalLockName(const std::string& path);

}  // namespace ravik::serial
