// Where opening a COM port leaves the device alone until it is configured
// (Windows), the port list simply tries each port: it counts as free when it
// opens, and it is closed again at once.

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
