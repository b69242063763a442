#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

// What both benchmarks need: seconds from a duration, a median, and an image
// that looks like firmware to the protocol.

namespace ravik::bench {

using Clock = std::chrono::steady_clock;

inline double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

inline double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

// Xorshift bytes: every value, 0x11 and 0x13 (XON, XOFF) included.
inline std::vector<uint8_t> PatternImage(size_t n, uint32_t seed = 0x12345678) {
  std::vector<uint8_t> v(n);
  uint32_t x = seed;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = static_cast<uint8_t>(x);
  }
  return v;
}

}  // namespace ravik::bench
