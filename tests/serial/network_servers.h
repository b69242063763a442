#pragma once

// Servers for the tests of ports across the network, all on loopback and on
// ports of their own: a small scripted RFC 2217 server written here (its
// Telnet parsing is its own, not the port layer's), and Debian's ser2net run
// as a process. Every wait is bounded.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <deque>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace ravik::testing {

using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

// A TCP socket bound to a loopback port the system picks; `port` says which.
inline int BoundLoopbackSocket(uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t len = sizeof a;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

// A port that nothing listens on right now, as the system hands them out.
inline uint16_t FreeTcpPort() {
  uint16_t port = 0;
  ::close(BoundLoopbackSocket(port));
  return port;
}

// True once something listens on loopback at `port` (from /proc/net/tcp),
// looking every 10 ms for at most `bound`.
inline bool WaitForListener(uint16_t port, std::chrono::milliseconds bound) {
  char wanted[16];
  std::snprintf(wanted, sizeof wanted, ":%04X", port);
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
      std::ifstream in(table);
      std::string line;
      while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == wanted) return true;
      }
    }
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(10ms);
  }
}

// How the scripted server answers. The defaults make a good RFC 2217 server.
struct ServerScript {
  bool negotiate = true;                    // false: accept and say nothing
  int refuseOption = -1;                    // answer DONT/WONT to this option
  std::optional<uint32_t> baudAnswer;       // answer SET-BAUDRATE with this
  std::map<uint8_t, uint8_t> controlAnswers;  // SET-CONTROL value -> answer
  std::map<uint8_t, uint8_t> byteAnswers;   // SET-DATASIZE (2), -PARITY (3), -STOPSIZE (4) -> answer
  bool answerModemLines = true;             // false: leave DTR and RTS requests unanswered
  std::string busyText;                     // not empty: say it at once and close
  Bytes afterPurge;                         // raw bytes sent right after the purge is answered
};

// One connection at a time, served on a thread of its own.
class ScriptedServer {
 public:
  explicit ScriptedServer(ServerScript script) : script_(std::move(script)) {
    listen_ = BoundLoopbackSocket(port_);
    ::listen(listen_, 4);
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
  }
  ~ScriptedServer() {
    [[maybe_unused]] const ssize_t n = ::write(stop_[1], "x", 1);
    thread_.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }

