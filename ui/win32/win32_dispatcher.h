#pragma once

#include "win32_text.h"

#include <deque>
#include <functional>
#include <mutex>

#include "engine/worker_thread.h"

namespace ravik::ui {

// Hands the worker's synchronized calls to the main thread's message loop: a
// call is queued and the window is sent a posted message (kRunPosted), on
// which the window runs what is queued. A call posted before the window
// exists, or after it is gone, is dropped; by then every worker has been
// stopped and has abandoned its calls.
class Win32Dispatcher final : public Dispatcher {
 public:
  static constexpr UINT kRunPosted = WM_APP + 1;

  void SetWindow(HWND window);
  void Post(std::function<void()> call) override;
  // On the main thread, on kRunPosted.
  void RunPosted();

 private:
  std::mutex mutex_;
  HWND window_ = nullptr;
  std::deque<std::function<void()>> calls_;
};

}  // namespace ravik::ui
