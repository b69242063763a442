#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <thread>

#include "serial/serial_port.h"

// A port that only counts how often it was cancelled and destroyed, for
// checking that the window closes its port exactly once.
struct PortLog {
  int cancels = 0;
  int destroyed = 0;
};

class CountingPort : public ravik::serial::SerialPort {
 public:
  explicit CountingPort(std::shared_ptr<PortLog> log) : log_(std::move(log)) {}
  ~CountingPort() override { ++log_->destroyed; }
  bool BytesWaiting(uint32_t& count) override {
    count = 0;
    return true;
  }
  ravik::serial::IoResult ReadExact(uint8_t*, size_t, std::chrono::milliseconds) override { return {}; }
  ravik::serial::IoResult WriteAll(const uint8_t*, size_t n, std::chrono::milliseconds) override {
    return {ravik::serial::IoStatus::Ok, n, 0};
  }
  // A device that never answers: the wait runs out (in short steps, so a
  // test that cancels is not held up).
  ravik::serial::IoStatus WaitForInput(std::chrono::milliseconds bound) override {
    std::this_thread::sleep_for(std::min(bound, std::chrono::milliseconds(10)));
    return ravik::serial::IoStatus::TimedOut;
  }
  void PurgeInput() override {}
  void Cancel() override { ++log_->cancels; }

 private:
  std::shared_ptr<PortLog> log_;
};
