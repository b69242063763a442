#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <deque>
#include <vector>

#include "engine/protocol.h"
#include "image/crc32.h"
#include "serial/serial_port.h"

namespace ravik::testing {

// A device played inside the port object itself, on a clock of its own that
// moves only while the worker waits: bytes are scheduled to appear at a given
// time, so every count and every limit the worker keeps can be checked
// exactly and at once. Used for what a pseudo-terminal makes slow (seconds of
// silence) or cannot show (a failing status query).
class ScriptedPort : public serial::SerialPort {
 public:
  struct Script {
    bool answerHeader = true;
    bool xonOnlyAnswer = false;      // answer the header with XON alone
    bool strayAfterXoff = false;     // answer XOFF, 0x00, XON
    bool pauseBehindAnswer = false;  // an XOFF right behind the answer's XON
                                     // (how a one-chunk image gets paused)
    uint32_t pageSize = 0;           // XOFF after every page; 0: never pause
    bool lateSecondXoff = false;     // the XOFF behind the answer comes only after the first chunk
    std::chrono::milliseconds resumeAfter{3};  // between a page's XOFF and its XON
    uint32_t endXons = 50;
    std::chrono::milliseconds endXonGap{0};    // between two end XONs
    bool sendReport = true;
    uint32_t reportBytes = protocol::kReportSize;  // fewer: a short report
    int32_t lengthDelta = 0;
    uint32_t crcXor = 0;
    std::vector<uint8_t> beforeReport;  // surplus bytes ahead of the report
    std::chrono::milliseconds reportDelay{0};
    uint32_t reportSplitAt = 0;               // the report comes in two pieces, split here
    std::chrono::milliseconds reportSplitGap{0};
    uint64_t failQueryAtPoll = 0;    // 1-based; 0: never
    uint64_t failQueryAfterReads = 0;  // the first poll after this many reads fails; 0: never
    uint64_t failReadAt = 0;         // 1-based index of the read that fails
    uint64_t failWriteAt = 0;
    bool waitInRealTime = false;     // waits also take their time on the real clock (until a cancel)
    // 1-based: that write hangs, deaf to a cancel, until ReleaseHungWrite
    // (a driver that never completes a cancelled request); 0: never.
    uint64_t hangWriteAt = 0;
  };

  explicit ScriptedPort(Script script) : script_(std::move(script)) {}

  // What the tool wrote, in order, and a few counts.
  std::vector<uint8_t> written;
  uint64_t polls = 0;
  uint64_t reads = 0;
  uint64_t writes = 0;
  uint32_t headersSeen = 0;
  uint32_t toolXons = 0;     // XONs written after the last image byte
  std::vector<uint8_t> image;  // image bytes as the device took them
  std::vector<size_t> headerOffsets;  // where in `written` each header began
  uint64_t waits = 0;

  using Clock = std::chrono::steady_clock;
  // The clock the worker is given.
  Clock::time_point Now() const { return now_; }

  bool BytesWaiting(uint32_t& count) override {
    ++polls;
    Deliver();
    if (script_.failQueryAtPoll != 0 && polls == script_.failQueryAtPoll) {
      count = 0;
      return false;
    }
    if (script_.failQueryAfterReads != 0 && reads >= script_.failQueryAfterReads && !queryFailed_) {
      queryFailed_ = true;
      count = 0;
      return false;
    }
    count = static_cast<uint32_t>(rx_.size());
    return true;
  }

  serial::IoResult ReadExact(uint8_t* buffer, size_t count, std::chrono::milliseconds bound) override {
    ++reads;
    serial::IoResult r;
    if (script_.failReadAt != 0 && reads == script_.failReadAt) {
      r.status = serial::IoStatus::Failed;
      return r;
    }
    const auto deadline = now_ + bound;
    for (;;) {
      Deliver();
      while (r.count < count && !rx_.empty()) {
        buffer[r.count++] = rx_.front();
        rx_.pop_front();
      }
      if (r.count == count) return r;
      if (pending_.empty() || pending_.front().first > deadline) break;
      now_ = pending_.front().first;
    }
    now_ = deadline;  // waited out the bound
    r.status = serial::IoStatus::TimedOut;
    return r;
  }

  serial::IoStatus WaitForInput(std::chrono::milliseconds bound) override {
    ++waits;
    if (script_.waitInRealTime) {
      std::unique_lock lock(cancelMutex_);
      if (cancelChanged_.wait_for(lock, bound, [this] { return cancelled_; })) {
        return serial::IoStatus::Cancelled;
      }
    }
    Deliver();
    if (!rx_.empty()) return serial::IoStatus::Ok;
    if (!pending_.empty() && pending_.front().first <= now_ + bound) {
      now_ = pending_.front().first;
      Deliver();
      return serial::IoStatus::Ok;
    }
    now_ += bound;
    return serial::IoStatus::TimedOut;
  }

