#include "cli/options.h"

#include "cli/platform.h"

#include <getopt.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

#include "serial/port.h"
#include "texts/cli_texts.h"
#include "texts/network_texts.h"

namespace ravik::cli {

using texts::BilingualText;
using texts::Format;

namespace {

// Values of the options that have no short form.
enum : int {
  kOptList = 256,
  kOptAll,
  kOptJson,
  kOptDeviceDir,
  kOptLang,
  kOptTrace,
  kOptWait,
  kOptLoop,
  kOptForce,
  kOptTimeout,
  kOptAnswerTimeout,
  kOptBaud,
  kOptLog,
  kOptWaitGone,
};

// The leading ':' makes getopt_long tell a missing value apart and print
// nothing itself: every refusal is ours, in the user's language.
constexpr const char* kShortOptions = ":hVqv";

const struct option kLongOptions[] = {
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {"quiet", no_argument, nullptr, 'q'},
    {"verbose", no_argument, nullptr, 'v'},
    {"list", no_argument, nullptr, kOptList},
    {"all", no_argument, nullptr, kOptAll},
    {"json", no_argument, nullptr, kOptJson},
    {"device-dir", required_argument, nullptr, kOptDeviceDir},
    {"lang", required_argument, nullptr, kOptLang},
    {"trace", required_argument, nullptr, kOptTrace},
    {"wait", optional_argument, nullptr, kOptWait},
    {"loop", no_argument, nullptr, kOptLoop},
    {"force", no_argument, nullptr, kOptForce},
    {"timeout", required_argument, nullptr, kOptTimeout},
    {"answer-timeout", required_argument, nullptr, kOptAnswerTimeout},
    {"baud", required_argument, nullptr, kOptBaud},
    {"log", required_argument, nullptr, kOptLog},
    {"wait-gone", no_argument, nullptr, kOptWaitGone},
    {nullptr, 0, nullptr, 0},
};

// Longer than anyone waits for a device to appear or to answer, and small
// enough for every clock's arithmetic.
constexpr std::chrono::seconds kMostSeconds{7 * 24 * 3600};

// Both languages are filled in because a --lang that settles the choice may come after the refused
// option.
void Refuse(UsageProblem& problem, const BilingualText& text, std::initializer_list<std::string_view> values = {}) {
  if (problem.any()) return;  // the first one counts
  problem.russian = Format(text.russian, values);
  problem.english = Format(text.english, values);
}

// What was wrong with the long option in `arg` ("--name" or "--name=value"),
// told from the table rather than from getopt_long's codes, which differ
// between C libraries.
void RefuseLongOption(UsageProblem& problem, std::string_view arg) {
  const size_t eq = arg.find('=');
  // For "--wait=5" eq is 6, so the name is the 4 characters from index 2, "wait".
  const std::string_view name = arg.substr(2, eq == std::string_view::npos ? std::string_view::npos : eq - 2);
  std::vector<const struct option*> matches;
  // An exact name beats any prefixes gathered so far. Otherwise each name that begins with the
  // text counts, as getopt_long accepts unique abbreviations: "--l" finds list, lang and loop and
  // is refused as ambiguous.
  for (const struct option* o = kLongOptions; o->name != nullptr; ++o) {
    if (name == o->name) {
      matches = {o};
      break;
    }
    if (!name.empty() && std::string_view(o->name).substr(0, name.size()) == name) matches.push_back(o);
  }
  if (matches.empty()) {
    Refuse(problem, texts::kUnknownOption, {arg.substr(0, eq)});
  } else if (matches.size() > 1) {
    std::string candidates;
    for (const struct option* o : matches) candidates += (candidates.empty() ? "--" : ", --") + std::string(o->name);
    Refuse(problem, texts::kAmbiguousOption, {arg.substr(0, eq), candidates});
  } else {
    const std::string full = "--" + std::string(matches.front()->name);
    // With a single match the name itself was fine, so the fault lies in the value: one given
    // where none is taken, or one missing.
    if (eq != std::string_view::npos && matches.front()->has_arg == no_argument) {
      Refuse(problem, texts::kOptionTakesNoValue, {full});
    } else {
      Refuse(problem, texts::kOptionNeedsValue, {full});
    }
  }
}

// Leaves the target untouched on a refusal. Zero is allowed only for --wait, where
// Run::WaitDeadline takes it as waiting with no deadline.
void TakeSeconds(UsageProblem& problem, const char* option, const char* value, bool zeroAllowed,
                 std::optional<std::chrono::milliseconds>& target) {
  const auto parsed = ParseSeconds(value, kMostSeconds);
  if (!parsed || (!zeroAllowed && parsed->count() == 0)) {
    Refuse(problem, zeroAllowed ? texts::kBadWaitSeconds : texts::kBadSeconds, {option, value});
    return;
  }
  target = *parsed;
}

// A rate in baud: digits only, within the range --baud takes.
void TakeBaud(UsageProblem& problem, const char* value, uint32_t& target) {
  uint64_t rate = 0;
  const std::string_view text = value;
  bool digits = !text.empty();
  for (const char c : text) {
    if (c < '0' || c > '9' || rate > kHighestBaud) {
      digits = false;
      break;
    }
    rate = rate * 10 + static_cast<uint64_t>(c - '0');
  }
  if (!digits || rate < kLowestBaud || rate > kHighestBaud) {
    Refuse(problem, texts::kBadBaud, {text});
    return;
  }
  target = static_cast<uint32_t>(rate);
}

}  // namespace

// Accepts digits with an optional point and one to three decimals, and nothing else: no sign, no
// spaces, no ".5" or "2.". Returns nothing for other text or for more than `most`.
std::optional<std::chrono::milliseconds> ParseSeconds(const std::string& text, std::chrono::seconds most) {
  uint64_t whole = 0;
  uint64_t thousandths = 0;
  size_t i = 0;
  size_t digits = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++digits) {
    whole = whole * 10 + static_cast<uint64_t>(text[i] - '0');
    // Checked at each digit, so a long run of digits is refused before the multiplication could
    // overflow.
    if (whole > static_cast<uint64_t>(most.count())) return std::nullopt;
  }
  if (digits == 0) return std::nullopt;
  if (i < text.size() && text[i] == '.') {
    ++i;
    size_t places = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i, ++places) {
      if (places >= 3) return std::nullopt;  // finer than a millisecond means nothing here
      thousandths = thousandths * 10 + static_cast<uint64_t>(text[i] - '0');
    }
    if (places == 0) return std::nullopt;
    // Scales to thousandths: "2.5" gives 5, then 50, then 500, and so 2500 ms.
    for (; places < 3; ++places) thousandths *= 10;
  }
  if (i != text.size()) return std::nullopt;
  const std::chrono::milliseconds value(static_cast<int64_t>(whole * 1000 + thousandths));
  // The check on whole seconds lets through the limit plus a fraction, such as 604800.5 against
  // 604800; this one refuses it.
  if (value > most) return std::nullopt;
  return value;
}

