// What the simulated device costs, and what many of them cost the command
// line. Two tables:
//   1. The CPU time of one ravik-devsim process over one update from
//      ravik-update-cli, as a share of a core, at 115200 and 921600 baud.
//   2. One and N devices at once from one ravik-update-cli with --trace:
//      wall time, its ratio to one device, when the last first header went
//      out (from the trace), and the command line's own CPU time.
// Both run the installed programs as a user would, each in its own process.
// Prints figures; asserts nothing.
//
//   cmake --build build --target ravik-devsim-bench && build/bench/ravik-devsim-bench [--reps N] [--max N]

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <utility>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench_support.h"

extern char** environ;

namespace {

using ravik::bench::Clock;
using ravik::bench::Median;
using ravik::bench::PatternImage;
using ravik::bench::Seconds;

double CpuSeconds(const struct rusage& u) {
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// A child process, its standard output on a pipe when asked for.
struct Child {
  pid_t pid = -1;
  int out = -1;
};

Child Spawn(const std::vector<std::string>& args, bool pipeOut) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int fds[2] = {-1, -1};
  if (pipeOut) {
    if (::pipe2(fds, O_CLOEXEC) != 0) std::exit(71);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  } else {
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  Child child;
  if (::posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) {
    std::fprintf(stderr, "ravik-devsim-bench: cannot start %s\n", argv[0]);
    std::exit(71);
  }
  posix_spawn_file_actions_destroy(&actions);
  if (pipeOut) {
    ::close(fds[1]);
    child.out = fds[0];
  }
  return child;
}

// Blocks until the device has printed its port: it is serving then.
void AwaitReady(Child& device) {
  char c;
  while (::read(device.out, &c, 1) == 1 && c != '\n') {
  }
  ::close(device.out);
  device.out = -1;
}

struct rusage Reap(pid_t pid, int* status = nullptr) {
  struct rusage u {};
  int st = 0;
  ::wait4(pid, &st, 0, &u);
  if (status != nullptr) *status = st;
  return u;
}

struct Paths {
  std::string devsim;
  std::string cli;
  std::string dir;  // a device folder of our own
  std::string image;
};

// `once`: each device exits after its update; otherwise it serves until
// told to stop.
std::vector<Child> StartDevices(const Paths& p, int count, uint32_t baud, bool once = true) {
  std::vector<Child> devices;
  for (int i = 0; i < count; ++i) {
    std::vector<std::string> args = {p.devsim, "--link", p.dir + "/dev" + std::to_string(i), "--baud",
                                     std::to_string(baud)};
    if (once) args.push_back("--once");
    devices.push_back(Spawn(args, true));
  }
  for (Child& d : devices) AwaitReady(d);
  return devices;
}

// Nanoseconds on a CPU of every thread of `pid` so far, from the
// scheduler's own counts: finer than the clock ticks of getrusage.
double OnCpuSeconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double total = 0;
  DIR* dir = ::opendir(tasks.c_str());
  if (dir == nullptr) return 0;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(tasks + "/" + e->d_name + "/schedstat");
    double ns = 0;
    if (in >> ns) total += ns / 1e9;
  }
  ::closedir(dir);
  return total;
}

// Table 1: one device's CPU time over one update, as a share of a core. Its
// start and its exit are left out: the update alone is measured.
double DeviceShare(const Paths& p, const std::string& image, uint32_t baud, bool& ok) {
  std::vector<Child> device = StartDevices(p, 1, baud, false);
  const double cpu0 = OnCpuSeconds(device[0].pid);
  const auto t0 = Clock::now();
  Child cli = Spawn({p.cli, "--device-dir", p.dir, "--baud", std::to_string(baud), "dev0", image}, false);
  int status = 0;
  Reap(cli.pid, &status);
  const double wall = Seconds(Clock::now() - t0);
  const double cpu = OnCpuSeconds(device[0].pid) - cpu0;
  ::kill(device[0].pid, SIGTERM);
  Reap(device[0].pid);
  ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  return cpu / wall;
}

struct Round {
  double wall = 0;
  double lastHeader = 0;  // from the trace: the last port's header, ms since the start
  double cpu = 0;         // the command line's user + system time
  bool ok = false;
};

double LastHeaderMs(const std::string& trace) {
  std::ifstream in(trace);
  double last = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.find(" header length=") == std::string::npos) continue;
    last = std::max(last, std::strtod(line.c_str(), nullptr));
  }
  return last;
}