  uint16_t port() const { return port_; }
  std::string Name(const char* scheme = "rfc2217") const {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port_);
  }

  // Device data the server received (Telnet undone), and every raw byte.
  Bytes Data() const {
    std::lock_guard lock(mutex_);
    return data_;
  }
  Bytes Raw() const {
    std::lock_guard lock(mutex_);
    return raw_;
  }
  // Sends raw bytes to the connected client.
  void Send(const Bytes& bytes) {
    // The connection may still wait in the listener's queue.
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    std::unique_lock lock(mutex_);
    while (client_ < 0 && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      std::this_thread::sleep_for(5ms);
      lock.lock();
    }
    if (client_ < 0) return;
    const ssize_t sent = ::send(client_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    (void)sent;
  }
  // Closes the client's connection.
  void Drop() {
    std::lock_guard lock(mutex_);
    if (client_ >= 0) ::shutdown(client_, SHUT_RDWR);
  }
  // Waits (bounded) until `count` data bytes have come in.
  bool WaitForData(size_t count, std::chrono::milliseconds bound) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (Data().size() < count) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }

 private:
  static constexpr uint8_t kIac = 255, kWill = 251, kWont = 252, kDo = 253, kDont = 254, kSb = 250, kSe = 240;

  void Serve() {
    for (;;) {
      pollfd fds[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, 30000) <= 0 || fds[1].revents != 0) return;
      const int c = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      {
        std::lock_guard lock(mutex_);
        client_ = c;
      }
      if (!script_.busyText.empty()) {
        Send(Bytes(script_.busyText.begin(), script_.busyText.end()));
      } else {
        Talk(c);
      }
      std::lock_guard lock(mutex_);
      ::close(c);
      client_ = -1;
    }
  }

  void Talk(int c) {
    Bytes pending;
    for (;;) {
      pollfd fds[2] = {{c, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (::poll(fds, 2, 30000) <= 0 || fds[1].revents != 0) return;
      uint8_t buf[4096];
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      {
        std::lock_guard lock(mutex_);
        raw_.insert(raw_.end(), buf, buf + n);
      }
      pending.insert(pending.end(), buf, buf + n);
      Parse(pending);
    }
  }

  // Takes whole Telnet sequences from the front of `in`; leaves a partial one.
  void Parse(Bytes& in) {
    size_t i = 0;
    Bytes data;
    while (i < in.size()) {
      if (in[i] != kIac) {
        data.push_back(in[i++]);
        continue;
      }
      if (i + 1 >= in.size()) break;
      const uint8_t cmd = in[i + 1];
      if (cmd == kIac) {
        data.push_back(kIac);
        i += 2;
      } else if (cmd >= kWill && cmd <= kDont) {
        if (i + 2 >= in.size()) break;
        Negotiation(cmd, in[i + 2]);
        i += 3;
      } else if (cmd == kSb) {
        Bytes sub;
        size_t j = i + 2;
        bool done = false;
        while (j + 1 < in.size()) {
          if (in[j] == kIac && in[j + 1] == kSe) {
            done = true;
            break;
          }
          if (in[j] == kIac && in[j + 1] == kIac) {
            sub.push_back(kIac);
            j += 2;
            continue;
          }
          sub.push_back(in[j++]);
        }
        if (!done) break;
        Subnegotiation(sub);
        i = j + 2;
      } else {
        i += 2;
      }
    }
    in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(i));
    std::lock_guard lock(mutex_);
    data_.insert(data_.end(), data.begin(), data.end());
  }

  void Negotiation(uint8_t cmd, uint8_t option) {
    if (!script_.negotiate) return;
    const bool refuse = option == script_.refuseOption;
    if (cmd == kWill) Send({kIac, refuse ? kDont : kDo, option});
    if (cmd == kDo) Send({kIac, refuse ? kWont : kWill, option});
  }

  void Subnegotiation(const Bytes& sub) {
    if (!script_.negotiate || sub.size() < 2 || sub[0] != 44) return;
    const uint8_t command = sub[1];
    Bytes value(sub.begin() + 2, sub.end());
    if (command == 1 && script_.baudAnswer && value.size() == 4) {
      const uint32_t b = *script_.baudAnswer;
      value = {static_cast<uint8_t>(b >> 24), static_cast<uint8_t>(b >> 16), static_cast<uint8_t>(b >> 8),
               static_cast<uint8_t>(b)};
    }
    if (command >= 2 && command <= 4 && value.size() == 1 && script_.byteAnswers.count(command)) {
      value[0] = script_.byteAnswers.at(command);
    }
    if (command == 5 && value.size() == 1) {
      if (!script_.answerModemLines && value[0] >= 7 && value[0] <= 12) return;
      if (value[0] == 0) value[0] = 1;  // asked for outbound flow control: none
      if (script_.controlAnswers.count(value[0])) value[0] = script_.controlAnswers.at(value[0]);
    }
    Bytes out = {kIac, kSb, 44, static_cast<uint8_t>(command + 100)};
    for (const uint8_t b : value) {
      out.push_back(b);
      if (b == kIac) out.push_back(kIac);
    }
    out.push_back(kIac);
    out.push_back(kSe);
    Send(out);
    if (command == 12 && !script_.afterPurge.empty()) Send(script_.afterPurge);
  }

  ServerScript script_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  int client_ = -1;
  Bytes data_;
  Bytes raw_;
};

