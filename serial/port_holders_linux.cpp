#include "serial/port_holders_linux.h"

#include <dirent.h>
#include <grp.h>
#include <pwd.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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

}  // namespace

std::string DescribeHolder(const PortHolder& holder) {
  const std::string program = holder.program.empty() ? "a program" : holder.program;
  return program + " (process " + std::to_string(holder.pid) + ")";
}

std::string ProgramName(int pid, const SystemPaths& sys) {
  std::ifstream in(sys.proc + "/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::optional<PortHolder> FindOtherHolder(const struct stat& device, const SystemPaths& sys) {
  const int self = static_cast<int>(::getpid());
  const bool pty = IsPseudoTerminal(device);
  DirHandle procDir(::opendir(sys.proc.c_str()));
  if (!procDir) return std::nullopt;
  while (const dirent* process = ::readdir(procDir.get())) {
    int pid = 0;
    if (!ParsePid(process->d_name, pid) || pid == self) continue;
    const std::string base = sys.proc + "/" + process->d_name;
    DirHandle fdDir(::opendir((base + "/fd").c_str()));
    if (!fdDir) continue;  // gone, or another user's
    bool holds = false;
    bool holdsMaster = false;
    while (const dirent* fd = ::readdir(fdDir.get())) {
      if (fd->d_name[0] == '.') continue;
      const std::string link = base + "/fd/" + fd->d_name;
      // Only descriptors of files go on to stat(): sockets, pipes and the
      // like read as "socket:[...]" and need no look.
      char target[8] = {};
      if (::readlink(link.c_str(), target, sizeof target) <= 0 || target[0] != '/') continue;
      struct stat st {};
      if (::stat(link.c_str(), &st) != 0 || !S_ISCHR(st.st_mode)) continue;
      if (st.st_rdev == device.st_rdev) {
        holds = true;
      } else if (pty && major(st.st_rdev) == kTtyAuxMajor && minor(st.st_rdev) == kPtmxMinor &&
                 MasterIndex(base + "/fdinfo/" + fd->d_name) == PtyIndex(device)) {
        holdsMaster = true;
      }
    }
    if (holds && !holdsMaster) return PortHolder{pid, ProgramName(pid, sys)};
  }
  return std::nullopt;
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

std::string PermissionHint(const std::string& owner, const std::string& group, mode_t mode) {
  char perms[11] = "----------";
  perms[0] = S_ISCHR(mode) ? 'c' : '-';
  const char* letters = "rwxrwxrwx";
  for (int i = 0; i < 9; ++i) {
    if (mode & (1u << (8 - i))) perms[i + 1] = letters[i];
  }
  char octal[8];
  std::snprintf(octal, sizeof octal, "%04o", static_cast<unsigned>(mode & 07777));
  std::string hint = "owner " + owner + ", group " + group + ", mode " + perms + " (" + octal + "); ";
  const bool groupMayUse = (mode & S_IRGRP) && (mode & S_IWGRP);
  if (groupMayUse && group != "root") {
    hint += "join the '" + group + "' group: sudo usermod -aG " + group +
            " $USER, then log in again";
  } else {
    hint += "only " + owner +
            " may open it; install the udev rule that comes with this program, or ask the "
            "administrator for access";
  }
  return hint;
}

std::string PermissionHint(const struct stat& device) {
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
  return PermissionHint(owner, group, device.st_mode);
}

}  // namespace ravik::serial
