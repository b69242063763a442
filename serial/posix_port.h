#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "serial/serial_port.h"

namespace ravik::serial {

inline constexpr const char* kDefaultDeviceDir = "/dev";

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

// A port name as the user gives it ("COM3", "ttyUSB0") maps to
// <deviceDir>/<name>; an absolute path is taken as it stands.
std::string ResolvePortPath(const std::string& name, const std::string& deviceDir);

class PosixPort;

struct OpenResult {
  std::unique_ptr<PosixPort> port;  // null on failure
  OpenError error = OpenError::None;
  int sysError = 0;
  std::string path;
  // One line for a person: the cause the system reported, with a hint where
  // there is one.
  std::string Describe() const;
};

// Opens a terminal device exclusively, without configuring it. This is the
// probe that port discovery uses.
OpenResult OpenExclusive(const std::string& path);

// Opens and configures a port for an update: 115200 baud, 8N1, raw, no
// handshake of any kind, DTR and RTS off, receive queue emptied. Failures of
// the configuration calls after a good open are ignored: the port is used with
// whatever settings it took, and trouble shows up as an update fault.
OpenResult OpenPort(const std::string& path);

class PosixPort final : public SerialPort {
 public:
  ~PosixPort() override;
  PosixPort(const PosixPort&) = delete;
  PosixPort& operator=(const PosixPort&) = delete;

  bool BytesWaiting(uint32_t& count) override;
  IoResult ReadExact(uint8_t* buffer, size_t count, std::chrono::milliseconds bound) override;
  IoResult WriteAll(const uint8_t* buffer, size_t count, std::chrono::milliseconds bound) override;
  void PurgeInput() override;
  void Cancel() override;

  // The line settings an update needs; called by OpenPort.
  void Configure();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  friend OpenResult OpenExclusive(const std::string& path);
  PosixPort(int fd, int cancelFd, std::string path);

  // Waits for `events` on the port or for a cancel; returns Ok when the port
  // is ready.
  IoStatus WaitReady(short events, std::chrono::steady_clock::time_point deadline, int& error);
  template <typename Step>
  IoResult Transfer(size_t count, short events, std::chrono::milliseconds bound, Step step);

  int fd_;
  int cancelFd_;  // eventfd that wakes a waiting poll() on Cancel()
  std::atomic<bool> cancelled_{false};
  std::string path_;
};

}  // namespace ravik::serial
