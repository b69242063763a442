// On Linux the port list judges a port from what the kernel shows about it,
// without opening it: an open raises DTR and RTS before anyone can drop them,
// and many boards reset on that. Pseudo-terminals have no modem lines, so
// they are opened and closed, which also reads what only an open descriptor
// shows: the exclusive flag and another program's flock().

#include <sys/stat.h>

#include "serial/port_discovery.h"
#include "serial/port_holders_linux.h"
#include "serial/posix_open_checks.h"
#include "serial/posix_port.h"

namespace ravik::serial {

PortFinding InspectPort(const std::string& name, const std::string& deviceDir, const SystemPaths& sys) {
  PortFinding finding;
  finding.name = name;
  const std::string path = ResolvePortPath(name, deviceDir);

  struct stat device {};
  const bool pseudoTerminal = ::stat(path.c_str(), &device) == 0 && IsPseudoTerminal(device);
  finding.result = pseudoTerminal ? OpenExclusive(path, sys) : CheckBeforeOpen(path, sys, device);
  finding.result.port.reset();
  // Nothing there, or a UART the kernel did not find: not a port at all.
  finding.present = finding.result.error != OpenError::NoSuchPort;
  return finding;
}

PortFinding InspectPort(const std::string& name, const std::string& deviceDir) {
  return InspectPort(name, deviceDir, SystemPaths{});
}

}  // namespace ravik::serial
