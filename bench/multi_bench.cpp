// Several updates at once: wall time, time to the first header and CPU time
// of 1, 8, 16, 32 and 64 simultaneous updates of a 64 KiB image at a
// simulated 115200 baud, through the update unit that the command line uses.
// The clock starts before the first port is opened, so the cost of opening
// (and of looking for other holders of each port) is in every figure.
// Prints figures; asserts nothing.
//
//   cmake --build build --target ravik-multi-bench && build/bench/ravik-multi-bench [--reps N] [--max N]
//
// The simulated devices run in a child process, so the CPU time measured here
// is the tool's alone: its workers and the main loop that serves them.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "engine/update_unit.h"
#include "engine/wire_trace.h"
#include "sim/simulated_device.h"
#include "texts/fault_texts.h"

#include "bench_support.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using ravik::bench::Median;
using ravik::bench::PatternImage;
using ravik::bench::Seconds;

constexpr uint32_t kLineBaud = 115200;
constexpr size_t kImageBytes = size_t{64} << 10;
// Ten bit times a byte make 11520 bytes a second, so the 65536 bytes take about 5.689 s on the
// line.
constexpr double kLineSeconds = kImageBytes / (kLineBaud / 10.0);  // start, 8 data, stop bits
constexpr auto kUpdateBound = 300s;

// RUSAGE_SELF sums all threads of this process and leaves out its children, so the difference of
// two calls covers the workers and the main loop but not the devices.
double CpuSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

