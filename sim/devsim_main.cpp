// ravik-devsim: a simulated device on a pseudo-terminal, for trying the tool
// without hardware.
//
//   ravik-devsim --link /tmp/ravik-dev [options]
//
// Prints the port's path on stdout once the port can be used (the link made,
// the socket connected), so that a script may wait for that line, and serves
// updates until SIGINT or SIGTERM. A line for each finished session goes to
// stderr.

#include <signal.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "ravik_version.h"
#include "sim/simulated_device.h"
#include "sim/socket_link.h"

namespace {

using ravik::sim::DeviceSettings;
using ravik::sim::SessionRecord;
using ravik::sim::SimulatedDevice;
using ravik::sim::SocketLink;

// Exit codes in the manner of sysexits.h.
constexpr int kExitOk = 0;
// Also the status when --save had no session to write or could not write its file, with or without
// --once.
constexpr int kExitUpdateFailed = 1;
constexpr int kExitUsage = 64;
constexpr int kExitUnavailable = 69;
constexpr int kExitOsError = 71;
constexpr int kExitCantCreate = 73;

// How long --once waits for the tool to close the port after the report,
// and how often it looks. Longer than the tool waits for a report (10 s), so
// that a device playing a short report is heard to fall silent, as hardware
// would, rather than to hang up.
constexpr std::chrono::seconds kLingerBound{15};
constexpr std::chrono::milliseconds kLingerPoll{5};

// An XON this late is worth a word without -v: it is already a good part of a
// device's pause, and a tool's limits begin to feel it. Lateness of a few
// milliseconds is the machine's scheduling and tells nothing.
constexpr std::chrono::milliseconds kLateWorthTelling{10};

// The defaults and ranges in this text are typed by hand, so a change to the device's settings or
// to a limit in ParseOptions must be repeated here.
constexpr const char* kUsage = R"(usage: ravik-devsim [--link PATH] [options]

A simulated device on a pseudo-terminal. Prints the port's path on stdout once
the port can be used (the link made, the socket connected) and serves updates
until interrupted (SIGINT or SIGTERM).

  --link PATH              make PATH a symbolic link to the port (an existing
                           symbolic link is replaced; nothing else is)
  --connect SOCKET         also carry the port's line over the Unix socket
                           SOCKET (a virtual machine's serial port, such as
                           QEMU's -chardev socket,server=on); the path is
                           printed once connected
  --once                   exit after one update: status 0 only if the device
                           received the whole image and reported it faithfully
  --save FILE              write the image of the last session to FILE on exit
  --page N                 image bytes between two XOFFs (default 1024)
  --pause MS               time from a page's XOFF to its XON (default 0)
  --baud N                 line rate, 10 bits a byte, both ways (default 0: unlimited)
  --rx-buffer N            bytes the device can take after its XOFF before it is
                           ready again (default 256); more are lost, and the
                           report then tells what it really kept
  --xon-only               answer the header with XON alone, not XOFF then XON
  --pause-first            pause once more right behind the header's answer, as
                           if erasing: the tool must read an XOFF while it sends,
                           which an image of a chunk or two needs
faults:
  --silent                 never send anything
  --never-pause            no XOFF in the stream (the report is still right)
  --wrong-crc              report a CRC that does not match
  --wrong-length           report one byte more than received
  --stop-after N           fall silent after N image bytes
  --stop-after-xons K      send only K of the 50 end XONs, then nothing (K < 50)
  --hangup-after N         close the line after N image bytes
  --noise-every N          send a 00 byte after every N image bytes
  --stray-after-xoff       answer the header with XOFF, 00, XON
  --extra-before-report M  send M XONs between the handshake and the report
  --short-report K         send only the first K report bytes (K < 7)
  -v, --verbose            tell every late XON in the session's line, not only
                           one more than 10 ms late
  -h, --help               show this text
  -V, --version            show the version

exit status: 0 done, 1 --once update not whole or faulty, 64 bad option,
69 the socket cannot be reached, 71 no pseudo-terminal, 73 the link cannot
be made.
)";

struct Options {
  DeviceSettings settings;
  std::string link;
  std::string save;
  std::string connect;
  bool once = false;
  bool verbose = false;
};

// Ends the process, so callers carry on as if the input were good. It is reached only from option
// parsing, before main has created a terminal, link or thread that would need undoing.
[[noreturn]] void UsageError(const std::string& message) {
  std::cerr << "ravik-devsim: " << message << "\n"
            << "Try 'ravik-devsim --help' for the options.\n";
  std::exit(kExitUsage);
}

// Takes plain decimal digits and nothing else: '+5', '-1', ' 5' and '0x10' are all refused, since
// the number must start at the first character and end at the last.
uint32_t ParseNumber(std::string_view option, const char* text, uint32_t min, uint32_t max) {
  const std::string_view s = text;
  // Wider than the result, so that 4294967297 is compared with max as it stands instead of
  // wrapping to 1. A number too large even for 64 bits sets ec.
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size() || value < min || value > max) {
    UsageError(std::string(option) + " needs a whole number from " + std::to_string(min) + " to " +
               std::to_string(max) + ", not '" + std::string(s) + "'");
  }
  return static_cast<uint32_t>(value);
}

