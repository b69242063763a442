// Transfer benchmark: the real update engine against the simulated device on
// a pseudo-terminal. Prints figures; asserts nothing.
//
//   cmake --build build --target ravik-bench && build/bench/ravik-bench
//   build/bench/ravik-bench --reps 5 --only ac    (parts a and c only)
//
// (a) throughput of whole updates with an unthrottled device, beside a raw
//     copy of as many bytes through the same kind of pseudo-terminal;
// (b) 64 KiB and 1 MiB into a strict device on a simulated 115200-baud line:
//     efficiency (the time the line and the device need, over the time the
//     update took), the most bytes the device received after an XOFF, and
//     the CPU time spent as a share of the wall time;
// (c) the time limits as an update lives them, the time from the device's
//     last report byte to the outcome, and what a 1 s pause costs in CPU.

#include <fcntl.h>
#include <sys/resource.h>
#include <stdlib.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/protocol.h"
#include "engine/update_fields.h"
#include "engine/update_unit.h"
#include "image/crc32.h"
#include "serial/port.h"
#include "sim/simulated_device.h"
#include "texts/fault_texts.h"

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ravik::sim::DeviceSettings;
using ravik::sim::SimulatedDevice;
using ravik::bench::Median;
using ravik::bench::PatternImage;
using ravik::bench::Seconds;

constexpr auto kUpdateBound = 300s;  // no update here may take longer, whatever goes wrong
constexpr uint32_t kLineBaud = 115200;
constexpr double kLineBytesPerSecond = kLineBaud / 10.0;  // start, 8 data, stop bits
// The tool paces its writes to the line; against an unthrottled device it
// paces to this fast line instead, so (a) measures the machine, not 115200.
constexpr uint32_t kFastLineBaud = 4000000;

struct UpdateResult {
  bool ran = false;
  int32_t status = -1;
  Clock::time_point started{};
  Clock::time_point finished{};
  ravik::UpdateTrace trace{};
  double workerCpu = 0;  // the tool's worker thread alone

  double seconds() const { return Seconds(finished - started); }
};

// CPU time of the calling thread, from the scheduler's own count.
double ThreadCpuSeconds() {
  struct timespec t {};
  if (::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t) != 0) return 0;
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One update through the update unit: worker created suspended at the top
// priority, resumed; the final report closes the port.
UpdateResult RunUpdate(const std::string& port, const std::vector<uint8_t>& image,
                       uint32_t lineBaud = kLineBaud) {
  UpdateResult result;
  ravik::QueueDispatcher dispatcher;
  ravik::UpdateUnit unit(ravik::MakeSharedImage(image), dispatcher);
  const ravik::serial::OpenResult opened = unit.Open(port, ravik::serial::kDefaultDeviceDir, lineBaud);
  if (!unit.Fields().PortHandle) {
    std::fprintf(stderr, "ravik-bench: %s\n", ravik::texts::OpenResultText(opened, ravik::texts::kEnglish).c_str());
    return result;
  }
  // The verdict is the worker's last step, on its own thread.
  ravik::UpdateSettings update;
  update.OnWire = [&](const ravik::WireEvent& e) {
    if (e.kind == ravik::WireEvent::Kind::Verdict) result.workerCpu = ThreadCpuSeconds();
  };
  unit.UseSettings(std::move(update));
  unit.OnReport = [&](ravik::UpdateUnit& u, const ravik::UpdateProgress& progress) {
    if (!progress.finished) return;
    result.finished = Clock::now();
    result.trace = u.Outcome().trace;
  };
  result.started = Clock::now();
  unit.Start();
  ravik::RunSettings settings;
  settings.bound = kUpdateBound;
  result.ran = ravik::RunUnits(dispatcher, {&unit}, settings);
  result.status = unit.Outcome().status;
  return result;
}

struct Device {
  SimulatedDevice device;
  explicit Device(DeviceSettings settings = {}) : device(std::move(settings)) {
    std::string error;
    if (!device.Start(error)) {
      std::fprintf(stderr, "ravik-bench: no simulated device: %s\n", error.c_str());
      std::exit(71);
    }
  }
};