  serial::IoResult WriteAll(const uint8_t* buffer, size_t count, std::chrono::milliseconds) override {
    ++writes;
    serial::IoResult r;
    if (script_.failWriteAt != 0 && writes == script_.failWriteAt) {
      r.status = serial::IoStatus::Failed;
      return r;
    }
    if (script_.hangWriteAt != 0 && writes == script_.hangWriteAt) {
      std::unique_lock lock(cancelMutex_);
      hung_ = true;
      cancelChanged_.notify_all();
      cancelChanged_.wait(lock, [this] { return released_; });
      hung_ = false;
      r.status = serial::IoStatus::Failed;
      return r;
    }
    for (size_t i = 0; i < count; ++i) Take(buffer[i]);
    r.count = count;
    return r;
  }

  // Waits until a write hangs (hangWriteAt); false when none did within `bound`.
  bool WaitUntilHung(std::chrono::milliseconds bound) {
    std::unique_lock lock(cancelMutex_);
    return cancelChanged_.wait_for(lock, bound, [this] { return hung_; });
  }
  void ReleaseHungWrite() {
    std::lock_guard lock(cancelMutex_);
    released_ = true;
    cancelChanged_.notify_all();
  }

  void PurgeInput() override { rx_.clear(); }
  void Cancel() override {
    std::lock_guard lock(cancelMutex_);
    cancelled_ = true;
    cancelChanged_.notify_all();
  }

 private:
  enum class Phase { Header, Image, EndXons, Done };

  // A byte appears `after` the one scheduled before it (or after now);
  // bytes scheduled with 0 arrive together.
  void Schedule(uint8_t byte, std::chrono::milliseconds after = {}) {
    Clock::time_point base = now_;
    if (!pending_.empty()) base = std::max(base, pending_.back().first);
    pending_.emplace_back(base + after, byte);
  }

  void Deliver() {
    while (!pending_.empty() && pending_.front().first <= now_) {
      rx_.push_back(pending_.front().second);
      pending_.pop_front();
    }
  }

  void Take(uint8_t byte) {
    written.push_back(byte);
    switch (phase_) {
      case Phase::Header: {
        const size_t n = written.size();
        if (n >= protocol::kHeaderSize && written[n - 6] == 0x55 && written[n - 5] == 0xAA &&
            written[n - 4] == 0x55) {
          ++headersSeen;
          headerOffsets.push_back(n - 6);
          length_ = (uint32_t{written[n - 3]} << 16) | (uint32_t{written[n - 2]} << 8) | written[n - 1];
          if (script_.answerHeader) {
            if (!script_.xonOnlyAnswer) Schedule(protocol::kXoff);
            if (script_.strayAfterXoff) Schedule(0x00);
            Schedule(protocol::kXon);
            if (script_.pauseBehindAnswer) {
              Schedule(protocol::kXoff);
              Schedule(protocol::kXon, script_.resumeAfter);
            }
            phase_ = length_ == 0 ? Phase::EndXons : Phase::Image;
          }
        }
        break;
      }
      case Phase::Image:
        image.push_back(byte);
        if (script_.lateSecondXoff && image.size() == 1) {
          Schedule(protocol::kXoff);
          Schedule(protocol::kXon, script_.resumeAfter);
        }
        if (image.size() == length_) {
          phase_ = Phase::EndXons;
          for (uint32_t i = 0; i < script_.endXons; ++i) {
            Schedule(protocol::kXon, i == 0 ? std::chrono::milliseconds(0) : script_.endXonGap);
          }
        } else if (script_.pageSize != 0 && image.size() % script_.pageSize == 0) {
          Schedule(protocol::kXoff);
          Schedule(protocol::kXon, script_.resumeAfter);
        }
        break;
      case Phase::EndXons:
        if (byte == protocol::kXon && ++toolXons == 41 && script_.sendReport) {
          for (size_t i = 0; i < script_.beforeReport.size(); ++i) {
            Schedule(script_.beforeReport[i], i == 0 ? script_.reportDelay : std::chrono::milliseconds(0));
          }
          uint8_t report[protocol::kReportSize];
          protocol::EncodeReport(
              {static_cast<uint32_t>(static_cast<int64_t>(image.size()) + script_.lengthDelta) & 0xFFFFFF,
               ComputeCrc32(image.data(), static_cast<uint32_t>(image.size())) ^ script_.crcXor},
              report);
          for (uint32_t i = 0; i < script_.reportBytes; ++i) {
            std::chrono::milliseconds delay{0};
            if (i == 0 && script_.beforeReport.empty()) delay = script_.reportDelay;
            if (i != 0 && i == script_.reportSplitAt) delay = script_.reportSplitGap;
            Schedule(report[i], delay);
          }
          phase_ = Phase::Done;
        }
        break;
      case Phase::Done:
        if (byte == protocol::kXon) ++toolXons;
        break;
    }
  }

  Script script_;
  Phase phase_ = Phase::Header;
  uint32_t length_ = 0;
  std::deque<uint8_t> rx_;
  std::deque<std::pair<Clock::time_point, uint8_t>> pending_;
  Clock::time_point now_ = Clock::time_point{} + std::chrono::hours(1);
  std::mutex cancelMutex_;
  std::condition_variable cancelChanged_;
  bool cancelled_ = false;
  bool hung_ = false;
  bool released_ = false;
  bool queryFailed_ = false;
};

}  // namespace ravik::testing
