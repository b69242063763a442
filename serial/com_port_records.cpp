#include "serial/com_port_records.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "serial/port_discovery.h"

namespace ravik::serial {

namespace {

char Upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

bool SameNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return Upper(x) == Upper(y);
         });
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && SameNoCase(text.substr(0, prefix.size()), prefix);
}

size_t FindNoCase(std::string_view text, std::string_view key) {
  for (size_t i = 0; i + key.size() <= text.size(); ++i) {
    if (SameNoCase(text.substr(i, key.size()), key)) return i;
  }
  return std::string_view::npos;
}

bool IsHex(char c) { return (c >= '0' && c <= '9') || (Upper(c) >= 'A' && Upper(c) <= 'F'); }

// The `digits` hex digits right after `key` ("VID_" in "USB\VID_0403&PID_6001"),
// in lower case as the USB ids are shown everywhere; "" when not there.
std::string HexAfter(std::string_view id, std::string_view key, size_t digits) {
  const size_t at = FindNoCase(id, key);
  if (at == std::string_view::npos || at + key.size() + digits > id.size()) return "";
  std::string hex(id.substr(at + key.size(), digits));
  for (char& c : hex) {
    if (!IsHex(c)) return "";
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  }
  return hex;
}

std::vector<std::string_view> Segments(std::string_view id) {
  std::vector<std::string_view> parts;
  for (size_t start = 0;;) {
    const size_t end = id.find('\\', start);
    parts.push_back(id.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) return parts;
    start = end + 1;
  }
}

bool IsUsbId(std::string_view id) { return StartsWithNoCase(id, "USB\\"); }
bool IsFtdiBusId(std::string_view id) { return StartsWithNoCase(id, "FTDIBUS\\"); }
bool IsBluetoothId(std::string_view id) {
  return StartsWithNoCase(id, "BTHENUM\\") || StartsWithNoCase(id, "BTHMODEM\\");
}

// Whether the port is on a USB device: its own id is a USB device's (or FTDI
// bus driver's), or its parent is one, as under a maker's own bus driver.
// No further up: a Bluetooth port's radio is often a USB dongle two levels
// above it.
bool IsOnUsb(const ComPortRecord& record) {
  const auto usbOrFtdi = [](std::string_view id) { return IsUsbId(id) || IsFtdiBusId(id); };
  if (record.instanceIds.empty()) return std::any_of(record.hardwareIds.begin(), record.hardwareIds.end(), usbOrFtdi);
  const std::string_view own = record.instanceIds.front();
  if (IsBluetoothId(own)) return false;
  if (usbOrFtdi(own) || std::any_of(record.hardwareIds.begin(), record.hardwareIds.end(), usbOrFtdi)) return true;
  return record.instanceIds.size() > 1 && IsUsbId(record.instanceIds[1]);
}

// A USB device's serial number is the last part of its instance id; for a
// device that reports none the system makes one up, always with '&' in it
// ("5&2c3b3d4&0&2"). An interface of a composite device ("&MI_01") has made
// up ids too: its serial number is its parent's.
std::string SerialOfUsbId(std::string_view id) {
  const auto parts = Segments(id);
  if (parts.size() != 3 || !IsUsbId(id) || FindNoCase(parts[1], "&MI_") != std::string_view::npos) return "";
  if (parts[2].empty() || parts[2].find('&') != std::string_view::npos) return "";
  return std::string(parts[2]);
}

std::optional<int> InterfaceOfUsbId(std::string_view id) {
  if (!IsUsbId(id)) return std::nullopt;
  const std::string number = HexAfter(Segments(id)[1], "&MI_", 2);
  if (number.empty()) return std::nullopt;
  return std::stoi(number, nullptr, 16);
}

// FTDI's own bus driver names each port "FTDIBUS\VID_0403+PID_6001+A50285BIA\0000":
// the device's serial number with a letter for the port appended, A for the
// first. The third '+' part, or "" for another id.
std::string FtdiSerialAndPort(std::string_view id) {
  if (!IsFtdiBusId(id)) return "";
  const std::string_view middle = Segments(id)[1];
  const size_t second = middle.find('+', middle.find('+') + 1);
  if (middle.find('+') == std::string_view::npos || second == std::string_view::npos) return "";
  return std::string(middle.substr(second + 1));
}

// The words the device installer uses for a maker that is none: the
// "(Standard port types)" of Windows' own port driver, in any language.
bool IsPlaceholderMaker(const std::string& maker) { return !maker.empty() && maker.front() == '('; }

