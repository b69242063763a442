// Winsock: the socket is non-blocking, and its readiness is an event object
// (WSAEventSelect) waited for together with the wake event, so a wait has a
// bound and a cancel ends it at once, as on a COM port's overlapped request.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>

#include "platform/win32_text.h"
#include "serial/tcp_link.h"

namespace ravik::serial {

namespace {

using Clock = std::chrono::steady_clock;

DWORD MillisecondsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  if (left <= 0) return 0;
  return static_cast<DWORD>(std::min<long long>(left, INFINITE - 1));
}

// What SIO_TCP_INFO version 0 returns (TCP_INFO_v0 in mstcpip.h, which
// mingw's headers offer only when built for Windows 10 1703 on), field by
// field as documented.
struct TcpInfoV0 {
  INT State;
  ULONG Mss;
  ULONG64 ConnectionTimeMs;
  BOOLEAN TimestampsEnabled;
  ULONG RttUs;
  ULONG MinRttUs;
  ULONG BytesInFlight;
  ULONG Cwnd;
  ULONG SndWnd;
  ULONG RcvWnd;
  ULONG RcvBuf;
  ULONG64 BytesOut;
  ULONG64 BytesIn;
  ULONG BytesReordered;
  ULONG BytesRetrans;
  ULONG FastRetrans;
  ULONG DupAcksIn;
  ULONG TimeoutEpisodes;
  UCHAR SynRetrans;
};

// The two requests by their numbers, which mingw's headers also hide
// behind the Windows version they are built for.
constexpr DWORD kSioTcpInfo = _WSAIORW(IOC_VENDOR, 39);
constexpr DWORD kSioTcpSetAckFrequency = _WSAIOW(IOC_VENDOR, 23);

// TCP_MAXRT (ws2ipdef.h), which mingw's headers lack: the seconds a
// segment may go unacknowledged before the connection ends.
constexpr int kTcpMaxRetransmitTime = 5;

// CREATE_WAITABLE_TIMER_HIGH_RESOLUTION, which older headers lack.
constexpr DWORD kHighResolutionTimer = 0x00000002;

// Winsock is started once for the life of the program.
bool StartWinsock(int& error) {
  static const int started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data);
  }();
  error = started;
  return started == 0;
}

