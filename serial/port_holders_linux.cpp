#include "serial/port_holders_linux.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <linux/magic.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace ravik::serial {

namespace {

// Linux device numbers (Documentation/admin-guide/devices.txt).
constexpr unsigned kVirtualConsoleMajor = 4;    // tty0..tty63; ttyS* share it from minor 64
constexpr unsigned kVirtualConsoleMinors = 64;
constexpr unsigned kTtyAuxMajor = 5;            // 5:0 /dev/tty, 5:1 /dev/console, 5:2 /dev/ptmx
constexpr unsigned kTtyAuxMinors = 3;
constexpr unsigned kPtySlaveFirstMajor = 136;   // /dev/pts/N, up to major 143
constexpr unsigned kPtySlaveLastMajor = 143;
constexpr unsigned kPtmxMinor = 2;

struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};
using DirHandle = std::unique_ptr<DIR, DirCloser>;

bool ParsePid(const char* text, int& pid) {
  if (*text == '\0') return false;
  char* end = nullptr;
  const long value = std::strtol(text, &end, 10);
  if (*end != '\0' || value <= 0 || value > 0x7fffffff) return false;
  pid = static_cast<int>(value);
  return true;
}

// The pseudo-terminal index that a master descriptor serves, or -1.
int MasterIndex(const std::string& fdinfoPath) {
  std::ifstream in(fdinfoPath);
  std::string key;
  while (in >> key) {
    if (key == "tty-index:") {
      int index = -1;
      in >> index;
      return index;
    }
    std::string rest;
    std::getline(in, rest);
  }
  return -1;
}

int PtyIndex(const struct stat& device) {
  return static_cast<int>((major(device.st_rdev) - kPtySlaveFirstMajor) * 256 + minor(device.st_rdev));
}

// Every devpts instance (each container and chroot mounts its own) numbers
// its terminals from 0 with the same device numbers, so a pseudo-terminal is
// told apart by the instance that holds its node as well: the st_dev of the
// node. A real device is the same device under any node that names it.
bool SameDevice(const struct stat& open, const struct stat& device, bool pty) {
  return open.st_rdev == device.st_rdev && (!pty || open.st_dev == device.st_dev);
}

// A master opened through an instance's own ptmx node belongs to that
// instance; one opened through /dev/ptmx outside any devpts cannot be placed
// and is taken to belong to ours.
bool MasterOfOurInstance(const std::string& link, const struct stat& master, const struct stat& device) {
  struct statfs fs {};
  if (::statfs(link.c_str(), &fs) != 0 || fs.f_type != DEVPTS_SUPER_MAGIC) return true;
  return master.st_dev == device.st_dev;
}

std::string FirstLine(const std::string& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// The base name of the first word of a command line, as /proc keeps it:
// words ended by NUL bytes.
std::string CommandBaseName(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string first;
  std::getline(in, first, '\0');
  const size_t slash = first.rfind('/');
  return slash == std::string::npos ? first : first.substr(slash + 1);
}

}  // namespace

std::string ProgramName(int pid, const SystemPaths& sys) {
  const std::string base = sys.proc + "/" + std::to_string(pid);
  // The kernel keeps only the first 15 bytes of the name in comm; the command
  // line has it whole. A program that rewrote its command line ("sshd:
  // user@pts/0") or a script started through its interpreter ("sh") shows
  // something else there, and then comm is the better name.
  const std::string comm = FirstLine(base + "/comm");
  const std::string command = CommandBaseName(base + "/cmdline");
  if (comm.empty() || (command.size() >= comm.size() && command.compare(0, comm.size(), comm) == 0)) {
    return command;
  }
  return comm;
}

