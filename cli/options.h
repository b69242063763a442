#pragma once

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
  bool help = false;
  bool version = false;
};

// A refused command line: what is wrong, in both languages.
struct UsageProblem {
  std::string russian;
  std::string english;
  bool any() const { return !english.empty(); }
};

// Reads the arguments. Options take their values as --name=value or as
// --name value; "--" ends the options. The first problem found is kept.
Options ParseOptions(int argc, char** argv, UsageProblem& problem);

// 0 Russian, 1 English, from LC_ALL, LC_MESSAGES or LANG as the C library
// would choose them: Russian for a "ru" locale, English for any other.
int LanguageFromLocale();

}  // namespace ravik::cli
