// Network benchmark: whole updates through Debian's ser2net into the
// simulated device on its pseudo-terminal, beside the same device on a local
// pseudo-terminal. Prints figures; asserts nothing.
//
//   cmake --build build --target ravik-network-bench && build/bench/ravik-network-bench
//   build/bench/ravik-network-bench --only t --size 1048576 --baud 115200
//
// (t) one update: 64 KiB (and 1 MiB at 921600) at 115200 and 921600, with and
//     without a 20 ms pause per KiB, on a local pseudo-terminal, through
//     ser2net on loopback and across a relay that adds 10 ms each way (a
//     20 ms round trip), as rfc2217:// and socket://; the time from the end
//     of the open to the verdict, and what it costs over the local figure;
// (m) 1, 8 and 32 network ports at once, 64 KiB at 921600: the wall time and
//     the time from the start of the opens to the first header of each.
//
// The relay acknowledges at once what it receives, as a wire's far end would
// after the delay (see tests/serial/network_servers.h).

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "../tests/serial/network_servers.h"
#include "bench_support.h"
#include "engine/protocol.h"
#include "engine/update_fields.h"
#include "engine/update_unit.h"
#include "serial/port.h"
#include "sim/simulated_device.h"
#include "texts/fault_texts.h"

namespace {

using namespace std::chrono_literals;
using ravik::bench::Clock;
using ravik::bench::PatternImage;
using ravik::bench::Seconds;
using ravik::sim::DeviceSettings;
using ravik::sim::SimulatedDevice;
using ravik::testing::DelayingRelay;
using ravik::testing::Ser2net;

constexpr auto kUpdateBound = 300s;
constexpr std::chrono::milliseconds kRelayDelay{10};  // each way

enum class Path { Local, Rfc2217, Raw, Rfc2217Relay, RawRelay };

const char* PathName(Path p) {
  switch (p) {
    case Path::Local: return "local pty";
    case Path::Rfc2217: return "rfc2217 lo";
    case Path::Raw: return "socket lo";
    case Path::Rfc2217Relay: return "rfc2217 20ms";
    case Path::RawRelay: return "socket 20ms";
  }
  return "?";
}

bool Rfc2217(Path p) { return p == Path::Rfc2217 || p == Path::Rfc2217Relay; }
bool Relayed(Path p) { return p == Path::Rfc2217Relay || p == Path::RawRelay; }

// A device, and the server and relay in front of it that `path` needs.
struct Endpoint {
  std::unique_ptr<SimulatedDevice> device;
  std::string dir;
  Ser2net server;
  std::unique_ptr<DelayingRelay> relay;
  std::string name;

