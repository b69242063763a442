#pragma once

#include <cstdint>
#include <string>

#include "engine/update_unit.h"
#include "image/firmware_image.h"
#include "serial/port.h"

namespace ravik::cli {

// What a person reads about one outcome: the first line names the port, the
// outcome and its cause with the figures; the second says what to do (empty
// after a success).
struct Message {
  std::string line;
  std::string hint;
};

// A number with `places` decimals, with the decimal sign of the language.
std::string Decimal(double value, int places, uint8_t lang);

// "0x75E607EA": how CRCs are shown to a person.
std::string Hex32(uint32_t value);

// The message for an update that ran. `port` is shown as given and must be
// printable.
Message UpdateMessage(const UnitOutcome& outcome, const std::string& port, uint8_t lang);

// The message for an update that a stop ended before it began: nothing was
// written to the port.
Message StoppedBeforeStartMessage(const std::string& port, uint8_t lang);

// The message for a port that did not open.
Message OpenFailureMessage(const serial::OpenResult& opened, const std::string& port, uint8_t lang);

// Why a port did not open, as it may be printed.
std::string OpenFailureLine(const serial::OpenResult& opened, uint8_t lang);

}  // namespace ravik::cli
