#pragma once

#include "engine/worker_thread.h"

namespace ravik::ui {

// Hands the worker's synchronized calls to the Qt event loop of the main
// thread. A call posted after the application object is gone is dropped; by
// then every worker has been stopped and abandoned its calls.
class QtDispatcher final : public Dispatcher {
 public:
  void Post(std::function<void()> call) override;
};

}  // namespace ravik::ui
