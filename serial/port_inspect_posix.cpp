// Discovery on Linux decides from what the system reports whether a port can
// be opened. Opening a serial port raises DTR and RTS before any program can
// drop them, which resets many boards, so real ports are not opened here.
// Pseudo-terminals have no modem lines; they are opened and closed, which
// also reads the two things that only an open descriptor shows: the
// exclusive flag and a flock() of another program.

#include <sys/stat.h>

#include "serial/port_discovery.h"
#include "serial/port_holders_linux.h"
#include "serial/posix_open_checks.h"
#include "serial/posix_port.h"

namespace ravik::serial {

PortFinding InspectPort(const std::string& name, const std::string& deviceDir, const SystemPaths& sys) {
  PortFinding finding;
  finding.name = name;
  finding.path = ResolvePortPath(name, deviceDir);

  struct stat device {};
  const bool pseudoTerminal = ::stat(finding.path.c_str(), &device) == 0 && IsPseudoTerminal(device);
  const OpenResult r = pseudoTerminal ? OpenExclusive(finding.path, sys) : CheckBeforeOpen(finding.path, sys, device);
  // Nothing there, or a UART the kernel did not find: not a port at all.
  finding.present = r.error != OpenError::NoSuchPort;
  finding.error = r.error;
  if (finding.present && r.error != OpenError::None) finding.reason = r.Describe();
  return finding;
}

PortFinding InspectPort(const std::string& name, const std::string& deviceDir) {
  return InspectPort(name, deviceDir, SystemPaths{});
}

}  // namespace ravik::serial