Options ParseOptions(int argc, char** argv) {
  Options o;
  DeviceSettings& s = o.settings;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    auto value = [&]() -> const char* {
      if (i + 1 >= argc) UsageError(std::string(arg) + " needs a value");
      return argv[++i];
    };
    constexpr uint32_t kMaxCount = 0xFFFFFF;  // the protocol's lengths have 24 bits
    if (arg == "--help" || arg == "-h") {
      std::cout << kUsage;
      std::exit(kExitOk);
    } else if (arg == "--version" || arg == "-V") {
      std::cout << "ravik-devsim " << ravik::kVersion << "\n";
      std::exit(kExitOk);
    } else if (arg == "--link") {
      o.link = value();
      if (o.link.empty()) UsageError("--link needs a path");
    } else if (arg == "--save") {
      o.save = value();
      if (o.save.empty()) UsageError("--save needs a file name");
    } else if (arg == "--connect") {
      o.connect = value();
      if (o.connect.empty()) UsageError("--connect needs a socket path");
    } else if (arg == "--once") {
      o.once = true;
    } else if (arg == "--verbose" || arg == "-v") {
      o.verbose = true;
    } else if (arg == "--page") {
      s.pageSize = ParseNumber(arg, value(), 1, kMaxCount);
    } else if (arg == "--pause") {
      s.pagePause = std::chrono::milliseconds(ParseNumber(arg, value(), 0, 600000));
    } else if (arg == "--baud") {
      s.baud = ParseNumber(arg, value(), 0, 100000000);
    } else if (arg == "--rx-buffer") {
      s.rxBuffer = ParseNumber(arg, value(), 1, kMaxCount);
    } else if (arg == "--pause-first") {
      s.pauseAfterAnswer = true;
    } else if (arg == "--xon-only") {
      s.headerAnswer = ravik::sim::HeaderAnswer::XonOnly;
    } else if (arg == "--silent") {
      s.silent = true;
    } else if (arg == "--never-pause") {
      s.neverPause = true;
    } else if (arg == "--wrong-crc") {
      s.wrongCrc = true;
    } else if (arg == "--wrong-length") {
      s.wrongLength = true;
    } else if (arg == "--stop-after") {
      s.stopAfterBytes = ParseNumber(arg, value(), 1, kMaxCount);
    } else if (arg == "--stop-after-xons") {
      s.stopAfterEndXons = ParseNumber(arg, value(), 0, ravik::sim::kDeviceEndXons - 1);
    } else if (arg == "--hangup-after") {
      s.hangUpAfterBytes = ParseNumber(arg, value(), 1, kMaxCount);
    } else if (arg == "--noise-every") {
      s.noiseEvery = ParseNumber(arg, value(), 1, kMaxCount);
    } else if (arg == "--stray-after-xoff") {
      s.strayAfterXoff = true;
    } else if (arg == "--extra-before-report") {
      s.extraBeforeReport = ParseNumber(arg, value(), 0, 65535);
    } else if (arg == "--short-report") {
      s.shortReport = ParseNumber(arg, value(), 0, ravik::protocol::kReportSize - 1);
    } else {
      UsageError("unknown option '" + std::string(arg) + "'");
    }
  }
  if (s.baud != 0 && s.baud < 10) UsageError("--baud must be 0 (unlimited) or at least 10");
  return o;
}

// The switch has no default, so a compiler can warn when a new kind of end is added without a text
// here.
const char* EndText(SessionRecord::End end) {
  switch (end) {
    case SessionRecord::End::Running: return "running";
    case SessionRecord::End::Reported: return "reported";
    case SessionRecord::End::Closed: return "the tool closed the port";
    case SessionRecord::End::HungUp: return "line hung up";
  }
  return "?";
}

