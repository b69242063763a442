#include "serial/port_discovery.h"

#include "serial/port.h"

namespace ravik::serial {

std::vector<std::string> ProbePorts(const std::string& deviceDir) {
  std::vector<std::string> found;
  for (int n = kFirstProbedPort; n <= kLastProbedPort; ++n) {
    const std::string name = "COM" + std::to_string(n);
    OpenResult r = OpenExclusive(ResolvePortPath(name, deviceDir));
    if (r.port) found.push_back(name);  // closed again as r goes out of scope
  }
  return found;
}

}  // namespace ravik::serial
