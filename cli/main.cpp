// ravik-update-cli: the update of the window, for scripts and headless
// machines, on the same engine and with the same texts.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/my_thread.h"
#include "engine/outcome.h"
#include "engine/queue_dispatcher.h"
#include "engine/update_fields.h"
#include "image/firmware_image.h"
#include "serial/port_discovery.h"
#include "serial/port.h"
#include "ui/texts.h"

namespace {

constexpr int kExitImageUnusable = 12;
constexpr int kExitUsage = 64;

std::atomic<bool> g_stopRequested{false};

void OnStopSignal(int) { g_stopRequested.store(true); }

struct Options {
  std::string deviceDir = ravik::serial::kDefaultDeviceDir;
  std::string port;
  std::string file;
  int language = -1;  // -1: from the locale
  bool list = false;
  bool quiet = false;
};

const char kUsage[] =
    "Usage: ravik-update-cli [options] PORT FILE\n"
    "Writes the firmware image FILE into the device on serial port PORT.\n"
    "\n"
    "PORT is a port name as the window lists it (COM3) or any name under the\n"
    "device directory (ttyUSB0), or a device path (/dev/ttyUSB0).\n"
    "\n"
    "Options:\n"
    "  --device-dir DIR  where port names live (default /dev)\n"
    "  --list            print the ports COM0..COM24 that can be opened, and exit\n"
    "  --lang ru|en      language of the messages (default: from the locale)\n"
    "  --quiet           no progress bar and no success message\n"
    "  --help            show this help and exit\n"
    "  --version         show the version and exit\n"
    "\n"
    "Exit status: 0 success; 1 the port cannot be opened; 2-5 port faults;\n"
    "6 stopped (SIGINT/SIGTERM); 7 incomplete; 8 the device never paused;\n"
    "9 length mismatch; 10 CRC mismatch; 11 timeout; 12 the image cannot be\n"
    "used; 64 usage error.\n";

int UsageError(const std::string& message) {
  std::fprintf(stderr, "ravik-update-cli: %s\nTry 'ravik-update-cli --help'.\n", message.c_str());
  return kExitUsage;
}

uint8_t LanguageFromLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::strncmp(value, "ru", 2) == 0 ? 0 : 1;
  }
  return 1;
}

// Returns -1 when the program should go on, or the exit status.
int Parse(int argc, char** argv, Options& o) {
  std::vector<std::string> positional;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    auto value = [&]() -> const char* { return i + 1 < argc ? argv[++i] : nullptr; };
    if (arg == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (arg == "--version") {
      std::printf("ravik-update-cli %s\n", RAVIK_VERSION);
      return 0;
    } else if (arg == "--list") {
      o.list = true;
    } else if (arg == "--quiet") {
      o.quiet = true;
    } else if (arg == "--device-dir") {
      const char* v = value();
      if (v == nullptr || *v == '\0') return UsageError("--device-dir needs a directory");
      o.deviceDir = v;
    } else if (arg == "--lang") {
      const char* v = value();
      if (v == nullptr) return UsageError("--lang needs ru or en");
      if (std::strcmp(v, "ru") == 0) {
        o.language = 0;
      } else if (std::strcmp(v, "en") == 0) {
        o.language = 1;
      } else {
        return UsageError(std::string("unknown language '") + v + "' (ru or en)");
      }
    } else if (arg == "--") {
      for (++i; i < argc; ++i) positional.emplace_back(argv[i]);
    } else if (arg.size() > 1 && arg[0] == '-') {
      return UsageError("unknown option '" + arg + "'");
    } else {
      positional.push_back(arg);
    }
  }
  if (o.list) {
    if (!positional.empty()) return UsageError("--list takes no PORT or FILE");
    return -1;
  }
  if (positional.size() != 2) return UsageError("expected PORT and FILE");
  o.port = positional[0];
  o.file = positional[1];
  return -1;
}