PortKind KindOf(const ComPortRecord& record, bool usb) {
  if (usb) return SameNoCase(record.service, "usbser") ? PortKind::UsbModem : PortKind::UsbSerial;
  const std::string_view own = record.instanceIds.empty() ? std::string_view() : record.instanceIds.front();
  if (IsBluetoothId(own)) return PortKind::Other;
  for (const std::string& id : record.hardwareIds) {
    if (FindNoCase(id, "PNP0501") != std::string_view::npos) return PortKind::OnBoardUart;
  }
  if (StartsWithNoCase(own, "ACPI\\") || StartsWithNoCase(own, "PCI\\") || StartsWithNoCase(own, "MF\\")) {
    return PortKind::OnBoardUart;
  }
  return PortKind::Other;
}

std::optional<int> ComNumber(const std::string& name) {
  if (!StartsWithNoCase(name, "COM") || name.size() == 3 || name.size() > 6) return std::nullopt;
  int n = 0;
  for (char c : std::string_view(name).substr(3)) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + (c - '0');
  }
  return n;
}

}  // namespace

void DescribeFromRecord(ListedPort& port, const ComPortRecord* record) {
  port.kind = PortKind::Unknown;
  port.usb = false;
  port.usbFacts = UsbFacts{};
  port.friendlyName.clear();
  port.adapter = false;
  if (record == nullptr) return;

  port.friendlyName = record->friendlyName;
  port.usb = IsOnUsb(*record);
  port.kind = KindOf(*record, port.usb);
  port.adapter = port.usb;
  if (!port.usb) return;

  // The device's own id, then those above it, then its hardware ids: the
  // first with both USB ids gives them.
  std::vector<std::string_view> ids(record->instanceIds.begin(), record->instanceIds.end());
  ids.insert(ids.end(), record->hardwareIds.begin(), record->hardwareIds.end());
  UsbFacts& facts = port.usbFacts;
  for (std::string_view id : ids) {
    const std::string vendor = HexAfter(id, "VID_", 4);
    const std::string product = HexAfter(id, "PID_", 4);
    if (!vendor.empty() && !product.empty()) {
      facts.vendorId = vendor;
      facts.productId = product;
      break;
    }
  }
  // Up to the USB device itself (an interface's parent, FTDI's port's
  // parent), and no further: a hub above it may have a serial number too.
  for (const std::string& id : record->instanceIds) {
    if (facts.interfaceNumber < 0) facts.interfaceNumber = InterfaceOfUsbId(id).value_or(-1);
    if (IsUsbId(id) && !InterfaceOfUsbId(id)) {
      facts.serial = SerialOfUsbId(id);
      break;
    }
  }
  const std::string ftdi = record->instanceIds.empty() ? "" : FtdiSerialAndPort(record->instanceIds.front());
  if (ftdi.size() >= 2 && ftdi.back() >= 'A' && ftdi.back() <= 'Z') {
    if (facts.serial.empty()) facts.serial = ftdi.substr(0, ftdi.size() - 1);
    if (facts.interfaceNumber < 0) facts.interfaceNumber = ftdi.back() - 'A';
  }
  // Windows' own driver for CDC-ACM devices names Microsoft as their maker.
  const bool driverMaker = IsPlaceholderMaker(record->manufacturer) ||
                           (port.kind == PortKind::UsbModem && SameNoCase(record->manufacturer, "Microsoft"));
  if (!driverMaker) facts.manufacturer = record->manufacturer;
  facts.product = record->busDescription.empty() ? record->description : record->busDescription;
}

const ComPortRecord* RecordOfPort(const std::vector<ComPortRecord>& records, const std::string& comName) {
  for (const ComPortRecord& record : records) {
    if (SameNoCase(record.portName, comName)) return &record;
  }
  return nullptr;
}

std::vector<std::string> ComNamesBeyondTheTable(const std::vector<ComPortRecord>& records) {
  std::vector<std::pair<int, std::string>> found;
  for (const ComPortRecord& record : records) {
    const auto n = ComNumber(record.portName);
    if (n && *n > kLastProbedPort) found.emplace_back(*n, "COM" + std::to_string(*n));
  }
  std::sort(found.begin(), found.end());
  found.erase(std::unique(found.begin(), found.end()), found.end());
  std::vector<std::string> names;
  for (auto& [n, name] : found) names.push_back(std::move(name));
  return names;
}

}  // namespace ravik::serial
