#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "serial/port_list.h"
#include "serial/system_paths.h"

// The ports of --list and of --all.

namespace ravik::cli {

// --list: one row per port that can be opened, or one JSON object per line
// under `json`, on standard output; on standard error why a port that is
// there is left out, or what to do when there is none. Returns the exit
// status.
int PrintPortList(const std::string& deviceDir, bool json, uint8_t lang);

struct AdapterChoice {
  std::vector<std::string> names;  // the adapters' port names, as --list orders them
  std::string passedOver;          // a line on the ports --all leaves out, "" when there were none
};

// --all: the USB adapters that can be opened now. On-board UARTs and
// pseudo-terminals are updated only when named: a UART is often the
// machine's console or another device, and a pseudo-terminal is some
// program's.
AdapterChoice ChooseAdapters(const std::string& deviceDir, uint8_t lang);
// The same choice among ports already listed.
AdapterChoice ChooseAdaptersAmong(const std::vector<serial::ListedPort>& ports, uint8_t lang);

// Where the kernel's device model is read: /sys, or the made-up tree of a
// test or a demonstration (RAVIK_SYS_DIR).
serial::SystemPaths ListingPaths();

}  // namespace ravik::cli
