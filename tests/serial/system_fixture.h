#pragma once

// Stand-ins for the parts of the system the port layer looks at: a private
// directory tree, another process that holds a port, device nodes.

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "temp_dir.h"

// The tests' one temporary folder, by the short name these tests use.
using ravik::testing::TempDir;

// Another program with `device` open on its descriptor 3, the way a terminal
// program or `exec 3<>/dev/ttyUSB0` holds a port without any lock. The
// program is sleep(1), started under the name `program` (a link to it, for a
// name longer than the kernel's 15-byte command name).
class ForeignHolder {
 public:
  explicit ForeignHolder(const std::string& device, const std::string& program = "/bin/sleep") {
    const size_t slash = program.rfind('/');
    comm_ = program.substr(slash == std::string::npos ? 0 : slash + 1).substr(0, 15);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 3, device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK, 0);
    std::string path = program;
    char seconds[] = "600";
    char* argv[] = {path.data(), seconds, nullptr};
    char* env[] = {nullptr};
    if (::posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv, env) != 0) pid_ = -1;
    ::posix_spawn_file_actions_destroy(&actions);
  }
  ~ForeignHolder() { Stop(); }
  ForeignHolder(const ForeignHolder&) = delete;
  ForeignHolder& operator=(const ForeignHolder&) = delete;

  // True once the program runs (its descriptor was opened before it started)
  // and its command line can be read.
  bool Running(std::chrono::milliseconds bound = std::chrono::seconds(10)) const {
    const auto deadline = std::chrono::steady_clock::now() + bound;
    while (pid_ > 0 && std::chrono::steady_clock::now() < deadline) {
      std::ifstream comm("/proc/" + std::to_string(pid_) + "/comm");
      std::string name;
      // The kernel names the process before it sets up the command line.
      std::ifstream cmdline("/proc/" + std::to_string(pid_) + "/cmdline");
      if (std::getline(comm, name) && name == comm_ && cmdline.peek() != std::ifstream::traits_type::eof()) {
        return true;
      }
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
  std::string comm_;
};

// A process that holds pseudo-terminal number `index` of a devpts instance of
// its own, as a container or chroot with its own /dev/pts does, and holds no
// master. The instance is mounted in a private mount namespace (as root, or
// in a user namespace where the system allows one), so nothing shows outside.
class OtherDevptsHolder {
 public:
  explicit OtherDevptsHolder(int index) {
    int ready[2];
    int release[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return;
    if (::pipe2(release, O_CLOEXEC) != 0) {
      ::close(ready[0]);
      ::close(ready[1]);
      return;
    }
    char mountPoint[] = "/tmp/ravik-pts-XXXXXX";
    if (::mkdtemp(mountPoint) == nullptr) return;
    mountPoint_ = mountPoint;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release[1]);
      Child(index, ready[1], release[0]);  // never returns
    }
    ::close(ready[1]);
    ::close(release[0]);
    release_ = release[1];
    // The child answers once its terminal is open, or gives up.
    struct pollfd p = {ready[0], POLLIN, 0};
    char answer = 0;
    if (pid_ > 0 && ::poll(&p, 1, 10000) == 1 && ::read(ready[0], &answer, 1) == 1 && answer == 'y') {
      if (::read(ready[0], &holder_, sizeof holder_) != static_cast<ssize_t>(sizeof holder_)) holder_ = 0;
    }
    ::close(ready[0]);
  }
  ~OtherDevptsHolder() {
    if (release_ >= 0) ::close(release_);  // the holders end when the pipe does
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    if (holder_ > 0) ::waitpid(holder_, nullptr, 0);  // may already be gone: not our child
    if (!mountPoint_.empty()) ::rmdir(mountPoint_.c_str());
  }
  OtherDevptsHolder(const OtherDevptsHolder&) = delete;
  OtherDevptsHolder& operator=(const OtherDevptsHolder&) = delete;

  // The process that holds the terminal, 0 when none could be set up.
  int holder() const { return holder_; }

 private:
  // In the child: mount the instance, make terminals up to `index` through
  // its own ptmx, and leave a grandchild holding only that terminal's slave.
  [[noreturn]] void Child(int index, int ready, int release) const {
    auto fail = [ready] {
      (void)!::write(ready, "n", 1);
      ::_exit(1);
    };
    // Nothing of the test's may stay open here: a master of the test's own
    // terminal would make these processes its far end.
    std::vector<int> inherited;
    if (DIR* fds = ::opendir("/proc/self/fd")) {
      while (const dirent* fd = ::readdir(fds)) {
        const int n = std::atoi(fd->d_name);
        if (n > 2 && n != ready && n != release && n != ::dirfd(fds)) inherited.push_back(n);
      }
      ::closedir(fds);
    }
    for (int fd : inherited) ::close(fd);
    if (::unshare(CLONE_NEWNS) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) fail();
    // Keep the mount from spreading back to the namespace we came from.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) fail();
    if (::mount("devpts", mountPoint_.c_str(), "devpts", 0, "newinstance,ptmxmode=0666,mode=0620") != 0) fail();
    const std::string ptmx = mountPoint_ + "/ptmx";
    std::vector<int> masters;
    int number = -1;
    while (number < index) {
      const int master = ::open(ptmx.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
      if (master < 0 || ::ioctl(master, TIOCGPTN, &number) != 0 || number > index) fail();
      int unlock = 0;
      if (::ioctl(master, TIOCSPTLCK, &unlock) != 0) fail();
      masters.push_back(master);
    }
    const pid_t holder = ::fork();
    if (holder == 0) {
      for (int master : masters) ::close(master);
      const std::string slave = mountPoint_ + "/" + std::to_string(index);
      if (::open(slave.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK) < 0) fail();
      (void)!::write(ready, "y", 1);
      const pid_t self = ::getpid();
      (void)!::write(ready, &self, sizeof self);
      char end;
      (void)!::read(release, &end, 1);
      ::_exit(0);
    }
    if (holder < 0) fail();
    char end;
    (void)!::read(release, &end, 1);  // the masters stay until the test ends
    ::_exit(0);
  }

  std::string mountPoint_;
  pid_t pid_ = -1;
  pid_t holder_ = 0;
  int release_ = -1;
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

// What a USB device says about itself in sysfs.
struct FakeUsbDevice {
  std::string busPath;  // "1-2": where it is plugged in
  const char* vendorId;
  const char* productId;
  const char* manufacturer;  // nullptr: the device gives none
  const char* product;
  const char* serial;
};

// The sysfs entries of a USB serial port: device maj:min is the tty `name`
// on interface `interfaceNumber` of `usb`, laid out as the kernel does it
// (usb-serial ports have a directory of their own between the interface and
// the tty, CDC-ACM ports do not).
inline void FakeSysfsUsbTty(const TempDir& sys, unsigned maj, unsigned min, const std::string& name,
                            const FakeUsbDevice& usb, int interfaceNumber = 0) {
  namespace fs = std::filesystem;
  const fs::path device = sys.path() / "devices/pci0000:00/0000:00:14.0/usb1" / usb.busPath;
  const fs::path interface = device / (usb.busPath + ":1." + std::to_string(interfaceNumber));
  const fs::path tty = (name.rfind("ttyUSB", 0) == 0 ? interface / name : interface) / "tty" / name;
  fs::create_directories(tty);
  fs::create_directories(sys.path() / "class/tty");
  fs::create_directories(sys.path() / "dev/char");
  std::ofstream(device / "idVendor") << usb.vendorId << "\n";
  std::ofstream(device / "idProduct") << usb.productId << "\n";
  if (usb.manufacturer != nullptr) std::ofstream(device / "manufacturer") << usb.manufacturer << "\n";
  if (usb.product != nullptr) std::ofstream(device / "product") << usb.product << "\n";
  if (usb.serial != nullptr) std::ofstream(device / "serial") << usb.serial << "\n";
  char number[8];
  std::snprintf(number, sizeof number, "%02x", interfaceNumber);
  std::ofstream(interface / "bInterfaceNumber") << number << "\n";
  fs::create_directory_symlink(sys.path() / "class/tty", tty / "subsystem");
  fs::create_directory_symlink(tty, sys.path() / "class/tty" / name);
  fs::create_directory_symlink(tty, sys.path() / "dev/char" / (std::to_string(maj) + ":" + std::to_string(min)));
}

// The device numbers of the node behind `path`.
inline std::pair<unsigned, unsigned> DeviceNumbers(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {0, 0};
  return {major(st.st_rdev), minor(st.st_rdev)};
}
