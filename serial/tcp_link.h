#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// One TCP connection for a port across the network, with the platform's
// sockets behind it (tcp_link_posix.cpp with poll() and an eventfd,
// tcp_link_win32.cpp with Winsock events). Every call is non-blocking, every
// wait has a deadline and ends early on Wake(), from any thread.

namespace ravik::serial {

class TcpLink {
 public:
  using Clock = std::chrono::steady_clock;

  // NoLookupAnswer: the name lookup did not end before the deadline.
  enum class ConnectFault { None, NoSuchHost, NoLookupAnswer, Refused, NoAnswer, Other };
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
  // `deadline`. The lookup runs on a thread of its own that is left behind
  // when the deadline or a Wake() comes first: the system's resolver has no
  // bound of its own.
  virtual ConnectResult Connect(const std::string& host, uint16_t port, Clock::time_point deadline) = 0;

  virtual Step Send(const uint8_t* data, size_t count, size_t& done) = 0;
  virtual Step Receive(uint8_t* buffer, size_t capacity, size_t& done) = 0;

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

  // For tests: called on the lookup's thread before each lookup, to stand in
  // for a name server that never answers. Null: none.
  static void SetLookupHookForTests(void (*hook)(const std::string& host));
};

}  // namespace ravik::serial
