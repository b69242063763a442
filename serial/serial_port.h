#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace ravik::serial {

enum class IoStatus {
  Ok,         // every requested byte was transferred
  TimedOut,   // the bound ran out first; count says how many made it
  Cancelled,  // Cancel() was called
  Failed,     // the port reported an error or hung up
};

struct IoResult {
  IoStatus status = IoStatus::Ok;
  size_t count = 0;
  int error = 0;  // the system's error number of the failing call (errno, GetLastError), for Failed
};

// What a port knows of how it ended that no call's result could carry.
struct PortEndState {
  // The connection stopped carrying data: its peer acknowledged nothing for
  // a while (a port across the network).
  bool stalled = false;
  // Bytes that writes reported as taken but that never reached the other
  // end, where the port can tell.
  size_t undelivered = 0;
};

// The few operations an update needs of an open port. The update engine talks
// only to this, so tests can hand it a scripted port.
class SerialPort {
 public:
  virtual ~SerialPort() = default;

  // Received bytes waiting to be read. False when the port cannot be queried.
  virtual bool BytesWaiting(uint32_t& count) = 0;

  // Waits until exactly `count` bytes have arrived, at most `bound`.
  virtual IoResult ReadExact(uint8_t* buffer, size_t count, std::chrono::milliseconds bound) = 0;

  // Blocks until at least one received byte can be read, at most `bound`:
  // Ok when bytes are waiting (at once if some already are), TimedOut when
  // none came, Cancelled after Cancel(), Failed when the port hung up or broke.
  // This is how the engine waits for a device without spinning on the CPU.
  virtual IoStatus WaitForInput(std::chrono::milliseconds bound) = 0;

  // Hands all `count` bytes to the driver, waiting at most `bound` for room.
  virtual IoResult WriteAll(const uint8_t* buffer, size_t count, std::chrono::milliseconds bound) = 0;

  // Discards received bytes that have not been read yet.
  virtual void PurgeInput() = 0;

  // Asked once the update is over; a port that cannot tell says nothing.
  virtual PortEndState EndState() { return {}; }

  // Safe from any thread: a read or write in progress returns Cancelled at
  // once, and so does every later one. The port stays open until destroyed.
  virtual void Cancel() = 0;
};

}  // namespace ravik::serial
