#pragma once

#include <cstddef>
#include <string_view>

// How a terminal takes the bytes of a text it is given: which of them steer
// it rather than show. Names from users, devices and servers pass through
// here before any front end prints them.

namespace ravik::texts {

struct TerminalChar {
  size_t length = 1;     // bytes of the character (1 for a byte that begins no valid UTF-8 sequence)
  bool control = false;  // C0, DEL or C1: U+0080..U+009F, or a lone byte 0x80..0x9F (0x9B is CSI)
  bool valid = true;     // false for a byte that begins no valid UTF-8 sequence
};

// The character that begins at `at` (which is inside `text`).
TerminalChar TerminalCharAt(std::string_view text, size_t at);

}  // namespace ravik::texts
