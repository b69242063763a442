/*
 * Computes a CRC-32 one byte at a time through a 256-entry table that is rebuilt on each call, so
 * no state outlives a call.
 */
#include "image/crc32.h"

#include <array>

namespace ravik {

uint32_t ComputeCrc32(const uint8_t* data, uint32_t count) {
  std::array<uint32_t, 256> table{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int bit = 0; bit < 8; ++bit) {
      c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : (c >> 1);
    }
    table[i] = c;
  }
  uint32_t crc = 0xFFFFFFFFu;
  for (uint32_t i = 0; i < count; ++i) {
    crc = table[(data[i] ^ crc) & 0xFFu] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}

}  // namespace ravik
