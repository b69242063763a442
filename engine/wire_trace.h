#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace ravik {

// The steps of one update, in the order the protocol takes them.
enum class UpdatePhase {
  AwaitingAnswer,  // header written, waiting for the device's first XON
  Streaming,       // image chunks paced by XOFF/XON
  EndHandshake,    // counting the device's end XONs and answering them
  Settling,        // waiting for the receive queue to stop changing
  ReadingReport,   // taking the 7-byte report
  Done,            // the outcome is known
};

// What happened on the wire, one event at a time, for a trace a device maker
// can read. Only the fields named for each kind carry meaning.
struct WireEvent {
  enum class Kind {
    Phase,         // phase: the step just entered
    HeaderWritten, // length: the image length announced
    ChunkWritten,  // offset, length (what the port took)
    ByteRead,      // byte (any byte the tool read outside the report)
    PauseBegin,    // an XOFF stopped the stream (offset: image bytes sent so far)
    PauseEnd,      // an XON resumed it; waited: how long the pause lasted
    EndXonCounted, // count: end XONs counted so far
    EndXonAnswered,// count: XONs the tool has sent back
    Settled,       // length: bytes in the receive queue when it stopped changing
    ReportBytes,   // length, crc: the report as decoded
    Verdict,       // status: the outcome code
  };
  Kind kind = Kind::Phase;
  std::chrono::steady_clock::time_point at{};
  UpdatePhase phase = UpdatePhase::AwaitingAnswer;
  uint32_t offset = 0;
  uint32_t length = 0;
  uint32_t count = 0;
  uint32_t crc = 0;
  uint8_t byte = 0;
  int32_t status = 0;
  std::chrono::steady_clock::duration waited{};
};

// Called on the worker's thread as each event happens. It must be quick and
// must not block (write to a buffer or a file, never wait for another thread).
using WireTraceSink = std::function<void(const WireEvent&)>;

}  // namespace ravik
