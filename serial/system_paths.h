#pragma once

#include <string>

namespace ravik::serial {

// Where the POSIX port layer looks at the system: process table, device
// model and the lock directory that terminal programs share. Tests point
// these at directories of their own.
struct SystemPaths {
  std::string proc = "/proc";
  // Where device nodes live: the only place a descriptor in the process
  // table can lead to a terminal.
  std::string dev = "/dev";
  std::string sys = "/sys";
  std::string lockDir = "/var/lock";
};

}  // namespace ravik::serial
