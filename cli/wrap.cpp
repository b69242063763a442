#include "cli/wrap.h"

#include "cli/output.h"

namespace ravik::cli {

namespace {

constexpr size_t kHangingIndent = 2;

void WrapLine(std::string_view line, size_t width, std::string& out) {
  std::string_view rest = line;
  bool first = true;
  for (;;) {
    const size_t room = first ? width : width - kHangingIndent;
    if (!first) out.append(kHangingIndent, ' ');
    if (DisplayWidth(rest) <= room) {
      out.append(rest);
      return;
    }
    // The last space that leaves the piece within the room; a piece of one
    // long word is cut at the room.
    const size_t limit = ByteOfChar(rest, room);
    size_t cut = rest.rfind(' ', limit);
    size_t next = cut + 1;
    if (cut == std::string_view::npos || cut == 0) {
      cut = limit;
      next = limit;
    }
    std::string_view piece = rest.substr(0, cut);
    while (!piece.empty() && piece.back() == ' ') piece.remove_suffix(1);
    out.append(piece);
    out += '\n';
    rest = rest.substr(next);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    first = false;
    if (rest.empty()) return;
  }
}

}  // namespace

std::string WrapToWidth(std::string_view text, size_t columns) {
  // Too narrow for a hanging indent to leave room: as it stands.
  if (columns <= kHangingIndent + 2) return std::string(text);
  // A line (it ends in a newline; a drawing of the bar never does) that
  // first clears the bar it replaces is fitted after that.
  constexpr std::string_view kClearRow = "\r\x1b[K";
  if (text.substr(0, kClearRow.size()) == kClearRow && !text.empty() && text.back() == '\n' &&
      text.find_first_of("\r\x1b", kClearRow.size()) == std::string_view::npos) {
    return std::string(kClearRow) + WrapToWidth(text.substr(kClearRow.size()), columns);
  }
  if (text.find_first_of("\r\x1b") != std::string_view::npos) return std::string(text);
  const size_t width = columns - 1;
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  size_t at = 0;
  while (at <= text.size()) {
    const size_t end = text.find('\n', at);
    const std::string_view line = text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    WrapLine(line, width, out);
    if (end == std::string_view::npos) break;
    out += '\n';
    at = end + 1;
  }
  return out;
}

}  // namespace ravik::cli
