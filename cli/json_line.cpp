/*
 * Produces the text of JSON output lines, along with the times that go into them. A line is one
 * growing string: the builder's adders first go through Key, which places the comma and the
 * escaped name, and then append the value, so fields appear in call order. Every name and string
 * value passes through JsonString, which keeps quotes, control characters and broken UTF-8 from
 * spoiling the line. Elapsed time comes from a steady clock, so setting the system clock does not
 * disturb it, while UtcTime formats wall-clock times.
 */
#include "cli/json_line.h"

#include "texts/terminal_text.h"

#include <chrono>
#include <cstdio>

namespace ravik::cli {
namespace {

// Taken as the program starts, before main.
const std::chrono::steady_clock::time_point kProgramStart = std::chrono::steady_clock::now();

}  // namespace

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '"': out += "\\\""; ++i; continue;
      case '\\': out += "\\\\"; ++i; continue;
      case '\b': out += "\\b"; ++i; continue;
      case '\f': out += "\\f"; ++i; continue;
      case '\n': out += "\\n"; ++i; continue;
      case '\r': out += "\\r"; ++i; continue;
      case '\t': out += "\\t"; ++i; continue;
      default: break;
    }
    if (c < 0x20 || c == 0x7F) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", c);
      out += buf;
      ++i;
      continue;
    }
    const texts::TerminalChar ch = texts::TerminalCharAt(text, i);
    const size_t n = ch.length;
    if (!ch.valid) {
      out += "\\ufffd";
      // Only one byte is skipped, so decoding resumes at the very next byte and a valid character
      // after a bad byte is kept.
      ++i;
    } else if (ch.control) {
      // C1 controls, escaped as C0 ones are: a terminal that shows the
      // lines must not take one as CSI.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned char>(text[i + 1]));
      out += buf;
      i += 2;
    } else {
      out.append(text.substr(i, n));
      i += n;
    }
  }
  out += '"';
  return out;
}

std::chrono::steady_clock::time_point ProgramStart() { return kProgramStart; }

double SecondsSinceStart() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - kProgramStart).count();
}

std::string UtcTime(std::chrono::system_clock::time_point at) {
  using namespace std::chrono;
  // The civil calendar of <chrono>: no C library time zone or locale is
  // consulted.
  const auto ms = floor<milliseconds>(at);
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970: -1 ms becomes
  // 1969-12-31T23:59:59.999Z.
  const auto day = floor<days>(ms);
  const year_month_day date{day};
  const hh_mm_ss time{ms - day};
  char buf[96];
  std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", static_cast<int>(date.year()),
                static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()), static_cast<int>(time.subseconds().count()));
  return buf;
}

JsonLine& JsonLine::Key(std::string_view key) {
  // The body starts as "{", so a length of 1 means no field has been added yet and no comma is
  // due.
  if (body_.size() > 1) body_ += ',';
  body_ += JsonString(key);
  body_ += ':';
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, std::string_view value) {
  Key(key);
  body_ += JsonString(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, int64_t value) {
  Key(key);
  body_ += std::to_string(value);
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, bool value) {
  Key(key);
  body_ += value ? "true" : "false";
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, double value) {
  Key(key);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", value);  // the C locale: a point, never a comma
  body_ += buf;
  return *this;
}

JsonLine& JsonLine::AddNull(std::string_view key) {
  Key(key);
  body_ += "null";
  return *this;
}

JsonLine& JsonLine::Add(std::string_view key, const std::vector<std::string>& values) {
  Key(key);
  body_ += '[';
  for (size_t i = 0; i < values.size(); ++i) {
    if (i != 0) body_ += ',';
    body_ += JsonString(values[i]);
  }
  body_ += ']';
  return *this;
}

JsonLine& JsonLine::AddOrNull(std::string_view key, std::string_view value) {
  return value.empty() ? AddNull(key) : Add(key, value);
}

JsonLine& JsonLine::Add(std::string_view key, const std::vector<JsonLine>& objects) {
  Key(key);
  body_ += '[';
  for (size_t i = 0; i < objects.size(); ++i) {
    if (i != 0) body_ += ',';
    // Text() closes a copy of the nested object, which itself stays open and unchanged.
    body_ += objects[i].Text();
  }
  body_ += ']';
  return *this;
}

}  // namespace ravik::cli