class Win32TcpLink final : public TcpLink {
 public:
  Win32TcpLink(HANDLE wake, WSAEVENT ready) : wake_(wake), ready_(ready) {
    // High resolution where the system has it (Windows 10 1803 on), an
    // ordinary timer elsewhere.
    timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, kHighResolutionTimer, TIMER_ALL_ACCESS);
    if (timer_ == nullptr) timer_ = ::CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
  }
  ~Win32TcpLink() override {
    if (timer_ != nullptr) ::CloseHandle(timer_);
    if (socket_ != INVALID_SOCKET) ::closesocket(socket_);
    ::WSACloseEvent(ready_);
    ::CloseHandle(wake_);
  }
  Win32TcpLink(const Win32TcpLink&) = delete;
  Win32TcpLink& operator=(const Win32TcpLink&) = delete;

  ConnectResult Connect(const std::string& host, uint16_t port, Clock::time_point deadline) override {
    ConnectResult r;
    ADDRINFOW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    hints.ai_flags = AI_NUMERICSERV;
    ADDRINFOW* found = nullptr;
    const std::wstring wideHost = win32::Utf8ToWide(host);
    const std::wstring service = std::to_wstring(port);
    const int rc = ::GetAddrInfoW(wideHost.c_str(), service.c_str(), &hints, &found);
    if (rc != 0) {
      r.fault = rc == WSAHOST_NOT_FOUND || rc == WSANO_DATA || rc == WSANO_RECOVERY ? ConnectFault::NoSuchHost
                                                                                    : ConnectFault::Other;
      r.sysError = rc;
      r.systemMessage = SystemMessage(rc);
      return r;
    }
    r.fault = ConnectFault::Other;
    for (ADDRINFOW* a = found; a != nullptr; a = a->ai_next) {
      const ConnectResult tried = ConnectTo(a, deadline);
      if (tried.fault == ConnectFault::None) {
        ::FreeAddrInfoW(found);
        return tried;
      }
      if (tried.fault == ConnectFault::Refused || r.fault == ConnectFault::Other) r = tried;
      if (Clock::now() >= deadline) break;
    }
    ::FreeAddrInfoW(found);
    return r;
  }

  Step Send(const uint8_t* data, size_t count, size_t& done) override {
    done = 0;
    const int want = static_cast<int>(std::min<size_t>(count, 1 << 30));
    const int n = ::send(socket_, reinterpret_cast<const char*>(data), want, 0);
    if (n > 0) {
      done = static_cast<size_t>(n);
      return Step::Moved;
    }
    const int err = ::WSAGetLastError();
    if (n < 0 && err == WSAEWOULDBLOCK) return Step::WouldBlock;
    lastError_ = n < 0 ? err : WSAECONNRESET;
    return Step::Failed;
  }

  Step Receive(uint8_t* buffer, size_t capacity, size_t& done) override {
    done = 0;
    const int want = static_cast<int>(std::min<size_t>(capacity, 1 << 30));
    const int n = ::recv(socket_, reinterpret_cast<char*>(buffer), want, 0);
    if (n > 0) {
      done = static_cast<size_t>(n);
      return Step::Moved;
    }
    if (n == 0) return Step::Closed;
    const int err = ::WSAGetLastError();
    if (err == WSAEWOULDBLOCK) return Step::WouldBlock;
    lastError_ = err;
    return Step::Failed;
  }

  // The event tells that something may have changed; the caller tries its
  // receive or send again either way, which re-arms the event.
  Ready Wait(bool write, Clock::time_point deadline) override {
    Ready r;
    HANDLE waits[2] = {ready_, wake_};
    const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, MillisecondsLeft(deadline));
    if (w == WAIT_OBJECT_0 + 1) {
      r.woken = true;
      return r;
    }
    if (w == WAIT_TIMEOUT) return r;
    if (w != WAIT_OBJECT_0) {
      lastError_ = static_cast<int>(::GetLastError());
      r.failed = true;
      return r;
    }
    WSANETWORKEVENTS seen{};
    if (::WSAEnumNetworkEvents(socket_, ready_, &seen) != 0) {
      lastError_ = ::WSAGetLastError();
      r.failed = true;
      return r;
    }
    r.readable = (seen.lNetworkEvents & (FD_READ | FD_CLOSE)) != 0;
    r.writable = write && (seen.lNetworkEvents & (FD_WRITE | FD_CLOSE)) != 0;
    // An event without a flag the caller asked for: look again as if ready,
    // so that nothing is missed; the caller's next try says what is true.
    if (!r.readable && !r.writable) r.readable = true;
    return r;
  }

  // A waitable timer in 100 ns units: at fast rates a chunk takes less than
  // a millisecond on the line, and a wait rounded up to whole milliseconds
  // (more under Wine) would leave the line idle after every chunk.
  bool SleepUnlessWoken(Clock::time_point until) override {
    HANDLE waits[2] = {timer_, wake_};
    for (;;) {
      const auto left = until - Clock::now();
      if (left <= Clock::duration::zero()) return true;
      LARGE_INTEGER due{};
      due.QuadPart = -std::max<long long>(1, std::chrono::duration_cast<std::chrono::nanoseconds>(left).count() / 100);
      if (timer_ == nullptr || !::SetWaitableTimer(timer_, &due, 0, nullptr, nullptr, FALSE)) {
        if (::WaitForSingleObject(wake_, MillisecondsLeft(until)) == WAIT_OBJECT_0) return false;
        continue;
      }
      if (::WaitForMultipleObjects(2, waits, FALSE, INFINITE) == WAIT_OBJECT_0 + 1) return false;
    }
  }

  void Wake() override { ::SetEvent(wake_); }

  // Windows tells the bytes in flight (SIO_TCP_INFO, Windows 10 1703 on),
  // not those still in Winsock's own send buffer: the figure is low by what
  // the system has not sent yet, which a link that stopped carrying data
  // keeps small, as its congestion window closes.
  std::optional<size_t> Unacknowledged() override {
    const auto info = TcpInfo();
    if (!info) return std::nullopt;
    return static_cast<size_t>(info->BytesInFlight);
  }

  std::optional<RoundTrip> MeasuredRoundTrip() override {
    const auto info = TcpInfo();
    if (!info) return std::nullopt;
    RoundTrip r;
    r.smoothed = std::chrono::microseconds(info->RttUs);
    // Windows gives no variation; the spread from the best round trip stands in.
    r.variation = std::chrono::microseconds(info->RttUs - std::min(info->RttUs, info->MinRttUs));
    return r;
  }

  bool IsStall(int error) const override {
    return error == WSAETIMEDOUT || error == WSAECONNABORTED || error == WSAENETRESET;
  }

  int LastError() const override { return lastError_; }
  std::string SystemMessage(int error) const override { return win32::SystemMessage(static_cast<DWORD>(error)); }

 private:
  ConnectResult ConnectTo(const ADDRINFOW* a, Clock::time_point deadline) {
    const SOCKET s = ::WSASocketW(a->ai_family, a->ai_socktype, a->ai_protocol, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) return Failure(ConnectFault::Other, ::WSAGetLastError());
    // Selecting events makes the socket non-blocking as well.
    if (::WSAEventSelect(s, ready_, FD_READ | FD_WRITE | FD_CLOSE | FD_CONNECT) != 0) {
      const int err = ::WSAGetLastError();
      ::closesocket(s);
      return Failure(ConnectFault::Other, err);
    }
    int err = 0;
    if (::connect(s, a->ai_addr, static_cast<int>(a->ai_addrlen)) != 0) {
      err = ::WSAGetLastError();
      if (err == WSAEWOULDBLOCK) err = AwaitConnect(s, deadline);
    }
    if (err != 0) {
      ::closesocket(s);
      ::WSAResetEvent(ready_);
      if (err == WSAECONNREFUSED) return Failure(ConnectFault::Refused, err);
      if (err == WSAETIMEDOUT) return Failure(ConnectFault::NoAnswer, err);
      return Failure(ConnectFault::Other, err);
    }
    const BOOL on = TRUE;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    SetUpForStalls(s);
    AcknowledgeEverySegment(s);
    socket_ = s;
    // The connection may be readable already; the first wait must not miss it.
    ::WSASetEvent(ready_);
    return ConnectResult{};
  }

  // What Linux does with TCP_USER_TIMEOUT: data unacknowledged for
  // kStallLimit ends the connection (TCP_MAXRT counts whole seconds, so it
  // is rounded up), and an idle one is probed every kKeepAliveIdle.
  static void SetUpForStalls(SOCKET s) {
    const DWORD seconds = static_cast<DWORD>(std::chrono::ceil<std::chrono::seconds>(kStallLimit).count());
    ::setsockopt(s, IPPROTO_TCP, kTcpMaxRetransmitTime, reinterpret_cast<const char*>(&seconds), sizeof seconds);
    struct tcp_keepalive alive {};
    alive.onoff = 1;
    alive.keepalivetime = static_cast<ULONG>(std::chrono::milliseconds(kKeepAliveIdle).count());
    alive.keepaliveinterval = alive.keepalivetime;
    DWORD returned = 0;
    ::WSAIoctl(s, SIO_KEEPALIVE_VALS, &alive, sizeof alive, nullptr, 0, &returned, nullptr, nullptr);
  }

  // A device's lone XON must not wait for a server's Nagle hold on an ACK
  // that Windows delays (see tcp_link_posix.cpp): every segment is
  // acknowledged at once (Windows 10 1703 on; older systems ignore it).
  static void AcknowledgeEverySegment(SOCKET s) {
    TCP_ACK_FREQUENCY_PARAMETERS every{};
    every.TcpDelayedAckFrequency = 1;
    DWORD returned = 0;
    ::WSAIoctl(s, kSioTcpSetAckFrequency, &every, sizeof every, nullptr, 0, &returned, nullptr, nullptr);
  }

  std::optional<TcpInfoV0> TcpInfo() {
    if (socket_ == INVALID_SOCKET) return std::nullopt;
    DWORD version = 0;
    TcpInfoV0 info{};
    DWORD returned = 0;
    if (::WSAIoctl(socket_, kSioTcpInfo, &version, sizeof version, &info, sizeof info, &returned, nullptr,
                   nullptr) != 0) {
      return std::nullopt;
    }
    return info;
  }

  int AwaitConnect(SOCKET s, Clock::time_point deadline) {
    HANDLE waits[2] = {ready_, wake_};
    for (;;) {
      const DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, MillisecondsLeft(deadline));
      if (w == WAIT_TIMEOUT) return WSAETIMEDOUT;
      if (w == WAIT_OBJECT_0 + 1) return WSAEINTR;
      if (w != WAIT_OBJECT_0) return static_cast<int>(::GetLastError());
      WSANETWORKEVENTS seen{};
      if (::WSAEnumNetworkEvents(s, ready_, &seen) != 0) return ::WSAGetLastError();
      if (seen.lNetworkEvents & FD_CONNECT) return seen.iErrorCode[FD_CONNECT_BIT];
    }
  }

  ConnectResult Failure(ConnectFault fault, int err) {
    ConnectResult r;
    r.fault = fault;
    r.sysError = err;
    r.systemMessage = SystemMessage(err);
    lastError_ = err;
    return r;
  }

  SOCKET socket_ = INVALID_SOCKET;
  HANDLE timer_ = nullptr;  // the pacing's sleeps
  HANDLE wake_;     // manual reset; set once by Wake()
  WSAEVENT ready_;  // the socket's network events
  int lastError_ = 0;
};

}  // namespace

std::unique_ptr<TcpLink> TcpLink::Create(std::string& error) {
  int started = 0;
  if (!StartWinsock(started)) {
    error = win32::SystemMessage(static_cast<DWORD>(started));
    return nullptr;
  }
  HANDLE wake = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  WSAEVENT ready = ::WSACreateEvent();
  if (wake == nullptr || ready == WSA_INVALID_EVENT) {
    error = win32::SystemMessage(::GetLastError());
    if (wake != nullptr) ::CloseHandle(wake);
    if (ready != WSA_INVALID_EVENT) ::WSACloseEvent(ready);
    return nullptr;
  }
  return std::make_unique<Win32TcpLink>(wake, ready);
}

}  // namespace ravik::serial
