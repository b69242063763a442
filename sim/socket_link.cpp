/*
 * Carries bytes unchanged in both directions between a Unix domain stream socket and a terminal.
 * Start() connects the socket, opens the terminal and hands both to a thread running Copy(), which
 * polls them and holds one buffer per direction. Copy() leaves its loop only through Finish(),
 * which stores the reason under the mutex for WaitForEnd() and EndReason() and closes the
 * terminal. Stop() wakes the thread through an eventfd and joins it before closing the remaining
 * descriptors.
 */
#include "sim/socket_link.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace ravik::sim {

namespace {

// Bytes held for one direction. Reading stops while it holds anything, so a
// side that does not take its bytes holds the other side back instead of
// making the link store them.
constexpr size_t kHeld = 4096;

// Bytes from `from` up to `to` still wait to be written. After 100 bytes read and 60 written,
// `from` is 60 and the next write starts there with 40; at 100 the buffer is empty and may be
// refilled.
struct Held {
  uint8_t bytes[kHeld];
  size_t from = 0;
  size_t to = 0;
  bool empty() const { return from == to; }
};

// Reads errno, so callers build the message before CloseIfOpen(), whose close() may overwrite it.
std::string SystemError(const std::string& what) { return what + ": " + std::strerror(errno); }

// Resetting to -1 lets Finish() and Stop() both close the terminal without closing a reused
// descriptor number.
void CloseIfOpen(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

SocketLink::~SocketLink() { Stop(); }

bool SocketLink::Start(const std::string& socketPath, const std::string& terminalPath, std::string& error) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leaves room for the terminating null: with a 108-byte sun_path, 107 characters pass and 108
  // are refused.
  if (socketPath.empty() || socketPath.size() >= sizeof address.sun_path) {
    error = "the socket path must have 1 to " + std::to_string(sizeof address.sun_path - 1) + " characters";
    return false;
  }
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size() + 1);

  socket_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) {
    error = SystemError("socket");
    return false;
  }
  if (::connect(socket_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    error = SystemError("cannot connect to " + socketPath);
    CloseIfOpen(socket_);
    return false;
  }
  ::fcntl(socket_, F_SETFL, ::fcntl(socket_, F_GETFL) | O_NONBLOCK);

  terminal_ = ::open(terminalPath.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (terminal_ < 0) {
    error = SystemError("cannot open " + terminalPath);
    CloseIfOpen(socket_);
    return false;
  }
  // Raw: XON and XOFF are the protocol's own bytes and must pass untouched.
  termios tio{};
  if (::tcgetattr(terminal_, &tio) == 0) {
    ::cfmakeraw(&tio);
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    ::tcsetattr(terminal_, TCSANOW, &tio);
  }

  // Must exist before the thread starts, because Copy() polls it and Stop() writes to it.
  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    error = SystemError("eventfd");
    CloseIfOpen(terminal_);
    CloseIfOpen(socket_);
    return false;
  }
  thread_ = std::thread([this] { Copy(); });
  return true;
}

// The join comes before the closes, so Copy() never polls a closed descriptor. If the link has
// already ended by itself, the join returns at once.
void SocketLink::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  CloseIfOpen(terminal_);
  CloseIfOpen(socket_);
  CloseIfOpen(wakeFd_);
}

bool SocketLink::WaitForEnd(std::chrono::milliseconds bound) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return ended_.wait_for(lock, bound, [this] { return done_; });
}

std::string SocketLink::EndReason() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return reason_;
}

void SocketLink::Finish(std::string reason) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    done_ = true;
    reason_ = std::move(reason);
  }
  ended_.notify_all();
  // The device learns of the end as a tool closing its port.
  CloseIfOpen(terminal_);
}

void SocketLink::Copy() {
  Held toTerminal;
  Held toSocket;
  for (;;) {
    pollfd fds[3] = {{socket_, 0, 0}, {terminal_, 0, 0}, {wakeFd_, POLLIN, 0}};
    fds[0].events = toTerminal.empty() ? POLLIN : 0;
    if (!toSocket.empty()) fds[0].events |= POLLOUT;
    fds[1].events = toSocket.empty() ? POLLIN : 0;
    if (!toTerminal.empty()) fds[1].events |= POLLOUT;
    // No bound needed: every end of the link is an event here, Stop() included.
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      Finish(SystemError("poll"));
      return;
    }
    if (fds[2].revents != 0) {
      Finish("stopped");
      return;
    }

    // poll() reports POLLHUP and POLLERR even when no events were asked for, so the empty() test
    // keeps unsent bytes from being overwritten. On a hangup, recv() still delivers what is queued
    // before it returns 0.
    if (toTerminal.empty() && (fds[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::recv(socket_, toTerminal.bytes, kHeld, 0);
      if (n == 0) {
        Finish("the socket's other end closed");
        return;
      }
      if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Finish(SystemError("reading the socket"));
        return;
      }
      if (n > 0) {
        toTerminal.from = 0;
        toTerminal.to = static_cast<size_t>(n);
      }
    }
    if (toSocket.empty() && (fds[1].revents & (POLLIN | POLLHUP | POLLERR))) {
      const ssize_t n = ::read(terminal_, toSocket.bytes, kHeld);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        Finish("the device's terminal closed");
        return;
      }
      if (n > 0) {
        toSocket.from = 0;
        toSocket.to = static_cast<size_t>(n);
      }
    }

    // Tried without looking at POLLOUT, so bytes just read leave in the same round. On EAGAIN they
    // stay held, and the next poll() waits for room.
    if (!toTerminal.empty()) {
      const ssize_t n = ::write(terminal_, toTerminal.bytes + toTerminal.from, toTerminal.to - toTerminal.from);
      if (n > 0) {
        toTerminal.from += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        Finish(SystemError("writing the device's terminal"));
        return;
      }
    }
    if (!toSocket.empty()) {
      const ssize_t n =
          ::send(socket_, toSocket.bytes + toSocket.from, toSocket.to - toSocket.from, MSG_NOSIGNAL);
      if (n > 0) {
        toSocket.from += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EINTR) {
        // MSG_NOSIGNAL turns a vanished peer into EPIPE instead of a SIGPIPE that could end the
        // process; it gets the same reason as an orderly close.
        Finish(errno == EPIPE || errno == ECONNRESET ? "the socket's other end closed"
                                                      : SystemError("writing the socket"));
        return;
      }
    }
  }
}

}  // namespace ravik::sim
