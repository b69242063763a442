#pragma once

#include <sys/stat.h>

#include <termios.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "serial/line_settings_posix.h"
#include "serial/lock_file.h"
#include "serial/port.h"
#include "serial/port_backend.h"
#include "serial/port_discovery.h"
#include "serial/port_holders_linux.h"
#include "serial/system_paths.h"

// The POSIX termios backend of the port layer. Only the port layer and the
// tests that look at the descriptor itself need this header.

namespace ravik::serial {

// The same operations as in port.h, looking at the system through `sys`.
OpenResult OpenExclusive(const std::string& path, const SystemPaths& sys);
PortFinding InspectPort(const std::string& name, const std::string& deviceDir, const SystemPaths& sys);
// The first part of an open: the checks, the lock file, the open, the
// exclusive flag and, given a `line`, the update's line (DTR and RTS dropped
// first), all but the look for other holders of the port, which the caller
// makes for `device` (filled in here). The line is set before that look: the
// look takes as long as the process table is large, and a board whose reset
// follows DTR or RTS must not sit in reset meanwhile.
OpenResult OpenBeforeHolderLook(const std::string& path, const SystemPaths& sys, struct stat& device,
                                const LineSettings* line = nullptr,
                                const TermiosCalls& calls = TermiosCalls::System());

// What the open of update ports calls that tests watch or replace: the
// termios calls, and the look for other holders of the ports.
struct OpenCalls {
  TermiosCalls termios = TermiosCalls::System();
  std::function<std::vector<std::optional<PortHolder>>(const std::vector<struct stat>& devices,
                                                       const SystemPaths& sys)>
      findHolders = &FindOtherHolders;
};
std::vector<OpenResult> OpenDevicePorts(const std::vector<std::string>& paths, const LineSettings& line,
                                        const SystemPaths& sys, const OpenCalls& calls);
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

  // Puts back the terminal settings the port had when it was opened, for a
  // port that is refused after it was set up (another program holds it).
  void PutBackOpenedSettings();

  int fd() const { return fd_; }
  const std::string& path() const { return path_; }

 private:
  friend OpenResult OpenBeforeHolderLook(const std::string& path, const SystemPaths& sys, struct stat& device,
                                         const LineSettings* line, const TermiosCalls& calls);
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
  struct termios opened_ {};  // the settings found at the open
};

}  // namespace ravik::serial
