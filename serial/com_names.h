#pragma once

#include <optional>
#include <string>

#include "serial/system_paths.h"

// COM names on Linux. The udev rule in packaging/ links COM<n> to the kernel's
// device; without the rule the same table is applied here, so a port has one
// COM name whether or not the rule is installed.

namespace ravik::serial {

struct ComRange {
  const char* kernelPrefix;  // "ttyUSB": the kernel names prefix0, prefix1, ...
  int firstCom;              // COM number of prefix0
  int count;
  bool uartOnly;             // on-board UARTs: listed only where the kernel found one
};

inline constexpr ComRange kComTable[] = {
    {"ttyUSB", 0, 10, false},
    {"ttyACM", 10, 10, false},
    {"ttyS", 20, 5, true},
};

// The number n of a name "COM<n>" (decimal, no leading zeros, no sign), or
// nothing for any other name.
std::optional<int> ComNumber(const std::string& name);

// The kernel's name for COM<n> by the table ("ttyACM2" for 12), or nothing
// when the table has no row for n.
std::optional<std::string> KernelNameForCom(int n);

// False only when sysfs says the serial driver found no UART behind a ttyS
// device (its type is 0); such devices exist whether or not there is a port.
bool UartPresent(const std::string& kernelName, const SystemPaths& sys);

}  // namespace ravik::serial
