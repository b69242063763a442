#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ravik::cli {

// The text as a terminal `columns` wide shows it whole: each of its lines
// broken at spaces so that none is wider than columns - 1 (the last column
// makes some terminals wrap on their own), the pieces after a line's first
// indented by two spaces, so that a hint reads as one under its first line;
// a word longer than the room is cut. With 0 columns (a file or a pipe) the
// text stays as it is. Drawings that move the cursor (a carriage return or
// an escape sequence) are never touched, but for a line (ending in a
// newline) that begins by clearing the row of a bar: it is fitted after that.
std::string WrapToWidth(std::string_view text, size_t columns);

}  // namespace ravik::cli
