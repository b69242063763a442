#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include "serial/port.h"
#include "serial/system_paths.h"

// What Linux tells about a terminal device without opening it.

namespace ravik::serial {

struct PortHolder {
  int pid = 0;
  std::string program;  // the program's name, "" when unreadable
};

// The name of the program a process runs: the base name of the first word of
// its command line, unless that does not begin with the kernel's 15-byte
// command name, which then wins. "" when neither can be read.
std::string ProgramName(int pid, const SystemPaths& sys);

// Another process with a descriptor of `device` open, found in the process
// table where it can be read (other users' processes usually cannot, unless
// we are root). This process is never reported. A pseudo-terminal is the same
// only in the same devpts instance: the terminals of a container or chroot
// with its own instance share our device numbers but are other lines. A
// process that also holds a pseudo-terminal's master is the far end of the
// line (a bridge, an emulator, the simulated device), not a competing user,
// and is passed over.
std::optional<PortHolder> FindOtherHolder(const struct stat& device, const SystemPaths& sys);

// The same for several devices in one walk through the process table: the
// walk costs the same for one device as for many.
std::vector<std::optional<PortHolder>> FindOtherHolders(const std::vector<struct stat>& devices,
                                                        const SystemPaths& sys);

// Devices that are terminals but never a serial line: the controlling
// terminal, the console, virtual consoles and the pseudo-terminal master
// multiplexer (opening it makes a new terminal).
bool IsConsoleOrMultiplexer(const struct stat& device);

// Pseudo-terminal slaves (/dev/pts/N): no modem lines, so opening them has
// no effect on the far end.
bool IsPseudoTerminal(const struct stat& device);

// True when sysfs files the device under a class other than tty (a watchdog,
// a disk). Pseudo-terminals have no entry and are not caught here.
bool SysfsSaysNotATerminal(const struct stat& device, const SystemPaths& sys);

// The kernel's name of a device ("ttyS0"), from sysfs; "" when it has none.
std::string KernelName(const struct stat& device, const SystemPaths& sys);

// Owner, group and mode of the device, and the way in that fits them: a group
// to join only where the group may read and write, and never root's.
DeviceRights RightsOf(const std::string& owner, const std::string& group, mode_t mode);
DeviceRights RightsOf(const struct stat& device);

}  // namespace ravik::serial
