// The command line's pieces on their own: the option parser, the image-format
// check, the wire-trace lines and their writer, the messages.

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "cli/fault_text.h"
#include "cli/image_format.h"
#include "cli/json_line.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/output_thread.h"
#include "cli/port_args.h"
#include "cli/reporters.h"
#include "cli/wire_trace_text.h"
#include "cli/wrap.h"
#include "engine/outcome.h"
#include "serial/port.h"
#include "temp_dir.h"
#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/fault_texts.h"
#include "texts/outcome_texts.h"

namespace {

using namespace std::chrono_literals;
using ravik::WireEvent;
using ravik::cli::ImageFormat;
using ravik::cli::Options;
using ravik::cli::ParseOptions;
using ravik::cli::UsageProblem;

// ---------------------------------------------------------------------------
// Options

struct Parsed {
  Options options;
  UsageProblem problem;
};

// Turns the words a user would type after the program name into what main() would hand to
// ParseOptions. The list is taken by value because the parser gets writable char pointers into
// these very strings.
Parsed Parse(std::vector<std::string> args) {
  // The program name goes in before the pointers are collected: an insert moves the strings, and
  // pointers taken earlier would no longer be good.
  args.insert(args.begin(), "ravik-update-cli");
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  // C and C++ promise argv[argc] to be null, so the array gets one more entry than the count
  // passed below. For {"-q", "COM3"} argc is 3 and argv has 4 entries.
  argv.push_back(nullptr);
  Parsed p;
  // The problem is an out-parameter and the options are the return value, so a refused parse still
  // yields an Options. Tests look at problem.any() first and only then at the options.
  p.options = ParseOptions(static_cast<int>(args.size()), argv.data(), p.problem);
  return p;
}

// One accepted command line and its expected result. The rows are filled by position, so the order
// of the four flags here is the order of the four booleans in the table; swapping two of them
// would still compile.
struct OptionForm {
  const char* name;
  std::vector<std::string> args;
  // What the parse must give.
  bool quiet, verbose, json, force;
  // The positional arguments except the last, in the order typed.
  std::vector<std::string> ports;
  // The last positional argument is the image, however many ports stand before it.
  std::string file;
};

// An empty fixture: it only ties the row type to the TEST_P body and to the table that
// instantiates it.
class OptionForms : public ::testing::TestWithParam<OptionForm> {};

TEST_P(OptionForms, Accepted) {
  const OptionForm& c = GetParam();
  const Parsed p = Parse(c.args);
  // An ASSERT, because after a refusal the six comparisons below would only add noise. The English
  // problem is printed so that a failing row explains itself.
  ASSERT_FALSE(p.problem.any()) << p.problem.english;
  EXPECT_EQ(p.options.quiet, c.quiet);
  EXPECT_EQ(p.options.verbose, c.verbose);
  EXPECT_EQ(p.options.json, c.json);
  EXPECT_EQ(p.options.force, c.force);
  EXPECT_EQ(p.options.ports, c.ports);
  EXPECT_EQ(p.options.file, c.file);
}

// In double_dash_ends_options the "-q" before "--" still counts, while "-v" and "--json" after it
// turn into the port and the file, so verbose and json stay false. The lambda at the end gives
// each row its test name; GoogleTest wants those unique and made of letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cli, OptionForms,
    ::testing::Values(OptionForm{"grouped_short", {"-qv", "COM3", "fw.bin"}, true, true, false, false, {"COM3"}, "fw.bin"},
                      OptionForm{"separate_short", {"-q", "-v", "COM3", "fw.bin"}, true, true, false, false, {"COM3"},
                                 "fw.bin"},
                      OptionForm{"abbreviated_long", {"--js", "--fo", "COM3", "fw.bin"}, false, false, true, true,
                                 {"COM3"}, "fw.bin"},
                      OptionForm{"options_after_arguments", {"COM3", "fw.bin", "--quiet"}, true, false, false, false,
                                 {"COM3"}, "fw.bin"},
                      OptionForm{"double_dash_ends_options", {"-q", "--", "-v", "--json"}, true, false, false, false,
                                 {"-v"}, "--json"},
                      OptionForm{"several_ports", {"--verbose", "COM1", "COM2", "fw.bin"}, false, true, false, false,
                                 {"COM1", "COM2"}, "fw.bin"}),
    [](const auto& row) { return std::string(row.param.name); });

// One set of values in three spellings: joined by '=', as a separate word, and with shortened
// option names. A prefix is enough as long as it fits one option: "--tr" can only be --trace,
// whereas "--t" also fits --timeout and is refused in the table of refusals.
TEST(CliOptions, ValuesInEitherForm) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--lang=ru", "--device-dir=/tmp/d", "--trace=t.log", "COM3", "fw.bin"},
        std::vector<std::string>{"--lang", "ru", "--device-dir", "/tmp/d", "--trace", "t.log", "COM3", "fw.bin"},
        std::vector<std::string>{"--la", "ru", "--dev=/tmp/d", "--tr=t.log", "COM3", "fw.bin"}}) {
    const Parsed p = Parse(args);
    ASSERT_FALSE(p.problem.any()) << p.problem.english;
    // Languages are small indexes here: 0 is Russian and 1 is English, the same numbers the
    // message functions take further down.
    EXPECT_EQ(p.options.language, 0);
    EXPECT_EQ(p.options.deviceDir, "/tmp/d");
    EXPECT_EQ(p.options.trace, "t.log");
  }
}

// The three time options, which share the reading of seconds but differ in their rules: --wait may
// stand without a value and accepts 0, and the two limits stay unset until they are given.
TEST(CliOptions, WaitAndTimeLimits) {
  const Parsed bare = Parse({"--wait", "COM3", "fw.bin"});
  ASSERT_FALSE(bare.problem.any()) << bare.problem.english;
  // A bare --wait means 30 seconds.
  EXPECT_EQ(bare.options.wait, std::chrono::milliseconds(30000));
  EXPECT_EQ(bare.options.ports, std::vector<std::string>{"COM3"}) << "--wait takes its value only after '='";
  // Unset is a state of its own, different from a limit of zero, so whoever uses the options can
  // tell that the user gave no limit.
  EXPECT_FALSE(bare.options.silenceLimit);
  EXPECT_FALSE(bare.options.answerLimit);

  // Zero is kept as a value of --wait and still counts as having given it, which is why --loop is
  // accepted beside it.
  const Parsed forever = Parse({"--wait=0", "--loop", "COM3", "fw.bin"});
  ASSERT_FALSE(forever.problem.any()) << forever.problem.english;
  EXPECT_EQ(forever.options.wait, std::chrono::milliseconds(0));
  EXPECT_TRUE(forever.options.loop);

  // Fractions become whole milliseconds, 12.5 giving 12500. Unlike --wait, --answer-timeout also
  // takes its value as the next word, so "30" here is not mistaken for a port.
  const Parsed limits = Parse({"--wait=2.5", "--timeout=12.5", "--answer-timeout", "30", "COM3", "fw.bin"});
  ASSERT_FALSE(limits.problem.any()) << limits.problem.english;
  EXPECT_EQ(limits.options.wait, std::chrono::milliseconds(2500));
  EXPECT_EQ(limits.options.silenceLimit, std::chrono::milliseconds(12500));
  EXPECT_EQ(limits.options.answerLimit, std::chrono::milliseconds(30000));
}

// One text for ParseSeconds and the milliseconds it must give. Minus one can mark a refusal
// because no accepted text gives a negative number, while zero could not, since "0" is accepted.
struct SecondsCase {
  const char* text;
  int64_t milliseconds;  // -1: refused
};

class Seconds : public ::testing::TestWithParam<SecondsCase> {};

TEST_P(Seconds, Parsed) {
  // The second argument is the largest value allowed, and it is inclusive: with 3600 seconds,
  // "3600" gives 3600000 ms and "3601" is refused.
  const auto parsed = ravik::cli::ParseSeconds(GetParam().text, std::chrono::seconds(3600));
  if (GetParam().milliseconds < 0) {
    EXPECT_FALSE(parsed) << GetParam().text;
  } else {
    // The result may hold nothing, so it is asserted before it is dereferenced on the next line.
    ASSERT_TRUE(parsed) << GetParam().text;
    EXPECT_EQ(parsed->count(), GetParam().milliseconds);
  }
}

// The grammar is digits, or digits, a point and digits: ".5" and "5." are both refused, as are
// signs, exponents and units. One millisecond is the finest step, so "0.0001" is refused and not
// rounded to zero. The last row has twenty nines, more than 64 bits can hold, and must be refused
// and not wrap round into some accepted value.
INSTANTIATE_TEST_SUITE_P(Cli, Seconds,
                         ::testing::Values(SecondsCase{"2", 2000}, SecondsCase{"0.5", 500}, SecondsCase{"0", 0},
                                           SecondsCase{"12.25", 12250}, SecondsCase{"0.001", 1},
                                           SecondsCase{"3600", 3600000}, SecondsCase{"3601", -1},
                                           SecondsCase{"", -1}, SecondsCase{".5", -1}, SecondsCase{"5.", -1},
                                           SecondsCase{"-1", -1}, SecondsCase{"1e3", -1}, SecondsCase{"0.0001", -1},
                                           SecondsCase{"2s", -1}, SecondsCase{"99999999999999999999", -1}));

