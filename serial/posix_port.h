#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/line_settings_posix.h"
#include "serial/lock_file.h"
#include "serial/port.h"
#include "serial/port_backend.h"
#include "serial/port_discovery.h"
#include "serial/system_paths.h"

// The POSIX termios backend of the port layer. Only the port layer and the
// tests that look at the descriptor itself need this header.

namespace ravik::serial {

// The same operations as in port.h, looking at the system through `sys`.
OpenResult OpenExclusive(const std::string& path, const SystemPaths& sys);
PortFinding InspectPort(const std::string& name, const std::string& deviceDir, const SystemPaths& sys);
// The first part of OpenExclusive: the checks, the lock file, the open and
// the exclusive flag, all but the look for other holders of the port, which
// the caller makes for `device` (filled in here).
OpenResult OpenBeforeHolderLook(const std::string& path, const SystemPaths& sys, struct stat& device);
// OpenUpdatePort with the termios calls given: tests make them fail.
OpenResult OpenUpdatePort(const std::string& path, const LineSettings& line, const TermiosCalls& calls);

class PosixPort final : public PortBackend {
 public:
  ~PosixPort() override;
  PosixPort(const PosixPort&) = delete;
  PosixPort& operator=(const PosixPort&) = delete;

  bool BytesWaiting(uint32_t& count) override;
  void PurgeInput() override;

  // The line settings an update needs, each read back, and writes paced to
  // the line; called by OpenUpdatePort. What did not take, if anything.
  LineFault Configure(const LineSettings& line, const TermiosCalls& calls = TermiosCalls::System());

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  friend OpenResult OpenBeforeHolderLook(const std::string& path, const SystemPaths& sys, struct stat& device);
  PosixPort(int fd, int cancelFd, std::string path);

  IoResult ReadBefore(uint8_t* buffer, size_t count, Deadline deadline) override;
  IoStatus WaitForInputBefore(Deadline deadline) override;
  IoResult HandToDriverBefore(const uint8_t* buffer, size_t count, Deadline deadline) override;
  void WakeForCancel() override;

  // Waits for `events` on the port or for a cancel; returns Ok when the port
  // is ready.
  IoStatus WaitReady(short events, Deadline deadline, int& error);
  template <typename Step>
  IoResult Transfer(size_t count, short events, Deadline deadline, Step step);

  // Sleeps until `until` unless a cancel comes first; false on a cancel.
  bool SleepUnlessCancelled(Deadline until);
  // Unsent bytes in the driver's output queue, or nothing for a
  // pseudo-terminal, whose queue figure says nothing about the line.
  std::optional<size_t> OutputQueued() const;

  int fd_;
  bool pseudoTerminal_ = false;
  int cancelFd_;  // eventfd that wakes a waiting poll() on Cancel()
  std::string path_;
  // Released after the descriptor is closed.
  std::unique_ptr<PortLock> lock_;
  bool clearExclusiveAtClose_ = false;  // only a flag that we set is ours to clear
};

}  // namespace ravik::serial
