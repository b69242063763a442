/*
 * Turns a port name or a parsed address into an open port by looking its kind up in a table of
 * backends. The text overloads parse first and answer a bad name with a failed result, so a
 * backend sees only parsed addresses. The list overloads return one result per input, in input
 * order, with network ports opened on threads of their own while the calling thread opens the
 * local ones as one batch.
 */
#include <iterator>
#include <system_error>
#include <thread>

#include "serial/network_port.h"
#include "serial/open_stop.h"
#include "serial/port.h"

// The choice of backend by the kind of address: one table, so that nothing
// above or beside it matches names to find out what a port is.

namespace ravik::serial {

namespace {

using OpenBackend = OpenResult (*)(const PortAddress&, const LineSettings&, OpenStop*);

// Fits the device open to the table's signature; `stop` is dropped here, so it cannot interrupt a
// local open.
OpenResult OpenLocal(const PortAddress& address, const LineSettings& line, OpenStop*) {
  return OpenDevicePort(address.name, line);
}

struct Backend {
  PortAddress::Kind kind;
  OpenBackend open;
};

constexpr Backend kBackends[] = {
    {PortAddress::Kind::Com, OpenLocal},
    {PortAddress::Kind::Device, OpenLocal},
    {PortAddress::Kind::Rfc2217, OpenNetworkPort},
    {PortAddress::Kind::Raw, OpenNetworkPort},
};

OpenResult Malformed(const ParsedPortAddress& parsed) {
  auto fault = std::make_shared<NetworkFault>();
  fault->kind = NetworkFault::Kind::BadName;
  fault->address = parsed.address.name;
  fault->addressFault = parsed.fault;
  OpenResult r;
  r.path = parsed.address.name;
  r.error = OpenError::NoSuchPort;
  r.detail = OpenDetail::Network;
  r.network = std::move(fault);
  return r;
}

}  // namespace

OpenResult OpenUpdatePort(const PortAddress& address, const LineSettings& line, OpenStop* stop) {
  for (const Backend& b : kBackends) {
    if (b.kind == address.kind) return b.open(address, line, stop);
  }
  // A kind without a row is tried as a local device.
  return OpenLocal(address, line, stop);
}

OpenResult OpenUpdatePort(const std::string& path, const LineSettings& line) {
  const ParsedPortAddress parsed = ParsePortAddress(path);
  if (!parsed) return Malformed(parsed);
  return OpenUpdatePort(parsed.address, line);
}

OpenResult OpenUpdatePort(const std::string& path, uint32_t lineBaud) {
  return OpenUpdatePort(path, LineSettings{kUpdateBaud, lineBaud});
}

std::vector<OpenResult> OpenUpdatePorts(const std::vector<PortAddress>& ports, const LineSettings& line,
                                        OpenStop* stop) {
  // Sized before any thread starts: each thread writes only its own slot, so no lock is needed and
  // no slot moves.
  std::vector<OpenResult> results(ports.size());
  std::vector<std::thread> network;
  std::vector<size_t> local;
  std::vector<std::string> localPaths;
  for (size_t i = 0; i < ports.size(); ++i) {
    if (!ports[i].Network()) {
      local.push_back(i);
      localPaths.push_back(ports[i].name);
      continue;
    }
    // Each connect, negotiation and wait for a refusal takes its own time;
    // none waits for another's.
    try {
      // `i` is copied because the loop moves on; the rest is held by reference, which the join
      // before the return keeps valid.
      network.emplace_back([&, i] { results[i] = OpenUpdatePort(ports[i], line, stop); });
    } catch (const std::system_error&) {
      results[i] = OpenUpdatePort(ports[i], line, stop);  // no thread to be had: in turn
    }
  }
  std::vector<OpenResult> opened = OpenDevicePorts(localPaths, line);
  // The batch answers in the order of `localPaths`: with ports 0 and 2 local, `opened[1]` goes to
  // `results[2]`.
  for (size_t k = 0; k < local.size(); ++k) results[local[k]] = std::move(opened[k]);
  for (std::thread& t : network) t.join();
  return results;
}

std::vector<OpenResult> OpenUpdatePorts(const std::vector<std::string>& paths, const LineSettings& line) {
  std::vector<ParsedPortAddress> parsed;
  std::vector<PortAddress> valid;
  for (const std::string& path : paths) {
    parsed.push_back(ParsePortAddress(path));
    if (parsed.back()) valid.push_back(parsed.back().address);
  }
  std::vector<OpenResult> opened = OpenUpdatePorts(valid, line);
  std::vector<OpenResult> results;
  size_t next = 0;
  // `next` advances only on names that parsed: for good, bad, good, the third takes `opened[1]`.
  for (const ParsedPortAddress& p : parsed) results.push_back(p ? std::move(opened[next++]) : Malformed(p));
  return results;
}

}  // namespace ravik::serial