// `count` simulated devices in a child process. The child prints their ports
// on a pipe and serves until the parent closes the other pipe.
class DeviceProcess {
 public:
  explicit DeviceProcess(int count) {
    int paths[2];
    int hold[2];
    // Both pipes must exist before the fork so that parent and child share them. Each side then
    // closes the ends it does not use: a write end left open in the reader would keep its read
    // from ever seeing end of file.
    if (::pipe(paths) != 0 || ::pipe(hold) != 0) std::exit(71);
    pid_ = ::fork();
    if (pid_ < 0) std::exit(71);
    if (pid_ == 0) {
      ::close(paths[0]);
      ::close(hold[1]);
      Serve(count, paths[1], hold[0]);
    }
    ::close(paths[1]);
    ::close(hold[0]);
    hold_ = hold[1];
    std::string text;
    char buf[512];
    // End of file comes when the child closes its write end, which it does after the last device
    // has started, so every port listed can be opened once the constructor returns. A child that
    // could not start a device exits without writing, and ports_ stays empty.
    for (ssize_t n; (n = ::read(paths[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
    ::close(paths[0]);
    for (size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
      ports_.push_back(text.substr(at, end - at));
    }
  }

  // The close must come before the wait: it ends the child's blocking read, and the child exits
  // only after that. Waiting first would hang both processes.
  ~DeviceProcess() {
    ::close(hold_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  const std::vector<std::string>& ports() const { return ports_; }

 private:
  // Runs in the child and leaves through _exit, so the exit handlers and stdio buffers copied from
  // the parent by the fork are not run or flushed a second time.
  [[noreturn]] static void Serve(int count, int pathsOut, int holdIn) {
    std::vector<std::unique_ptr<ravik::sim::SimulatedDevice>> devices;
    std::string text;
    for (int i = 0; i < count; ++i) {
      ravik::sim::DeviceSettings s;
      s.baud = kLineBaud;
      devices.push_back(std::make_unique<ravik::sim::SimulatedDevice>(s));
      std::string error;
      if (!devices.back()->Start(error)) {
        std::fprintf(stderr, "ravik-multi-bench: no simulated device: %s\n", error.c_str());
        ::_exit(71);
      }
      text += devices.back()->portPath() + "\n";
    }
    if (::write(pathsOut, text.data(), text.size()) != static_cast<ssize_t>(text.size())) ::_exit(71);
    ::close(pathsOut);
    char byte;
    // The parent writes nothing here; the read returns 0 when its end closes. That also happens
    // when the parent leaves through std::exit without running the destructor, so the child does
    // not outlive it.
    while (::read(holdIn, &byte, 1) > 0) {
    }
    for (auto& d : devices) d->Stop();
    ::_exit(0);
  }

  pid_t pid_ = -1;
  int hold_ = -1;
  std::vector<std::string> ports_;
};

struct Round {
  double wall = 0;  // first open to last outcome
  double firstHeader = 0;  // first open to the last port's header
  double opens = 0;  // first open to the last port opened
  double cpu = 0;   // user + system time of this process meanwhile
  int ok = 0;
  // Status numbers in unit order with spaces between, such as "0 0" for two good updates.
  std::string outcomes;
};

// `together`: every port opened by one call for all of them, instead of one
// open per unit as the command line opens them.
Round RunRound(int count, const ravik::SharedImagePtr& image, bool together) {
  DeviceProcess devices(count);
  Round round;
  ravik::QueueDispatcher dispatcher;
  std::vector<std::unique_ptr<ravik::UpdateUnit>> units;
  std::vector<ravik::UpdateUnit*> running;
  std::vector<Clock::time_point> headers(devices.ports().size());
  const double cpu0 = CpuSeconds();
  const auto t0 = Clock::now();
  std::vector<ravik::serial::OpenResult> openedTogether;
  if (together) openedTogether = ravik::serial::OpenUpdatePorts(devices.ports(), ravik::serial::LineSettings{});
  for (size_t i = 0; i < devices.ports().size(); ++i) {
    units.push_back(std::make_unique<ravik::UpdateUnit>(image, dispatcher));
    ravik::serial::OpenResult opened;
    if (together) {
      opened = std::move(openedTogether[i]);
      units.back()->UsePort(std::move(opened.port));
    } else {
      opened = units.back()->Open(devices.ports()[i]);
    }
    if (!units.back()->Fields().PortHandle) {
      const std::string said = ravik::texts::OpenResultText(opened, ravik::texts::kEnglish);
      std::fprintf(stderr, "ravik-multi-bench: %s\n", said.c_str());
      std::exit(71);
    }
  }
  round.opens = Seconds(Clock::now() - t0);
  Clock::time_point last{};
  for (size_t i = 0; i < units.size(); ++i) {
    units[i]->OnReport = [&](ravik::UpdateUnit&, const ravik::UpdateProgress& progress) {
      if (progress.finished) last = std::max(last, Clock::now());
    };
    // On the worker's thread; each writes its own slot, read after the run.
    ravik::UpdateSettings update;
    update.OnWire = [&headers, i](const ravik::WireEvent& e) {
      if (e.kind == ravik::WireEvent::Kind::HeaderWritten && headers[i] == Clock::time_point{}) {
        headers[i] = Clock::now();
      }
    };
    units[i]->UseSettings(std::move(update));
  }
  for (auto& u : units) {
    u->Start();
    running.push_back(u.get());
  }
  ravik::RunSettings settings;
  settings.bound = std::chrono::duration_cast<std::chrono::milliseconds>(kUpdateBound);
  ravik::RunUnits(dispatcher, running, settings);
  round.cpu = CpuSeconds() - cpu0;
  round.wall = Seconds((last == Clock::time_point{} ? Clock::now() : last) - t0);
  Clock::time_point lastHeader = t0;
  for (const auto& h : headers) lastHeader = std::max(lastHeader, h == Clock::time_point{} ? Clock::now() : h);
  round.firstHeader = Seconds(lastHeader - t0);
  for (auto& u : units) {
    const int32_t status = u->Outcome().status;
    if (status == ravik::StatusOk) ++round.ok;
    if (!round.outcomes.empty()) round.outcomes += ' ';
    round.outcomes += std::to_string(status);
  }
  return round;
}


}  // namespace

static bool NumberArg(std::string_view v, int low, int high, int& out) {
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
  return ec == std::errc() && end == v.data() + v.size() && out >= low && out <= high;
}

int main(int argc, char** argv) {
  int reps = 3;
  int most = 64;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--reps" && i + 1 < argc) {
      if (!NumberArg(argv[++i], 1, 100, reps)) {
        std::fprintf(stderr, "ravik-multi-bench: --reps needs a number from 1 to 100\n");
        return 64;
      }
    } else if (arg == "--max" && i + 1 < argc) {
      if (!NumberArg(argv[++i], 1, 64, most)) {
        std::fprintf(stderr, "ravik-multi-bench: --max needs a number from 1 to 64\n");
        return 64;
      }
    } else {
      std::fprintf(stderr, "usage: ravik-multi-bench [--reps N] [--max N]\n");
      return arg == "--help" ? 0 : 64;
    }
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const ravik::SharedImagePtr image = ravik::MakeSharedImage(PatternImage(kImageBytes, 0x9E3779B9));
  std::printf("ravik-multi-bench: %u CPUs; %zu KiB at a simulated %u baud (line time %.3f s), median of %d\n",
              std::thread::hardware_concurrency(), kImageBytes >> 10, kLineBaud, kLineSeconds, reps);
  for (const bool together : {false, true}) {
  std::printf("%s\n", together ? "  all ports opened by one call (OpenUpdatePorts):"
                               : "  each port opened by its unit (UpdateUnit::Open, as the command line does):");
  std::printf("  %7s  %8s  %9s  %8s  %13s  %8s  %12s  %s\n", "devices", "wall s", "vs one", "opens s", "1st header s",
              "CPU s", "CPU/device s", "outcomes (every round)");
  double one = 0;
  for (const int count : {1, 8, 16, 32, 64}) {
    if (count > most) break;
    std::vector<double> wall;
    std::vector<double> header;
    std::vector<double> opens;
    std::vector<double> cpu;
    std::string outcomes;
    for (int rep = 0; rep < reps; ++rep) {
      const Round r = RunRound(count, image, together);
      // A round with a failed update is no measure of the cost of updates.
      if (r.ok == count) {
        wall.push_back(r.wall);
        header.push_back(r.firstHeader);
        opens.push_back(r.opens);
        cpu.push_back(r.cpu);
      }
      outcomes += (outcomes.empty() ? "" : " | ") + r.outcomes;
    }
    if (wall.empty()) {
      std::printf("  %7d  %8s  %9s  %8s  %13s  %8s  %12s  %s\n", count, "-", "-", "-", "-", "-", "-", outcomes.c_str());
      continue;
    }
    const double w = Median(wall);
    const double c = Median(cpu);
    if (count == 1) one = w;
    std::printf("  %7d  %8.3f  %8.2fx  %8.3f  %13.3f  %8.3f  %12.3f  %s\n", count, w, one > 0 ? w / one : 0.0,
                Median(opens), Median(header), c, c / count, outcomes.c_str());
  }
  }
  std::printf("  medians over the rounds in which every update succeeded (outcome 0); every time counts\n"
              "  from the first open; opens s is when the last port was open, 1st header s when the last port's header went out; CPU s is user +\n"
              "  system time of the tool's process (opens, workers and main loop); the devices run in a\n"
              "  child process and are not counted.\n");
  return 0;
}
