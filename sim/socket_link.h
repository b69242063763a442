#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace ravik::sim {

// Carries a simulated device's line over a Unix stream socket, so that the
// device can answer through a virtual machine's serial port (QEMU's
// "-chardev socket,path=...,server=on") and so through the guest's own
// serial drivers.
//
// The link opens the device's pseudo-terminal as a tool would, in raw mode,
// and copies bytes both ways, as they come, until the socket's other end
// closes or Stop() is called. It then closes the terminal, which the device
// takes as the tool closing the port. The device's line rate and faults stay
// the device's: the link adds no timing of its own.
class SocketLink {
 public:
  SocketLink() = default;
  ~SocketLink();
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  // Connects to the listening socket at `socketPath`, opens `terminalPath`
  // and starts copying on a thread of its own. False, with the reason in
  // `error`, when either cannot be done; nothing is left open then.
  bool Start(const std::string& socketPath, const std::string& terminalPath, std::string& error);

  // Stops copying and closes both ends; returns promptly. Safe to call more
  // than once.
  void Stop();

  // Waits, at most `bound`, until the copying has ended by itself (the far
  // end closed, or the terminal went away). True when it has.
  bool WaitForEnd(std::chrono::milliseconds bound) const;

  // Why the copying ended, once it has; empty before.
  std::string EndReason() const;

 private:
  void Copy();
  void Finish(std::string reason);

  int socket_ = -1;
  int terminal_ = -1;
  int wakeFd_ = -1;
  std::thread thread_;

  mutable std::mutex mutex_;
  mutable std::condition_variable ended_;
  bool done_ = false;
  std::string reason_;
};

}  // namespace ravik::sim
