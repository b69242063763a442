// Windows names its ports COM<n> whatever is behind them, and telling an
// adapter from a port of the machine needs the device installer's records;
// until those are read, every COM port that is present is listed as it is
// and counts as an adapter, as the port list always did here.

#include "serial/port_list.h"

namespace ravik::serial {

std::vector<ListedPort> ListPorts(const std::string& deviceDir, const SystemPaths&) {
  std::vector<ListedPort> ports;
  for (PortFinding& finding : DiscoverPorts(deviceDir)) {
    if (!finding.present) continue;
    ListedPort port;
    port.comName = finding.name;
    port.name = finding.name;
    port.device = ResolvePortPath(finding.name, deviceDir);
    port.finding = std::move(finding);
    port.adapter = true;
    ports.push_back(std::move(port));
  }
  return ports;
}

ListedPort DescribePort(const std::string& path, const std::string&, const SystemPaths&) {
  ListedPort port;
  port.name = path;
  port.device = path;
  return port;
}

}  // namespace ravik::serial