// A raw copy through a bare pseudo-terminal: 64-byte writes through the port
// layer on the slave side, as the engine makes them, read on the master side.
double RawCopySeconds(size_t bytes) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) return -1;
  const std::string slave = ::ptsname(master);
  const int keeper = ::open(slave.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios tio {};
  ::tcgetattr(keeper, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(keeper, TCSANOW, &tio);
  ravik::serial::OpenResult port = ravik::serial::OpenUpdatePort(slave, kFastLineBaud);
  if (!port.port) return -1;

  const std::vector<uint8_t> data = PatternImage(bytes);
  const auto start = Clock::now();
  std::thread writer([&] {
    for (size_t at = 0; at < bytes; at += ravik::protocol::kChunkSize) {
      const size_t n = std::min<size_t>(ravik::protocol::kChunkSize, bytes - at);
      if (port.port->WriteAll(data.data() + at, n, 10s).status != ravik::serial::IoStatus::Ok) return;
    }
  });
  size_t got = 0;
  std::vector<uint8_t> buffer(65536);
  while (got < bytes) {
    const ssize_t n = ::read(master, buffer.data(), buffer.size());
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  const double seconds = Seconds(Clock::now() - start);
  writer.join();
  port.port.reset();
  ::close(keeper);
  ::close(master);
  return got == bytes ? seconds : -1;
}


const char* Outcome(const UpdateResult& r) { return r.ran ? ravik::StatusName(r.status) : "did not end"; }

struct Options {
  int reps = 3;
  std::string parts = "abc";
};

Options ParseOptions(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      const std::string_view v = argv[++i];
      const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), o.reps);
      if (ec != std::errc() || end != v.data() + v.size() || o.reps < 1 || o.reps > 100) {
        std::fprintf(stderr, "ravik-bench: --reps needs a number from 1 to 100\n");
        std::exit(64);
      }
    } else if (arg == "--only" && i + 1 < argc) {
      o.parts = argv[++i];
      if (o.parts.empty() || o.parts.find_first_not_of("abc") != std::string::npos) {
        std::fprintf(stderr, "ravik-bench: --only takes some of the letters a, b and c\n");
        std::exit(64);
      }
    } else {
      std::fprintf(stderr, "usage: ravik-bench [--reps N] [--only abc]\n");
      std::exit(arg == "--help" ? 0 : 64);
    }
  }
  return o;
}

void Throughput(const Options& o) {
  std::printf("(a) whole updates, unthrottled device (page 1024), the tool pacing to a %u-baud line,\n"
              "    median of %d\n", kFastLineBaud, o.reps);
  std::printf("  %10s  %12s  %10s  %12s  %10s  %s\n", "image", "update s", "MB/s", "raw copy s", "MB/s",
              "outcome");
  for (const size_t size : {size_t{64} << 10, size_t{1} << 20, size_t{4} << 20}) {
    const std::vector<uint8_t> image = PatternImage(size);
    std::vector<double> update;
    std::vector<double> raw;
    const char* outcome = "";
    for (int rep = 0; rep < o.reps; ++rep) {
      Device d;
      const UpdateResult r = RunUpdate(d.device.portPath(), image, kFastLineBaud);
      outcome = Outcome(r);
      if (r.ran && r.status == ravik::StatusOk) update.push_back(r.seconds());
      raw.push_back(RawCopySeconds(size));
    }
    const double u = Median(update);
    const double c = Median(raw);
    const double mb = static_cast<double>(size) / 1e6;
    std::printf("  %7zu KiB  %12.3f  %10.2f  %12.4f  %10.2f  %s\n", size >> 10, u, u > 0 ? mb / u : 0.0, c,
                c > 0 ? mb / c : 0.0, outcome);
  }
}

