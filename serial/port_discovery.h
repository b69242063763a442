#pragma once

#include <string>
#include <vector>

#include "serial/port.h"

namespace ravik::serial {

inline constexpr int kFirstProbedPort = 0;
inline constexpr int kLastProbedPort = 24;

// What discovery learned about one COM name.
struct PortFinding {
  std::string name;      // "COM3"
  bool present = false;  // a device answers to the name
  // The path the name resolves to and, for a present port that cannot be
  // opened now, the cause; error None where it can. Never holds a port.
  OpenResult result;

  bool usable() const { return present && result.error == OpenError::None; }
};

// Whether the port `name` (resolved as ResolvePortPath does) could be opened
// for an update now. Each platform defines this; it opens the port only where
// the system cannot tell otherwise, and never configures it or sends a byte.
PortFinding InspectPort(const std::string& name, const std::string& deviceDir);

// COM0 to COM24 under deviceDir, in ascending order.
std::vector<PortFinding> DiscoverPorts(const std::string& deviceDir);

// The names of the ports that can be opened, as "COM<n>" in ascending order.
std::vector<std::string> ProbePorts(const std::string& deviceDir);

}  // namespace ravik::serial