// Table 2: `count` devices at once from one command line, with --trace.
Round RunMany(const Paths& p, int count, uint32_t baud) {
  std::vector<Child> devices = StartDevices(p, count, baud);
  const std::string trace = p.dir + "/wire.log";
  ::unlink(trace.c_str());
  std::vector<std::string> args = {p.cli, "--device-dir", p.dir, "--baud", std::to_string(baud), "--trace=" + trace};
  for (int i = 0; i < count; ++i) args.push_back("dev" + std::to_string(i));
  args.push_back(p.image);
  Round r;
  const auto t0 = Clock::now();
  Child cli = Spawn(args, false);
  int status = 0;
  const struct rusage u = Reap(cli.pid, &status);
  r.wall = Seconds(Clock::now() - t0);
  r.cpu = CpuSeconds(u);
  r.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  for (Child& d : devices) Reap(d.pid);
  r.lastHeader = LastHeaderMs(trace);
  return r;
}

bool NumberArg(std::string_view v, int low, int high, int& out) {
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && end == v.data() + v.size() && out >= low && out <= high;
}

}  // namespace

int main(int argc, char** argv) {
  int reps = 3;
  int most = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--reps" && i + 1 < argc && NumberArg(argv[i + 1], 1, 100, reps)) {
      ++i;
    } else if (arg == "--max" && i + 1 < argc && NumberArg(argv[i + 1], 1, 64, most)) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: ravik-devsim-bench [--reps 1..100] [--max 1..64]\n");
      return arg == "--help" ? 0 : 64;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  ::signal(SIGPIPE, SIG_IGN);

  char folder[] = "/tmp/ravik-devsim-bench-XXXXXX";
  if (::mkdtemp(folder) == nullptr) return 73;
  Paths p{RAVIK_DEVSIM_PATH, RAVIK_CLI_PATH, folder, std::string(folder) + "/image.frw"};
  constexpr size_t kImageBytes = size_t{64} << 10;
  constexpr size_t kCostImageBytes = size_t{256} << 10;  // long enough to measure at 921600
  const std::string costImage = std::string(folder) + "/cost.frw";
  for (const auto& [path, size] : {std::pair{p.image, kImageBytes}, std::pair{costImage, kCostImageBytes}}) {
    const std::vector<uint8_t> image = PatternImage(size, 0x2545F491);
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image.data()),
                                               static_cast<std::streamsize>(image.size()));
  }

  std::printf("ravik-devsim-bench: %u CPUs; %zu KiB image; median of %d\n", std::thread::hardware_concurrency(),
              kImageBytes >> 10, reps);
  std::printf("  one simulated device over one update of %zu KiB (its CPU time / the update's wall time):\n",
              kCostImageBytes >> 10);
  std::printf("  %8s  %12s  %s\n", "baud", "core share", "every round");
  for (const uint32_t baud : {115200u, 921600u}) {
    std::vector<double> shares;
    std::string rounds;
    for (int rep = 0; rep < reps; ++rep) {
      bool ok = false;
      const double share = DeviceShare(p, costImage, baud, ok);
      if (ok) shares.push_back(share);
      char one[32];
      std::snprintf(one, sizeof one, "%s%.4f%s", rounds.empty() ? "" : " ", share, ok ? "" : "(failed)");
      rounds += one;
    }
    std::printf("  %8u  %12.4f  %s\n", baud, Median(shares), rounds.c_str());
  }

  std::printf("  devices at once from one ravik-update-cli --trace at 115200 baud:\n");
  std::printf("  %7s  %8s  %8s  %15s  %10s\n", "devices", "wall s", "vs one", "last header ms", "tool CPU s");
  double one = 0;
  for (const int count : {1, 8, 64}) {
    if (count > most) break;
    std::vector<double> wall, header, cpu;
    int failed = 0;
    for (int rep = 0; rep < reps; ++rep) {
      const Round r = RunMany(p, count, 115200);
      if (!r.ok) {
        ++failed;
        continue;
      }
      wall.push_back(r.wall);
      header.push_back(r.lastHeader);
      cpu.push_back(r.cpu);
    }
    if (wall.empty()) {
      std::printf("  %7d  every round failed\n", count);
      continue;
    }
    const double w = Median(wall);
    if (count == 1) one = w;
    std::printf("  %7d  %8.3f  %7.2fx  %15.1f  %10.3f%s\n", count, w, one > 0 ? w / one : 0.0, Median(header),
                Median(cpu), failed ? "  (some rounds failed)" : "");
  }
  std::printf("  wall s counts from the command line's start to its exit; the devices run as separate\n"
              "  ravik-devsim processes on the same machine.\n");
  // Each device removes its own link as it exits.
  ::unlink(p.image.c_str());
  ::unlink(costImage.c_str());
  ::unlink((p.dir + "/wire.log").c_str());
  ::rmdir(folder);
  return 0;
}
