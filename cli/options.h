#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace ravik::cli {

struct Options {
  std::string deviceDir;
  std::vector<std::string> ports;  // as given, in order
  std::string file;
  int language = -1;  // -1: from the locale
  bool list = false;
  bool all = false;
  bool json = false;
  bool quiet = false;
  bool verbose = false;  // -v: each update's steps on standard error
  bool help = false;
  bool version = false;
  bool force = false;  // write an image that looks like HEX, ELF, ... as it stands
  std::string trace;   // --trace: a file, "-" for standard error; empty for none
  // --wait: how long to wait for the port to appear; zero waits for ever.
  std::optional<std::chrono::milliseconds> wait;
  bool loop = false;
  // --log: the file that each board's JSON outcome line is appended to.
  std::string log;
  // --wait-gone: once the update has run, return only when its port has gone.
  bool waitGone = false;
  // --timeout and --answer-timeout: the device's silence allowed after and
  // before its first answer; unset keeps the engine's own.
  std::optional<std::chrono::milliseconds> silenceLimit;
  std::optional<std::chrono::milliseconds> answerLimit;
  // --baud: the line's rate; the window always runs at 115200.
  uint32_t baud = 115200;
};

// The rates --baud takes: any the platform or the server may be able to set.
inline constexpr uint32_t kLowestBaud = 50;
inline constexpr uint32_t kHighestBaud = 20'000'000;

// --wait without a value.
inline constexpr std::chrono::seconds kDefaultWait{30};

// A refused command line: what is wrong, in both languages.
struct UsageProblem {
  std::string russian;
  std::string english;
  bool any() const { return !english.empty(); }
};

// Reads the arguments with getopt_long: short options may be grouped (-qv),
// long ones abbreviated while the abbreviation is unambiguous (--js), values
// given as --name=value or --name value (--wait takes its value only after
// "="), and "--" ends the options. The first problem found is kept. argv may
// be reordered, as getopt_long does.
Options ParseOptions(int argc, char** argv, UsageProblem& problem);

// Seconds as a person writes them: digits, optionally a point and up to three
// more digits ("2", "0.5", "12.25"). Nothing when the text is not such a number
// or is more than `most`.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text, std::chrono::seconds most);

// 0 Russian, 1 English, from LC_ALL, LC_MESSAGES or LANG as the C library
// would choose them: Russian for a "ru" locale, English for any other; where
// none is set, the system's own language (Windows: its display language).
int LanguageFromLocale();

}  // namespace ravik::cli