// A progress bar on stderr, redrawn in place, only for a person watching.
class ProgressBar {
 public:
  explicit ProgressBar(bool enabled) : enabled_(enabled) {}

  void Show(int32_t percent) {
    if (!enabled_) return;
    const int32_t shown = percent < 0 ? 0 : (percent > 100 ? 100 : percent);
    constexpr int kWidth = 40;
    const int filled = shown * kWidth / 100;
    std::string bar(static_cast<size_t>(filled), '#');
    bar.append(static_cast<size_t>(kWidth - filled), '-');
    std::fprintf(stderr, "\r[%s] %d%%", bar.c_str(), percent);
    std::fflush(stderr);
    drawn_ = true;
  }

  void End() {
    if (drawn_) std::fputc('\n', stderr);
    drawn_ = false;
  }

 private:
  bool enabled_;
  bool drawn_ = false;
};

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (const int status = Parse(argc, argv, options); status >= 0) return status;

  if (options.list) {
    for (const auto& name : ravik::serial::ProbePorts(options.deviceDir)) std::puts(name.c_str());
    return 0;
  }

  ravik::UpdateFields fields;
  fields.Language = options.language >= 0 ? static_cast<uint8_t>(options.language) : LanguageFromLocale();
  const uint8_t lang = fields.Language;

  // The image first: a file that cannot be used leaves the port untouched.
  ravik::FirmwareImage image;
  const ravik::LoadResult load = image.Load(options.file);
  if (!load.ok() || image.size() == 0) {
    std::fprintf(stderr, "%s\n", ravik::ui::PickUtf8(ravik::ui::kFileErrorMessage, lang));
    std::string why = load.ok() ? "the file is empty" : ravik::LoadErrorText(load.error);
    if (!load.systemMessage.empty()) why += " (" + load.systemMessage + ")";
    std::fprintf(stderr, "%s: %s\n", options.file.c_str(), why.c_str());
    return kExitImageUnusable;
  }
  ravik::ApplyImage(fields, std::move(image));

  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);

  const ravik::serial::OpenResult opened = ravik::OpenPort(fields, options.port, options.deviceDir);
  if (fields.UpdateStatus.load() != ravik::StatusOk) {
    std::fprintf(stderr, "%s\n%s\n", ravik::ui::PickUtf8(ravik::ui::kPortOpenErrorMessage, lang), opened.Describe().c_str());
    return ravik::StatusPortOpenFailed;
  }

  ProgressBar bar(!options.quiet && ::isatty(STDERR_FILENO));
  ravik::QueueDispatcher dispatcher;
  auto* worker = new ravik::TMyThread(true, fields, dispatcher, [&](ravik::TMyThread& t) {
    bar.Show(t.ProgressPercent);
    if (t.Finished) ravik::ClosePort(fields);
  });
  worker->SetPriority(ravik::ThreadPriority::TimeCritical);
  const std::shared_ptr<ravik::WorkerControl> control = worker->Control();
  worker->Resume();

  // Every wait inside the update has its own end; this loop only keeps the
  // progress reports moving and answers a stop request.
  while (!control->Done()) {
    dispatcher.RunUntil([&] { return control->Done() || g_stopRequested.load(); },
                        std::chrono::milliseconds(1000));
    if (g_stopRequested.load()) {
      ravik::StopUpdate(fields, control);
      break;
    }
  }
  bar.End();

  const int32_t outcome = fields.UpdateStatus.load();
  if (outcome == ravik::StatusClosing) return outcome;
  if (outcome == ravik::StatusOk) {
    if (!options.quiet) std::printf("%s\n", ravik::ui::PickUtf8(ravik::ui::kSuccessLabel, lang));
  } else {
    std::fprintf(stderr, "%s\n%s\n", ravik::ui::PickUtf8(outcome == ravik::StatusTimeout ? ravik::ui::kTimeoutMessage : ravik::ui::kPortFaultMessage, lang),
                 ravik::ui::PickUtf8(ravik::ui::kFailureLabel, lang));
  }
  return outcome;
}
