// Discovery for platforms where opening a port has no effect on the device
// before it is configured: a port can be used when it opens, and is closed
// again at once.

#include "serial/port_discovery.h"

namespace ravik::serial {

PortFinding InspectPort(const std::string& name, const std::string& deviceDir) {
  PortFinding finding;
  finding.name = name;
  finding.result = OpenExclusive(ResolvePortPath(name, deviceDir));
  finding.result.port.reset();
  finding.present = finding.result.error != OpenError::NoSuchPort;
  return finding;
}

}  // namespace ravik::serial
