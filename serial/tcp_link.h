#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

// One TCP connection for a port across the network, with the platform's
// sockets behind it (tcp_link_posix.cpp with poll() and an eventfd,
// tcp_link_win32.cpp with Winsock events). Every call is non-blocking, every
// wait has a deadline and ends early on Wake(), from any thread.

namespace ravik::serial {

// Data the peer has not acknowledged for this long means that the connection
// carries nothing any more (a cable out, a host or a route gone): the system
// ends it, and the next call says so. Retransmissions after 0.2 s and 0.6 s
// fit in it; a device's silence limit (2 s) is longer.
inline constexpr std::chrono::milliseconds kStallLimit{1200};
// An idle connection (a device in a long pause) is probed this often, so
// that a link lost while nothing was in flight is found as well.
inline constexpr std::chrono::seconds kKeepAliveIdle{1};

class TcpLink {
 public:
  using Clock = std::chrono::steady_clock;

  enum class ConnectFault { None, NoSuchHost, Refused, NoAnswer, Other };
  struct ConnectResult {
    ConnectFault fault = ConnectFault::None;
    int sysError = 0;
    std::string systemMessage;
  };

  // What one send or receive did.
  enum class Step {
    Moved,       // `done` bytes moved (at least one)
    WouldBlock,  // nothing now; wait
    Closed,      // the other end closed the connection (receive only)
    Failed,      // the connection broke: error
  };

  // What a wait saw.
  struct Ready {
    bool readable = false;  // bytes, or the end of the connection, can be received
    bool writable = false;  // only when asked for
    bool woken = false;     // Wake() was called
    bool failed = false;    // the wait itself failed: error
  };

  virtual ~TcpLink() = default;

  // Resolves `host` and connects to its first address that accepts, before
  // `deadline`.
  virtual ConnectResult Connect(const std::string& host, uint16_t port, Clock::time_point deadline) = 0;

  virtual Step Send(const uint8_t* data, size_t count, size_t& done) = 0;
  virtual Step Receive(uint8_t* buffer, size_t capacity, size_t& done) = 0;

  // Bytes handed to Send() that the peer has not acknowledged yet, queued or
  // in flight; still known after the connection ended. Nothing where the
  // system does not tell.
  virtual std::optional<size_t> Unacknowledged() = 0;
  // The system's smoothed round trip and its variation; nothing where it
  // does not tell.
  struct RoundTrip {
    std::chrono::microseconds smoothed{0};
    std::chrono::microseconds variation{0};
  };
  virtual std::optional<RoundTrip> MeasuredRoundTrip() = 0;
  // True when `error` (LastError after a failure) says that the peer stopped
  // acknowledging: kStallLimit ran out, or the keep-alive probes went
  // unanswered.
  virtual bool IsStall(int error) const = 0;

  // Waits until the connection can be read (and written, with `write`), the
  // deadline passes, or Wake() was called.
  virtual Ready Wait(bool write, Clock::time_point deadline) = 0;
  // Sleeps until `until`; false when Wake() came first.
  virtual bool SleepUnlessWoken(Clock::time_point until) = 0;
  // From any thread, once for good: every wait from now on returns at once.
  virtual void Wake() = 0;

  // The system's error number of the last failure, and its text.
  virtual int LastError() const = 0;
  virtual std::string SystemMessage(int error) const = 0;

  // A connection of this platform; null when the system gives none (its
  // reason in `error`).
  static std::unique_ptr<TcpLink> Create(std::string& error);
};

}  // namespace ravik::serial
