#pragma once

// The embedded style files: the 13-byte text "VCL_STYLE 2.0" and then a
// zlib-compressed body of our own. The body is UTF-8 text, one "Key=Value"
// per line after the first line "RavikStyle 1"; it names the style and gives
// its colours as "red,green,blue". No Qt here, so the build-time packing tool
// shares this code with the program.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ravik {

inline constexpr std::string_view kStyleFileHeader = "VCL_STYLE 2.0";
inline constexpr std::string_view kStyleBodyFirstLine = "RavikStyle 1";
// Bodies are a few hundred bytes; the cap stops a damaged or hostile stream
// from inflating without end.
inline constexpr std::size_t kMaxStyleBodyBytes = 64 * 1024;

struct Rgb {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

struct StyleColours {
  Rgb window;              // windows, panels, button faces
  Rgb field;               // edit fields, combo boxes, lists
  Rgb border;              // control borders
  Rgb button;              // a button at rest
  Rgb buttonText;
  Rgb buttonHot;           // a button hovered, pressed or focused
  Rgb buttonHotText;
  Rgb buttonDisabled;
  Rgb buttonDisabledText;
  Rgb focusMark;
  Rgb selection;
  Rgb selectionText;
  Rgb text;
  Rgb textDisabled;
  Rgb titleText;
  Rgb titleTextInactive;
  friend bool operator==(const StyleColours&, const StyleColours&) = default;
};

struct StyleDescription {
  std::string name;
  StyleColours colours;
};

// Reads a body; nullopt (with the reason in *error) when a line is malformed,
// a key is unknown or repeated, or the name or a colour is missing.
std::optional<StyleDescription> ParseStyleBody(std::string_view body, std::string* error = nullptr);

// Header check and inflation; nullopt (with the reason) for anything else
// than a complete zlib stream behind the header, within kMaxStyleBodyBytes.
std::optional<std::string> InflateStyleFile(std::span<const std::uint8_t> file,
                                            std::string* error = nullptr);

std::optional<StyleDescription> ReadStyleFile(std::span<const std::uint8_t> file,
                                              std::string* error = nullptr);

// Empty when zlib fails (it can only run out of memory here).
std::vector<std::uint8_t> PackStyleFile(std::string_view body);

// The one style start-up applies; nothing switches to the other two.
inline constexpr char kStartUpStyleName[] = "OnyxBlue_My";

// Start-up's lookup, the same for every window: among the embedded style
// files, the first whose own name is `name` without regard to letter case
// (ASCII). A file that cannot be read is passed over.
std::optional<StyleDescription> FindStyleByName(std::span<const std::span<const std::uint8_t>> files,
                                                std::string_view name);

}  // namespace ravik
