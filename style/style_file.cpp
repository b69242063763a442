#include "style_file.h"

#include <zlib.h>

#include <array>
#include <charconv>
#include <utility>

namespace ravik {

namespace {

struct ColourKey {
  std::string_view key;
  Rgb StyleColours::*member;
};

constexpr std::array<ColourKey, 16> kColourKeys{{
    {"Window", &StyleColours::window},
    {"Field", &StyleColours::field},
    {"Border", &StyleColours::border},
    {"Button", &StyleColours::button},
    {"ButtonText", &StyleColours::buttonText},
    {"ButtonHot", &StyleColours::buttonHot},
    {"ButtonHotText", &StyleColours::buttonHotText},
    {"ButtonDisabled", &StyleColours::buttonDisabled},
    {"ButtonDisabledText", &StyleColours::buttonDisabledText},
    {"FocusMark", &StyleColours::focusMark},
    {"Selection", &StyleColours::selection},
    {"SelectionText", &StyleColours::selectionText},
    {"Text", &StyleColours::text},
    {"TextDisabled", &StyleColours::textDisabled},
    {"TitleText", &StyleColours::titleText},
    {"TitleTextInactive", &StyleColours::titleTextInactive},
}};

void SetError(std::string* error, std::string message) {
  if (error) *error = std::move(message);
}

std::optional<std::uint8_t> ParseComponent(std::string_view text) {
  unsigned value = 0;
  const auto [end, status] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (status != std::errc() || end != text.data() + text.size() || text.empty() || value > 255) {
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

std::optional<Rgb> ParseRgb(std::string_view text) {
  const auto firstComma = text.find(',');
  if (firstComma == std::string_view::npos) return std::nullopt;
  const auto secondComma = text.find(',', firstComma + 1);
  if (secondComma == std::string_view::npos) return std::nullopt;
  const auto red = ParseComponent(text.substr(0, firstComma));
  const auto green = ParseComponent(text.substr(firstComma + 1, secondComma - firstComma - 1));
  const auto blue = ParseComponent(text.substr(secondComma + 1));
  if (!red || !green || !blue) return std::nullopt;
  return Rgb{*red, *green, *blue};
}

std::string_view NextLine(std::string_view& rest) {
  const auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

}  // namespace

std::optional<StyleDescription> ParseStyleBody(std::string_view body, std::string* error) {
  std::string_view rest = body;
  if (NextLine(rest) != kStyleBodyFirstLine) {
    SetError(error, "the body does not begin with \"" + std::string(kStyleBodyFirstLine) + "\"");
    return std::nullopt;
  }
  StyleDescription style;
  bool haveName = false;
  std::array<bool, kColourKeys.size()> haveColour{};
  int lineNumber = 1;
  while (!rest.empty()) {
    const std::string_view line = NextLine(rest);
    ++lineNumber;
    if (line.empty()) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) {
      SetError(error, "line " + std::to_string(lineNumber) + " has no '='");
      return std::nullopt;
    }
    const std::string_view key = line.substr(0, equals);
    const std::string_view value = line.substr(equals + 1);
    if (key == "Name") {
      if (haveName || value.empty()) {
        SetError(error, "line " + std::to_string(lineNumber) + ": the name is repeated or empty");
        return std::nullopt;
      }
      style.name = std::string(value);
      haveName = true;
      continue;
    }
    std::size_t index = 0;
    while (index < kColourKeys.size() && kColourKeys[index].key != key) ++index;
    if (index == kColourKeys.size() || haveColour[index]) {
      SetError(error, "line " + std::to_string(lineNumber) + ": unknown or repeated key \"" +
                          std::string(key) + "\"");
      return std::nullopt;
    }
    const auto colour = ParseRgb(value);
    if (!colour) {
      SetError(error, "line " + std::to_string(lineNumber) + ": \"" + std::string(value) +
                          "\" is not red,green,blue in 0..255");
      return std::nullopt;
    }
    style.colours.*kColourKeys[index].member = *colour;
    haveColour[index] = true;
  }
  if (!haveName) {
    SetError(error, "the style has no Name");
    return std::nullopt;
  }
  for (std::size_t index = 0; index < kColourKeys.size(); ++index) {
    if (!haveColour[index]) {
      SetError(error, "the colour " + std::string(kColourKeys[index].key) + " is missing");
      return std::nullopt;
    }
  }
  return style;
}

std::optional<std::string> InflateStyleFile(std::span<const std::uint8_t> file, std::string* error) {
  const auto header = std::as_bytes(std::span(kStyleFileHeader.data(), kStyleFileHeader.size()));
  if (file.size() < header.size() ||
      !std::equal(header.begin(), header.end(), std::as_bytes(file).begin())) {
    SetError(error, "the file does not begin with \"" + std::string(kStyleFileHeader) + "\"");
    return std::nullopt;
  }
  const auto compressed = file.subspan(header.size());

  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) {
    SetError(error, "zlib could not start");
    return std::nullopt;
  }
  std::string body;
  std::array<char, 4096> chunk{};
  stream.next_in = const_cast<Bytef*>(compressed.data());
  stream.avail_in = static_cast<uInt>(compressed.size());
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(chunk.data());
    stream.avail_out = static_cast<uInt>(chunk.size());
    status = inflate(&stream, Z_NO_FLUSH);
    body.append(chunk.data(), chunk.size() - stream.avail_out);
    if (body.size() > kMaxStyleBodyBytes) {
      inflateEnd(&stream);
      SetError(error, "the body inflates beyond " + std::to_string(kMaxStyleBodyBytes) + " bytes");
      return std::nullopt;
    }
    // Input exhausted before the stream's end: zlib reports Z_BUF_ERROR next.
  }
  const bool complete = status == Z_STREAM_END && stream.avail_in == 0;
  inflateEnd(&stream);
  if (!complete) {
    SetError(error, status == Z_STREAM_END ? "bytes follow the compressed body"
                                           : "the compressed body is damaged or cut short");
    return std::nullopt;
  }
  return body;
}

std::optional<StyleDescription> ReadStyleFile(std::span<const std::uint8_t> file, std::string* error) {
  const auto body = InflateStyleFile(file, error);
  if (!body) return std::nullopt;
  return ParseStyleBody(*body, error);
}

std::vector<std::uint8_t> PackStyleFile(std::string_view body) {
  std::vector<std::uint8_t> file(kStyleFileHeader.begin(), kStyleFileHeader.end());
  uLongf compressedSize = compressBound(static_cast<uLong>(body.size()));
  std::vector<std::uint8_t> compressed(compressedSize);
  if (compress2(compressed.data(), &compressedSize, reinterpret_cast<const Bytef*>(body.data()),
                static_cast<uLong>(body.size()), Z_BEST_COMPRESSION) != Z_OK) {
    return {};
  }
  file.insert(file.end(), compressed.begin(), compressed.begin() + static_cast<std::ptrdiff_t>(compressedSize));
  return file;
}

namespace {

bool SameIgnoringCase(std::string_view a, std::string_view b) {
  const auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

}  // namespace

std::optional<StyleDescription> FindStyleByName(std::span<const std::span<const std::uint8_t>> files,
                                                std::string_view name) {
  for (const std::span<const std::uint8_t> file : files) {
    std::optional<StyleDescription> style = ReadStyleFile(file);
    if (style && SameIgnoringCase(style->name, name)) return style;
  }
  return std::nullopt;
}

}  // namespace ravik
