#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "serial/port_address.h"
#include "serial/serial_port.h"

// Opening ports by name, declared once for every platform. Each platform's
// source file (posix_port.cpp, win32_port.cpp) defines these; CMake picks
// the file, so nothing here or in the engine depends on the platform.

namespace ravik::serial {

struct NetworkFault;  // serial/network_port.h
class OpenStop;      // serial/open_stop.h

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
  LockFileBeingWritten,  // a lock file made a moment ago that holds no process id yet: lockFile
  HeldByThisProgram,  // this process holds it already
  ExclusiveFlagSet,   // the terminal is exclusive and no holder could be found: pseudoTerminal
  LockedByOther,      // another program holds a lock on the open device
  NoUart,             // the kernel found no UART behind it: kernelName
  NoAccess,           // we may not read and write it: rights
  SettingRefused,     // a call that sets the line failed: setting, sysError, systemMessage; baud for a rate
  SettingNotKept,     // the port took the call but reads back otherwise: setting; baud and baudReadBack for a rate
  Network,            // a port across the network did not open: network (serial/network_port.h)
};

// The parts of the update's line that a port may refuse, each set and read
// back when the port is opened.
enum class LineSetting {
  None,
  CurrentSettings,  // the port's settings could not be read at all
  Queues,           // driver queues of 8096 bytes (Windows)
  LineForm,         // data format, raw bytes and no flow control, where one call sets them together and fails
  Rate,             // the line rate: baud
  DataFormat,       // 8 data bits, no parity, one stop bit
  RawBytes,         // every byte passed as it is: no translation, no line editing, no echo
  FlowControl,      // no flow control either way: neither XON/XOFF nor RTS/CTS nor DSR
  ModemLines,       // DTR and RTS off
  Timeouts,         // no read or write time-outs (Windows)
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
  bool pseudoTerminal = false; // for ExclusiveFlagSet: the port is a pseudo-terminal
  DeviceRights rights;         // for NoAccess
  LineSetting setting = LineSetting::None;  // for SettingRefused and SettingNotKept
  uint32_t baud = 0;           // the rate asked, for a Rate setting
  uint32_t baudReadBack = 0;   // the rate the port reports instead, for SettingNotKept; 0 when it gave none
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

// The line an update runs on.
struct LineSettings {
  uint32_t baud = kUpdateBaud;  // the rate set on the port (any rate the platform can set)
  uint32_t paceBaud = 0;        // the rate writes are paced at; 0: the same as baud
};

// Opens and configures a port for an update: `line.baud`, 8N1, raw, no
// handshake of any kind, DTR and RTS off, receive queue emptied. Every setting
// is checked and read back; a port that does not take one is closed again and
// the open fails (error Other) with a detail that names the setting.
// Writes keep pace with the line at `line.paceBaud` (at `line.baud` when 0).
// A network address (serial/network_port.h) opens a port across the network,
// set up the same way. Each kind of address has its backend in one table
// (port_open.cpp); a device's is the platform's. `stop`, when given, ends an
// open across the network at once and bounds its waits.
OpenResult OpenUpdatePort(const PortAddress& address, const LineSettings& line, OpenStop* stop = nullptr);
// The same for a name read here (ParsePortAddress): a malformed network name
// fails as NetworkFault::Kind::BadName.
OpenResult OpenUpdatePort(const std::string& path, const LineSettings& line);

// Several ports for updates at once: what OpenUpdatePort gives for each, in
// the order given. The ports across the network open side by side, each on a
// thread of its own; the local ones meanwhile, with what their opens have in
// common done once (on Linux, the walk through the process table for other
// holders of the ports, which costs as much for one port as for all of them).
std::vector<OpenResult> OpenUpdatePorts(const std::vector<PortAddress>& ports, const LineSettings& line,
                                        OpenStop* stop = nullptr);
std::vector<OpenResult> OpenUpdatePorts(const std::vector<std::string>& paths, const LineSettings& line);

// The platform's backend for local ports, which the two above use.
OpenResult OpenDevicePort(const std::string& path, const LineSettings& line);
std::vector<OpenResult> OpenDevicePorts(const std::vector<std::string>& paths, const LineSettings& line);

// The update's rate, writes paced at `lineBaud`. Users never change that
// pace; tests and benchmarks that move large images over a pseudo-terminal
// may raise it.
OpenResult OpenUpdatePort(const std::string& path, uint32_t lineBaud = kUpdateBaud);

}  // namespace ravik::serial