// CPU time of the whole process (the tool's worker, this main thread and the
// simulated device's thread), so an upper bound on the tool's own share.
double ProcessCpuSeconds() {
  struct rusage ru {};
  ::getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
         static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

void LineEfficiency(const Options& o) {
  constexpr auto kPagePause = 20ms;
  std::printf("(b) a strict device at %u baud both ways: pages of 1 KiB, %lld ms to write each, a\n"
              "    256-byte receive buffer. Line time = header and image on the line plus the device's\n"
              "    own pauses: what no tool can beat. CPU: the whole process (tool, device) / wall time;\n"
              "    worker: the tool's worker thread alone / wall time.\n",
              kLineBaud, static_cast<long long>(kPagePause.count()));
  std::printf("  %8s  %9s  %8s  %10s  %10s  %8s  %6s  %6s  %s\n", "image", "line s", "update s", "efficiency",
              "after XOFF", "overrun", "CPU", "worker", "outcome");
  for (const size_t size : {size_t{64} << 10, size_t{1} << 20}) {
    for (int rep = 0; rep < o.reps; ++rep) {
      DeviceSettings s;
      s.baud = kLineBaud;
      s.pageSize = 1024;
      s.pagePause = kPagePause;
      s.pauseAfterAnswer = true;
      Device d(s);
      const double cpuBefore = ProcessCpuSeconds();
      const UpdateResult r = RunUpdate(d.device.portPath(), PatternImage(size));
      const double cpu = ProcessCpuSeconds() - cpuBefore;
      const std::vector<ravik::sim::SessionRecord> sessions = d.device.Sessions();
      const ravik::sim::SessionRecord session = sessions.empty() ? ravik::sim::SessionRecord{} : sessions.front();
      const double line = static_cast<double>(size + ravik::protocol::kHeaderSize) / kLineBytesPerSecond +
                          static_cast<double>(session.pausesSent) * Seconds(kPagePause);
      const double took = r.seconds();
      std::printf("  %5zu KiB  %9.3f  %8.3f  %10.3f  %10u  %8u  %6.3f  %6.3f  %s\n", size >> 10, line, took,
                  r.ran ? line / took : 0.0, session.peakAfterXoff, session.overrunBytes,
                  took > 0 ? cpu / took : 0.0, took > 0 ? r.workerCpu / took : 0.0, Outcome(r));
    }
  }
}

void TimeLimits() {
  std::printf("(c) the time limits in wall time\n");
  {
    DeviceSettings s;
    s.silent = true;
    Device d(s);
    const UpdateResult r = RunUpdate(d.device.portPath(), PatternImage(1024));
    std::printf("  %-44s %7.3f s  (%s, headers written %u)\n", "silent device: 5 s limit", r.seconds(),
                Outcome(r), r.trace.HeadersWritten);
  }
  {
    DeviceSettings s;
    s.stopAfterBytes = 1500;
    Device d(s);
    const UpdateResult r = RunUpdate(d.device.portPath(), PatternImage(2048));
    std::printf("  %-44s %7.3f s  (%s)\n", "stops after 1500 bytes: 2 s limit", r.seconds(), Outcome(r));
  }
  {
    // From the device's last report byte to the outcome: the settle phase and
    // the report read, as one update lives them.
    Device d;
    auto reportAt = std::async(std::launch::async, [&] {
      d.device.WaitForReports(1, kUpdateBound);
      return Clock::now();
    });
    const UpdateResult r = RunUpdate(d.device.portPath(), PatternImage(4096));
    const Clock::time_point sent = reportAt.get();
    std::printf("  %-44s %7.3f s  (%s)\n", "settle: report sent -> outcome", Seconds(r.finished - sent),
                Outcome(r));
  }
  {
    // A device that pauses 1 s after its answer: what the waiting costs.
    DeviceSettings s;
    s.pagePause = std::chrono::milliseconds(1000);
    s.pauseAfterAnswer = true;
    Device d(s);
    const double cpuBefore = ProcessCpuSeconds();
    const UpdateResult r = RunUpdate(d.device.portPath(), PatternImage(64));
    const double cpu = ProcessCpuSeconds() - cpuBefore;
    std::printf("  %-44s %7.3f s  (%s, CPU %.3f s)\n", "1 s pause behind the answer", r.seconds(), Outcome(r),
                cpu);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("ravik-bench: %u CPUs\n", std::thread::hardware_concurrency());
  if (o.parts.find('a') != std::string::npos) Throughput(o);
  if (o.parts.find('b') != std::string::npos) LineEfficiency(o);
  if (o.parts.find('c') != std::string::npos) TimeLimits();
  return 0;
}
