/*
 * Makes text fit for a terminal and writes it a whole line at a time. Positions and padding count
 * UTF-8 code points, not bytes, and ErrorLine wraps its message before handing it to PrintLine.
 */
#include "cli/output.h"

#include "cli/platform.h"
#include "cli/wrap.h"
#include "texts/terminal_text.h"

namespace ravik::cli {

std::string Printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    const texts::TerminalChar ch = texts::TerminalCharAt(text, i);
    for (size_t k = i; k < i + ch.length; ++k) {
      const auto c = static_cast<unsigned char>(text[k]);
      // A control character is escaped byte by byte: U+0085, stored as C2 85, comes out as
      // \xc2\x85.
      if (ch.control) {
        out += "\\x";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
      } else {
        out += static_cast<char>(c);
      }
    }
    // The loop ends only because each length is at least 1.
    i += ch.length;
  }
  return out;
}

size_t DisplayWidth(std::string_view utf8) {
  size_t n = 0;
  for (const char ch : utf8) {
    if ((static_cast<unsigned char>(ch) & 0xC0) != 0x80) ++n;  // not a continuation byte
  }
  return n;
}

size_t ByteOfChar(std::string_view utf8, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < utf8.size(); ++i) {
    if ((static_cast<unsigned char>(utf8[i]) & 0xC0) != 0x80) {
      // Compared before counting, so the lead byte itself is returned: in "éa", n = 1 gives byte
      // 2.
      if (seen == n) return i;
      ++seen;
    }
  }
  return utf8.size();
}

std::string PadRight(std::string_view text, size_t width) {
  std::string out(text);
  // Text already at or beyond the width is returned uncut.
  for (size_t w = DisplayWidth(text); w < width; ++w) out += ' ';
  return out;
}

std::string PadLeft(std::string_view text, size_t width) {
  std::string out;
  for (size_t w = DisplayWidth(text); w < width; ++w) out += ' ';
  out.append(text);
  return out;
}

void PrintLine(std::FILE* stream, std::string_view text) {
  // One write, so that a trace written to the same stream from another thread
  // never lands between a line and its end.
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fflush(stream);
}

void ErrorLine(std::string_view text) {
  std::string line = kProgramName;
  line += ": ";
  line.append(text);
  // The prefix is joined on before wrapping, so it counts towards the first line's width.
  PrintLine(stderr, WrapToWidth(line, TerminalColumns(false)));
}

}  // namespace ravik::cli