std::vector<std::optional<PortHolder>> FindOtherHolders(const std::vector<struct stat>& devices,
                                                        const SystemPaths& sys) {
  std::vector<std::optional<PortHolder>> found(devices.size());
  if (devices.empty()) return found;
  const int self = static_cast<int>(::getpid());
  bool anyPty = false;
  for (const auto& d : devices) anyPty = anyPty || IsPseudoTerminal(d);
  DirHandle procDir(::opendir(sys.proc.c_str()));
  if (!procDir) return found;
  struct Master {
    std::string fd;
    struct stat node;
  };
  std::vector<Master> masters;      // this process's pseudo-terminal masters
  std::vector<bool> holds(devices.size());
  size_t left = devices.size();     // devices without a holder yet
  const std::string devPrefix = sys.dev.empty() || sys.dev.back() != '/' ? sys.dev + "/" : sys.dev;
  std::vector<char> target(devPrefix.size() + 1);
  // Every name is looked up from the directory above it (openat and the
  // like): the walk makes thousands of these calls, and each full path
  // would be resolved from the root again.
  const int procFd = ::dirfd(procDir.get());
  // Linux 6.2 and later give the number of open descriptors as the size of a
  // process's fd directory, so the many processes that hold none (kernel
  // threads) need not be opened. Older kernels say 0 for every process; our
  // own process, which holds descriptors, shows which kind this is.
  struct stat ownFds {};
  const bool sizeCountsDescriptors =
      ::fstatat(procFd, (std::to_string(self) + "/fd").c_str(), &ownFds, 0) == 0 && ownFds.st_size > 0;
  while (const dirent* process = ::readdir(procDir.get())) {
    int pid = 0;
    if (!ParsePid(process->d_name, pid) || pid == self) continue;
    const std::string fdDirName = std::string(process->d_name) + "/fd";
    if (sizeCountsDescriptors) {
      struct stat fds {};
      if (::fstatat(procFd, fdDirName.c_str(), &fds, 0) == 0 && fds.st_size == 0) continue;
    }
    const std::string base = sys.proc + "/" + process->d_name;
    const int fdDirFd = ::openat(procFd, fdDirName.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fdDirFd < 0) continue;  // gone, or another user's
    DirHandle fdDir(::fdopendir(fdDirFd));
    if (!fdDir) {
      ::close(fdDirFd);
      continue;
    }
    bool holdsAny = false;
    std::fill(holds.begin(), holds.end(), false);
    masters.clear();
    while (const dirent* fd = ::readdir(fdDir.get())) {
      if (fd->d_name[0] == '.') continue;
      // Only what names a node under /dev can be a terminal: sockets, pipes
      // and the like read as "socket:[...]", files as their paths. Nothing
      // else is looked at, so a file on a network mount that hangs is never
      // touched; the link's text alone comes from the process table.
      const ssize_t n = ::readlinkat(fdDirFd, fd->d_name, target.data(), target.size());
      if (n < static_cast<ssize_t>(devPrefix.size()) ||
          std::memcmp(target.data(), devPrefix.data(), devPrefix.size()) != 0) {
        continue;
      }
      struct stat st {};
      if (::fstatat(fdDirFd, fd->d_name, &st, 0) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (anyPty && major(st.st_rdev) == kTtyAuxMajor && minor(st.st_rdev) == kPtmxMinor) {
        masters.push_back(Master{fd->d_name, st});
        continue;
      }
      for (size_t i = 0; i < devices.size(); ++i) {
        if (!found[i] && SameDevice(st, devices[i], IsPseudoTerminal(devices[i]))) {
          holds[i] = true;
          holdsAny = true;
        }
      }
    }
    if (!holdsAny) continue;
    for (size_t i = 0; i < devices.size(); ++i) {
      if (!holds[i]) continue;
      // Which terminal a master serves is read only for a process that holds
      // ours: a simulated device or a bridge keeps many masters open.
      bool holdsMaster = false;
      if (IsPseudoTerminal(devices[i])) {
        for (const Master& m : masters) {
          if (MasterIndex(base + "/fdinfo/" + m.fd) == PtyIndex(devices[i]) &&
              MasterOfOurInstance(base + "/fd/" + m.fd, m.node, devices[i])) {
            holdsMaster = true;
            break;
          }
        }
      }
      if (!holdsMaster) {
        found[i] = PortHolder{pid, ProgramName(pid, sys)};
        --left;
      }
    }
    if (left == 0) break;
  }
  return found;
}

std::optional<PortHolder> FindOtherHolder(const struct stat& device, const SystemPaths& sys) {
  return FindOtherHolders({device}, sys).front();
}

bool IsConsoleOrMultiplexer(const struct stat& device) {
  const unsigned maj = major(device.st_rdev);
  const unsigned min = minor(device.st_rdev);
  return (maj == kVirtualConsoleMajor && min < kVirtualConsoleMinors) ||
         (maj == kTtyAuxMajor && min < kTtyAuxMinors);
}

bool IsPseudoTerminal(const struct stat& device) {
  const unsigned maj = major(device.st_rdev);
  return maj >= kPtySlaveFirstMajor && maj <= kPtySlaveLastMajor;
}

bool SysfsSaysNotATerminal(const struct stat& device, const SystemPaths& sys) {
  namespace fs = std::filesystem;
  const fs::path entry = sys.sys + "/dev/char/" + std::to_string(major(device.st_rdev)) + ":" +
                         std::to_string(minor(device.st_rdev));
  std::error_code ec;
  const fs::path subsystem = fs::read_symlink(entry / "subsystem", ec);
  if (ec) return false;
  return subsystem.filename() != "tty";
}

std::string KernelName(const struct stat& device, const SystemPaths& sys) {
  namespace fs = std::filesystem;
  const fs::path entry = sys.sys + "/dev/char/" + std::to_string(major(device.st_rdev)) + ":" +
                         std::to_string(minor(device.st_rdev));
  std::error_code ec;
  const fs::path target = fs::read_symlink(entry, ec);
  if (ec) return "";
  return target.filename().string();
}

DeviceRights RightsOf(const std::string& owner, const std::string& group, mode_t mode) {
  DeviceRights rights{owner, group, static_cast<uint32_t>(mode), {}};
  const bool groupMayUse = (mode & S_IRGRP) && (mode & S_IWGRP);
  if (groupMayUse && group != "root") rights.groupToJoin = group;
  return rights;
}

DeviceRights RightsOf(const struct stat& device) {
  std::string owner = std::to_string(device.st_uid);
  std::string group = std::to_string(device.st_gid);
  std::vector<char> buffer(16384);
  struct passwd pw {};
  struct passwd* pwResult = nullptr;
  if (::getpwuid_r(device.st_uid, &pw, buffer.data(), buffer.size(), &pwResult) == 0 && pwResult) {
    owner = pw.pw_name;
  }
  struct group gr {};
  struct group* grResult = nullptr;
  if (::getgrgid_r(device.st_gid, &gr, buffer.data(), buffer.size(), &grResult) == 0 && grResult) {
    group = gr.gr_name;
  }
  return RightsOf(owner, group, device.st_mode);
}

}  // namespace ravik::serial
