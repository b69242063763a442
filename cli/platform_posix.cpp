#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "cli/platform.h"

namespace ravik::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");
// Written by the stop handler and never read: once a stop has come, it stays
// readable and ends every wait that polls it, including one that began just
// before the signal arrived.
int g_stopPipe[2] = {-1, -1};

void OnStopSignal(int) {
  const int saved = errno;
  g_stopRequested.store(true);
  if (g_stopPipe[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_stopPipe[1], &byte, 1);
  }
  errno = saved;
}

std::atomic<bool> g_resized{false};

void OnResize(int) { g_resized.store(true); }

}  // namespace

void InstallStopHandlers() {
  if (::pipe2(g_stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) g_stopPipe[0] = g_stopPipe[1] = -1;
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  // A signal the parent set to be ignored stays ignored, as the shell meant
  // it: SIGHUP under nohup, SIGINT in a background job.
  for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
    struct sigaction inherited {};
    if (::sigaction(signal, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN) continue;
    ::sigaction(signal, &stop, nullptr);
  }
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  ::sigaction(SIGPIPE, &ignore, nullptr);
  struct sigaction resize {};
  resize.sa_handler = OnResize;
  sigemptyset(&resize.sa_mask);
  resize.sa_flags = SA_RESTART;
  ::sigaction(SIGWINCH, &resize, nullptr);
}


size_t TerminalColumns(bool onStdout) {
  const int fd = onStdout ? STDOUT_FILENO : STDERR_FILENO;
  struct winsize ws {};
  if (::isatty(fd) != 1) return 0;
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

size_t StderrColumns() {
  const size_t columns = TerminalColumns(false);
  return columns != 0 ? columns : 80;
}

bool TakeResize() { return g_resized.exchange(false); }

bool StopRequested() { return g_stopRequested.load(); }

struct StopRelay::Impl {
  int endFd = -1;  // readable once the relay is to end
};

StopRelay::StopRelay(std::function<void()> onStop) : impl_(std::make_unique<Impl>()) {
  impl_->endFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (impl_->endFd < 0) return;  // no relay: a stop is seen when the work ends
  thread_ = std::thread([end = impl_->endFd, onStop = std::move(onStop)] {
    for (;;) {
      if (StopRequested()) {
        onStop();
        return;
      }
      struct pollfd fds[2] = {{g_stopPipe[0], POLLIN, 0}, {end, POLLIN, 0}};
      const int n = ::poll(fds, 2, -1);
      if (n < 0 && errno != EINTR) return;
      if (n > 0 && fds[1].revents != 0 && !StopRequested()) return;
    }
  });
}

StopRelay::~StopRelay() {
  if (!thread_.joinable()) return;
  const uint64_t one = 1;
  [[maybe_unused]] const ssize_t n = ::write(impl_->endFd, &one, sizeof one);
  thread_.join();
  ::close(impl_->endFd);
}

struct DoneOrStop::Impl {
  int fd = -1;  // an eventfd, readable once done
  std::atomic<bool> done{false};
};

DoneOrStop::DoneOrStop() : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

DoneOrStop::~DoneOrStop() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

void DoneOrStop::SetDone() {
  impl_->done.store(true);
  const uint64_t one = 1;
  if (impl_->fd >= 0) {
    [[maybe_unused]] const ssize_t n = ::write(impl_->fd, &one, sizeof one);
  }
}

bool DoneOrStop::Wait() {
  // Where a descriptor could not be made, the flags are looked at again
  // every 100 ms instead.
  const int timeout = impl_->fd < 0 || g_stopPipe[0] < 0 ? 100 : -1;
  for (;;) {
    if (impl_->done.load()) return true;
    if (StopRequested()) return false;
    struct pollfd fds[2] = {{impl_->fd, POLLIN, 0}, {g_stopPipe[0], POLLIN, 0}};
    ::poll(fds, 2, timeout);
  }
}

bool DoneOrStop::WaitDone(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (impl_->done.load()) return true;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    struct pollfd p = {impl_->fd, POLLIN, 0};
    ::poll(&p, 1, impl_->fd < 0 ? static_cast<int>(std::min<int64_t>(left, 100)) : static_cast<int>(left));
  }
}

bool WriteIfWritable(std::FILE* stream, std::string_view text) {
  const int fd = ::fileno(stream);
  struct pollfd p = {fd, POLLOUT, 0};
  if (::poll(&p, 1, 0) != 1 || (p.revents & POLLOUT) == 0) return false;
  // A pipe that polls writable takes PIPE_BUF bytes at once, and a line this
  // short fits; a terminal that polls writable has room for it.
  return text.size() <= PIPE_BUF && ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

namespace {

// Whether the terminal's description in the terminfo database has what the
// progress is redrawn with: a cursor up (cuu1) and a clear to the line's end
// (el). True where no description is found: most terminals have both.
bool TerminfoMovesTheCursor(const std::string& term) {
  // The places ncurses looks, in its order.
  std::vector<std::string> dirs;
  if (const char* own = std::getenv("TERMINFO"); own != nullptr && *own != '\0') dirs.emplace_back(own);
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    dirs.push_back(std::string(home) + "/.terminfo");
  }
  for (const char* d : {"/etc/terminfo", "/lib/terminfo", "/usr/share/terminfo"}) dirs.emplace_back(d);
  for (const std::string& dir : dirs) {
    const int fd = ::open((dir + "/" + term.substr(0, 1) + "/" + term).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) continue;
    unsigned char entry[4096];
    const ssize_t got = ::read(fd, entry, sizeof entry);
    ::close(fd);
    // The compiled form: six little-endian shorts (magic, sizes of the
    // names, booleans, numbers, string offsets and string table), the
    // names, the booleans, a pad to an even offset, the numbers (2 bytes
    // each, 4 in the 32-bit form), then the string offsets, -1 for absent.
    const auto word = [&](ssize_t at) { return entry[at] | (entry[at + 1] << 8); };
    if (got < 12) return true;
    const int magic = word(0);
    if (magic != 0432 && magic != 01036) return true;
    const ssize_t numberSize = magic == 01036 ? 4 : 2;
    ssize_t at = 12 + word(2) + word(4);
    at += at % 2;
    at += word(6) * numberSize;
    const int strings = word(8);
    constexpr int kClrEol = 6;
    constexpr int kCursorUp = 19;
    const auto present = [&](int index) {
      const ssize_t offset = at + 2 * index;
      return index < strings && offset + 1 < got && word(offset) != 0xFFFF;
    };
    return present(kClrEol) && present(kCursorUp);
  }
  return true;
}

}  // namespace

// A terminal that cannot move its cursor (TERM=dumb, an editor's shell
// buffer) gets plain lines, with no escape sequence.
bool StderrDrawsInPlace() {
  if (!StderrIsTerminal()) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') return true;
  const std::string name = term;
  if (name == "dumb" || name.find('/') != std::string::npos) return name != "dumb";
  return TerminfoMovesTheCursor(name);
}

void PrepareConsole(int&, char**&) {}

std::FILE* OpenForWriting(const std::string& path, int& errnoValue) {
  std::FILE* file = std::fopen(path.c_str(), "w");
  if (file == nullptr) errnoValue = errno;
  return file;
}

std::FILE* OpenForAppending(const std::string& path, int& errnoValue) {
  std::FILE* file = std::fopen(path.c_str(), "a");
  if (file == nullptr) errnoValue = errno;
  return file;
}

bool SyncFile(std::FILE* file, int& errnoValue) {
  if (std::fflush(file) == 0 && ::fsync(::fileno(file)) == 0) return true;
  errnoValue = errno;
  return false;
}

bool PortPresent(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

std::string PortIdentity(const std::string& path) {
  // A link and a device node made anew on every plug get new inode numbers,
  // so a board that came back before anyone looked is still told apart.
  struct stat name {};
  if (::lstat(path.c_str(), &name) != 0) return {};
  struct stat device {};
  if (::stat(path.c_str(), &device) != 0) device = name;
  return std::to_string(name.st_ino) + ":" + std::to_string(device.st_ino) + ":" + std::to_string(device.st_rdev);
}

struct FolderWatch::Impl {
  int fd = -1;
};

FolderWatch::FolderWatch(const std::string& folder) : impl_(std::make_unique<Impl>()) {
  impl_->fd = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (impl_->fd < 0) return;
  // Names that come, go or change their rights (udev sets a new port's group
  // and mode a moment after the kernel makes it).
  if (::inotify_add_watch(impl_->fd, folder.c_str(),
                          IN_CREATE | IN_DELETE | IN_MOVED_TO | IN_MOVED_FROM | IN_ATTRIB | IN_DELETE_SELF |
                              IN_MOVE_SELF) < 0) {
    ::close(impl_->fd);
    impl_->fd = -1;
  }
}

FolderWatch::~FolderWatch() {
  if (impl_->fd >= 0) ::close(impl_->fd);
}

FolderWatch::Result FolderWatch::Wait(std::optional<Clock::time_point> deadline, std::vector<std::string>& removed) {
  // Without inotify (a kernel built without it, or no watch left) the folder
  // is looked at again after a bounded pause.
  constexpr std::chrono::milliseconds kRecheck{250};
  for (;;) {
    if (StopRequested()) return Result::Stopped;
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
      if (left.count() <= 0) return Result::TimedOut;
      timeout = static_cast<int>(std::min<int64_t>(left.count(), 60000));
    }
    if (impl_->fd < 0) timeout = timeout < 0 ? static_cast<int>(kRecheck.count())
                                             : std::min(timeout, static_cast<int>(kRecheck.count()));
    struct pollfd fds[2] = {{g_stopPipe[0], POLLIN, 0}, {impl_->fd, POLLIN, 0}};
    const int n = ::poll(fds, 2, timeout);
    if (n < 0 && errno != EINTR) return Result::Changed;  // look again rather than wait blind
    if (StopRequested()) return Result::Stopped;
    if (impl_->fd < 0) return Result::Changed;
    if (n <= 0 || (fds[1].revents & POLLIN) == 0) continue;  // the deadline is checked above
    alignas(struct inotify_event) char buf[4096];
    for (;;) {
      const ssize_t got = ::read(impl_->fd, buf, sizeof buf);
      if (got <= 0) break;
      for (ssize_t at = 0; at < got;) {
        const auto* event = reinterpret_cast<const struct inotify_event*>(buf + at);
        if ((event->mask & (IN_DELETE | IN_MOVED_FROM)) != 0 && event->len > 0) removed.emplace_back(event->name);
        at += static_cast<ssize_t>(sizeof(struct inotify_event) + event->len);
      }
    }
    return Result::Changed;
  }
}

// The locale's variables are where a POSIX system keeps the language.
std::optional<int> SystemLanguage() { return std::nullopt; }

}  // namespace ravik::cli
