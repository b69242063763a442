#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "serial/serial_port.h"

// Opening ports by name, declared once for every platform. Each platform's
// source file (posix_port.cpp, and a Win32 one beside it) defines these; CMake
// picks the file, so nothing here or in the engine depends on the platform.

namespace ravik::serial {

struct NetworkFault;  // serial/network_port.h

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

// What the port layer found beside the kind of error, for the words above it
// to name. Each names the fields of OpenResult that carry its values.
enum class OpenDetail {
  None,
  SystemReason,       // the system's error is all that is known: systemMessage
  HeldOpen,           // another process has the device open: holderPid, holderProgram
  LockFileHeld,       // a live process owns a lock file on it: holderPid, holderProgram, lockFile
  LockFileInTheWay,   // a lock file whose owner cannot be told: lockFile
  HeldByThisProgram,  // this process holds it already
  ExclusiveFlagSet,   // another program made the terminal exclusive
  LockedByOther,      // another program holds a lock on the open device
  NoUart,             // the kernel found no UART behind it: kernelName
  NoAccess,           // we may not read and write it: rights
  Network,            // a port across the network did not open: network (serial/network_port.h)
};

// Who may use a device, and the way in that fits.
struct DeviceRights {
  std::string owner;        // user name, or its number where it has none
  std::string group;        // likewise
  uint32_t mode = 0;        // the POSIX mode: file type and permission bits
  std::string groupToJoin;  // a group that may read and write it; "" when only the owner may
};

struct OpenResult {
  std::unique_ptr<SerialPort> port;  // null on failure
  OpenError error = OpenError::None;
  int sysError = 0;            // the system's error number, 0 when it gave none
  std::string systemMessage;   // the system's own text for sysError, taken when it failed
  OpenDetail detail = OpenDetail::None;
  int holderPid = 0;           // the process that holds the port, where known
  std::string holderProgram;   // and its command name, where known
  std::string lockFile;        // the lock file in the way
  std::string kernelName;      // the kernel's name of the device ("ttyS0")
  DeviceRights rights;         // for NoAccess
  std::string path;
  std::shared_ptr<const NetworkFault> network;  // for Network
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
OpenResult OpenUpdatePort(const std::string& path, uint32_t lineBaud = kUpdateBaud);

// Line settings with a rate.
struct LineSettings {
  uint32_t baud = kUpdateBaud;  // the rate set on the port (any rate the platform can set)
  uint32_t paceBaud = 0;        // the rate writes are paced at; 0: the same as baud
};
// The same for a port at `line`'s rate. A network name (serial/network_port.h)
// opens a port across the network, set up the same way.
OpenResult OpenUpdatePort(const std::string& path, const LineSettings& line);

}  // namespace ravik::serial