  bool Start(Path path, const DeviceSettings& settings, uint32_t baud) {
    device = std::make_unique<SimulatedDevice>(settings);
    std::string error;
    if (!device->Start(error)) {
      std::fprintf(stderr, "ravik-network-bench: no simulated device: %s\n", error.c_str());
      return false;
    }
    if (path == Path::Local) {
      name = device->portPath();
      return true;
    }
    char pattern[] = "/tmp/ravik-netbench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return false;
    dir = pattern;
    if (!server.Start(dir, Rfc2217(path), device->portPath(), baud, error)) {
      std::fprintf(stderr, "ravik-network-bench: %s\n", error.c_str());
      return false;
    }
    uint16_t port = server.port();
    if (Relayed(path)) {
      relay = std::make_unique<DelayingRelay>(port, kRelayDelay);
      port = relay->port();
    }
    name = std::string(Rfc2217(path) ? "rfc2217" : "socket") + "://127.0.0.1:" + std::to_string(port);
    return true;
  }
  ~Endpoint() {
    server.Stop();
    if (!dir.empty()) std::filesystem::remove_all(dir);
  }
};

DeviceSettings Device(uint32_t baud, bool pauses) {
  DeviceSettings s;
  s.baud = baud;
  s.pauseAfterAnswer = true;
  s.pagePause = pauses ? 20ms : 0ms;
  // Room for what a 20 ms round trip carries past an XOFF at the fastest rate.
  s.rxBuffer = 8192;
  return s;
}

struct Run {
  bool ok = false;
  double openSeconds = 0;    // start of the open to its end
  double firstHeader = 0;    // start of the open to the first header
  double updateSeconds = 0;  // end of the open to the verdict
};

// Updates every endpoint at once; one Run each.
std::vector<Run> UpdateAll(std::vector<Endpoint*> endpoints, const std::vector<uint8_t>& image, uint32_t baud) {
  ravik::QueueDispatcher dispatcher;
  std::vector<std::unique_ptr<ravik::UpdateUnit>> units;
  std::vector<ravik::UpdateUnit*> pointers;
  std::vector<Run> runs(endpoints.size());
  std::vector<Clock::time_point> headers(endpoints.size());
  std::vector<Clock::time_point> verdicts(endpoints.size());
  const auto began = Clock::now();
  for (size_t i = 0; i < endpoints.size(); ++i) {
    auto unit = std::make_unique<ravik::UpdateUnit>(ravik::MakeSharedImage(image), dispatcher);
    const auto opened = unit->Open(endpoints[i]->name, ravik::serial::kDefaultDeviceDir, baud);
    if (!unit->Fields().PortHandle) {
      std::fprintf(stderr, "ravik-network-bench: %s\n",
                   ravik::texts::OpenResultText(opened, ravik::texts::kEnglish).c_str());
      return {};
    }
    runs[i].openSeconds = Seconds(Clock::now() - began);
    unit->OnWire = [&headers, &verdicts, i](const ravik::WireEvent& e) {
      if (e.kind == ravik::WireEvent::Kind::HeaderWritten && headers[i] == Clock::time_point{}) {
        headers[i] = Clock::now();
      }
      if (e.kind == ravik::WireEvent::Kind::Verdict) verdicts[i] = Clock::now();
    };
    pointers.push_back(unit.get());
    units.push_back(std::move(unit));
  }
  const auto opened = Clock::now();
  for (auto& u : units) u->Start();
  ravik::RunSettings settings;
  settings.bound = kUpdateBound;
  const bool ran = ravik::RunUnits(dispatcher, pointers, settings);
  for (size_t i = 0; i < units.size(); ++i) {
    runs[i].ok = ran && units[i]->Outcome().status == ravik::StatusOk;
    runs[i].firstHeader = Seconds(headers[i] - began);
    runs[i].updateSeconds = Seconds(verdicts[i] - opened);
  }
  return runs;
}

struct Options {
  std::string parts = "tm";
  std::vector<size_t> sizes;
  std::vector<uint32_t> bauds = {115200, 921600};
  std::vector<Path> paths = {Path::Local, Path::Rfc2217, Path::Raw, Path::Rfc2217Relay, Path::RawRelay};
  std::vector<int> counts = {1, 8, 32};
};

[[noreturn]] void Usage(const char* why) {
  std::fprintf(stderr,
               "ravik-network-bench: %s\n"
               "usage: ravik-network-bench [--only t|m|tm] [--size BYTES] [--baud RATE] [--path local|lo|relay]\n"
               "                           [--ports N]   (each option may be given more than once)\n",
               why);
  std::exit(64);
}

uint64_t Number(std::string_view v) {
  uint64_t n = 0;
  const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), n);
  if (ec != std::errc() || end != v.data() + v.size() || n == 0) Usage("a value must be a positive number");
  return n;
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  bool bauds = false, paths = false, counts = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) Usage("every option needs a value");
    const std::string_view v = argv[++i];
    if (arg == "--only") {
      o.parts = v;
    } else if (arg == "--size") {
      o.sizes.push_back(Number(v));
    } else if (arg == "--baud") {
      if (!bauds) o.bauds.clear();
      bauds = true;
      o.bauds.push_back(static_cast<uint32_t>(Number(v)));
    } else if (arg == "--path") {
      if (!paths) o.paths.clear();
      paths = true;
      if (v == "local") {
        o.paths.push_back(Path::Local);
      } else if (v == "lo") {
        o.paths.insert(o.paths.end(), {Path::Rfc2217, Path::Raw});
      } else if (v == "relay") {
        o.paths.insert(o.paths.end(), {Path::Rfc2217Relay, Path::RawRelay});
      } else {
        Usage("--path is local, lo or relay");
      }
    } else if (arg == "--ports") {
      if (!counts) o.counts.clear();
      counts = true;
      o.counts.push_back(static_cast<int>(Number(v)));
    } else {
      Usage("unknown option");
    }
  }
  return o;
}

