#pragma once

// What a person reads about one port's update: the first line names the
// port, the outcome and its cause with the figures; the second says what to
// do (empty after a success). The port's name goes in as given; a front end
// that prints to a terminal passes it escaped.

#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/outcome.h"
#include "serial/port.h"

namespace ravik::texts {

struct Message {
  std::string line;
  std::string hint;
};

// A number with `places` decimals, with the decimal sign of the language.
std::string Decimal(double value, int places, uint8_t language);

// "0x75E607EA": how CRCs are shown to a person.
std::string Hex32(uint32_t value);

// "3F 00 A1": bytes as they came from a device.
std::string HexBytes(const uint8_t* bytes, size_t count);

// An update that ran.
// `baud`: the line's rate, which the advice about lost bytes names.
Message UpdateMessage(const UnitOutcome& outcome, const std::string& port, uint8_t language,
                      uint32_t baud = serial::kUpdateBaud);

// An update that a stop ended before it began: nothing was written to the port.
Message StoppedBeforeStartMessage(const std::string& port, uint8_t language);

// A port that did not open: `reason` is the open's own line (OpenResultText).
Message OpenFailureMessage(const std::string& port, const std::string& reason, serial::OpenError error,
                           uint8_t language);

}  // namespace ravik::texts