// A command line that must be refused, with the complete sentence expected in each language.
struct OptionRefusal {
  const char* name;
  std::vector<std::string> args;
  const char* english;
  const char* russian;
};

class OptionRefusals : public ::testing::TestWithParam<OptionRefusal> {};

// The parser fills both languages in one go, so a single parse is checked against both texts. They
// are compared whole, which makes any change of wording in the parser a change to this table too.
TEST_P(OptionRefusals, SaysWhatIsWrong) {
  const Parsed p = Parse(GetParam().args);
  EXPECT_EQ(p.problem.english, GetParam().english);
  EXPECT_EQ(p.problem.russian, GetParam().russian);
}

// A message names the option by its full name even when it was shortened: "--qu=yes" is answered
// with "--quiet". In a group only the bad letter is named, so "-qx" complains about '-x'. A zero
// is refused for --timeout though ParseSeconds reads it, because that option wants more than zero;
// --wait takes it as no limit. The last rows are words that are fine one by one and wrong
// together.
INSTANTIATE_TEST_SUITE_P(
    Cli, OptionRefusals,
    ::testing::Values(
        OptionRefusal{"unknown_long", {"--fast", "COM3", "fw.bin"}, "unknown option '--fast'",
                      "неизвестный параметр «--fast»"},
        OptionRefusal{"unknown_short_in_group", {"-qx", "COM3", "fw.bin"}, "unknown option '-x'",
                      "неизвестный параметр «-x»"},
        OptionRefusal{"ambiguous", {"--t=5", "COM3", "fw.bin"}, "option '--t' is ambiguous (--trace, --timeout)",
                      "параметр «--t» неоднозначен (--trace, --timeout)"},
        OptionRefusal{"flag_with_value", {"--quiet=yes", "COM3", "fw.bin"}, "--quiet takes no value",
                      "параметр --quiet не принимает значения"},
        OptionRefusal{"abbreviated_flag_with_value", {"--qu=yes", "COM3", "fw.bin"}, "--quiet takes no value",
                      "параметр --quiet не принимает значения"},
        OptionRefusal{"missing_value", {"COM3", "fw.bin", "--lang"}, "--lang needs a value",
                      "параметру --lang нужно значение"},
        OptionRefusal{"zero_timeout", {"--timeout=0", "COM3", "fw.bin"},
                      "--timeout needs seconds above zero, such as 2 or 0.5, not '0'",
                      "параметру --timeout нужны секунды больше нуля, например 2 или 0.5, а не «0»"},
        OptionRefusal{"bad_wait", {"--wait=soon", "COM3", "fw.bin"},
                      "--wait needs seconds, such as 30 or 0 (no limit), not 'soon'",
                      "параметру --wait нужны секунды, например 30 или 0 (без предела), а не «soon»"},
        OptionRefusal{"loop_without_wait", {"--loop", "COM3", "fw.bin"}, "--loop needs --wait",
                      "--loop работает только с --wait"},
        OptionRefusal{"loop_with_two_ports", {"--loop", "--wait", "COM3", "COM4", "fw.bin"}, "--loop takes one PORT",
                      "с --loop указывается один ПОРТ"},
        OptionRefusal{"no_file", {"-q", "COM3"}, "expected PORT... and FILE", "ожидаются ПОРТ... и ФАЙЛ"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Image formats

std::vector<uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

// The smallest input that counts as UF2: one block of 512 zero bytes with the format's three
// marks, two at the start and one in the last four bytes.
std::vector<uint8_t> Uf2Block() {
  std::vector<uint8_t> block(512, 0);
  // Writes 32 bits with the low byte first, whatever the byte order of the machine that runs the
  // test. 0x0A324655 ends up as 55 46 32 0A, which is the text "UF2" and a newline.
  auto put = [&](size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
  };
  put(0, 0x0A324655);
  put(4, 0x9E5D5157);
  put(508, 0x0AB16F30);
  return block;
}

// The magic and the identification bytes of a 64-bit little-endian ELF file, followed by zeros.
std::vector<uint8_t> ElfHeader() {
  std::vector<uint8_t> elf = {0x7F, 'E', 'L', 'F', 2, 1, 1, 0};
  // 64 bytes is the length of a 64-bit ELF header. The length matters: the row elf_magic_alone has
  // the same first four bytes and nothing behind them, and must come out as Raw.
  elf.resize(64, 0);
  return elf;
}

// The first bytes of an image and the format they must be taken for. Raw stands for whatever is
// not positively recognised.
struct FormatCase {
  const char* name;
  std::vector<uint8_t> bytes;
  ImageFormat format;
};

class Formats : public ::testing::TestWithParam<FormatCase> {};

// Only the content is passed, with no file name, so the extension can play no part in the answer.
TEST_P(Formats, Recognised) { EXPECT_EQ(ravik::cli::SniffImageFormat(GetParam().bytes), GetParam().format); }

// A first character is not enough; the record must add up. For Intel HEX the bytes of a record sum
// to zero: 04+01+02+03+04 is 0E, and F2 makes it 100. An S-record ends in the inverted low byte of
// its sum: 2D5 gives D5 and so 2A. One digit off in either turns the file into Raw. The row
// "srecord" is recognised by its sound first record although its second is cut short, with 14 of
// the 31 bytes it announces.
INSTANTIATE_TEST_SUITE_P(
    Cli, Formats,
    ::testing::Values(
        FormatCase{"intel_hex", Bytes(":10010000214601360121470136007EFE09D2190140\r\n:00000001FF\r\n"),
                   ImageFormat::IntelHex},
        FormatCase{"intel_hex_lower_case", Bytes(":0400000001020304f2\n"), ImageFormat::IntelHex},
        FormatCase{"intel_hex_unknown_record_type", Bytes(":0400000a0102030ee1\n"), ImageFormat::Raw},
        FormatCase{"intel_hex_end_record_only", Bytes(":00000001FF"), ImageFormat::IntelHex},
        FormatCase{"intel_hex_bad_checksum", Bytes(":10010000214601360121470136007EFE09D2190141\r\n"),
                   ImageFormat::Raw},
        FormatCase{"srecord", Bytes("S00F000068656C6C6F202020202000003C\nS11F00007C0802A6900100049421FFF0\n"),
                   ImageFormat::SRecord},
        FormatCase{"srecord_data_first", Bytes("S1130000285F245F2212226A000424290008237C2A\n"), ImageFormat::SRecord},
        FormatCase{"srecord_bad_checksum", Bytes("S1130000285F245F2212226A000424290008237C2B\n"), ImageFormat::Raw},
        FormatCase{"elf", ElfHeader(), ImageFormat::Elf},
        FormatCase{"uf2", Uf2Block(), ImageFormat::Uf2},
        FormatCase{"raw_starting_with_colon", Bytes(":\x01\x02\x03 binary"), ImageFormat::Raw},
        FormatCase{"raw_starting_with_s", Bytes("S1 is not a record\n"), ImageFormat::Raw},
        FormatCase{"raw_pattern", std::vector<uint8_t>{0x00, 0x01, 0x02, 0x03, 0x7F, 0x45, 0x4C, 0x46},
                   ImageFormat::Raw},
        FormatCase{"elf_magic_alone", std::vector<uint8_t>{0x7F, 'E', 'L', 'F'}, ImageFormat::Raw}),
    [](const auto& row) { return std::string(row.param.name); });

// The command is meant to be pasted into a shell, so the whole string is compared. The output
// takes the input's name and folder with the extension changed to .bin.
TEST(CliFormats, ConversionNamesTheToolAndTheFiles) {
  EXPECT_EQ(ravik::cli::ConversionCommand(ImageFormat::IntelHex, "fw.hex"), "objcopy -I ihex -O binary fw.hex fw.bin");
  EXPECT_EQ(ravik::cli::ConversionCommand(ImageFormat::SRecord, "out/fw.s19"),
            "objcopy -I srec -O binary out/fw.s19 out/fw.bin");
  EXPECT_EQ(ravik::cli::ConversionCommand(ImageFormat::Elf, "fw.elf"), "objcopy -O binary fw.elf fw.bin");
  // An ELF file that is already called .bin would be its own output, so the result gets another
  // name and the input is not overwritten.
  EXPECT_EQ(ravik::cli::ConversionCommand(ImageFormat::Elf, "fw.bin"), "objcopy -O binary fw.bin fw.bin-raw.bin");
  // A name with a space is quoted in both places, or the shell would split it into two arguments.
  EXPECT_EQ(ravik::cli::ConversionCommand(ImageFormat::Uf2, "my fw.uf2"),
            "uf2conv.py 'my fw.uf2' --convert --output 'my fw.bin'");
}

// ---------------------------------------------------------------------------
// Wire trace

WireEvent Make(WireEvent::Kind kind) {
  WireEvent e;
  e.kind = kind;
  return e;
}

// One event and the exact text expected for it, without the time and the port that TraceLine puts
// in front.
struct TraceCase {
  const char* name;
  WireEvent event;
  const char* text;
};

// Fills in an event inside an expression, so that a table row needs no statements of its own. It
// changes its own copy and returns it; the callable must take the event by reference, or its
// changes would be lost.
WireEvent With(WireEvent e, auto apply) {
  apply(e);
  return e;
}

class TraceTexts : public ::testing::TestWithParam<TraceCase> {};

TEST_P(TraceTexts, OneLinePerEvent) { EXPECT_EQ(ravik::cli::WireEventText(GetParam().event), GetParam().text); }

using Kind = WireEvent::Kind;

// Each kind prints only the fields that belong to it, and the rows set only those. In the header
// 30000 is 0x7530 and shows as 75 30, high byte first. Waiting time is kept in microseconds and
// printed in milliseconds with three decimals, so 12500 becomes 12.500ms. The verdict shows the
// status both as a number and by name.
INSTANTIATE_TEST_SUITE_P(
    Cli, TraceTexts,
    ::testing::Values(
        TraceCase{"phase", With(Make(Kind::Phase), [](auto& e) { e.phase = ravik::UpdatePhase::EndHandshake; }),
                  "phase end-handshake"},
        TraceCase{"header", With(Make(Kind::HeaderWritten), [](auto& e) { e.length = 30000; }),
                  "header length=30000 bytes=55 AA 55 00 75 30"},
        TraceCase{"chunk",
                  With(Make(Kind::ChunkWritten),
                       [](auto& e) {
                         // 29952 + 48 = 30000: the short chunk at the end of a 30000-byte image,
                         // 29952 being 468 chunks of 64.
                         e.offset = 29952;
                         e.length = 48;
                       }),
                  "chunk offset=29952 length=48"},
        TraceCase{"xoff", With(Make(Kind::ByteRead), [](auto& e) { e.byte = 0x13; }), "read 0x13 XOFF"},
        TraceCase{"xon", With(Make(Kind::ByteRead), [](auto& e) { e.byte = 0x11; }), "read 0x11 XON"},
        TraceCase{"other_byte", With(Make(Kind::ByteRead), [](auto& e) { e.byte = 0xA5; }), "read 0xA5 other"},
        TraceCase{"pause", With(Make(Kind::PauseBegin), [](auto& e) { e.offset = 1024; }), "pause offset=1024"},
        TraceCase{"resume", With(Make(Kind::PauseEnd), [](auto& e) { e.waited = 12500us; }),
                  "resume waited=12.500ms"},
        TraceCase{"end_xon", With(Make(Kind::EndXonCounted), [](auto& e) { e.count = 50; }), "end-xon count=50"},
        TraceCase{"end_answer", With(Make(Kind::EndXonAnswered), [](auto& e) { e.count = 41; }),
                  "end-answer count=41"},
        TraceCase{"settled", With(Make(Kind::Settled), [](auto& e) { e.length = 7; }), "settled queued=7"},
        TraceCase{"report",
                  With(Make(Kind::ReportBytes),
                       [](auto& e) {
                         e.length = 30000;
                         e.crc = 0x75E607EA;
                       }),
                  "report length=30000 crc=0x75E607EA"},
        TraceCase{"verdict", With(Make(Kind::Verdict), [](auto& e) { e.status = ravik::StatusCrcMismatch; }),
                  "verdict 10 StatusCrcMismatch"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST(CliTrace, LineHasMillisecondsPortAndEvent) {
  // A start other than the clock's zero, so that a line printing the absolute time would show: it
  // would read 6234.567 and not 1234.567.
  const auto start = std::chrono::steady_clock::time_point{} + 5s;
  WireEvent e = Make(Kind::ChunkWritten);
  // 1234567 microseconds after the start is 1234.567 ms, which the line pads on the left to ten
  // characters.
  e.at = start + 1234567us;
  e.offset = 64;
  e.length = 64;
  EXPECT_EQ(ravik::cli::TraceLine(e, start, "COM3"), "  1234.567 COM3 chunk offset=64 length=64");
}

// Reads a file back as lines without their newlines. A file that cannot be opened gives an empty
// list, which the callers notice by the count they expect.
std::vector<std::string> ReadLines(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Workers post at once from their own threads; every event reaches the file
// whole, in each worker's order, and the writer has let none of them wait
// for the file.
TEST(CliTrace, WriterTakesEventsFromSeveralThreads) {
  ravik::testing::TempDir dir("ravik-trace");
  ASSERT_TRUE(dir.ok());
  const auto path = dir.path() / "trace.log";
  // The same instant serves as the writer's start and as the time of the events, so every chunk
  // line must begin with 0.000 however long the test runs.
  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::string> ports = {"COM1", "COM2", "COM3", "COM4"};
  // Four workers with 2000 events each make 8000 lines, and the head line makes 8001.
  constexpr uint32_t kChunks = 2000;
  {
    ravik::cli::TraceWriter writer(start);
    std::string error;
    ASSERT_TRUE(writer.Open(path.string(), ravik::texts::kEnglish, error)) << error;
    // Posted before any worker exists, so it has to be the first line of the file.
    writer.Note("# head");
    std::vector<std::thread> workers;
    for (const std::string& port : ports) {
      // The port is captured by reference to its element in the vector, which is const and
      // outlives the threads. The writer is shared on purpose: Post is called by four threads at
      // once with no lock around it.
      workers.emplace_back([&writer, &port, start] {
        for (uint32_t i = 0; i < kChunks; ++i) {
          WireEvent e = Make(Kind::ChunkWritten);
          e.at = start;
          // The offset doubles as a serial number, which is how the check below sees lost,
          // repeated or swapped events.
          e.offset = i * 64;
          e.length = 64;
          writer.Post(e, port);
        }
      });
    }
    // The workers are joined before Close, so no event is posted to a writer that is closing.
    for (auto& w : workers) w.join();
    // The file is read only after Close has reported success, as lines may still be on their way
    // to it until then.
    EXPECT_TRUE(writer.Close());
  }
  const auto lines = ReadLines(path);
  // An exact count: neither a dropped nor a doubled line gets past it. The assert also keeps
  // lines.front() from being called on an empty list.
  ASSERT_EQ(lines.size(), 1 + ports.size() * kChunks);
  EXPECT_EQ(lines.front(), "# head");
  // The pattern has to match the whole line, so two events written into each other would fail
  // here.
  const std::regex line(R"( +0\.000 (COM[1-4]) chunk offset=([0-9]+) length=64)");
  // The next chunk number expected of each port. A port seen for the first time starts at zero,
  // the value operator[] creates.
  std::map<std::string, uint32_t> next;
  for (size_t i = 1; i < lines.size(); ++i) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(lines[i], m, line)) << lines[i];
    // The order is checked for each port apart, since the ports may interleave in any way. The
    // third line of COM2 must say 128 even with a hundred lines of COM3 in between.
    EXPECT_EQ(std::stoul(m[2]), next[m[1]] * 64) << lines[i];
    ++next[m[1]];
  }
}

// A trace is known by its first line, whatever version wrote it; an empty
// file or a missing one may be written too, and nothing else.
TEST(CliTrace, OnlyAnEarlierTraceOrAnEmptyFileMayBeReplaced) {
  ravik::testing::TempDir dir("ravik-trace");
  ASSERT_TRUE(dir.ok());
  // Writes a file and returns its path. The stream is a temporary that closes at the end of its
  // statement, so the content is on disk before MayReplace looks at it; binary mode keeps the
  // newlines as given.
  const auto write = [&](const std::string& name, const std::string& content) {
    std::ofstream(dir / name, std::ios::binary) << content;
    return (dir / name).string();
  };
  using ravik::cli::TraceWriter;
  // The exact head line is fixed here because MayReplace depends on it: a change of wording would
  // make traces written earlier look like foreign files.
  EXPECT_EQ(TraceWriter::FirstLine("1.2.3"),
            "# ravik-update-cli 1.2.3 wire trace: milliseconds since the start, port, event");
  EXPECT_TRUE(TraceWriter::MayReplace(write("old.log", TraceWriter::FirstLine("0.1") + "\n     1.000 COM3 phase done\n")));
  EXPECT_TRUE(TraceWriter::MayReplace(write("empty.log", "")));
  EXPECT_TRUE(TraceWriter::MayReplace((dir / "missing.log").string()));
  // An image given by mistake as the trace file must survive. This one is a hundred equal bytes
  // without a single newline.
  EXPECT_FALSE(TraceWriter::MayReplace(write("image.frw", std::string(100, '\x55'))));
  // Starting with the program's name is not enough: the rest of the head line has to fit as well.
  EXPECT_FALSE(TraceWriter::MayReplace(write("other.log", "# ravik-update-cli notes\n")));
  EXPECT_FALSE(TraceWriter::MayReplace(dir.path().string())) << "a folder";
}

TEST(CliTrace, FileThatCannotBeCreatedIsRefusedInTheUsersLanguage) {
  // The same failure in both languages. The folder does not exist, so the file cannot be created
  // whoever runs the test.
  for (const auto& [language, words] : {std::pair{ravik::texts::kEnglish, "No such file or directory"},
                                        std::pair{ravik::texts::kRussian, "нет такого файла или папки"}}) {
    ravik::cli::TraceWriter writer(std::chrono::steady_clock::now());
    std::string error;
    EXPECT_FALSE(writer.Open("/nonexistent-folder/trace.log", language, error));
    // The error is only the reason, with no path and no port; the caller puts it into a sentence.
    EXPECT_EQ(error, words);
  }
}

// ---------------------------------------------------------------------------
// Messages: the first line names the port, the outcome and its figures.

struct MessageCase {
  const char* name;
  ravik::UnitOutcome outcome;
  const char* english;
  const char* englishHint;  // its beginning
  const char* russian;
  const char* russianHint;
};

// An outcome for a fixed image of 30000 bytes, with only the figures that vary as parameters. The
// duration of five seconds is what the silent row prints as "5.0 s", or "5,0 с" in Russian.
ravik::UnitOutcome Outcome(int32_t status, uint32_t sent, bool answered = true) {
  ravik::UnitOutcome o;
  o.status = status;
  o.imageSize = 30000;
  o.imageCrc = 0x75E607EB;
  o.sentCount = sent;
  // Tells two time-outs apart: a device that never answered gets the advice about update mode, one
  // that fell silent halfway the advice about power and cable.
  o.deviceAnswered = answered;
  o.took = 5s;
  return o;
}

// An outcome where the whole image went out and the device sent its report. Without reportRead
// set, the length and CRC would be figures nobody received.
ravik::UnitOutcome Reported(int32_t status, uint32_t length, uint32_t crc) {
  ravik::UnitOutcome o = Outcome(status, 30000);
  o.reportRead = true;
  o.reportedLength = length;
  o.reportedCrc = crc;
  return o;
}

class Messages : public ::testing::TestWithParam<MessageCase> {};

TEST_P(Messages, FirstLineAndWhatToDo) {
  const MessageCase& c = GetParam();
  // The last argument is the language, 1 for English here and 0 for Russian below.
  const auto en = ravik::cli::UpdateMessage(c.outcome, "COM3", 1);
  EXPECT_EQ(en.line, c.english);
  // rfind with position 0 can only match at the very start, so this asks whether the hint begins
  // with the given text. An empty text fits any hint, which means that the row "complete" checks
  // just the line.
  EXPECT_EQ(en.hint.rfind(c.englishHint, 0), 0u) << en.hint;
  const auto ru = ravik::cli::UpdateMessage(c.outcome, "COM3", 0);
  EXPECT_EQ(ru.line, c.russian);
  EXPECT_EQ(ru.hint.rfind(c.russianHint, 0), 0u) << ru.hint;
}

// Some rows share a status and differ only in the figures, and the words must follow the figures.
// StatusClosing with 64 bytes sent warns of a partial image, while with 0 bytes it says that only
// the header went out. The two CRCs of the first row differ in their last digit alone, so a
// message that swapped them would be caught.
INSTANTIATE_TEST_SUITE_P(
    Cli, Messages,
    ::testing::Values(
        MessageCase{"crc", Reported(ravik::StatusCrcMismatch, 30000, 0x75E607EA),
                    "COM3: CRC-32 mismatch: the device reported 0x75E607EA for 30000 bytes, the image has 0x75E607EB",
                    "bytes were lost or corrupted on the line: check the cable, the ground and that the device uses "
                    "115200 8N1",
                    "COM3: не совпадает CRC-32: устройство сообщило 0x75E607EA для 30000 байт, а у образа 0x75E607EB",
                    "байты потерялись или исказились на линии"},
        MessageCase{"length", Reported(ravik::StatusLengthMismatch, 29936, 0),
                    "COM3: length mismatch: the device received 29936 bytes, the image has 30000",
                    "bytes were lost or corrupted", "COM3: не совпадает длина: устройство получило 29936 байт, а в образе 30000",
                    "байты потерялись"},
        MessageCase{"never_paused", Outcome(ravik::StatusNoPause, 30000),
                    "COM3: the device never paused the stream: no XOFF while 30000 bytes were sent",
                    "put the device into update mode",
                    "COM3: устройство ни разу не приостановило передачу: ни одного XOFF за 30000 байт",
                    "включите на устройстве режим обновления"},
        MessageCase{"silent", Outcome(ravik::StatusTimeout, 0, false),
                    "COM3: timeout: no answer from the device within 5.0 s", "put the device into update mode",
                    "COM3: нет ответа от устройства за 5,0 с", "включите режим обновления"},
        MessageCase{"fell_silent", Outcome(ravik::StatusTimeout, 3000),
                    "COM3: timeout: the device stopped answering after 3000 of 30000 bytes",
                    "check power and the cable; for a device with long flash erases: --timeout=SECONDS",
                    "COM3: устройство перестало отвечать, получив 3000 из 30000 байт",
                    "проверьте питание и кабель; если устройство долго стирает память: --timeout=СЕКУНДЫ"},
        MessageCase{"port_lost", Outcome(ravik::StatusReadEmpty, 3008),
                    "COM3: the port failed during the update (read returned no byte) after 3008 of 30000 bytes",
                    "the adapter was unplugged",
                    "COM3: отказ порта во время обновления (порт не вернул ни байта) после 3008 из 30000 байт",
                    "адаптер отключён"},
        MessageCase{"stopped", Outcome(ravik::StatusClosing, 64),
                    "COM3: stopped after 64 of 30000 bytes; the device may hold a partial image",
                    "run the update again",
                    "COM3: остановлено после 64 из 30000 байт; в устройстве может остаться неполный образ",
                    "повторите обновление"},
        MessageCase{"stopped_before_the_image", Outcome(ravik::StatusClosing, 0),
                    "COM3: stopped before any of the image was sent (only the header went out)",
                    "run the update again",
                    "COM3: остановлено до передачи образа (отправлен только заголовок)", "повторите обновление"},
        MessageCase{"incomplete", Outcome(ravik::StatusIncomplete, 29000),
                    "COM3: image not sent in full: 29000 of 30000 bytes", "run the update again",
                    "COM3: образ передан не полностью: 29000 из 30000 байт", "повторите обновление"},
        MessageCase{"complete", Reported(ravik::StatusOk, 30000, 0x75E607EB),
                    "COM3: complete: the device confirmed 30000 bytes with CRC-32 0x75E607EB", "",
                    "COM3: готово: устройство подтвердило 30000 байт с CRC-32 0x75E607EB", ""}),
    [](const auto& row) { return std::string(row.param.name); });

// A third kind of stop, earlier than the two in the table above: not even the header was sent, so
// the hint may say that the device was not touched.
TEST(CliMessages, StopBeforeTheUpdateBeganSaysNothingWasWritten) {
  const auto en = ravik::cli::StoppedBeforeStartMessage("COM3", 1);
  EXPECT_EQ(en.line, "COM3: stopped before the update began: no byte of the image was sent");
  EXPECT_EQ(en.hint, "the device was not touched; run again when ready");
  const auto ru = ravik::cli::StoppedBeforeStartMessage("COM3", 0);
  EXPECT_EQ(ru.line, "COM3: остановлено до начала обновления: ни один байт образа не отправлен");
  EXPECT_EQ(ru.hint, "устройство не тронуто; повторите, когда будете готовы");
}

// ---------------------------------------------------------------------------
// Why a port did not open: the port layer's facts, in words

using ravik::serial::OpenDetail;
using ravik::serial::OpenError;

// One reason for a refused open and its sentence in both languages. The error is the broad class,
// the detail says what was found.
struct OpenCase {
  // More than a label: Refused reads it to choose some of the facts. Names containing "unnamed",
  // and the names exclusive_pty and no_access_join, change what the port layer appears to have
  // found, so renaming a row can change its result.
  const char* name;
  OpenError error;
  OpenDetail detail;
  const char* english;
  const char* russian;
};

// The facts of every case: each kind of detail reads only its own.
ravik::serial::OpenResult Refused(const OpenCase& c) {
  // Every field is filled whatever the case, so a text that picks a fact belonging to another
  // detail shows up as a wrong sentence.
  ravik::serial::OpenResult r;
  r.path = "/dev/ttyUSB0";
  r.error = c.error;
  r.detail = c.detail;
#ifdef _WIN32
  r.sysError = 1117;  // ERROR_IO_DEVICE
#else
  r.sysError = EIO;
#endif
  // The English rows quote this text as it is; the Russian ones expect a translation of the same
  // error.
  r.systemMessage = "Input/output error";
  r.holderPid = 4242;
  // An empty program name means that only the process number is known; the text then speaks of "a
  // program (process 4242)".
  r.holderProgram = std::string(c.name).find("unnamed") == std::string::npos ? "picocom" : "";
  r.lockFile = "/var/lock/LCK..ttyUSB0";
  r.kernelName = "ttyS3";
  r.pseudoTerminal = std::string(c.name) == "exclusive_pty";
  const bool groupMayUse = std::string(c.name) == "no_access_join";
  // The octal 0020000 is the file type bit of a character device, which gives the leading "c" in
  // crw-rw----. The last field is the group worth joining. It stays empty when the mode is 0600,
  // because membership would not help there, and the text then names the owner as the only one who
  // may open the port.
  r.rights = {"root", "dialout", 0020000 | (groupMayUse ? 0660u : 0600u), groupMayUse ? "dialout" : ""};
  return r;
}

class OpenWords : public ::testing::TestWithParam<OpenCase> {};

// The port layer passes facts and not sentences, so a single result can be put into either
// language. Both texts are made from the same facts and compared in full.
TEST_P(OpenWords, NameWhatWasFoundInEitherLanguage) {
  const OpenCase& c = GetParam();
  EXPECT_EQ(ravik::texts::OpenResultText(Refused(c), ravik::texts::kEnglish), c.english);
  EXPECT_EQ(ravik::texts::OpenResultText(Refused(c), ravik::texts::kRussian), c.russian);
}

// The broad class gives the opening words and the detail the part in brackets. The Russian
// sentences are built in their own way and are no word-for-word copies. The rows with detail None
// show that no empty brackets are left behind, and "opened" covers a result that is no failure at
// all.
INSTANTIATE_TEST_SUITE_P(
    Cli, OpenWords,
    ::testing::Values(
        OpenCase{"missing", OpenError::NoSuchPort, OpenDetail::None, "/dev/ttyUSB0: no such port",
                 "/dev/ttyUSB0: нет такого порта"},
        OpenCase{"no_uart", OpenError::NoSuchPort, OpenDetail::NoUart,
                 "/dev/ttyUSB0: no such port (the kernel found no UART behind ttyS3)",
                 "/dev/ttyUSB0: нет такого порта (ядро не нашло UART для ttyS3)"},
        OpenCase{"held_open", OpenError::Busy, OpenDetail::HeldOpen,
                 "/dev/ttyUSB0: the port is held by another program (picocom (process 4242) has it open)",
                 "/dev/ttyUSB0: порт занят программой picocom (процесс 4242)"},
        OpenCase{"held_open_unnamed", OpenError::Busy, OpenDetail::HeldOpen,
                 "/dev/ttyUSB0: the port is held by another program (a program (process 4242) has it open)",
                 "/dev/ttyUSB0: порт занят другой программой (процесс 4242)"},
        OpenCase{"lock_file_held", OpenError::Busy, OpenDetail::LockFileHeld,
                 "/dev/ttyUSB0: the port is held by another program (picocom (process 4242) holds the lock file "
                 "/var/lock/LCK..ttyUSB0)",
                 "/dev/ttyUSB0: порт занят программой picocom (процесс 4242), у неё файл блокировки "
                 "/var/lock/LCK..ttyUSB0"},
        OpenCase{"lock_file_held_unnamed", OpenError::Busy, OpenDetail::LockFileHeld,
                 "/dev/ttyUSB0: the port is held by another program (a program (process 4242) holds the lock file "
                 "/var/lock/LCK..ttyUSB0)",
                 "/dev/ttyUSB0: порт занят другой программой (процесс 4242), у неё файл блокировки "
                 "/var/lock/LCK..ttyUSB0"},
        OpenCase{"lock_file_in_the_way", OpenError::Busy, OpenDetail::LockFileInTheWay,
                 "/dev/ttyUSB0: the port is held by another program (the lock file /var/lock/LCK..ttyUSB0 is in the "
                 "way)",
                 "/dev/ttyUSB0: порт занят: мешает файл блокировки /var/lock/LCK..ttyUSB0"},
        OpenCase{"lock_file_being_written", OpenError::Busy, OpenDetail::LockFileBeingWritten,
                 "/dev/ttyUSB0: the port is held by another program (the lock file /var/lock/LCK..ttyUSB0 was made a "
                 "moment ago and its owner is still writing it)",
                 "/dev/ttyUSB0: порт занят: другая программа только что создала файл блокировки "
                 "/var/lock/LCK..ttyUSB0 и ещё не записала в него свой номер"},
        OpenCase{"held_here", OpenError::Busy, OpenDetail::HeldByThisProgram,
                 "/dev/ttyUSB0: the port is held by another program (this program has it already)",
                 "/dev/ttyUSB0: порт уже занят этой программой"},
        OpenCase{"exclusive", OpenError::Busy, OpenDetail::ExclusiveFlagSet,
                 "/dev/ttyUSB0: the port is held by another program (its exclusive flag is set, but no program we "
                 "can see has it open: a program of another user or in a container may hold it, or one that ended "
                 "without closing it left the flag)",
                 "/dev/ttyUSB0: порт занят: у него стоит монопольный режим, но ни одна видимая нам программа его не "
                 "держит (его может держать программа другого пользователя или контейнера, либо режим оставила "
                 "программа, завершившаяся без закрытия порта)"},
        OpenCase{"exclusive_pty", OpenError::Busy, OpenDetail::ExclusiveFlagSet,
                 "/dev/ttyUSB0: the port is held by another program (the pseudo-terminal's exclusive flag is set, but "
                 "no program has it open: a program that ended without closing it left the flag, which stays while "
                 "the terminal's other side is open)",
                 "/dev/ttyUSB0: порт занят: у псевдотерминала стоит монопольный режим, но ни одна программа его не "
                 "держит (режим оставила программа, завершившаяся без закрытия порта; он держится, пока открыта "
                 "другая сторона терминала)"},
        OpenCase{"flocked", OpenError::Busy, OpenDetail::LockedByOther,
                 "/dev/ttyUSB0: the port is held by another program (another program has locked it)",
                 "/dev/ttyUSB0: порт занят: другая программа заблокировала его"},
        OpenCase{"busy_as_the_system_says", OpenError::Busy, OpenDetail::SystemReason,
                 "/dev/ttyUSB0: the port is held by another program (Input/output error)",
                 "/dev/ttyUSB0: порт занят другой программой (ошибка ввода-вывода)"},
        OpenCase{"not_serial", OpenError::NotSerialPort, OpenDetail::None, "/dev/ttyUSB0: not a serial port",
                 "/dev/ttyUSB0: это не последовательный порт"},
        OpenCase{"no_access_join", OpenError::PermissionDenied, OpenDetail::NoAccess,
                 "/dev/ttyUSB0: permission denied (owner root, group dialout, mode crw-rw---- (0660); join the "
                 "'dialout' group: sudo usermod -aG dialout $USER, then log in again)",
                 "/dev/ttyUSB0: нет прав на порт (владелец root, группа dialout, права crw-rw---- (0660); войдите в "
                 "группу «dialout»: sudo usermod -aG dialout $USER, затем войдите в систему заново)"},
        OpenCase{"no_access_owner_only", OpenError::PermissionDenied, OpenDetail::NoAccess,
                 "/dev/ttyUSB0: permission denied (owner root, group dialout, mode crw------- (0600); only root may "
                 "open it)",
                 "/dev/ttyUSB0: нет прав на порт (владелец root, группа dialout, права crw------- (0600); открыть "
                 "его может только root)"},
        OpenCase{"forbidden", OpenError::PermissionDenied, OpenDetail::None, "/dev/ttyUSB0: permission denied",
                 "/dev/ttyUSB0: нет прав на порт"},
        OpenCase{"other", OpenError::Other, OpenDetail::SystemReason,
                 "/dev/ttyUSB0: the port cannot be opened (Input/output error)",
                 "/dev/ttyUSB0: порт не открывается (ошибка ввода-вывода)"},
        OpenCase{"opened", OpenError::None, OpenDetail::None, "/dev/ttyUSB0: opened", "/dev/ttyUSB0: открыт"}),
    [](const auto& row) { return std::string(row.param.name); });

// The second line: what to do about each kind.
TEST(CliMessages, OpenFailureSaysWhatToDo) {
  // The expected texts are left empty because Refused does not look at them; only the name, the
  // error and the detail count here.
  OpenCase missing{"missing", OpenError::NoSuchPort, OpenDetail::None, "", ""};
  // The name as the user gave it and the path that was tried are two things: COM3 opens the
  // sentence and /dev/ttyUSB0 follows in the reason.
  const auto en = ravik::cli::OpenFailureMessage(Refused(missing), "COM3", 1);
  EXPECT_EQ(en.line, "COM3: the port cannot be opened: /dev/ttyUSB0: no such port");
  EXPECT_EQ(en.hint.rfind("check the name with ravik-update-cli --list", 0), 0u) << en.hint;
  // Given by its full path, the port is named once.
  EXPECT_EQ(ravik::cli::OpenFailureMessage(Refused(missing), "/dev/ttyUSB0", 1).line,
            "/dev/ttyUSB0: the port cannot be opened: no such port");
  OpenCase held{"held_open", OpenError::Busy, OpenDetail::HeldOpen, "", ""};
  const auto ru = ravik::cli::OpenFailureMessage(Refused(held), "COM3", 0);
  EXPECT_EQ(ru.line, "COM3: порт не открывается: /dev/ttyUSB0: порт занят программой picocom (процесс 4242)");
  EXPECT_EQ(ru.hint.rfind("закройте программу, которая держит порт", 0), 0u) << ru.hint;
  // An exclusive flag that nobody in sight holds: where to look, or, on a
  // pseudo-terminal, what clears it.
  OpenCase exclusive{"exclusive", OpenError::Busy, OpenDetail::ExclusiveFlagSet, "", ""};
  EXPECT_EQ(ravik::cli::OpenFailureMessage(Refused(exclusive), "COM3", 1).hint,
            "find who holds it: sudo fuser -v /dev/ttyUSB0; close that program, or unplug the adapter and plug it in "
            "again, then run again");
  OpenCase pty{"exclusive_pty", OpenError::Busy, OpenDetail::ExclusiveFlagSet, "", ""};
  // Same error and same detail as the case before; only pseudoTerminal differs, and Refused sets
  // that from the row's name. There is no adapter to unplug, so the advice has to be another.
  EXPECT_EQ(ravik::cli::OpenFailureMessage(Refused(pty), "COM3", 1).hint,
            "restart the program on the terminal's other side (the device simulator or a bridge), which clears the "
            "flag, then run again");
}

}  // namespace

// ---------------------------------------------------------------------------
// Names, rows and the output thread

namespace {

// What a terminal would take as a command is escaped, byte by byte: C0, DEL,
// C1 as UTF-8 (U+009B is CSI) and the lone bytes 0x80..0x9F that 8-bit
// terminals take the same way; every other character is shown as it is.
TEST(CliNames, ControlCharactersAreEscapedAndTheRestKept) {
  struct Case {
    const char* text;
    const char* shown;
    const char* json;  // inside the quotes
  };
  const Case cases[] = {
      {"bad\x1b[2J\n", "bad\\x1b[2J\\x0a", "bad\\u001b[2J\\n"},
      {"csi\x9b" "2J", "csi\\x9b2J", "csi\\ufffd2J"},
      {"csi\xc2\x9b" "2J", "csi\\xc2\\x9b2J", "csi\\u009b2J"},
      {"nel\xc2\x85", "nel\\xc2\\x85", "nel\\u0085"},
      {"del\x7f", "del\\x7f", "del\\u007f"},
      // Cyrillic has continuation bytes in 0x80..0x9F ("р" is D1 80).
      {"порт-прошивка", "порт-прошивка", "порт-прошивка"},
      {"nbsp\xc2\xa0é", "nbsp\xc2\xa0é", "nbsp\xc2\xa0é"},
      {"latin1-\xe9", "latin1-\xe9", "latin1-\\ufffd"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ravik::cli::Printable(c.text), c.shown) << c.text;
    EXPECT_EQ(ravik::cli::JsonString(c.text), std::string("\"") + c.json + "\"") << c.text;
  }
}

TEST(CliNames, ShortenedInTheMiddleKeepingBothEnds) {
  const std::string byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";  // 63 characters
  EXPECT_EQ(ravik::cli::ShortenMiddle(byId, 64), byId);
  EXPECT_EQ(ravik::cli::ShortenMiddle(byId, 30), "/dev/serial/b...5BI-if00-port0");  // 13, "...", 14
  // Without a width the limit is 64, which is also what keeps an absurdly long name from filling
  // the screen.
  EXPECT_EQ(ravik::cli::DisplayWidth(ravik::cli::ShortenMiddle(std::string(5000, 'x'))), 64u);
  // Characters, not bytes: a Cyrillic name is cut between letters.
  const std::string cyrillic = "/dev/порт-порт-порт-порт-порт-порт-порт-порт";
  // Of 20 columns the dots take 3 and leave 17: 8 at the front and 9 at the back, the odd one
  // going to the end, where device names usually differ.
  const std::string cut = ravik::cli::ShortenMiddle(cyrillic, 20);
  EXPECT_EQ(ravik::cli::DisplayWidth(cut), 20u);
  EXPECT_EQ(cut, "/dev/пор...порт-порт");
}

// Names shown together keep what tells them apart: by-id links that differ
// in one letter of the serial number are cut in the part they share.
TEST(CliNames, ShortenedNamesStayApart) {
  const std::vector<std::string> names = {"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B0-if00-port0",
                                          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B1-if00-port0",
                                          "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285B2-if00-port0"};
  EXPECT_EQ(ravik::cli::SharedBeginning(names), 50u);  // up to "...A50285B"
  // One name alone has nothing to be told apart from, so no part of it counts as shared.
  EXPECT_EQ(ravik::cli::SharedBeginning({names[0]}), 0u);
  // A name may be the whole beginning of another. The answer is then the length of the shorter one
  // and never runs past its end.
  EXPECT_EQ(ravik::cli::SharedBeginning({"COM1", "COM10"}), 4u);
  // Cyrillic names that part in a letter: whole letters only.
  EXPECT_EQ(ravik::cli::SharedBeginning({"/dev/порт-а", "/dev/порт-б"}), 10u);
  // Counted over the whole set and then passed along with each name, so that the names are cut in
  // the same place.
  const size_t shared = ravik::cli::SharedBeginning(names);
  EXPECT_EQ(ravik::cli::ShortenDistinct(names[1], shared, 20), "/de...5B1-if00-port0");  // 3, "...", 14
  EXPECT_EQ(ravik::cli::ShortenDistinct(names[1], shared, 64), names[1]);
  // With nothing shared there is no better place to cut than the middle.
  EXPECT_EQ(ravik::cli::ShortenDistinct(names[1], 0, 30), ravik::cli::ShortenMiddle(names[1], 30));
  // What differs longer than the room: as in the middle.
  EXPECT_EQ(ravik::cli::ShortenDistinct(names[1], 10, 20), ravik::cli::ShortenMiddle(names[1], 20));

  // Rows at 80 columns for ports that are done, where the figures leave the
  // name little room: three rows, three names.
  ravik::cli::PortProgress p;
  p.started = true;
  p.done = true;
  p.size = 30000;
  p.sent = 30000;
  p.percent = 100;
  p.elapsed = 2.65;
  p.bytesPerSecond = 11320;
  std::vector<std::string> rows;
  for (const std::string& name : names) {
    const std::string shown = ravik::cli::ShortenDistinct(name, shared, 40);
    // The row may have to shorten the name once more, so it needs the length of the beginning
    // shared by the names as already cut to 40. The figure for the full names would point to the
    // wrong place in these shorter strings.
    const std::string row = ravik::cli::ProgressRow(shown, 40, p, "complete", 80, 1, ravik::cli::SharedBeginning({
        ravik::cli::ShortenDistinct(names[0], shared, 40), ravik::cli::ShortenDistinct(names[1], shared, 40)}));
    EXPECT_LE(ravik::cli::DisplayWidth(row), 79u) << row;
    // Keeps the part before the bar. The figures are the same for the three ports, so whatever
    // differs between the pieces comes from the names.
    rows.push_back(row.substr(0, row.find("  [")));
  }
  EXPECT_NE(rows[0], rows[1]);
  EXPECT_NE(rows[1], rows[2]);
  EXPECT_NE(rows[0], rows[2]);
  EXPECT_NE(rows[1].find("B1-if00-port0"), std::string::npos) << rows[1];
}

// A port as typed on the command line and the path it must resolve to. Besides "{cwd}", a leading
// "{up}" stands for the parent of the current folder.
struct NameCase {
  const char* name;
  const char* expected;  // "{cwd}" is the current folder
};
class PortNames : public ::testing::TestWithParam<NameCase> {};

TEST_P(PortNames, ResolvedAsAShellUserMeansThem) {
  std::string expected = GetParam().expected;
  const std::string cwd = std::filesystem::current_path().string();
  // The placeholders are filled in at run time, since the folder the tests run in is not known
  // when the table is written. The 5 and the 4 below are the lengths of "{cwd}" and "{up}".
  if (expected.rfind("{cwd}", 0) == 0) expected = cwd + expected.substr(5);
  if (expected.rfind("{up}", 0) == 0) expected = std::filesystem::current_path().parent_path().string() + expected.substr(4);
#ifdef _WIN32
  const std::string deviceDir = ravik::serial::kDefaultDeviceDir;
#else
  // The folder must not exist: a COM link found in a real device folder would be followed, and the
  // results would depend on the machine.
  const std::string deviceDir = "/tmp/devdir-that-does-not-exist";
#endif
  EXPECT_EQ(ravik::cli::ResolvePortName(GetParam().name, deviceDir), expected);
}

#ifdef _WIN32
// Bare names are DOS devices; COMn in any case is the same port.
INSTANTIATE_TEST_SUITE_P(Cli, PortNames,
                         ::testing::Values(NameCase{"COM3", "\\\\.\\COM3"}, NameCase{"com3", "\\\\.\\COM3"},
                                           NameCase{"rfc2217://bench:4000", "rfc2217://bench:4000"}));
#else
// A slash makes a name a path, so "./COM0" is a file in the current folder and not port COM0. Bare
// names belong to the device folder. COM names are read in any letter case, COM3 giving ttyUSB3
// and COM12 giving ttyACM2. Names with "://" are network addresses and pass through untouched,
// including brackets and colons.
INSTANTIATE_TEST_SUITE_P(
    Cli, PortNames,
    ::testing::Values(NameCase{"./COM0", "{cwd}/COM0"}, NameCase{"../x", "{up}/x"},
                      NameCase{"/dev/ttyUSB0", "/dev/ttyUSB0"},
                      // Without a COM link in the device folder, COMn is the udev rule's device.
                      NameCase{"COM3", "/tmp/devdir-that-does-not-exist/ttyUSB3"},
                      NameCase{"com3", "/tmp/devdir-that-does-not-exist/ttyUSB3"},
                      NameCase{"cOm12", "/tmp/devdir-that-does-not-exist/ttyACM2"},
                      NameCase{"ttyUSB0", "/tmp/devdir-that-does-not-exist/ttyUSB0"},
                      NameCase{"rfc2217://bench:4000", "rfc2217://bench:4000"},
                      NameCase{"socket://[::1]:7000", "socket://[::1]:7000"}));
#endif

TEST(CliRows, ClosingLineHasBytesSecondsRateAndShareOfTheLine) {
  ravik::cli::PortEnd end;
  end.sent = 65536;
  end.seconds = 5.92;
  // 65536 / 5.92 is 11070 bytes per second, or 10.8 KiB/s after division by 1024.
  end.bytesPerSecond = 65536 / 5.92;
  // At 115200 baud with 8N1 a byte takes ten bits on the line, so 11520 bytes per second is the
  // most it can carry: 11070 / 11520 is 0.96.
  end.lineShare = end.bytesPerSecond / 11520;
  EXPECT_EQ(ravik::cli::ClosingFigures(end, 1), "65536 bytes in 5.92 s, 10.8 KiB/s, 0.96 of the line");
  EXPECT_EQ(ravik::cli::ClosingFigures(end, 0), "65536 байт за 5,92 с, 10,8 КиБ/с, 0,96 от скорости линии");
}

// A terminal width, a port name and the pieces that must survive at that width. The name is empty
// when a single port is shown without one.
struct RowCase {
  size_t columns;
  std::string name;
  std::vector<std::string> shown;  // what the row must hold at this width
  size_t nameWidth = 64;           // the widest name of the batch
};
class Rows : public ::testing::TestWithParam<RowCase> {};

// A row is never wider than the terminal less one column, so that no
// terminal wraps it; what it drops first is what matters least.
TEST_P(Rows, FitTheTerminal) {
  // A port halfway through: 32768 of 65536 bytes, and the 32768 bytes left at 11059 a second take
  // the 2.96 seconds given below.
  ravik::cli::PortProgress p;
  p.started = true;
  p.answered = true;
  p.size = 65536;
  p.sent = 32768;
  p.percent = 50;
  p.elapsed = 3.2;
  p.bytesPerSecond = 11059;
  p.secondsLeft = 2.96;
  const std::string row = ravik::cli::ProgressRow(GetParam().name, GetParam().nameWidth, p, "sending", GetParam().columns, 1);
  EXPECT_LE(ravik::cli::DisplayWidth(row), GetParam().columns - 1) << row;
  // A row with no pieces listed, as at 20 columns, checks only that the width is kept.
  for (const std::string& part : GetParam().shown) EXPECT_NE(row.find(part), std::string::npos) << part << " in " << row;
}

// The usual long name of a USB adapter. The tests below also compare against it to tell whether a
// name was shown in full.
const std::string kById = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";

INSTANTIATE_TEST_SUITE_P(
    Cli, Rows,
    // 2.96 s to go: the time left is rounded up.
    ::testing::Values(RowCase{80, "", {" 50%", "32.0/64.0 KiB", "0:03 left", "10.8 KiB/s", "0:03", "sending"}},
                      // The bytes done give way before the rate and the time left.
                      RowCase{80, kById, {"/dev/serial/", "...", "-if00-port0", "50%", "0:03 left", "10.8 KiB/s"}},
                      RowCase{50, "", {" 50%", "0:03 left", "10.8 KiB/s"}},
                      // A row of several: "sending" gives way before the rate and the time left.
                      RowCase{50, "COM3", {"COM3", " 50%", "0:03 left", "10.8 KiB/s"}, 5},
                      RowCase{200, kById, {kById, "10.8 KiB/s", "sending"}},
                      RowCase{40, kById, {"50%"}}, RowCase{20, kById, {}}),
    [](const auto& row) {
      // The width alone would not do for a test name, as 80 and 50 both occur twice; the kind
      // makes them 50_bar and 50_com_name.
      const std::string kind = row.param.name.empty() ? "_bar" : row.param.name == kById ? "_by_id" : "_com_name";
      return std::to_string(row.param.columns) + kind;
    });

struct TableCase {
  size_t columns;  // 0: not a terminal
  size_t widest;   // no line wider
};
class SummaryTables : public ::testing::TestWithParam<TableCase> {};

// The closing table of two by-id ports that differ in one letter of their
// serial numbers: it fits the terminal, and the two names stay two names.
TEST_P(SummaryTables, FitTheTerminalAndKeepTheNamesApart) {
  // Differs from kById only in the last letter of the serial number, J for I, so a cut through
  // that spot would make the two rows look alike.
  const std::string second = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BJ-if00-port0";
  std::vector<ravik::cli::SummaryRow> rows(2);
  rows[0].shown = kById;
  rows[0].sent = 65536;
  rows[0].seconds = 5.92;
  rows[1].shown = second;
  rows[1].status = 11;
  rows[1].sent = 4096;
  rows[1].seconds = 27.5;
  const std::string table = ravik::cli::SummaryTable(rows, 1, GetParam().columns);
  std::vector<std::string> lines;
  // Collects only the lines that end in a newline. Three are expected: the heading and one for
  // each port.
  for (size_t at = 0, end; (end = table.find('\n', at)) != std::string::npos; at = end + 1) {
    lines.push_back(table.substr(at, end - at));
  }
  ASSERT_EQ(lines.size(), 3u) << table;
  for (const std::string& line : lines) EXPECT_LE(ravik::cli::DisplayWidth(line), GetParam().widest) << line;
  // The name reaches up to the first pair of spaces, which is where the next column starts; a
  // single space does not end it.
  const auto name = [](const std::string& line) { return line.substr(0, line.find("  ")); };
  EXPECT_NE(name(lines[1]), name(lines[2])) << table;
  EXPECT_NE(lines[1].find("BI-if00-port0"), std::string::npos) << table;
  EXPECT_NE(lines[2].find("BJ-if00-port0"), std::string::npos) << table;
  // The figures have to stay whole as well: the room is taken from the names and not from the byte
  // counts, even at 70 columns.
  EXPECT_NE(lines[2].find("4096"), std::string::npos) << table;
  if (GetParam().columns == 0) {
    EXPECT_EQ(name(lines[1]), kById) << "off a terminal the whole name";
  }
}

// On a terminal the limit is one column less than its width. With 0 columns the output is a file
// or a pipe and nothing is cut, so 200 is only a generous bound there.
INSTANTIATE_TEST_SUITE_P(Cli, SummaryTables,
                         ::testing::Values(TableCase{0, 200}, TableCase{80, 79}, TableCase{70, 69},
                                           TableCase{200, 199}),
                         [](const auto& row) { return "columns_" + std::to_string(row.param.columns); });

// The bar keeps its width while the bytes done grow from one digit to the
// whole's number of them.
TEST(CliRows, BarKeepsItsWidthAsTheBytesGrow) {
  ravik::cli::PortProgress p;
  p.started = true;
  p.answered = true;
  p.size = 65536;
  p.elapsed = 3.2;
  p.bytesPerSecond = 11059;
  p.secondsLeft = 2.96;
  std::vector<size_t> bars;
  // Chosen for the number of digits: nothing sent, a few KiB, and one byte short of the end. They
  // give 0, 7 and 99 percent, so the percentage grows from one digit to two as well.
  for (uint32_t sent : {0u, 4700u, 65535u}) {
    p.sent = sent;
    // Multiplied in 64 bits because 32 would overflow for anything above about 42.9 million bytes.
    // The division rounds down, so 65535 of 65536 shows 99 and not 100.
    p.percent = static_cast<int32_t>(uint64_t{sent} * 100 / p.size);
    const std::string row = ravik::cli::ProgressRow({}, 0, p, {}, 80, 1);
    // The column of the closing bracket. If the byte figures took more room as they grew, it would
    // move between the three rows.
    bars.push_back(row.find(']'));
  }
  EXPECT_EQ(bars[0], bars[1]);
  EXPECT_EQ(bars[1], bars[2]);
}

// A reporter that the test holds still, as a reader that does not read.
class HeldReporter : public ravik::cli::Reporter {
 public:
  // Blocks the thread that hands out events until the test sets open, and only then records the
  // event. The condition is checked again after each wake-up, so a stray one does no harm, and a
  // release that came before the wait is not missed.
  void Take(const ravik::cli::Event& e, ravik::cli::Streams&) override {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return open; });
    seen.push_back(e);
  }
  // Guards open and seen. The members are public because the test itself does the releasing and
  // the reading.
  std::mutex mutex;
  std::condition_variable released;
  bool open = false;
  std::vector<ravik::cli::Event> seen;
};

// While the reporter is held, posting never waits: a thousand reports go in
// at once, merge into the newest, and the outcome behind them is kept.
TEST(CliOutput, PostNeverWaitsAndMergesOnlyProgress) {
  // A throw-away file stands in for both streams. This test looks at the events that arrive and
  // not at printed text.
  std::FILE* sink = std::tmpfile();
  ASSERT_NE(sink, nullptr);
  ravik::cli::OutputThread output(sink, sink);
  auto held = std::make_unique<HeldReporter>();
  // The plain pointer is taken before ownership moves to the output thread, which keeps the
  // reporter alive while the test still uses it.
  HeldReporter* reporter = held.get();
  output.Add(std::move(held));
  output.Start();
  using EventKind = ravik::cli::Event::Kind;
  // A progress report for one port. The byte count is what identifies it later among the merged
  // ones.
  auto progress = [](uint32_t sent) {
    ravik::cli::Event e;
    e.kind = EventKind::Progress;
    e.progress.resize(1);
    e.progress[0].sent = sent;
    return e;
  };
  ravik::cli::Event begin;
  begin.kind = EventKind::BatchBegin;
  // Something for the reporter to get stuck on: whatever is posted after it piles up behind a Take
  // that does not return.
  output.Post(begin);
  const auto start = std::chrono::steady_clock::now();
  // The last of these says 1000 * 64 = 64000, the only figure that has to survive the merging.
  for (uint32_t i = 1; i <= 1000; ++i) output.Post(progress(i * 64));
  ravik::cli::Event end;
  end.kind = EventKind::PortEnd;
  output.Post(end);
  // Must not replace the 64000 in front of the end: merging across an outcome would change the
  // order in which things happened.
  output.Post(progress(64001));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s) << "no post waited for the reporter";
  // Four is the worst case, with the begin still waiting: the begin, one merged report, the end
  // and the report after it.
  EXPECT_LE(output.Queued(), 4u) << "progress merged while the reporter was held";
  {
    // Set under the mutex, so the change cannot fall between the reporter's check of open and its
    // going to sleep, where the wake-up would be lost.
    std::lock_guard lock(reporter->mutex);
    reporter->open = true;
  }
  reporter->released.notify_all();
  // The list of seen events is read below without the lock, so Finish has to come first: by its
  // return the queue must have been handed over in full.
  EXPECT_EQ(output.Finish().failure, "");
  // The begin, at most the first report taken before the hold, the newest
  // report before the end, the end, and the report after it.
  std::vector<EventKind> kinds;
  for (const auto& e : reporter->seen) kinds.push_back(e.kind);
  // Also protects the index below: size() - 3 is unsigned and would wrap to a huge number for a
  // shorter list.
  ASSERT_GE(kinds.size(), 4u);
  EXPECT_EQ(kinds.front(), EventKind::BatchBegin);
  // Counted from the end, because an early report may or may not have slipped through in front;
  // the last three places are fixed.
  EXPECT_EQ(reporter->seen[kinds.size() - 3].progress.at(0).sent, 64000u) << "the newest report is kept";
  EXPECT_EQ(kinds[kinds.size() - 2], EventKind::PortEnd);
  EXPECT_EQ(reporter->seen.back().progress.at(0).sent, 64001u);
  std::fclose(sink);
}

// A closed reader ends the printing quietly; a full disk is a failure that
// counts only for outcomes.
TEST(CliOutput, FailedWritesCountOnlyForOutcomes) {
  // A Linux device that accepts being opened and refuses each write with ENOSPC, the same error as
  // a full disk.
  std::FILE* full = std::fopen("/dev/full", "w");
  ASSERT_NE(full, nullptr);
  {
    // A Streams of its own inside a block, so that the lost progress line cannot influence the
    // second half of the test.
    ravik::cli::Streams streams(full, full);
    // The last argument says whether the line is an outcome. The write fails just as it does
    // below, but a lost progress line must not make the run count as failed.
    streams.Line(true, "progress", false);
    EXPECT_EQ(streams.Failure(), "") << "progress lost counts for nothing";
  }
  ravik::cli::Streams streams(full, full);
  streams.Line(true, "{\"event\":\"outcome\"}", true);
  // The error has to be known as soon as it is asked for, before the file is closed. Text still
  // sitting in a buffer would have hidden it.
  EXPECT_EQ(streams.Failure(), std::strerror(ENOSPC));
  EXPECT_TRUE(streams.FailedOnStdout());
  std::fclose(full);
}

}  // namespace

// Lines broken at spaces to fit columns - 1, the further pieces indented by
// two; a word too long for the room is cut; a file or a pipe (0 columns) and
// a drawing that moves the cursor are left as they are.
TEST(CliWrap, LinesFitTheTerminal) {
  struct Case {
    const char* text;
    size_t columns;
    const char* fitted;
  };
  // The room is one column less than the terminal and includes the indent. At 12 columns it is 11:
  // "  four five" fills it exactly, while "  three four" would need 12 and is broken. At 9 columns
  // the long word gives 8 letters, then 6 behind the indent, then the rest. A newline already in
  // the text starts a fresh line without indent, and one at the end stays.
  const Case cases[] = {
      {"short line", 40, "short line"},
      {"one two three four five", 12, "one two\n  three\n  four five"},
      {"first line here\nsecond", 11, "first line\n  here\nsecond"},
      {"abcdefghijklmnop", 9, "abcdefgh\n  ijklmn\n  op"},
      {"a long line that would be broken", 0, "a long line that would be broken"},
      {"\r\x1b[K[####----] 50%  a long drawing", 12, "\r\x1b[K[####----] 50%  a long drawing"},
      {"\r\x1b[KCOM3: sending the image\n", 12, "\r\x1b[KCOM3:\n  sending\n  the image\n"},
      // Characters, not bytes: Cyrillic letters take a column each.
      {"байты потерялись на линии", 16, "байты\n  потерялись на\n  линии"},
      {"ends with a newline\n", 12, "ends with a\n  newline\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(ravik::cli::WrapToWidth(c.text, c.columns), c.fitted) << c.text;
}

// The times of the record: UTC, ISO 8601, milliseconds.
TEST(CliRecord, TimesInUtcWithMilliseconds) {
  using namespace std::chrono;
  // Besides the epoch itself, the rows sit where calendar arithmetic tends to go wrong: 2000 is a
  // leap year although it divides by 100, and 2100 is not. The last row is the final millisecond
  // of that February, so a date one day off or a rounded fraction would show.
  const struct {
    int64_t ms;  // since 1970-01-01T00:00:00Z
    const char* text;
  } cases[] = {
      {0, "1970-01-01T00:00:00.000Z"},
      {951'782'400'000 + 1, "2000-02-29T00:00:00.001Z"},          // a leap day of a 400th year
      {1'798'988'510'123, "2027-01-03T15:01:50.123Z"},
      {4'107'542'399'999, "2100-02-28T23:59:59.999Z"},            // 2100 is no leap year
  };
  for (const auto& c : cases) {
    // The clock's own tick differs between platforms, so the milliseconds are cast explicitly to
    // its duration.
    EXPECT_EQ(ravik::cli::UtcTime(system_clock::time_point(duration_cast<system_clock::duration>(milliseconds(c.ms)))),
              c.text);
  }
}

// Words that once said something else than what happened, in both
// languages: a time-out whether or not the device ever answered, a lost
// adapter, a busy port that may be another update, one word for success,
// the system's reason for a full disk, a wrong option value that took the
// port.
TEST(CliWords, SayWhatHappened) {
  using ravik::texts::PickUtf8;
  // The short words for a status in the given language, as a string so that they can be joined and
  // compared by content.
  auto words = [](int32_t status, uint8_t lang) { return std::string(PickUtf8(ravik::texts::OutcomeWords(status), lang)); };
  // Like Parse, but the caller supplies the program name itself, and only the complaint in the
  // chosen language comes back.
  auto refusal = [](std::vector<std::string> args, uint8_t lang) {
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    ravik::cli::UsageProblem problem;
    ravik::cli::ParseOptions(static_cast<int>(argv.size()), argv.data(), problem);
    return lang == 1 ? problem.english : problem.russian;
  };
  for (const uint8_t lang : {uint8_t{0}, uint8_t{1}}) {
    const bool en = lang == 1;
    // Adds the language to a failure message; without it the two rounds of the loop would look the
    // same.
    SCOPED_TRACE(en ? "en" : "ru");
    EXPECT_EQ(words(ravik::StatusTimeout, lang), en ? "device timed out" : "устройство не ответило вовремя");
    EXPECT_EQ(words(ravik::StatusPortStateFailed, lang), en ? "port lost" : "порт пропал");
    // The one-port line and the table say success in one word.
    EXPECT_EQ(words(ravik::StatusOk, lang), en ? "complete" : "готово");
    // The pattern for the one-port line has a placeholder for the port, then the word, then the
    // details. Comparing its start with the status word ties the two texts together: changing one
    // alone fails here.
    EXPECT_EQ(std::string(PickUtf8(ravik::texts::kLineComplete, lang)).rfind("{}: " + words(ravik::StatusOk, lang) + ": ", 0), 0u);
    const std::string busy = PickUtf8(ravik::texts::kHintBusy, lang);
    EXPECT_NE(busy.find(en ? "may be in the middle of an update: let it finish" : "может быть посреди обновления"),
              std::string::npos)
        << busy;
    // In English the system's own words are passed on; Russian has a sentence of its own, so it
    // does not depend on the locale of the machine.
    EXPECT_EQ(ravik::texts::ErrnoReasonText(ENOSPC, lang), en ? std::strerror(ENOSPC) : "на устройстве не осталось места");
    // The option swallows COM8, and firmware.frw, the only word left, becomes the file. The plain
    // "expected PORT... and FILE" would puzzle someone who did type a port, so the message says
    // where it went and how to write it.
    EXPECT_EQ(refusal({"ravik-update-cli", "--trace", "COM8", "firmware.frw"}, lang),
              en ? "--trace took 'COM8' as its value, which left no PORT; give the value after '=': --trace=FILE PORT... FILE"
                 : "--trace взял «COM8» как своё значение, и ПОРТ не остался; укажите значение после «=»: "
                   "--trace=ФАЙЛ ПОРТ... ФАЙЛ");
    // An empty argument still counts as given, so the complaint is about the name and not about a
    // missing file. A script with an unset variable in quotes produces just this.
    EXPECT_EQ(refusal({"ravik-update-cli", "COM3", ""}, lang), en ? "an empty image file name" : "пустое имя файла образа");
  }
}
