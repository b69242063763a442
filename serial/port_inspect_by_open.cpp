// Discovery for platforms where opening a port has no effect on the device
// before it is configured: a port can be used when it opens, and is closed
// again at once.

#include "serial/port_discovery.h"

namespace ravik::serial {

PortFinding InspectPort(const std::string& name, const std::string& deviceDir) {
  PortFinding finding;
  finding.name = name;
  finding.path = ResolvePortPath(name, deviceDir);
  const OpenResult r = OpenExclusive(finding.path);
  finding.present = r.error != OpenError::NoSuchPort;
  finding.error = r.error;
  if (finding.present && r.error != OpenError::None) finding.reason = r.Describe();
  return finding;
}

}  // namespace ravik::serial
