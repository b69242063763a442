#include "texts/terminal_text.h"

#include <cstdint>

namespace ravik::texts {

TerminalChar TerminalCharAt(std::string_view s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return {1, lead < 0x20 || lead == 0x7F};
  // A byte that begins no valid sequence is shown on its own; one in the C1
  // range steers a terminal that takes 8-bit controls.
  const TerminalChar lone{1, lead <= 0x9F, false};
  size_t n = 0;
  uint32_t cp = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
    cp = lead & 0x1Fu;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    cp = lead & 0x0Fu;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    cp = lead & 0x07u;
  } else {
    return lone;
  }
  if (at + n > s.size()) return lone;
  for (size_t i = 1; i < n; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return lone;
    cp = (cp << 6) | (byte(at + i) & 0x3Fu);
  }
  // No overlong forms, no surrogates, nothing past U+10FFFF.
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return lone;
  if (cp >= 0xD800 && cp <= 0xDFFF) return lone;
  return {n, cp >= 0x80 && cp <= 0x9F, true};
}

}  // namespace ravik::texts
