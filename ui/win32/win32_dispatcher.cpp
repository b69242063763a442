#include "win32_dispatcher.h"

#include <utility>

namespace ravik::ui {

void Win32Dispatcher::SetWindow(HWND window) {
  std::lock_guard<std::mutex> lock(mutex_);
  window_ = window;
  if (!window_) calls_.clear();
}

void Win32Dispatcher::Post(std::function<void()> call) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!window_) return;
  calls_.push_back(std::move(call));
  // One message per call; a message that finds the queue empty does nothing.
  if (!::PostMessageW(window_, kRunPosted, 0, 0)) calls_.pop_back();
}

void Win32Dispatcher::RunPosted() {
  std::function<void()> call;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (calls_.empty()) return;
    call = std::move(calls_.front());
    calls_.pop_front();
  }
  call();
}

}  // namespace ravik::ui
