#include "serial/lock_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>

namespace ravik::serial {

namespace {

// A lock file that holds no process id yet may be one that another program
// has created and not yet written: for this long after its last change it
// counts as held.
constexpr std::chrono::seconds kLockBeingWritten{5};

// The process id in a lock file, 0 when there is none. Older programs wrote
// the id as a binary int; that form is not read and counts as stale once it
// is old.
int ReadLockPid(const std::string& path, bool& exists) {
  exists = false;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  // One we may not read is left alone; taking the port then fails at the
  // link below, as held by a lock file in the way.
  if (fd < 0) return 0;
  exists = true;
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (n <= 0) return 0;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  if (end == text || pid <= 0 || pid > 0x7fffffff) return 0;
  for (; *end != '\0'; ++end) {
    if (*end != '\n' && *end != ' ') return 0;
  }
  return static_cast<int>(pid);
}

// The lock files this process holds now. A file with our own id that is not
// among them was left by an earlier process that had the same id.
std::mutex g_ownLocksMutex;
std::set<std::string> g_ownLocks;

bool IsOwnLock(const std::string& path) {
  std::lock_guard lock(g_ownLocksMutex);
  return g_ownLocks.count(path) != 0;
}

bool OwnerLives(int pid, const std::string& path) {
  if (pid == static_cast<int>(::getpid())) return IsOwnLock(path);
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Changed within kLockBeingWritten of now, either way (a clock set back a
// little must not make a fresh file stale).
bool RecentlyChanged(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  const auto changed = std::chrono::system_clock::time_point(
      std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  const auto age = std::chrono::system_clock::now() - changed;
  return age < kLockBeingWritten && age > -kLockBeingWritten;
}

std::string LockPath(const std::string& lockDir, const std::string& name) {
  return lockDir + "/LCK.." + name;
}

// A live owner of one lock file; a stale file is removed. The file is read a
// second time right before removing it, so a lock that someone has just
// replaced is left alone.
std::optional<LockOwner> CheckOne(const std::string& path) {
  bool exists = false;
  const int pid = ReadLockPid(path, exists);
  if (!exists) return std::nullopt;
  if (pid != 0 && OwnerLives(pid, path)) return LockOwner{pid, path};
  if (pid == 0 && RecentlyChanged(path)) return LockOwner{0, path, true};
  bool stillThere = false;
  if (ReadLockPid(path, stillThere) == pid && stillThere) ::unlink(path.c_str());
  return std::nullopt;
}

}  // namespace

std::string LockName(const std::string& devicePath) {
  const std::string dev = "/dev/";
  std::string name;
  if (devicePath.compare(0, dev.size(), dev) == 0) {
    name = devicePath.substr(dev.size());
  } else {
    const size_t slash = devicePath.rfind('/');
    name = slash == std::string::npos ? devicePath : devicePath.substr(slash + 1);
  }
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  return name;
}

std::optional<LockOwner> FindLiveLock(const std::string& lockDir, const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    if (auto owner = CheckOne(LockPath(lockDir, name))) return owner;
  }
  return std::nullopt;
}

PortLock::Result PortLock::Take(const std::string& lockDir, const std::string& name,
                                std::unique_ptr<PortLock>& lock, LockOwner& owner) {
  const std::string path = LockPath(lockDir, name);
  std::string temp = lockDir + "/.LCK.." + name + ".XXXXXX";
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) return Result::Unavailable;
  char text[16];
  const int length = std::snprintf(text, sizeof text, "%10d\n", static_cast<int>(::getpid()));
  const bool written = ::fchmod(fd, 0644) == 0 && ::write(fd, text, static_cast<size_t>(length)) == length;
  ::close(fd);
  if (!written) {
    ::unlink(temp.c_str());
    return Result::Unavailable;
  }
  // Two tries: the second after a stale lock in the way has been removed.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::link(temp.c_str(), path.c_str()) == 0) {
      ::unlink(temp.c_str());
      {
        std::lock_guard guard(g_ownLocksMutex);
        g_ownLocks.insert(path);
      }
      lock.reset(new PortLock(path));
      return Result::Taken;
    }
    if (errno != EEXIST) {
      ::unlink(temp.c_str());
      return Result::Unavailable;
    }
    if (auto live = CheckOne(path)) {
      ::unlink(temp.c_str());
      owner = *live;
      return Result::Held;
    }
  }
  // Someone keeps putting a lock in place as fast as it goes stale.
  ::unlink(temp.c_str());
  owner = LockOwner{0, path};
  return Result::Held;
}

PortLock::~PortLock() {
  bool exists = false;
  if (ReadLockPid(path_, exists) == static_cast<int>(::getpid())) ::unlink(path_.c_str());
  std::lock_guard guard(g_ownLocksMutex);
  g_ownLocks.erase(path_);
}

}  // namespace ravik::serial