// How a relay's link behaves beyond its delay.
struct RelayLink {
  // After this many bytes from the client, the link stops carrying anything
  // either way, as a cable pulled out does: nothing more is forwarded or
  // read, and the relay's small receive buffer fills, so the client's data
  // goes unacknowledged. 0: never.
  size_t cutAfter = 0;
};

// A TCP relay on loopback that holds every byte for `delay` in each
// direction, as a link across a slower network does: a round trip through it
// takes twice the delay more. One connection, relayed until either end closes.
// It acknowledges what it receives at once, as a link's far end would after
// the delay: a relay that delayed its ACKs would add a hold of its own.
class DelayingRelay {
 public:
  DelayingRelay(uint16_t target, std::chrono::milliseconds delay, RelayLink link = {})
      : target_(target), delay_(delay), link_(link) {
    listen_ = BoundLoopbackSocket(port_);
    if (link_.cutAfter != 0) {
      // Inherited by the accepted socket: the system's smallest buffer, so
      // that its window closes soon after the cut, as a link's far end that
      // is gone acknowledges nothing at all.
      const int small = 1;
      ::setsockopt(listen_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    ::listen(listen_, 1);
    if (::pipe2(stop_, O_CLOEXEC) != 0) stop_[0] = stop_[1] = -1;
    thread_ = std::thread([this] { Serve(); });
  }
  ~DelayingRelay() {
    const ssize_t n = ::write(stop_[1], "x", 1);
    (void)n;
    thread_.join();
    ::close(listen_);
    ::close(stop_[0]);
    ::close(stop_[1]);
  }
  uint16_t port() const { return port_; }

  // Once cut: when, the bytes from the client it forwarded, and those its
  // system took (and acknowledged) without the relay reading them.
  std::optional<std::chrono::steady_clock::time_point> CutAt() const {
    std::lock_guard lock(mutex_);
    return cutAt_;
  }
  Bytes Forwarded() const {
    std::lock_guard lock(mutex_);
    return forwarded_;
  }
  size_t TakenNotForwarded() const {
    std::lock_guard lock(mutex_);
    int unread = 0;
    if (client_ < 0 || ::ioctl(client_, FIONREAD, &unread) != 0) unread = 0;
    return takenAtCut_ + static_cast<size_t>(unread);
  }

 private:
  using Clock = std::chrono::steady_clock;
  struct Held {
    Clock::time_point due;
    Bytes bytes;
  };
  struct Direction {
    int from = -1, to = -1;
    std::deque<Held> held;
    bool closed = false;
  };

  void Serve() {
    pollfd first[2] = {{listen_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
    if (::poll(first, 2, 60000) <= 0 || first[1].revents != 0) return;
    const int client = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
    const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(target_);
    if (client < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      if (client >= 0) ::close(client);
      ::close(server);
      return;
    }
    const int on = 1;
    ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    {
      std::lock_guard lock(mutex_);
      client_ = client;
    }
    auto closeBoth = [&] {
      std::lock_guard lock(mutex_);
      ::close(client);
      ::close(server);
      client_ = -1;
    };
    Direction d[2];
    d[0].from = client;
    d[0].to = server;
    d[1].from = server;
    d[1].to = client;
    for (;;) {
      // Send what is due; sleep until the next is due or bytes come.
      auto next = Clock::time_point::max();
      const bool cut = Cut();
      for (Direction& x : d) {
        while (!cut && !x.held.empty() && x.held.front().due <= Clock::now()) {
          Bytes b = std::move(x.held.front().bytes);
          x.held.pop_front();
          if (x.from == client && link_.cutAfter != 0) {
            std::lock_guard lock(mutex_);
            const size_t room = link_.cutAfter - std::min(link_.cutAfter, forwarded_.size());
            if (b.size() >= room) {
              takenAtCut_ = b.size() - room;
              b.resize(room);
              cutAt_ = Clock::now();
            }
            forwarded_.insert(forwarded_.end(), b.begin(), b.end());
          }
          const ssize_t n = ::send(x.to, b.data(), b.size(), MSG_NOSIGNAL);
          (void)n;
          if (Cut()) break;
        }
        if (!cut && !x.held.empty()) next = std::min(next, x.held.front().due);
        if (x.closed && x.held.empty()) {
          closeBoth();
          return;
        }
      }
      int timeout = 1000;
      if (next != Clock::time_point::max()) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(next - Clock::now()).count();
        timeout = static_cast<int>(std::clamp<long long>(left, 0, 1000));
      }
      // Once cut, nothing is read: the system's buffers fill and then
      // acknowledge nothing more.
      const bool reading = !Cut();
      pollfd fds[3] = {{client, static_cast<short>(d[0].closed || !reading ? 0 : POLLIN), 0},
                       {server, static_cast<short>(d[1].closed || !reading ? 0 : POLLIN), 0},
                       {stop_[0], POLLIN, 0}};
      if (::poll(fds, 3, timeout) < 0 || fds[2].revents != 0) {
        closeBoth();
        return;
      }
      for (int i = 0; i < 2 && reading; ++i) {
        if (fds[i].revents == 0) continue;
        uint8_t buf[4096];
        const ssize_t n = ::recv(fds[i].fd, buf, sizeof buf, MSG_DONTWAIT);
        if (n > 0) {
          ::setsockopt(fds[i].fd, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
          d[i].held.push_back({Clock::now() + delay_, Bytes(buf, buf + n)});
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
          d[i].closed = true;
        }
      }
    }
  }

  bool Cut() const {
    std::lock_guard lock(mutex_);
    return cutAt_.has_value();
  }

  uint16_t target_;
  std::chrono::milliseconds delay_;
  RelayLink link_;
  mutable std::mutex mutex_;
  int client_ = -1;
  Bytes forwarded_;
  size_t takenAtCut_ = 0;  // read, but not forwarded, as the link went
  std::optional<Clock::time_point> cutAt_;
  int listen_ = -1;
  int stop_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread thread_;
};

// Debian's ser2net serving one pseudo-terminal on a loopback port of its own,
// as RFC 2217 ("telnet(rfc2217)") or raw TCP ("tcp"). Ended by its process id.
class Ser2net {
 public:
  static bool Installed() { return ::access("/usr/sbin/ser2net", X_OK) == 0; }

  // False, with the reason, when it does not come up listening within 10 s.
  // `port` 0: one that is free now.
  bool Start(const std::string& dir, bool rfc2217, const std::string& device, uint32_t baud, std::string& error,
             uint16_t port = 0) {
    port_ = port != 0 ? port : FreeTcpPort();
    const std::string config = dir + "/ser2net-" + std::to_string(port_) + ".yaml";
    {
      std::ofstream out(config);
      out << "%YAML 1.1\n---\n"
          << "connection: &test\n"
          << "  accepter: " << (rfc2217 ? "telnet(rfc2217),tcp," : "tcp,") << "127.0.0.1," << port_ << "\n"
          << "  connector: serialdev," << device << "," << baud << "n81,local\n";
    }
    const std::string pidFile = dir + "/ser2net-" + std::to_string(port_) + ".pid";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int devnull = ::open("/dev/null", O_RDWR);
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      ::execl("/usr/sbin/ser2net", "ser2net", "-n", "-d", "-c", config.c_str(), "-P", pidFile.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    if (pid_ < 0 || !WaitForListener(port_, 10s)) {
      error = "ser2net did not listen on port " + std::to_string(port_);
      Stop();
      return false;
    }
    return true;
  }

  // Ends it with SIGTERM (SIGKILL after 5 s) and waits for it.
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    int status = 0;
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
      if (std::chrono::steady_clock::now() >= deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        break;
      }
      std::this_thread::sleep_for(5ms);
    }
    pid_ = -1;
  }
  ~Ser2net() { Stop(); }

  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  uint16_t port_ = 0;
};

}  // namespace ravik::testing
