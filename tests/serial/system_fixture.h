#pragma once

// Stand-ins for the parts of the system the port layer looks at: a private
// directory tree, another process that holds a port, device nodes.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/ravik-sys-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path_ = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string operator/(const std::string& name) const { return (path_ / name).string(); }

 private:
  std::filesystem::path path_;
};

// Another program with `device` open on its descriptor 3, the way a terminal
// program or `exec 3<>/dev/ttyUSB0` holds a port without any lock.
class ForeignHolder {
 public:
  explicit ForeignHolder(const std::string& device) {
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 3, device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
    char sleepPath[] = "/bin/sleep";
    char seconds[] = "600";
    char* argv[] = {sleepPath, seconds, nullptr};
    char* env[] = {nullptr};
    if (::posix_spawn(&pid_, sleepPath, &actions, nullptr, argv, env) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~ForeignHolder() { Stop(); }
  ForeignHolder(const ForeignHolder&) = delete;
  ForeignHolder& operator=(const ForeignHolder&) = delete;

  // True once the program runs (its descriptor was opened before it started).
  bool Running(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string name;
      if (std::getline(comm, name) && name == "sleep") return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
  }
  void Stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  int pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// The id of a process that has ended and been reaped.
inline int DeadPid() {
  const pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return static_cast<int>(pid);
}

// A lock file as terminal programs write it: ten characters and a newline.
inline void WriteLock(const std::string& path, int pid) {
  char text[16];
  std::snprintf(text, sizeof text, "%10d\n", pid);
  std::ofstream(path) << text;
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A character device node; false where this process may not make one.
inline bool MakeNode(const std::string& path, unsigned maj, unsigned min, mode_t mode = 0660) {
  return ::mknod(path.c_str(), S_IFCHR | mode, makedev(maj, min)) == 0;
}

// The sysfs entries that make device maj:min a tty called `name`, with the
// serial driver's UART type where one is given.
inline void FakeSysfsTty(const TempDir& sys, unsigned maj, unsigned min, const std::string& name,
                         const char* uartType = nullptr) {
  namespace fs = std::filesystem;
  const fs::path device = sys.path() / "devices/platform/serial/tty" / name;
  fs::create_directories(device);
  fs::create_directories(sys.path() / "class/tty");
  fs::create_directories(sys.path() / "dev/char");
  fs::create_directory_symlink(sys.path() / "class/tty", device / "subsystem");
  fs::create_directory_symlink(device, sys.path() / "class/tty" / name);
  fs::create_directory_symlink(device, sys.path() / "dev/char" / (std::to_string(maj) + ":" + std::to_string(min)));
  if (uartType != nullptr) std::ofstream(device / "type") << uartType << "\n";
}
