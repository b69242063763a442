/*
 * Checks the CRC-32 routine against fixed values for short inputs and against zlib for a large
 * one.
 */
#include <zlib.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/crc32.h"
#include "pattern.h"

namespace {

using ravik::testing::Ascending;

uint32_t Crc(const std::vector<uint8_t>& bytes) {
  return ravik::ComputeCrc32(bytes.data(), static_cast<uint32_t>(bytes.size()));
}

struct CrcCase {
  const char* name;
  std::vector<uint8_t> bytes;
  uint32_t expected;
};

class KnownCrc : public ::testing::TestWithParam<CrcCase> {};

TEST_P(KnownCrc, MatchesCatalogueValue) {
  EXPECT_EQ(Crc(GetParam().bytes), GetParam().expected);
}

// The empty row pins the result for no bytes at all to 0. In the last row's name 63 is
// hexadecimal: 100 bytes counting up from 0x00 end at 0x63.
INSTANTIATE_TEST_SUITE_P(
    Crc32, KnownCrc,
    ::testing::Values(CrcCase{"check_string", {'1', '2', '3', '4', '5', '6', '7', '8', '9'}, 0xCBF43926u},
                      CrcCase{"empty", {}, 0u},
                      CrcCase{"bytes_00_to_63", Ascending(100), 0x58C932F5u}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Crc32, AgreesWithZlibOnALargeBuffer) {
  // The extra 17 bytes make the size 3145745, one more than a multiple of 16, so code that works
  // in blocks must also handle a tail.
  std::vector<uint8_t> big(3 * 1024 * 1024 + 17);
  // A fixed seed gives the same bytes on each run, so a mismatch can be repeated.
  std::mt19937 rng(12345);
  for (auto& b : big) b = static_cast<uint8_t>(rng());
  const uLong expected = ::crc32(0L, big.data(), static_cast<uInt>(big.size()));
  EXPECT_EQ(Crc(big), static_cast<uint32_t>(expected));
}

}  // namespace
