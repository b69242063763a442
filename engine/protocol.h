#pragma once

#include <chrono>
#include <cstdint>

// Wire constants of the update protocol. Bytes are in the order they travel;
// multi-byte numbers are big-endian.
namespace ravik::protocol {

inline constexpr uint8_t kXon = 0x11;   // device: proceed / end signal; tool: end answer
inline constexpr uint8_t kXoff = 0x13;  // device: pause

inline constexpr uint8_t kHeaderMagic[3] = {0x55, 0xAA, 0x55};
inline constexpr uint32_t kHeaderSize = 6;   // magic + 24-bit length
inline constexpr uint32_t kChunkSize = 64;   // bytes, at most, per write
inline constexpr uint32_t kReportSize = 7;   // 24-bit length + 32-bit CRC

// How long the worker may wait on an empty receive queue since the XON that
// ended the last pause, before it gives up with StatusTimeout. Time spent
// writing chunks does not count: a device that takes bytes is never cut off.
// A device pauses to erase or write its flash; a page takes milliseconds to a
// few hundred, so two seconds leave room on a busy machine.
inline constexpr std::chrono::milliseconds kSilenceLimit{2000};
// Before its first answer a device may be erasing, or still starting.
inline constexpr std::chrono::milliseconds kAnswerLimit{5000};
// The settle phase ends when the receive queue has not changed for this long:
// a device sends its report in one go, well within it at 115200.
inline constexpr std::chrono::milliseconds kSettleQuiet{50};

// While the device has not answered, the header goes out again this often
// (a device that was still starting may have missed it).
inline constexpr std::chrono::milliseconds kHeaderRepeat{250};
// One wait never blocks longer than this, so a stop is seen within it.
inline constexpr std::chrono::milliseconds kWaitSlice{100};
// In the end handshake the tool answers on every pass; between answers it
// waits for the device's next XON at most this long, the finest a wait
// blocks (one answer takes 87 us on the line at 115200).
inline constexpr std::chrono::milliseconds kEndAnswerPace{1};
inline constexpr int32_t kEndXons = 50;               // device XONs counted after the last chunk
inline constexpr int32_t kAnswerFromXon = 10;         // answer with XON from this count on

// The two reads that wait for bytes without a poll (the byte behind an XOFF
// in a wait, and the report) give a device this long. A device may pause to
// erase or write its flash; several seconds cover that with room to spare.
inline constexpr std::chrono::milliseconds kDeviceReadTimeout{10000};

// However the device behaves, an update that makes no progress for this long
// ends with StatusTimeout. Progress is the device's XON ending a wait, a
// chunk written, an end XON counted. A quiet device meets the empty-poll
// limits long before; this ends the waits that a device which keeps talking
// (noise, a trickle of bytes that never lets the queue settle) would
// otherwise keep going for ever. It is above the read bound, so a device that
// answers within that is never cut short.
inline constexpr std::chrono::milliseconds kNoProgressTimeout{20000};

// A write waits this long for room in the driver's queue and for the line to
// catch up to within one chunk. A real line drains by itself; only a peer
// that stopped reading can make it run out.
inline constexpr std::chrono::milliseconds kWriteTimeout{10000};

inline void EncodeHeader(uint32_t length, uint8_t (&out)[kHeaderSize]) {
  out[0] = kHeaderMagic[0];
  out[1] = kHeaderMagic[1];
  out[2] = kHeaderMagic[2];
  out[3] = static_cast<uint8_t>(length >> 16);  // bits above 23 are not sent
  out[4] = static_cast<uint8_t>(length >> 8);
  out[5] = static_cast<uint8_t>(length);
}

struct Report {
  uint32_t length = 0;
  uint32_t crc = 0;
};

inline Report DecodeReport(const uint8_t (&in)[kReportSize]) {
  Report r;
  r.length = (uint32_t{in[0]} << 16) | (uint32_t{in[1]} << 8) | in[2];
  r.crc = (uint32_t{in[3]} << 24) | (uint32_t{in[4]} << 16) | (uint32_t{in[5]} << 8) | in[6];
  return r;
}

inline void EncodeReport(const Report& r, uint8_t (&out)[kReportSize]) {
  out[0] = static_cast<uint8_t>(r.length >> 16);
  out[1] = static_cast<uint8_t>(r.length >> 8);
  out[2] = static_cast<uint8_t>(r.length);
  out[3] = static_cast<uint8_t>(r.crc >> 24);
  out[4] = static_cast<uint8_t>(r.crc >> 16);
  out[5] = static_cast<uint8_t>(r.crc >> 8);
  out[6] = static_cast<uint8_t>(r.crc);
}

}  // namespace ravik::protocol
