#include "cli/options.h"

#include <cstdlib>
#include <cstring>
#include <optional>
#include <string_view>

#include "serial/port.h"
#include "texts/cli_texts.h"

namespace ravik::cli {

using texts::BilingualText;
using texts::Format;

namespace {

void Refuse(UsageProblem& problem, const BilingualText& text, std::string_view value = {}) {
  if (problem.any()) return;  // the first one counts
  problem.russian = Format(text.russian, {value});
  problem.english = Format(text.english, {value});
}

}  // namespace

int LanguageFromLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::strncmp(value, "ru", 2) == 0 ? 0 : 1;
  }
  return 1;
}

Options ParseOptions(int argc, char** argv, UsageProblem& problem) {
  Options o;
  o.deviceDir = serial::kDefaultDeviceDir;
  std::vector<std::string> positional;
  bool optionsEnded = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
      positional.emplace_back(arg);
      continue;
    }
    if (arg == "--") {
      optionsEnded = true;
      continue;
    }
    // --name=value, or --name with its value in the next argument.
    std::string_view name = arg;
    std::optional<std::string_view> inlineValue;
    if (const size_t eq = arg.find('='); arg.substr(0, 2) == "--" && eq != std::string_view::npos) {
      name = arg.substr(0, eq);
      inlineValue = arg.substr(eq + 1);
    }
    auto value = [&]() -> std::optional<std::string_view> {
      if (inlineValue) return inlineValue;
      if (i + 1 < argc) return std::string_view(argv[++i]);
      return std::nullopt;
    };
    auto flag = [&](bool& target) {
      if (inlineValue) Refuse(problem, texts::kOptionTakesNoValue, name);
      target = true;
    };

    if (name == "-h" || name == "--help") {
      flag(o.help);
    } else if (name == "-V" || name == "--version") {
      flag(o.version);
    } else if (name == "-q" || name == "--quiet") {
      flag(o.quiet);
    } else if (name == "--list") {
      flag(o.list);
    } else if (name == "--all") {
      flag(o.all);
    } else if (name == "--json") {
      flag(o.json);
    } else if (name == "--device-dir") {
      const auto v = value();
      if (!v || v->empty()) {
        Refuse(problem, texts::kOptionNeedsValue, name);
      } else {
        o.deviceDir = std::string(*v);
      }
    } else if (name == "--lang") {
      const auto v = value();
      if (!v) {
        Refuse(problem, texts::kOptionNeedsValue, name);
      } else if (*v == "ru") {
        o.language = 0;
      } else if (*v == "en") {
        o.language = 1;
      } else {
        Refuse(problem, texts::kUnknownLanguage, *v);
      }
    } else {
      Refuse(problem, texts::kUnknownOption, arg);
    }
  }
  if (o.help || o.version) return o;

  if (o.list) {
    if (!positional.empty()) Refuse(problem, texts::kListTakesNothing);
    return o;
  }
  if (o.all) {
    if (positional.size() != 1) Refuse(problem, texts::kAllTakesOnlyFile);
  } else if (positional.size() < 2) {
    Refuse(problem, texts::kExpectedPortsAndFile);
  }
  if (!positional.empty()) {
    o.file = positional.back();
    positional.pop_back();
    o.ports = std::move(positional);
  }
  return o;
}

}  // namespace ravik::cli
