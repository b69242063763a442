/*
 * Inspects the COM names one by one, then narrows the findings to usable names.
 */
#include "serial/port_discovery.h"

namespace ravik::serial {

std::vector<PortFinding> DiscoverPorts(const std::string& deviceDir) {
  std::vector<PortFinding> found;
  // Both ends count: 0 to 24 gives 25 findings, absent ports included.
  for (int n = kFirstProbedPort; n <= kLastProbedPort; ++n) {
    found.push_back(InspectPort("COM" + std::to_string(n), deviceDir));
  }
  return found;
}

std::vector<std::string> ProbePorts(const std::string& deviceDir) {
  std::vector<std::string> names;
  for (const PortFinding& port : DiscoverPorts(deviceDir)) {
    // A busy port is present but dropped here.
    if (port.usable()) names.push_back(port.name);
  }
  return names;
}

}  // namespace ravik::serial
