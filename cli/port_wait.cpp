/*
 * Two waiting loops over FolderWatch: one until a caller's look succeeds, one until a given port
 * has left. Each creates its watch first, then checks the current state, and sleeps only if that
 * check fails.
 */
#include "cli/port_wait.h"

#include <filesystem>
#include <vector>

#include "cli/platform.h"

namespace ravik::cli {

// A bare name such as "ttyUSB0" has no parent, so the current folder is watched; "/dev/ttyUSB0"
// gives "/dev".
std::string FolderOf(const std::string& path) {
  const std::filesystem::path parent = std::filesystem::path(path).parent_path();
  return parent.empty() ? std::string(".") : parent.string();
}

WaitEnd WaitUntil(const std::string& folder, Deadline deadline, const std::function<Look()>& look) {
  using Clock = std::chrono::steady_clock;
  FolderWatch watch(folder);
  std::vector<std::string> removed;
  for (;;) {
    const Look found = look();
    if (found == Look::Ready) return WaitEnd::Ready;
    Deadline until = deadline;
    // With 2 s left, an unusable port is looked at again in 500 ms; with 300 ms left, the wait
    // runs to the deadline itself.
    const bool recheck = found == Look::Unusable && (!deadline || Clock::now() + kUnusableRecheck < *deadline);
    if (recheck) until = Clock::now() + kUnusableRecheck;
    switch (watch.Wait(until, removed)) {
      case FolderWatch::Result::Changed: break;
      case FolderWatch::Result::Stopped: return WaitEnd::Stopped;
      case FolderWatch::Result::TimedOut:
        // Only the short pause ran out, not the caller's deadline: this leaves the switch and the
        // loop looks again.
        if (recheck) break;
        return look() == Look::Ready ? WaitEnd::Ready : WaitEnd::TimedOut;
    }
    removed.clear();
  }
}

WaitEnd WaitUntilGone(const std::string& path, const std::string& identity, Deadline deadline) {
  const std::string name = std::filesystem::path(path).filename().string();
  FolderWatch watch(FolderOf(path));
  std::vector<std::string> removed;
  for (;;) {
    if (PortIdentity(path) != identity) return WaitEnd::Ready;
    removed.clear();
    const FolderWatch::Result r = watch.Wait(deadline, removed);
    // A removal event proves the port left even if its successor shows the same identity, for
    // instance through a reused inode number.
    for (const std::string& gone : removed) {
      if (gone == name) return WaitEnd::Ready;
    }
    if (r == FolderWatch::Result::Stopped) return WaitEnd::Stopped;
    if (r == FolderWatch::Result::TimedOut) return PortIdentity(path) == identity ? WaitEnd::TimedOut : WaitEnd::Ready;
  }
}

}  // namespace ravik::cli
