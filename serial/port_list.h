#pragma once

#include <string>
#include <vector>

#include "serial/port_discovery.h"
#include "serial/system_paths.h"

// The ports of this machine with what the system says about each, for a list
// that tells two adapters of the same kind apart and for choosing the
// adapters among them. Each platform defines ListPorts in its own file.

namespace ravik::serial {

enum class PortKind {
  UsbSerial,       // a USB serial adapter's driver: ttyUSB on Linux, the maker's driver on Windows
  UsbModem,        // a USB CDC-ACM device: ttyACM on Linux, usbser on Windows
  OnBoardUart,     // a UART of the machine itself: ttyS on Linux, a PNP0501 or PCI port on Windows
  PseudoTerminal,  // /dev/pts/N: an emulator, a bridge, the simulated device
  Other,           // a terminal the system names otherwise; on Windows a Bluetooth or virtual port
  Unknown,         // the system does not tell
};

// "usb-serial", "cdc-acm", "uart", "pty", "other", "unknown": the words of
// the list and of its JSON.
const char* PortKindName(PortKind kind);

// What a USB device tells about itself; "" where it tells nothing.
struct UsbFacts {
  std::string vendorId;   // four hex digits, "0403"
  std::string productId;  // "6001"
  std::string manufacturer;
  std::string product;
  std::string serial;
  int interfaceNumber = -1;  // the port's interface on a device with several, -1 when unknown
};

struct ListedPort {
  std::string comName;  // "COM3", or "" for a port beyond the COM table
  std::string device;   // the device: "/dev/ttyUSB0"
  PortKind kind = PortKind::Unknown;
  bool usb = false;     // `usbFacts` hold what the device told
  UsbFacts usbFacts;
  std::string byIdLink;  // a stable link to the device ("/dev/serial/by-id/usb-..."), "" when none
  // The name the system shows a person (Windows' Device Manager:
  // "USB Serial Port (COM3)"), "" when none.
  std::string friendlyName;
  // Whether the port could be opened for an update now, and why not.
  PortFinding finding;
  // Taken by --all: a USB adapter, not a port of the machine or a program.
  bool adapter = false;

  // The name that picks this port on the command line: its COM name, or for
  // a port beyond the table the path it was found under.
  std::string name;
};

// Every port that is present: COM0 to COM24 in ascending order, then the
// USB ports beyond the COM table by their kernel names (ttyUSB10, ttyACM12)
// on Linux, or the COM ports above COM24 that the system knows on Windows.
// Nothing is opened that an open could disturb (as InspectPort).
std::vector<ListedPort> ListPorts(const std::string& deviceDir, const SystemPaths& sys);

// What the system says about the one port at `path` (its device, kind, USB
// facts and by-id link), for the record of an update; the finding is left
// empty. Opens nothing.
ListedPort DescribePort(const std::string& path, const std::string& deviceDir, const SystemPaths& sys);

}  // namespace ravik::serial
