#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "serial/posix_sleep.h"
#include "serial/tcp_link.h"

namespace ravik::serial {

namespace {

using Clock = std::chrono::steady_clock;

int MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<int>(std::min<long long>(left, INT_MAX));
}

class PosixTcpLink final : public TcpLink {
 public:
  explicit PosixTcpLink(int wakeFd) : wakeFd_(wakeFd) {}
  ~PosixTcpLink() override {
    if (fd_ >= 0) ::close(fd_);
    ::close(wakeFd_);
  }
  PosixTcpLink(const PosixTcpLink&) = delete;
  PosixTcpLink& operator=(const PosixTcpLink&) = delete;

  ConnectResult Connect(const std::string& host, uint16_t port, Clock::time_point deadline) override {
    ConnectResult r;
    struct addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    struct addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    const int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
      const bool noSuchHost = rc == EAI_NONAME || rc == EAI_FAIL
#ifdef EAI_NODATA
                              || rc == EAI_NODATA
#endif
          ;
      r.fault = noSuchHost ? ConnectFault::NoSuchHost : ConnectFault::Other;
      r.sysError = rc == EAI_SYSTEM ? errno : 0;
      r.systemMessage = rc == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(rc);
      return r;
    }
    // The most telling failure of all the addresses tried: a refusal says
    // more than a time-out, which says more than anything else.
    r.fault = ConnectFault::Other;
    for (struct addrinfo* a = found; a != nullptr; a = a->ai_next) {
      const ConnectResult tried = ConnectTo(a, deadline);
      if (tried.fault == ConnectFault::None) {
        ::freeaddrinfo(found);
        return tried;
      }
      if (tried.fault == ConnectFault::Refused || r.fault == ConnectFault::Other) r = tried;
      if (Clock::now() >= deadline) break;
    }
    ::freeaddrinfo(found);
    return r;
  }

  Step Send(const uint8_t* data, size_t count, size_t& done) override {
    done = 0;
    for (;;) {
      const ssize_t n = ::send(fd_, data, count, MSG_NOSIGNAL);
      if (n > 0) {
        done = static_cast<size_t>(n);
        return Step::Moved;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Step::WouldBlock;
      lastError_ = n < 0 ? errno : EIO;
      return Step::Failed;
    }
  }

  Step Receive(uint8_t* buffer, size_t capacity, size_t& done) override {
    done = 0;
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer, capacity, 0);
      if (n > 0) {
        done = static_cast<size_t>(n);
        AcknowledgeNow();
        return Step::Moved;
      }
      if (n == 0) return Step::Closed;
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Step::WouldBlock;
      lastError_ = errno;
      return Step::Failed;
    }
  }

  std::optional<size_t> Unacknowledged() override {
    int queued = 0;
    if (fd_ < 0 || ::ioctl(fd_, SIOCOUTQ, &queued) != 0 || queued < 0) return std::nullopt;
    return static_cast<size_t>(queued);
  }

  std::optional<RoundTrip> MeasuredRoundTrip() override {
    struct tcp_info info {};
    socklen_t len = sizeof info;
    if (fd_ < 0 || ::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
    RoundTrip r;
    r.smoothed = std::chrono::microseconds(info.tcpi_rtt);
    r.variation = std::chrono::microseconds(info.tcpi_rttvar);
    return r;
  }

  bool IsStall(int error) const override { return error == ETIMEDOUT; }

  Ready Wait(bool write, Clock::time_point deadline) override {
    Ready r;
    for (;;) {
      struct pollfd fds[2] = {{fd_, static_cast<short>(POLLIN | (write ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
      const int rc = ::poll(fds, 2, MillisecondsLeft(deadline));
      if (rc < 0) {
        if (errno == EINTR) continue;
        lastError_ = errno;
        r.failed = true;
        return r;
      }
      r.woken = fds[1].revents != 0;
      // A hang-up or an error is seen by the next receive.
      r.readable = (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
      r.writable = (fds[0].revents & (POLLOUT | POLLERR)) != 0;
      return r;
    }
  }

  bool SleepUnlessWoken(Clock::time_point until) override { return SleepUnlessReadable(wakeFd_, until); }

  void Wake() override {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
  }

  int LastError() const override { return lastError_; }
  std::string SystemMessage(int error) const override { return std::strerror(error); }

 private:
  // A device's XOFF and its XON come alone, a pause apart, and the tool sends
  // nothing in between. A server with Nagle's algorithm on (ser2net's
  // default) holds the XON until the XOFF is acknowledged, and a delayed ACK
  // comes 40 ms late: the pause would cost that much more than on a local
  // port. The kernel clears the flag again by itself, so it is set after each
  // receive, which also sends the ACK that is pending.
  void AcknowledgeNow() {
#ifdef TCP_QUICKACK
    const int on = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
#endif
  }

  ConnectResult ConnectTo(const struct addrinfo* a, Clock::time_point deadline) {
    ConnectResult r;
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) return Failure(ConnectFault::Other, errno);
    int err = 0;
    if (::connect(fd, a->ai_addr, a->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) {
        err = errno;
      } else {
        err = AwaitConnect(fd, deadline);
      }
    }
    if (err != 0) {
      ::close(fd);
      if (err == ECONNREFUSED) return Failure(ConnectFault::Refused, err);
      if (err == ETIMEDOUT) return Failure(ConnectFault::NoAnswer, err);
      if (err == ECANCELED) return Failure(ConnectFault::Other, err);
      return Failure(ConnectFault::Other, err);
    }
    // Chunks of 64 bytes and single answer bytes must go out at once, not
    // when Nagle's algorithm thinks there is enough to send.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // With a user time-out set, the keep-alive probes end the connection
    // once they have gone unanswered for that long, whatever their count.
    const int stallMs = static_cast<int>(kStallLimit.count());
    const int idle = static_cast<int>(kKeepAliveIdle.count());
    ::setsockopt(fd, IPPROTO_TCP, TCP_USER_TIMEOUT, &stallMs, sizeof stallMs);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &idle, sizeof idle);
    fd_ = fd;
    return r;
  }

  // The connection's own error once it is decided, ETIMEDOUT at the deadline.
  int AwaitConnect(int fd, Clock::time_point deadline) {
    for (;;) {
      struct pollfd fds[2] = {{fd, POLLOUT, 0}, {wakeFd_, POLLIN, 0}};
      const int rc = ::poll(fds, 2, MillisecondsLeft(deadline));
      if (rc < 0 && errno == EINTR) continue;
      if (rc < 0) return errno;
      if (fds[1].revents != 0) return ECANCELED;
      if (rc == 0) return ETIMEDOUT;
      int soError = 0;
      socklen_t len = sizeof soError;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0) return errno;
      return soError;
    }
  }

  ConnectResult Failure(ConnectFault fault, int err) {
    ConnectResult r;
    r.fault = fault;
    r.sysError = err;
    r.systemMessage = std::strerror(err);
    lastError_ = err;
    return r;
  }

  int fd_ = -1;
  int wakeFd_;
  int lastError_ = 0;
};

}  // namespace

std::unique_ptr<TcpLink> TcpLink::Create(std::string& error) {
  const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd < 0) {
    error = std::strerror(errno);
    return nullptr;
  }
  return std::make_unique<PosixTcpLink>(wakeFd);
}

}  // namespace ravik::serial
