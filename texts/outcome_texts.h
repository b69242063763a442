#pragma once

#include <cstdint>

#include "texts/texts.h"

namespace ravik::texts {

// The message that ends an update with this outcome: none for success, the
// time-out text for 11, the port-fault text for every other code.
const BilingualText* OutcomeMessage(int32_t status);

// The label shown under it: success or failure.
const BilingualText& OutcomeLabel(int32_t status);

// A few words for each code, for tables and logs ("CRC-32 mismatch").
const BilingualText& OutcomeWords(int32_t status);

}  // namespace ravik::texts
