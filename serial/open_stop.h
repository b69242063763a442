#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

// Ends opens that are in progress, from any thread: an open across the
// network can wait seconds for a connection, a name lookup or a negotiation,
// and a user who stops, or a --wait that runs out, must not wait for it.

namespace ravik::serial {

class OpenStop {
 public:
  using Clock = std::chrono::steady_clock;

  // `until`: no attempt of an open goes on past it.
  explicit OpenStop(std::optional<Clock::time_point> until = std::nullopt) : until_(until) {}
  OpenStop(const OpenStop&) = delete;
  OpenStop& operator=(const OpenStop&) = delete;

  // From any thread, once for good: every open watching ends at once, and
  // every open begun later ends before it starts.
  void Stop();
  bool Stopped() const { return stopped_.load(); }
  std::optional<Clock::time_point> Until() const { return until_; }
  // The earlier of `deadline` and Until(), but never sooner than
  // kLastLook from now: the last look at a port when a wait ends must
  // still hear an answer from near by (a refusal, a name in /etc/hosts).
  Clock::time_point Bound(Clock::time_point deadline) const;
  static constexpr std::chrono::milliseconds kLastLook{100};

  // For an open: `wake` is called on Stop() (at once when stopped already)
  // until Forget is called with the number returned.
  int Watch(std::function<void()> wake);
  void Forget(int watch);

 private:
  const std::optional<Clock::time_point> until_;
  std::atomic<bool> stopped_{false};
  std::mutex mutex_;
  std::map<int, std::function<void()>> wakes_;
  int next_ = 0;
};

}  // namespace ravik::serial
