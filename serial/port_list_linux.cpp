// What Linux tells about each port, read from sysfs directly rather than
// through libudev: the kernel's attributes (idVendor, serial, ...) are there
// whether or not a udev daemon runs (containers, chroots, early boot), the
// tree can be swapped for a made-up one in tests (SystemPaths), and no
// library is added to the build. The one thing udev makes, the
// /dev/serial/by-id links, is read from the device directory.

#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string_view>

#include "serial/com_names.h"
#include "serial/port_holders_linux.h"
#include "serial/port_list.h"
#include "serial/posix_port.h"

namespace ravik::serial {

namespace fs = std::filesystem;

namespace {

// Kernel names of USB serial ports (a CDC-ACM device, a USB serial adapter).
constexpr std::string_view kUsbSerialPrefix = "ttyUSB";
constexpr std::string_view kUsbModemPrefix = "ttyACM";
constexpr std::string_view kUartPrefix = "ttyS";
// How far up the device tree a port's USB device may sit: port, tty class
// directory, usb-serial port, interface, device.
constexpr int kMostLevelsToUsbDevice = 6;

bool StartsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The number after `prefix` in a kernel name ("ttyUSB12" -> 12).
std::optional<int> NumberAfter(std::string_view name, std::string_view prefix) {
  if (!StartsWith(name, prefix) || name.size() == prefix.size() || name.size() > prefix.size() + 6) {
    return std::nullopt;
  }
  int n = 0;
  for (char c : name.substr(prefix.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

PortKind KindOfName(std::string_view kernelName) {
  if (NumberAfter(kernelName, kUsbSerialPrefix)) return PortKind::UsbSerial;
  if (NumberAfter(kernelName, kUsbModemPrefix)) return PortKind::UsbModem;
  if (NumberAfter(kernelName, kUartPrefix)) return PortKind::OnBoardUart;
  return PortKind::Other;
}

std::string Attribute(const fs::path& dir, const char* name) {
  std::ifstream in(dir / name);
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
  return value;
}

// The USB device above a port in the device tree: the first directory up
// from the port that has a vendor id. The interface on the way gives the
// port's number on a device with several.
std::optional<UsbFacts> UsbFactsOf(const struct stat& device, const SystemPaths& sys) {
  std::error_code ec;
  const fs::path entry = fs::path(sys.sys) / "dev/char" /
                         (std::to_string(major(device.st_rdev)) + ":" + std::to_string(minor(device.st_rdev)));
  fs::path dir = fs::canonical(entry, ec);
  if (ec) return std::nullopt;
  const fs::path root = fs::canonical(sys.sys, ec);
  UsbFacts facts;
  for (int level = 0; level < kMostLevelsToUsbDevice && dir.has_relative_path() && dir != root;
       ++level, dir = dir.parent_path()) {
    if (facts.interfaceNumber < 0) {
      const std::string number = Attribute(dir, "bInterfaceNumber");
      if (!number.empty()) facts.interfaceNumber = static_cast<int>(std::strtol(number.c_str(), nullptr, 16));
    }
    facts.vendorId = Attribute(dir, "idVendor");
    if (facts.vendorId.empty()) continue;
    facts.productId = Attribute(dir, "idProduct");
    facts.manufacturer = Attribute(dir, "manufacturer");
    facts.product = Attribute(dir, "product");
    facts.serial = Attribute(dir, "serial");
    return facts;
  }
  return std::nullopt;
}

// The udev link under <deviceDir>/serial/by-id that leads to `path`, if any.
std::string ByIdLink(const std::string& path, const std::string& deviceDir) {
  std::error_code ec;
  const fs::path target = fs::canonical(path, ec);
  if (ec) return "";
  std::vector<std::string> links;
  for (fs::directory_iterator it(fs::path(deviceDir) / "serial/by-id", ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code linkEc;
    if (fs::canonical(it->path(), linkEc) == target && !linkEc) links.push_back(it->path().string());
  }
  if (links.empty()) return "";
  std::sort(links.begin(), links.end());  // one answer however the directory is ordered
  return links.front();
}

// Fills in everything but the finding and the COM name.
void Describe(ListedPort& port, const std::string& path, const std::string& deviceDir, const SystemPaths& sys) {
  struct stat device {};
  std::error_code ec;
  port.device = fs::canonical(path, ec).string();
  if (ec || ::stat(path.c_str(), &device) != 0) {
    port.device = path;
    return;
  }
  std::string kernelName = KernelName(device, sys);
  if (kernelName.empty()) {
    // No sysfs entry: a pseudo-terminal (they never have one), or a system
    // without sysfs, where the node's name is all there is.
    if (IsPseudoTerminal(device)) {
      port.kind = PortKind::PseudoTerminal;
    } else {
      port.kind = KindOfName(fs::path(port.device).filename().string());
      if (port.kind == PortKind::Other) port.kind = PortKind::Unknown;
    }
  } else {
    port.kind = KindOfName(kernelName);
    // Shown under the kernel's name where the device directory has it.
    const fs::path named = fs::path(deviceDir) / kernelName;
    if (fs::exists(named, ec)) port.device = named.string();
  }
  if (const auto facts = UsbFactsOf(device, sys)) {
    port.usb = true;
    port.usbFacts = *facts;
  }
  port.byIdLink = ByIdLink(path, deviceDir);
  port.adapter = port.kind == PortKind::UsbSerial || port.kind == PortKind::UsbModem;
}

// USB ports beyond the COM table that are present under their kernel names,
// in order of kind and number.
std::vector<std::string> NamesBeyondTheTable(const std::string& deviceDir) {
  std::vector<std::pair<int, std::string>> found;  // (order key, name)
  std::error_code ec;
  for (fs::directory_iterator it(deviceDir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    int table = 0;
    for (const ComRange& row : kComTable) {
      const auto n = NumberAfter(name, row.kernelPrefix);
      if (!row.uartOnly && n && *n >= row.count) found.emplace_back(table * 1000000 + *n, name);
      ++table;
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<std::string> names;
  for (auto& [key, name] : found) names.push_back(std::move(name));
  return names;
}

}  // namespace

ListedPort DescribePort(const std::string& path, const std::string& deviceDir, const SystemPaths& sys) {
  ListedPort port;
  port.name = path;
  Describe(port, path, deviceDir, sys);
  return port;
}

std::vector<ListedPort> ListPorts(const std::string& deviceDir, const SystemPaths& sys) {
  std::vector<ListedPort> ports;
  std::set<std::string> seen;  // devices listed, links followed
  auto add = [&](const std::string& name, bool isComName) {
    PortFinding finding = InspectPort(name, deviceDir, sys);
    if (!finding.present) return;
    const std::string path = ResolvePortPath(name, deviceDir);
    std::error_code ec;
    const std::string key = fs::canonical(path, ec).string();
    // A Linux name of a port that is listed under its COM name already.
    if (!seen.insert(ec ? path : key).second && !isComName) return;
    ListedPort port;
    if (isComName) port.comName = name;
    port.name = isComName ? name : path;
    port.finding = std::move(finding);
    Describe(port, path, deviceDir, sys);
    ports.push_back(std::move(port));
  };
  for (int n = kFirstProbedPort; n <= kLastProbedPort; ++n) add("COM" + std::to_string(n), true);
  for (const std::string& name : NamesBeyondTheTable(deviceDir)) add(name, false);
  return ports;
}

}  // namespace ravik::serial
