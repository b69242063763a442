#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_port.h"

// Opening ports by name, declared once for every platform. Each platform's
// source file (posix_port.cpp, and a Win32 one beside it) defines these; CMake
// picks the file, so nothing here or in the engine depends on the platform.

namespace ravik::serial {

// Where bare port names live: /dev on POSIX, the \\.\ device namespace on
// Windows. Tests inject a directory of their own.
extern const char* const kDefaultDeviceDir;

// Why a port could not be opened, kept apart so a user learns whether the port
// is missing, busy or forbidden.
enum class OpenError {
  None,
  NoSuchPort,
  Busy,              // held open by another program (or by us)
  NotSerialPort,     // exists, but is not a terminal device
  PermissionDenied,
  Other,
};

const char* OpenErrorText(OpenError error);

struct OpenResult {
  std::unique_ptr<SerialPort> port;  // null on failure
  OpenError error = OpenError::None;
  int sysError = 0;            // the system's error number, 0 when it gave none
  std::string systemMessage;   // the system's own text for sysError, taken when it failed
  std::string detail;          // what was found: who holds the port, the device's rights
  int holderPid = 0;           // the process that holds the port, where known
  std::string holderProgram;   // and its command name, where known
  std::string path;
  // One line for a person: the cause the system reported, with a hint where
  // there is one.
  std::string Describe() const;
};

// A port name as the user gives it ("COM3", "ttyUSB0") maps to
// <deviceDir>/<name> (\\.\<name> on Windows); an absolute path is taken as it
// stands. On Linux a COM name without a link of that name in deviceDir maps
// to the kernel's device by the same table as the udev rule (COM0 is ttyUSB0).
std::string ResolvePortPath(const std::string& name, const std::string& deviceDir);

// Opens a serial port exclusively, without configuring it: refused while
// another program has it (open, locked, or made exclusive), and for anything
// that is not a serial port.
OpenResult OpenExclusive(const std::string& path);

// The line rate of an update: 115200 baud, 8N1.
inline constexpr uint32_t kUpdateBaud = 115200;

// Opens and configures a port for an update: 115200 baud, 8N1, raw, no
// handshake of any kind, DTR and RTS off, receive queue emptied. Failures of
// the configuration calls after a good open are ignored: the port is used with
// whatever settings it took, and trouble shows up as an update fault.
// Writes keep pace with the line at `lineBaud`. Users never change it; tests
// and benchmarks that move large images over a pseudo-terminal may raise it.
OpenResult OpenPort(const std::string& path, uint32_t lineBaud = kUpdateBaud);

}  // namespace ravik::serial
