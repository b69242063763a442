#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace ravik::cli {

inline constexpr const char* kProgramName = "ravik-update-cli";

// A name from the user or the system as it may be shown on a terminal:
// control characters (C0, DEL, and C1 both as UTF-8 and as lone bytes
// 0x80..0x9F) become \xNN for each byte, so none of them can move the
// cursor, clear the screen or hide part of a line.
std::string Printable(std::string_view text);

// Characters (code points) of a UTF-8 text, for lining up columns.
size_t DisplayWidth(std::string_view utf8);
// The byte where character (code point) `n` of a UTF-8 text begins; its
// size when it has no more.
size_t ByteOfChar(std::string_view utf8, size_t n);
std::string PadRight(std::string_view text, size_t width);
std::string PadLeft(std::string_view text, size_t width);

// One line, as it stands, to a stream.
void PrintLine(std::FILE* stream, std::string_view text);
// An error line: the program's name, a colon, the text; on standard error.
void ErrorLine(std::string_view text);

}  // namespace ravik::cli
