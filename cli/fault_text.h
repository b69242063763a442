#pragma once

#include <cstdint>
#include <string>

#include "serial/port.h"
#include "texts/outcome_messages.h"

// The command line's messages are made in texts/; what is the command line's
// own is that every value from outside is escaped before it reaches a terminal.

namespace ravik::cli {

using texts::Decimal;
using texts::Hex32;
using texts::Message;
using texts::StoppedBeforeStartMessage;
using texts::UpdateMessage;

// The message for a port that did not open.
Message OpenFailureMessage(const serial::OpenResult& opened, const std::string& port, uint8_t lang);

// Why a port did not open, as it may be printed.
std::string OpenFailureLine(const serial::OpenResult& opened, uint8_t lang);

}  // namespace ravik::cli

namespace ravik::cli {

// What kind of fault kept a port closed, for programs: "missing",
// "held_open", "lock_file", "held_here", "exclusive", "locked", "no_uart",
// "no_access", "not_serial", "busy", "other".
const char* OpenErrorKind(const serial::OpenResult& opened);

}  // namespace ravik::cli
