#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "engine/protocol.h"
#include "image/crc32.h"
#include "serial/serial_port.h"

namespace ravik::testing {

// A device played inside the port object itself, in step with the worker's
// calls: bytes are scheduled to appear at a given poll, so every count the
// worker keeps can be checked exactly. Used for what a pseudo-terminal makes
// slow (1,500,000 polls) or cannot show (a failing status query).
class ScriptedPort : public serial::SerialPort {
 public:
  struct Script {
    bool answerHeader = true;
    bool xonOnlyAnswer = false;      // answer the header with XON alone
    bool strayAfterXoff = false;     // answer XOFF, 0x00, XON
    bool pauseBehindAnswer = false;  // an XOFF right behind the answer's XON
                                     // (how a one-chunk image gets paused)
    uint32_t pageSize = 0;           // XOFF after every page; 0: never pause
    uint32_t resumeAfterPolls = 3;   // polls between a page's XOFF and its XON
    uint32_t endXons = 50;
    uint32_t endXonGapPolls = 0;     // empty polls between two end XONs
    bool sendReport = true;
    uint32_t reportBytes = protocol::kReportSize;  // fewer: a short report
    int32_t lengthDelta = 0;
    uint32_t crcXor = 0;
    std::vector<uint8_t> beforeReport;  // surplus bytes ahead of the report
    uint32_t reportDelayPolls = 0;
    uint32_t reportAfterSurplusPolls = 0;  // the report trails the surplus by this many polls
    uint64_t failQueryAtPoll = 0;    // 1-based; 0: never
    uint64_t failReadAt = 0;         // 1-based index of the read that fails
    uint64_t failWriteAt = 0;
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
  std::vector<uint64_t> readAtPoll;   // the poll count at each read
  uint64_t surplusArrivedAtPoll = 0;

  bool BytesWaiting(uint32_t& count) override {
    ++polls;
    while (!pending_.empty() && pending_.front().first <= polls) {
      if (pending_.size() == surplusMark_) surplusArrivedAtPoll = polls;
      rx_.push_back(pending_.front().second);
      pending_.pop_front();
    }
    if (script_.failQueryAtPoll != 0 && polls == script_.failQueryAtPoll) {
      count = 0;
      return false;
    }
    count = static_cast<uint32_t>(rx_.size());
    return true;
  }

  serial::IoResult ReadExact(uint8_t* buffer, size_t count, std::chrono::milliseconds) override {
    ++reads;
    readAtPoll.push_back(polls);
    serial::IoResult r;
    if (script_.failReadAt != 0 && reads == script_.failReadAt) {
      r.status = serial::IoStatus::Failed;
      return r;
    }
    while (r.count < count && !rx_.empty()) {
      buffer[r.count++] = rx_.front();
      rx_.pop_front();
    }
    // Nothing else will come: a real port would wait out its bound.
    r.status = r.count == count ? serial::IoStatus::Ok : serial::IoStatus::TimedOut;
    return r;
  }

  serial::IoResult WriteAll(const uint8_t* buffer, size_t count, std::chrono::milliseconds) override {
    ++writes;
    serial::IoResult r;
    if (script_.failWriteAt != 0 && writes == script_.failWriteAt) {
      r.status = serial::IoStatus::Failed;
      return r;
    }
    for (size_t i = 0; i < count; ++i) Take(buffer[i]);
    r.count = count;
    return r;
  }

  void PurgeInput() override { rx_.clear(); }
  void Cancel() override {}

 private:
  enum class Phase { Header, Image, EndXons, Done };

  // A byte appears `afterPolls` polls after the one scheduled before it (or
  // after the next poll); bytes scheduled with 0 arrive together.
  void Schedule(uint8_t byte, uint64_t afterPolls = 0) {
    uint64_t base = polls + 1;
    if (!pending_.empty()) base = std::max(base, pending_.back().first);
    pending_.emplace_back(base + afterPolls, byte);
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
              Schedule(protocol::kXon, script_.resumeAfterPolls);
            }
            phase_ = length_ == 0 ? Phase::EndXons : Phase::Image;
          }
        }
        break;
      }
      case Phase::Image:
        image.push_back(byte);
        if (image.size() == length_) {
          phase_ = Phase::EndXons;
          for (uint32_t i = 0; i < script_.endXons; ++i) {
            Schedule(protocol::kXon, i == 0 ? 0 : script_.endXonGapPolls);
          }
        } else if (script_.pageSize != 0 && image.size() % script_.pageSize == 0) {
          Schedule(protocol::kXoff);
          Schedule(protocol::kXon, script_.resumeAfterPolls);
        }
        break;
      case Phase::EndXons:
        if (byte == protocol::kXon && ++toolXons == 41 && script_.sendReport) {
          if (!script_.beforeReport.empty()) {
            surplusMark_ = script_.beforeReport.size() + script_.reportBytes;
          }
          for (size_t i = 0; i < script_.beforeReport.size(); ++i) {
            Schedule(script_.beforeReport[i], i == 0 ? script_.reportDelayPolls : 0);
          }
          uint8_t report[protocol::kReportSize];
          protocol::EncodeReport(
              {static_cast<uint32_t>(static_cast<int64_t>(image.size()) + script_.lengthDelta) & 0xFFFFFF,
               ComputeCrc32(image.data(), static_cast<uint32_t>(image.size())) ^ script_.crcXor},
              report);
          for (uint32_t i = 0; i < script_.reportBytes; ++i) {
            uint64_t delay = 0;
            if (i == 0) {
              delay = script_.beforeReport.empty() ? script_.reportDelayPolls
                                                   : script_.reportAfterSurplusPolls;
            }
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
  std::deque<std::pair<uint64_t, uint8_t>> pending_;
  size_t surplusMark_ = 0;  // pending size when the first surplus byte is next
};

}  // namespace ravik::testing
