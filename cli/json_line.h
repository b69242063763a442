#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ravik::cli {

// A JSON string literal, quotes included. Control characters are escaped;
// bytes that are not valid UTF-8 become U+FFFD, so the line stays valid JSON
// whatever a port or file name holds.
std::string JsonString(std::string_view text);

// When the program started, and the seconds since, for the "t" of every JSON
// line and the times of the wire trace.
std::chrono::steady_clock::time_point ProgramStart();
double SecondsSinceStart();

// A wall-clock time in UTC as ISO 8601 with milliseconds:
// "2027-01-03T15:01:50.123Z".
std::string UtcTime(std::chrono::system_clock::time_point at);

// The schema version of the JSON lines: fields may be added under it, never
// removed or given another meaning.
inline constexpr int32_t kJsonVersion = 1;

// One JSON object, built field by field, for one line of output.
class JsonLine {
 public:
  JsonLine& Add(std::string_view key, std::string_view value);
  JsonLine& Add(std::string_view key, const char* value) { return Add(key, std::string_view(value)); }
  JsonLine& Add(std::string_view key, int64_t value);
  JsonLine& Add(std::string_view key, uint32_t value) { return Add(key, int64_t{value}); }
  JsonLine& Add(std::string_view key, int32_t value) { return Add(key, int64_t{value}); }
  JsonLine& Add(std::string_view key, uint64_t value) { return Add(key, static_cast<int64_t>(value)); }
  JsonLine& Add(std::string_view key, bool value);
  JsonLine& Add(std::string_view key, double value);  // three decimals
  JsonLine& AddNull(std::string_view key);
  JsonLine& Add(std::string_view key, const std::vector<std::string>& values);
  // A string, or null when it is empty.
  JsonLine& AddOrNull(std::string_view key, std::string_view value);
  // An array of objects.
  JsonLine& Add(std::string_view key, const std::vector<JsonLine>& objects);

  // The object with no newline.
  std::string Text() const { return body_ + "}"; }

 private:
  JsonLine& Key(std::string_view key);
  std::string body_ = "{";
};

}  // namespace ravik::cli
