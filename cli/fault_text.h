#pragma once

#include <cstdint>
#include <string>

#include "engine/update_unit.h"
#include "image/firmware_image.h"
#include "serial/port.h"

namespace ravik::cli {

// A number with `places` decimals, with the decimal sign of the language.
std::string Decimal(double value, int places, uint8_t lang);

// The line that names what went wrong with an update, with its figures;
// empty for success. `port` is shown as given (and must be printable).
std::string FaultLine(const UnitOutcome& outcome, const std::string& port, uint8_t lang);

// Why a port did not open. English uses the port layer's own words.
std::string OpenFailureLine(const serial::OpenResult& opened, uint8_t lang);

// Why an image cannot be used.
std::string LoadFailureLine(const LoadResult& load, bool empty, uint8_t lang);

}  // namespace ravik::cli
