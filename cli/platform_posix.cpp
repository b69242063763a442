#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "cli/platform.h"

namespace ravik::cli {
namespace {

std::atomic<bool> g_stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "set from a signal handler");

void OnStopSignal(int) { g_stopRequested.store(true); }

}  // namespace

void InstallStopHandlers() {
  struct sigaction stop {};
  stop.sa_handler = OnStopSignal;
  sigemptyset(&stop.sa_mask);
  ::sigaction(SIGINT, &stop, nullptr);
  ::sigaction(SIGTERM, &stop, nullptr);
}

bool StopRequested() { return g_stopRequested.load(); }

bool StderrIsTerminal() { return ::isatty(STDERR_FILENO) == 1; }

void PrepareConsole(int&, char**&) {}

}  // namespace ravik::cli