void Transfers(const Options& o) {
  std::printf("(t) one update: seconds from the open to the verdict (over local: what the path adds)\n");
  std::printf("%9s %8s %7s  %-13s %8s %9s\n", "size", "baud", "pauses", "path", "seconds", "vs local");
  for (const uint32_t baud : o.bauds) {
    std::vector<size_t> sizes = o.sizes;
    if (sizes.empty()) {
      sizes.push_back(64 * 1024);
      if (baud >= 921600) sizes.push_back(1 << 20);
    }
    for (const size_t size : sizes) {
      for (const bool pauses : {false, true}) {
        const std::vector<uint8_t> image = PatternImage(size);
        double local = 0;
        for (const Path path : o.paths) {
          Endpoint e;
          if (!e.Start(path, Device(baud, pauses), baud)) continue;
          const std::vector<Run> runs = UpdateAll({&e}, image, baud);
          if (runs.empty() || !runs[0].ok) {
            std::printf("%9zu %8u %7s  %-13s %8s\n", size, baud, pauses ? "20 ms" : "none", PathName(path), "failed");
            continue;
          }
          const double s = runs[0].updateSeconds;
          if (path == Path::Local) local = s;
          char over[32] = "";
          if (path != Path::Local && local > 0) std::snprintf(over, sizeof over, "%+.1f %%", 100 * (s / local - 1));
          std::printf("%9zu %8u %7s  %-13s %8.3f %9s\n", size, baud, pauses ? "20 ms" : "none", PathName(path), s,
                      over);
          std::fflush(stdout);
        }
      }
    }
  }
}

void ManyPorts(const Options& o) {
  std::printf("\n(m) network ports at once, 64 KiB at 921600 through ser2net on loopback\n");
  std::printf("%-8s %5s %8s %12s %12s %12s\n", "scheme", "ports", "wall s", "last open s", "first hdr s",
              "last hdr s");
  const std::vector<uint8_t> image = PatternImage(64 * 1024);
  for (const Path path : {Path::Rfc2217, Path::Raw}) {
    for (const int count : o.counts) {
      std::vector<std::unique_ptr<Endpoint>> endpoints;
      std::vector<Endpoint*> pointers;
      bool up = true;
      for (int i = 0; i < count && up; ++i) {
        endpoints.push_back(std::make_unique<Endpoint>());
        up = endpoints.back()->Start(path, Device(921600, false), 921600);
        pointers.push_back(endpoints.back().get());
      }
      if (!up) continue;
      const auto began = Clock::now();
      const std::vector<Run> runs = UpdateAll(pointers, image, 921600);
      const double wall = Seconds(Clock::now() - began);
      if (runs.empty()) continue;
      double lastOpen = 0, firstHeader = 1e9, lastHeader = 0;
      bool ok = true;
      for (const Run& r : runs) {
        ok = ok && r.ok;
        lastOpen = std::max(lastOpen, r.openSeconds);
        firstHeader = std::min(firstHeader, r.firstHeader);
        lastHeader = std::max(lastHeader, r.firstHeader);
      }
      std::printf("%-8s %5d %8.3f %12.3f %12.3f %12.3f%s\n", Rfc2217(path) ? "rfc2217" : "socket", count, wall,
                  lastOpen, firstHeader, lastHeader, ok ? "" : "  (some failed)");
      std::fflush(stdout);
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = ParseOptions(argc, argv);
  if (!Ser2net::Installed()) {
    std::fprintf(stderr, "ravik-network-bench: ser2net is not installed (scripts/setup.sh installs it)\n");
    return 69;
  }
  if (o.parts.find('t') != std::string::npos) Transfers(o);
  if (o.parts.find('m') != std::string::npos) ManyPorts(o);
  return 0;
}
