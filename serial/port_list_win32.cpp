// Windows names its ports COM<n> whatever is behind them; what each one is
// comes from the device installer's records (com_port_records.h). A port
// that opens but has no record (Wine keeps none) is listed as of unknown
// kind and is no adapter: --all never takes a port it cannot tell from the
// machine's own.

#include "serial/com_port_records.h"
#include "serial/port_list.h"

namespace ravik::serial {

std::vector<ListedPort> ListPorts(const std::string& deviceDir, const SystemPaths&) {
  const std::vector<ComPortRecord> records = ReadComPortRecords();
  std::vector<PortFinding> findings = DiscoverPorts(deviceDir);
  for (const std::string& name : ComNamesBeyondTheTable(records)) findings.push_back(InspectPort(name, deviceDir));
  std::vector<ListedPort> ports;
  for (PortFinding& finding : findings) {
    if (!finding.present) continue;
    ListedPort port;
    port.comName = finding.name;
    port.name = finding.name;
    port.device = ResolvePortPath(finding.name, deviceDir);
    DescribeFromRecord(port, RecordOfPort(records, finding.name));
    port.finding = std::move(finding);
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