int LanguageFromLocale() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    if (value != nullptr && *value != '\0') return std::strncmp(value, "ru", 2) == 0 ? 0 : 1;
  }
  return SystemLanguage().value_or(1);
}

namespace {

// "--wait 2": getopt takes the 2 for a port. Only "--wait=2" gives the
// option its value, so a bare number right after --wait is refused with the
// form that works.
void RefuseWaitWithSpace(int argc, char** argv, UsageProblem& problem) {
  for (int i = 1; i + 1 < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--") return;
    if (arg.size() < 3 || std::string_view("--wait").substr(0, arg.size()) != arg) continue;
    if (ParseSeconds(argv[i + 1], kMostSeconds)) Refuse(problem, texts::kWaitTakesEquals, {argv[i + 1]});
  }
}

}  // namespace

Options ParseOptions(int argc, char** argv, UsageProblem& problem) {
  Options o;
  o.deviceDir = serial::kDefaultDeviceDir;
  RefuseWaitWithSpace(argc, argv, problem);
  optind = 0;  // a fresh scan, whatever an earlier call left behind
  opterr = 0;
  // A file option whose value was the next word ("--trace COM8"), which may
  // have been meant as a port.
  std::string tookWordOption;
  std::string tookWord;
  for (;;) {
    const int c = getopt_long(argc, argv, kShortOptions, kLongOptions, nullptr);
    if (c == -1) break;
    if ((c == kOptTrace || c == kOptLog) && optarg != nullptr && optind > 0 && optind <= argc &&
        optarg == argv[optind - 1]) {
      tookWordOption = c == kOptTrace ? "--trace" : "--log";
      tookWord = optarg;
    }
    switch (c) {
      case 'h': o.help = true; break;
      case 'V': o.version = true; break;
      case 'q': o.quiet = true; break;
      case 'v': o.verbose = true; break;
      case kOptList: o.list = true; break;
      case kOptAll: o.all = true; break;
      case kOptJson: o.json = true; break;
      case kOptLoop: o.loop = true; break;
      case kOptForce: o.force = true; break;
      case kOptWaitGone: o.waitGone = true; break;
      case kOptLog:
        if (*optarg == '\0') {
          Refuse(problem, texts::kOptionNeedsValue, {"--log"});
        } else if (optarg[0] == '-') {
          // "--log --json" would make a file of the next option.
          Refuse(problem, texts::kLogNeedsFile, {optarg});
        } else {
          o.log = optarg;
        }
        break;
      case kOptDeviceDir:
        if (*optarg == '\0') {
          Refuse(problem, texts::kOptionNeedsValue, {"--device-dir"});
        } else {
          o.deviceDir = optarg;
        }
        break;
      case kOptLang:
        if (std::strcmp(optarg, "ru") == 0) {
          o.language = 0;
        } else if (std::strcmp(optarg, "en") == 0) {
          o.language = 1;
        } else {
          Refuse(problem, texts::kUnknownLanguage, {optarg});
        }
        break;
      case kOptTrace:
        if (*optarg == '\0') {
          Refuse(problem, texts::kOptionNeedsValue, {"--trace"});
        } else if (optarg[0] == '-' && optarg[1] != '\0') {
          // "--trace --device-dir ..." would make a file of the next option.
          Refuse(problem, texts::kTraceNeedsFile, {optarg});
        } else {
          o.trace = optarg;
        }
        break;
      case kOptWait:
        if (optarg == nullptr) {
          o.wait = kDefaultWait;
        } else {
          TakeSeconds(problem, "--wait", optarg, true, o.wait);
        }
        break;
      case kOptTimeout: TakeSeconds(problem, "--timeout", optarg, false, o.silenceLimit); break;
      case kOptAnswerTimeout: TakeSeconds(problem, "--answer-timeout", optarg, false, o.answerLimit); break;
      case kOptBaud: TakeBaud(problem, optarg, o.baud); break;
      default: {
        // '?' or ':'. A long option always ends its own argument, so the one
        // just passed is it; a short one is named by optopt.
        const std::string_view last = optind > 0 && optind <= argc ? argv[optind - 1] : "";
        const bool known = optopt == 0 || optopt >= 256 || std::strchr(kShortOptions + 1, optopt) != nullptr;
        if (last.substr(0, 2) == "--" && known) {
          RefuseLongOption(problem, last);
        } else {
          const char shortName[] = {'-', static_cast<char>(optopt), '\0'};
          Refuse(problem, texts::kUnknownOption, {shortName});
        }
        break;
      }
    }
  }
  std::vector<std::string> positional(argv + std::min(optind, argc), argv + argc);
  if (o.help || o.version) return o;

  if (o.list) {
    if (!positional.empty()) Refuse(problem, texts::kListTakesNothing);
    if (o.all) Refuse(problem, texts::kListTakesNoAll);
    return o;
  }
  if (o.all) {
    if (positional.size() != 1) Refuse(problem, texts::kAllTakesOnlyFile);
  } else if (positional.size() < 2) {
    if (!tookWord.empty() && positional.size() == 1) {
      Refuse(problem, texts::kValueTookThePort, {tookWordOption, tookWord, tookWordOption});
    } else {
      Refuse(problem, texts::kExpectedPortsAndFile);
    }
  }
  if (o.loop) {
    if (!o.wait) Refuse(problem, texts::kLoopNeedsWait);
    if (o.all || positional.size() > 2) Refuse(problem, texts::kLoopTakesOnePort);
  }
  if (!positional.empty() && positional.back().empty()) Refuse(problem, texts::kEmptyImageName);
  if (!positional.empty()) {
    o.file = positional.back();
    positional.pop_back();
    o.ports = std::move(positional);
  }
  return o;
}

}  // namespace ravik::cli