void PrintSession(size_t index, const SessionRecord& s, bool verbose) {
  std::fprintf(stderr,
               "ravik-devsim: session %zu: announced %u, received %zu, %u pauses, "
               "at most %u bytes after an XOFF, %u tool XONs, %s",
               index + 1, s.announcedLength, s.image.size(), s.pausesSent, s.peakAfterXoff, s.toolXons,
               EndText(s.end));
  if (s.overrunBytes > 0) {
    std::fprintf(stderr, "; OVERRUN: %u bytes lost, the receive buffer was full", s.overrunBytes);
  }
  if (s.lateXons > 0 && (verbose || s.worstLateness > kLateWorthTelling)) {
    // The simulation's own delay, not the tool's: a timeout after this may be
    // the simulated device's fault.
    std::fprintf(stderr, "; LATE: %u XONs sent late, worst %.1f ms (due %.3f s, sent %.3f s)", s.lateXons,
                 static_cast<double>(s.worstLateness.count()) / 1e3, static_cast<double>(s.worstDue.count()) / 1e6,
                 static_cast<double>(s.worstSent.count()) / 1e6);
  }
  std::fprintf(stderr, "\n");
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = ParseOptions(argc, argv);

  // Signals are taken by sigwait below; every thread started from here on
  // inherits the mask, so none of them is interrupted by one.
  sigset_t signals;
  sigemptyset(&signals);
  sigaddset(&signals, SIGINT);
  sigaddset(&signals, SIGTERM);
  sigaddset(&signals, SIGUSR1);  // the watcher's "done"
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  SimulatedDevice device(options.settings);
  std::string error;
  if (!device.Start(error)) {
    std::cerr << "ravik-devsim: cannot create a pseudo-terminal: " << error << "\n";
    return kExitOsError;
  }
  if (!options.link.empty() && !device.CreateLink(options.link, error)) {
    std::cerr << "ravik-devsim: " << error << "\n";
    return kExitCantCreate;
  }
  SocketLink socketLink;
  if (!options.connect.empty() && !socketLink.Start(options.connect, device.portPath(), error)) {
    std::cerr << "ravik-devsim: " << error << "\n";
    device.RemoveLink();
    return kExitUnavailable;
  }
  std::cout << device.portPath() << std::endl;

  // Reports each session as it ends; with --once, the first one ends the run.
  std::thread watcher([&] {
    size_t reported = 0;
    while (device.Serving()) {
      if (!device.WaitForEndedSessions(reported + 1, std::chrono::hours(1))) continue;
      const std::vector<SessionRecord> sessions = device.Sessions();
      for (; reported < sessions.size() && sessions[reported].end != SessionRecord::End::Running; ++reported) {
        PrintSession(reported, sessions[reported], options.verbose);
      }
      if (options.once || device.HungUp()) {
        // The tool reads the report only after its queue has settled; closing
        // the terminal before that would fail its update. Wait (boundedly)
        // until the tool has closed the port, which it does once it has the
        // report. Seeing the report leave the terminal is not enough: the
        // kernel may still be handing its last bytes over to the tool's side.
        if (sessions.front().end == SessionRecord::End::Reported) {
          const uint64_t closes = device.ToolCloses();  // a probe before the update is no answer
          const auto deadline = std::chrono::steady_clock::now() + kLingerBound;
          while (device.ToolCloses() == closes && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(kLingerPoll);
          }
        }
        ::kill(::getpid(), SIGUSR1);
        return;
      }
    }
  });

  int caught = 0;
  sigwait(&signals, &caught);
  socketLink.Stop();
  device.Stop();
  watcher.join();
  device.RemoveLink();

  const std::vector<SessionRecord> sessions = device.Sessions();
  int status = kExitOk;
  if (options.once) {
    const bool faithful = !sessions.empty() && sessions.front().CompleteAndReported() &&
                          !options.settings.AnyFault();
    status = faithful ? kExitOk : kExitUpdateFailed;
  }
  if (!options.save.empty()) {
    if (sessions.empty()) {
      std::cerr << "ravik-devsim: no update came in; " << options.save << " not written\n";
      if (status == kExitOk) status = kExitUpdateFailed;
    } else {
      const std::vector<uint8_t>& image = sessions.back().image;
      std::ofstream file(options.save, std::ios::binary | std::ios::trunc);
      file.write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
      if (!file.flush()) {
        std::cerr << "ravik-devsim: cannot write " << options.save << ": " << std::strerror(errno) << "\n";
        if (status == kExitOk) status = kExitUpdateFailed;
      }
    }
  }
  return status;
}
