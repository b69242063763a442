#pragma once

#include <cstdint>

namespace ravik {

// CRC-32/ISO-HDLC (the one of zlib, Ethernet and PNG): reflected polynomial
// 0xEDB88320, initial value and final XOR 0xFFFFFFFF. The device reports a CRC
// of the same kind, so both ends must agree on it bit for bit.
uint32_t ComputeCrc32(const uint8_t* data, uint32_t count);

}  // namespace ravik
