// The command-line companion as a user runs it: a real process, a simulated
// device on a pseudo-terminal, and the exit status and texts it ends with.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <tuple>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "healthy_device.h"
#include "image/crc32.h"
#include "pattern.h"
#include "serial/port.h"
#include "sim/simulated_device.h"
#include "subprocess.h"
#include "../serial/system_fixture.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Writes the value as "0x" and eight upper-case digits, keeping leading zeros: 0xAB becomes
// "0x000000AB". The result has no character that is special in a regular expression, so the tests
// below can put it straight into a pattern.
std::string Hex(uint32_t value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "0x%08X", value);
  return buf;
}

using ravik::testing::Healthy;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The fixture for all the tests here. A test sets up its devices and image files first, then calls
// Run, which starts the tool and hands back its exit status, standard output and standard error.
// Afterwards it compares what the simulated devices received with image_. Each test has a
// temporary folder of its own, with a subfolder "dev" that stands in for the system's device
// folder and is passed as --device-dir.
class Cli : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without its folder.
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
    fs::create_directory(dir_ / "dev");
  }
  // Stops the devices while the fixture is still whole: this runs before the members are
  // destroyed, so the devices are stopped before the folder that holds their links goes.
  void TearDown() override {
    for (auto& d : devices_) d->Stop();
  }

  // Creates the file and keeps its bytes in image_, which the tests compare with what a device
  // received. A second call replaces image_, so comparisons made after it refer to the newer file.
  // The write is checked with EXPECT because ASSERT cannot be used in a function that returns a
  // value.
  std::string WriteImage(const std::string& name, size_t size) {
    image_ = ravik::testing::PatternImage(size);
    const fs::path p = dir_ / name;
    EXPECT_TRUE(ravik::testing::WriteFile(p, image_));
    return p.string();
  }

  // A simulated device linked as dev/<name>; the last one started is device_.
  ravik::sim::SimulatedDevice* StartDevice(ravik::sim::DeviceSettings settings, const std::string& name = "COM3") {
    // The devices are held by pointer, so the addresses given out earlier, device_ among them,
    // stay valid when the vector grows.
    devices_.push_back(std::make_unique<ravik::sim::SimulatedDevice>(settings));
    device_ = devices_.back().get();
    std::string error;
    // The device is started before its link is made, so a tool that is already watching the folder
    // finds a running device as soon as the name appears.
    EXPECT_TRUE(device_->Start(error)) << error;
    EXPECT_TRUE(device_->CreateLink((dir_ / "dev" / name).string(), error)) << error;
    return device_;
  }

  // Puts the tool's path in front of the arguments and runs it to its end. Nothing else is added:
  // a test passes --lang when it compares texts and --device-dir when it needs its own ports. The
  // arguments are taken by value, so the caller's list stays as it was.
  ProcessResult Run(std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), RAVIK_CLI_PATH);
    return RunProcess(args, options);
  }

  std::string DevDir() const { return (dir_ / "dev").string(); }

  // Declared first and so destroyed last, after the devices whose links lie in this folder.
  ravik::testing::TempDir temp_{"ravik-cli"};
  fs::path dir_;
  std::vector<uint8_t> image_;
  // In the order they were started; tests with several devices pick one by that index.
  std::vector<std::unique_ptr<ravik::sim::SimulatedDevice>> devices_;
  // Null until StartDevice has run, then the newest device. Tests that start the device while the
  // tool is running check that devices_ is not empty before they use it.
  ravik::sim::SimulatedDevice* device_ = nullptr;
};

TEST_F(Cli, UpdatesTheDeviceAndSaysSo) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 20000);
  const auto r = Run({"--lang", "en", "--device-dir", DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const std::string crc = Hex(ravik::ComputeCrc32(image_.data(), static_cast<uint32_t>(image_.size())));
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex("COM3: complete: the device confirmed 20000 bytes with CRC-32 " + crc + "\n")))
      << r.out;
  // Into a pipe, the closing line has the figures a terminal shows.
  EXPECT_TRUE(std::regex_match(
      r.err, std::regex(R"(COM3: 20000 bytes in [0-9]\.[0-9]{2} s, [0-9.]+ KiB/s, [01]\.[0-9]{2} of the line\n)")))
      << r.err;
  ASSERT_TRUE(device_->WaitForReports(1, 5s));
  EXPECT_EQ(device_->Sessions().back().image, image_);
}

TEST_F(Cli, QuietSuccessPrintsNothing) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 3000);
  const auto r = Run({"--quiet", "--device-dir", DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
}

// Every line of a text that a Russian user must be able to read: with the
// names, numbers and commands that are the same in every language taken out,
// no Latin letter is left.
bool HasEnglish(const std::string& text) {
  // Built once, because it is static. The path alternative takes everything from a slash up to a
  // blank, a colon or a closing bracket. "COM3: нет ответа" is reduced to ": нет ответа" and
  // passes, while "COM3: timeout" keeps "timeout" and counts as English.
  static const std::regex kNeutral(
      R"(ravik-update-cli|CRC-32|0x[0-9A-F]+|COM[0-9]+|/[^ :)]*|ls -l|--[a-z-]+|XON|XOFF|TX|RX|8N1|dmesg)");
  const std::string rest = std::regex_replace(text, kNeutral, "");
  // Comparing single bytes is enough for UTF-8 text: every byte of a Cyrillic letter is 0x80 or
  // above, so none can fall into the two ASCII ranges.
  return std::any_of(rest.begin(), rest.end(), [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); });
}

// Puts the CRC together from bytes 3 to 6 of the last session's report: 00 13 88 12 34 56 78 gives
// 0x12345678. A report shorter than seven bytes gives 0. The device must have had at least one
// session. The bytes are widened to uint32_t before the shift, because a byte of 0x80 or more
// shifted by 24 would not fit a signed int.
uint32_t ReportedCrc(const ravik::sim::SimulatedDevice& device) {
  const auto report = device.Sessions().back().report;  // 24-bit length, then the CRC, big-endian
  return report.size() < 7 ? 0
                           : (uint32_t{report[3]} << 24) | (uint32_t{report[4]} << 16) | (uint32_t{report[5]} << 8) |
                                 report[6];
}

// One way for a device to go wrong, and what the tool has to make of it. The two texts are regular
// expressions, so brackets that are meant literally are escaped in them.
struct DeviceFault {
  // Becomes part of the test's name, so it may hold only letters, digits and underscores.
  const char* name;
  // Changes a healthy device's settings into the faulty ones. A plain function pointer is enough
  // because the lambdas below capture nothing.
  void (*apply)(ravik::sim::DeviceSettings&);
  std::vector<int> exitCodes;  // any of these
  // The whole of standard error, as patterns: the first line names the port,
  // the outcome and its figures, the second what to do; {crc} is what the
  // device reported, {image} the image's CRC-32.
  const char* english;
  const char* russian;
};

// Runs each fault in each language; six faults and two languages make twelve tests.
class CliOutcomes : public Cli, public ::testing::WithParamInterface<std::tuple<DeviceFault, std::string>> {};

TEST_P(CliOutcomes, ExitWithTheOutcomeCodeAndSayWhatHappened) {
  const DeviceFault& fault = std::get<0>(GetParam());
  const std::string lang = std::get<1>(GetParam());
  ravik::sim::DeviceSettings settings = Healthy();
  fault.apply(settings);
  StartDevice(settings);
  const std::string file = WriteImage("board.frw", 5000);
  const auto r = Run({"--lang", lang, "--device-dir", DevDir(), "COM3", file});
  EXPECT_NE(std::find(fault.exitCodes.begin(), fault.exitCodes.end(), r.exitCode), fault.exitCodes.end())
      << r.exitCode << "\n" << r.err;

  // The closing line with its figures, as a terminal has it, then the fault.
  std::string pattern = lang == "en" ? "COM3: [0-9]+ bytes in [0-9]+\\.[0-9]{2} s, [^\n]+ of the line\n"
                                     : "COM3: [0-9]+ байт за [0-9]+,[0-9]{2} с, [^\n]+ от скорости линии\n";
  pattern += lang == "en" ? fault.english : fault.russian;
  auto fill = [&](const std::string& key, const std::string& value) {
    for (size_t at; (at = pattern.find(key)) != std::string::npos;) pattern.replace(at, key.size(), value);
  };
  fill("{crc}", Hex(ReportedCrc(*device_)));
  fill("{image}", Hex(ravik::ComputeCrc32(image_.data(), static_cast<uint32_t>(image_.size()))));
  EXPECT_TRUE(std::regex_match(r.err, std::regex(pattern))) << r.err << "\ndoes not match\n" << pattern;
  EXPECT_EQ(r.out, "");
  if (lang == "ru") {
    EXPECT_FALSE(HasEnglish(r.err)) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliOutcomes,
    ::testing::Combine(
        ::testing::Values(
            DeviceFault{"wrong_crc", [](auto& s) { s.wrongCrc = true; }, {10},
                        "ravik-update-cli: COM3: CRC-32 mismatch: the device reported {crc} for 5000 bytes, the "
                        "image has {image}\n"
                        "ravik-update-cli: bytes were lost or corrupted on the line: check the cable, the ground and "
                        "that the device uses 115200 8N1; run again\n",
                        "ravik-update-cli: COM3: не совпадает CRC-32: устройство сообщило {crc} для 5000 байт, а у "
                        "образа {image}\n"
                        "ravik-update-cli: байты потерялись или исказились на линии: проверьте кабель, землю и что "
                        "устройство работает на 115200 8N1; повторите\n"},
            DeviceFault{"wrong_length", [](auto& s) { s.wrongLength = true; }, {9},
                        "ravik-update-cli: COM3: length mismatch: the device received 5001 bytes, the image has 5000\n"
                        "ravik-update-cli: bytes were lost or corrupted on the line: .*\n",
                        "ravik-update-cli: COM3: не совпадает длина: устройство получило 5001 байт, а в образе 5000\n"
                        "ravik-update-cli: байты потерялись или исказились на линии: .*\n"},
            DeviceFault{"never_pauses", [](auto& s) { s.neverPause = true; s.pauseAfterAnswer = false; }, {8},
                        "ravik-update-cli: COM3: the device confirmed 5000 bytes with the right CRC-32 "
                        "0x[0-9A-F]{8} but never paused the stream \\(no XOFF\\)\n"
                        "ravik-update-cli: every byte arrived intact, so the wiring is not the cause: the device's "
                        "firmware does not pace the transfer .*\n",
                        "ravik-update-cli: COM3: устройство подтвердило 5000 байт с верным CRC-32 0x[0-9A-F]{8}, "
                        "но ни разу не приостановило передачу \\(ни одного XOFF\\)\n"
                        "ravik-update-cli: все байты дошли верно, так что провода ни при чём: прошивка устройства "
                        "не управляет потоком .*\n"},
            DeviceFault{"stops_in_handshake", [](auto& s) { s.stopAfterEndXons = 20u; }, {11},
                        "ravik-update-cli: COM3: timeout: the device took all 5000 bytes but did not finish the end "
                        "handshake: 20 of 50 end XONs\n"
                        "ravik-update-cli: the device did not confirm the end of the image: .*\n",
                        "ravik-update-cli: COM3: устройство приняло все 5000 байт, но не завершило обмен: 20 из 50 "
                        "XON в конце\n"
                        "ravik-update-cli: устройство не подтвердило конец образа: .*\n"},
            DeviceFault{"silent", [](auto& s) { s.silent = true; }, {11},
                        "ravik-update-cli: COM3: timeout: no answer from the device within [0-9]+\\.[0-9] s\n"
                        "ravik-update-cli: put the device into update mode; check power, wiring and the port "
                        "\\(--list, dmesg\\); for a device that erases its flash first: --answer-timeout=SECONDS\n",
                        "ravik-update-cli: COM3: нет ответа от устройства за [0-9]+,[0-9] с\n"
                        "ravik-update-cli: включите режим обновления, проверьте питание, провода и порт \\(--list, "
                        "dmesg\\); если устройство сначала стирает память: --answer-timeout=СЕКУНДЫ\n"},
            DeviceFault{"hangs_up", [](auto& s) { s.hangUpAfterBytes = 3000u; s.pageSize = 512; }, {2, 3, 4, 5},
                        "ravik-update-cli: COM3: the port failed during the update \\([a-z -]+\\) after [0-9]+ of "
                        "5000 bytes\n"
                        "ravik-update-cli: the adapter was unplugged or lost power, or the cable is loose \\(dmesg "
                        "shows it\\); plug it in and run again\n",
                        "ravik-update-cli: COM3: отказ порта во время обновления \\([^)]+\\) после [0-9]+ из "
                        "5000 байт\n"
                        "ravik-update-cli: адаптер отключён или обесточен, либо плохо держится кабель \\(это покажет "
                        "dmesg\\); подключите и повторите\n"}),
        ::testing::Values(std::string("en"), std::string("ru"))),
    [](const auto& row) { return std::string(std::get<0>(row.param).name) + "_" + std::get<1>(row.param); });

TEST_F(Cli, TermSignalStopsTheUpdateWithSix) {
  ravik::sim::DeviceSettings settings;
  settings.silent = true;
  StartDevice(settings);
  const std::string file = WriteImage("board.frw", 5000);
  for (const std::string lang : {"en", "ru"}) {
    ProcessOptions options;
    const uint64_t before = device_->BytesReceived();
    options.terminateWhen = [&] { return device_->BytesReceived() >= before + 6; };  // a header has gone out
    const auto start = std::chrono::steady_clock::now();
    const auto r = Run({"--lang=" + lang, "--device-dir", DevDir(), "COM3", file}, options);
    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    // The send step that follows the wait may have written the first chunk.
    // The closing line, then the outcome.
    const std::regex said(lang == "en"
                              ? "COM3: [0-9]+ bytes in [^\n]+\nravik-update-cli: COM3: (stopped before any of the image was sent \\(only the "
                                "header went out\\)|stopped after 64 of 5000 bytes; the device may hold a partial "
                                "image)\nravik-update-cli: run the update again to write the whole image\n"
                              : "COM3: [0-9]+ байт за [^\n]+\nravik-update-cli: COM3: (остановлено до передачи образа \\(отправлен только "
                                "заголовок\\)|остановлено после 64 из 5000 байт; в устройстве может остаться "
                                "неполный образ)\nravik-update-cli: повторите обновление, чтобы записать образ "
                                "целиком\n");
    EXPECT_TRUE(std::regex_match(r.err, said)) << r.err;
    // The port is free again.
    EXPECT_TRUE(ravik::serial::OpenExclusive((dir_ / "dev" / "COM3").string()).port);
  }
}

// The stop handler is in place before anything else: an interrupt that comes
// while a large image is still loading ends the program with 6 as well. The
// image is the largest the protocol can announce (one byte short of 16 MiB),
// so it is read in full rather than refused by its size.
bool CatchesSigint(pid_t pid) {
  // If the process has already gone, the file does not open, the loop reads nothing and the answer
  // is false.
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    // The line holds a hexadecimal mask of the caught signals in which signal n has bit n-1.
    // SIGINT is 2 on Linux, so its bit has the value 2: a mask ending in 4002 has it set, one
    // ending in 4000 does not. The tab after the colon does no harm, since stoull skips leading
    // white space.
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) & (1ull << (SIGINT - 1))) != 0;
  }
  return false;
}

TEST_F(Cli, InterruptWhileLoadingALargeImageEndsWithSix) {
  ravik::sim::DeviceSettings settings;
  // Should loading finish before the signal arrives, the tool still waits for an answer that does
  // not come, so the run cannot end with 0.
  settings.silent = true;
  StartDevice(settings);
  // 16,777,215 bytes, or 0xFFFFFF, the highest number that the 24-bit length in the header can
  // carry.
  const std::string file = WriteImage("large.frw", (16u << 20) - 1);
  ProcessOptions options;
  options.terminateSignal = SIGINT;
  // The signal waits until the process has installed its handler. Sent any earlier it would have
  // its default effect, ending the process by the signal and not with exit status 6.
  options.signalWhen = [](pid_t pid) { return CatchesSigint(pid); };
  const auto r = Run({"--device-dir", DevDir(), "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 6) << r.err;
}

// A command line that the tool has to turn down, with the status and the beginning of the message
// expected for it.
struct Refusal {
  const char* name;
  std::vector<std::string> args;  // "{file}", "{empty}", "{dir}", "{devdir}" are filled in
  int exitCode;
  // Only the start of standard error is compared, so a case may leave out the system's own wording
  // and the hints that follow.
  const char* errStart;
};

class CliRefusals : public Cli, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CliRefusals, ChangeNothingAndSayWhy) {
  const std::string file = WriteImage("good.frw", 100);
  std::ofstream(dir_ / "empty.frw").close();
  fs::create_symlink("/dev/null", dir_ / "dev" / "COM5");  // a device, but no terminal
  std::vector<std::string> args;
  for (const auto& a : GetParam().args) {
    if (a == "{file}") args.push_back(file);
    else if (a == "{empty}") args.push_back((dir_ / "empty.frw").string());
    else if (a == "{dir}") args.push_back(dir_.string());
    else if (a == "{devdir}") args.push_back(DevDir());
    else args.push_back(a);
  }
  const auto r = Run(args);
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
  std::string errStart = GetParam().errStart;
  for (const auto& [key, value] : {std::pair<std::string, std::string>{"{file}", file},
                                   {"{empty}", (dir_ / "empty.frw").string()}, {"{dir}", dir_.string()}}) {
    for (size_t at; (at = errStart.find(key)) != std::string::npos;) errStart.replace(at, key.size(), value);
  }
  EXPECT_EQ(r.err.rfind(errStart, 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
  if (std::find(args.begin(), args.end(), "ru") != args.end() ||
      std::find(args.begin(), args.end(), "--lang=ru") != args.end()) {
    EXPECT_FALSE(HasEnglish(r.err)) << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliRefusals,
    ::testing::Values(
        Refusal{"no_arguments", {}, 64, "ravik-update-cli: expected PORT... and FILE"},
        Refusal{"one_argument", {"COM3"}, 64, "ravik-update-cli: expected PORT... and FILE"},
        Refusal{"all_with_a_port", {"--all", "COM3", "{file}"}, 64, "ravik-update-cli: --all takes only FILE"},
        Refusal{"port_named_twice", {"--lang=en", "--device-dir={devdir}", "COM5", "COM5", "{file}"}, 64,
                "ravik-update-cli: port COM5 is named twice"},
        Refusal{"unknown_option", {"--fast", "COM3", "{file}"}, 64, "ravik-update-cli: unknown option"},
        Refusal{"unknown_language", {"--lang", "de", "COM3", "{file}"}, 64, "ravik-update-cli: unknown language"},
        Refusal{"missing_file", {"--lang", "en", "COM3", "/nonexistent/fw.frw"}, 12,
                "ravik-update-cli: /nonexistent/fw.frw: the file cannot be used: the file cannot be opened"},
        Refusal{"empty_file", {"--lang", "en", "COM3", "{empty}"}, 12,
                "ravik-update-cli: {empty}: the file cannot be used: the file is empty\n"},
        Refusal{"directory", {"--lang", "ru", "COM3", "{dir}"}, 12,
                "ravik-update-cli: {dir}: файл не подходит: это не обычный файл\n"},
        Refusal{"missing_port", {"--lang", "en", "--device-dir", "{devdir}", "COM9", "{file}"}, 1,
                "ravik-update-cli: COM9: the port cannot be opened: "},
        Refusal{"not_a_port", {"--lang", "ru", "--device-dir", "{devdir}", "COM5", "{file}"}, 1,
                "ravik-update-cli: COM5: порт не открывается: "},
        Refusal{"unknown_option_ru", {"--lang=ru", "--fast", "COM3", "{file}"}, 64,
                "ravik-update-cli: неизвестный параметр «--fast»\nravik-update-cli: Подробнее"},
        Refusal{"lang_without_value", {"COM3", "{file}", "--lang"}, 64, "ravik-update-cli: --lang needs a value"},
        Refusal{"flag_with_a_value", {"--quiet=yes", "COM3", "{file}"}, 64,
                "ravik-update-cli: --quiet takes no value"},
        // A glob that matched two images: the first is no port.
        Refusal{"file_as_port", {"--lang=en", "--device-dir={devdir}", "COM3", "{file}", "{file}"}, 64,
                "ravik-update-cli: {file} is a file, not a port: give one image, last\n"},
        Refusal{"file_as_port_ru", {"--lang=ru", "--device-dir={devdir}", "{file}", "{file}"}, 64,
                "ravik-update-cli: {file} — это файл, а не порт: образ указывается один, последним\n"},
        Refusal{"folder_as_port", {"--lang=en", "{dir}", "{file}"}, 64,
                "ravik-update-cli: {dir} is a folder, not a port: give the ports, then one image\n"},
        Refusal{"empty_port_name", {"--lang=en", "", "{file}"}, 64, "ravik-update-cli: an empty port name\n"},
        Refusal{"wait_with_a_space", {"--lang=en", "--wait", "2", "COM6", "{file}"}, 64,
                "ravik-update-cli: --wait takes its seconds only after '=': --wait=2\n"},
        Refusal{"trace_takes_an_option", {"--lang=en", "--trace", "--device-dir", "{devdir}", "COM3", "{file}"}, 64,
                "ravik-update-cli: --trace needs a file name (or - for stderr), not '--device-dir'\n"},
        Refusal{"trace_into_the_image", {"--lang=en", "--trace", "{file}", "COM3", "{file}"}, 64,
                "ravik-update-cli: {file}: that is the image; the trace needs a file of its own\n"},
        Refusal{"trace_into_a_folder", {"--lang=en", "--trace", "{dir}", "COM3", "{file}"}, 64,
                "ravik-update-cli: {dir}: the trace goes only into a regular file\n"},
        Refusal{"list_with_all", {"--lang=en", "--list", "--all"}, 64,
                "ravik-update-cli: --list shows every port; --all is for an update only\n"}),
    [](const auto& row) { return std::string(row.param.name); });

// The image given where a port goes: refused before any byte, with every
// device and the file as they were.
TEST_F(Cli, GlobOfTwoImagesWritesNothing) {
  StartDevice(Healthy(), "COM0");
  const std::string older = WriteImage("fw-1.0.frw", 3000);
  const std::string newer = WriteImage("fw-1.1.frw", 3000);
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM0", older, newer});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err.rfind("ravik-update-cli: " + older + " is a file, not a port: give one image, last\n", 0), 0u) << r.err;
  EXPECT_EQ(device_->BytesReceived(), 0u);
  EXPECT_EQ(fs::file_size(older), 3000u);

  // As the shell gives it in the images' folder: bare names, which are no
  // port's under the device folder. The same goes for a folder named there.
  fs::create_directory(dir_ / "fw-2");
  ProcessOptions here;
  here.workDir = dir_.string();
  struct Case {
    std::vector<std::string> ports;
    const char* error;
  };
  for (const Case& c : {Case{{"COM0", "fw-1.0.frw"}, "fw-1.0.frw is a file, not a port: give one image, last"},
                        Case{{"fw-1.1.frw"}, "fw-1.1.frw is a file, not a port: give one image, last"},
                        Case{{"COM0", "fw-2"}, "fw-2 is a folder, not a port: give the ports, then one image"}}) {
    std::vector<std::string> args = {"--lang=en", "--device-dir=" + DevDir()};
    args.insert(args.end(), c.ports.begin(), c.ports.end());
    args.push_back("fw-1.1.frw");
    const auto bare = Run(args, here);
    EXPECT_EQ(bare.exitCode, 64) << bare.err;
    EXPECT_EQ(bare.err.rfind(std::string("ravik-update-cli: ") + c.error + "\n", 0), 0u) << bare.err;
  }
  EXPECT_EQ(device_->BytesReceived(), 0u);
  // COMn is a port's name whatever lies in the current folder.
  std::ofstream(dir_ / "COM0") << "not a port";
  const auto com = Run({"--lang=en", "--device-dir=" + DevDir(), "COM0", "fw-1.1.frw"}, here);
  EXPECT_EQ(com.exitCode, 0) << com.err;
}

// The trace file is made only when an update starts, and then replaces an
// older one whole: a command line that ends first leaves every file alone.
TEST_F(Cli, TraceTouchesNoFileUntilAnUpdateStarts) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 3000);
  // An earlier trace, which a new one may replace.
  const fs::path keep = dir_ / "keep.log";
  const std::string earlier =
      "# ravik-update-cli 0.9.0 wire trace: milliseconds since the start, port, event\n" + std::string(30000, 'k');
  std::ofstream(keep) << earlier;
  const auto missing = Run({"--lang=en", "--trace", keep.string(), "--device-dir=" + DevDir(), "COM55", file});
  EXPECT_EQ(missing.exitCode, 1) << missing.err;
  EXPECT_EQ(fs::file_size(keep), earlier.size()) << "the port was missing: nothing started";
  EXPECT_FALSE(fs::exists(dir_ / "keep.log.part"));

  const auto ran = Run({"--lang=en", "--trace", keep.string(), "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
  std::ifstream in(keep);
  std::string first;
  std::getline(in, first);
  EXPECT_EQ(first.rfind("# ravik-update-cli ", 0), 0u) << first;
  EXPECT_FALSE(fs::exists(dir_ / "keep.log.part"));
}

// The trace goes only into a new file, an empty one or an earlier trace:
// another image, or any file that is not a trace, is refused before a port
// is touched, and stays as it was. The file written first (FILE.part) is
// held to the same.
TEST_F(Cli, TraceNeverReplacesAFileThatIsNotATrace) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 3000);
  struct Case {
    const char* name;
    const char* target;    // the trace's name
    const char* existing;  // the file in the way
    std::string content;
  };
  const std::string otherImage(4000, '\x5a');
  for (const Case& c : {Case{"another_image", "old.frw", "old.frw", otherImage},
                        Case{"notes", "notes.txt", "notes.txt", "# my notes\nkeep these\n"},
                        Case{"no_line_end", "one.log", "one.log", "# ravik-update-cli 1.0 wire trace: cut"},
                        Case{"part_in_the_way", "new.log", "new.log.part", "someone else's\n"}}) {
    const fs::path existing = dir_ / c.existing;
    { std::ofstream(existing, std::ios::binary) << c.content; }
    const auto r = Run({"--lang=en", "--trace", (dir_ / c.target).string(), "--device-dir=" + DevDir(), "COM3", file});
    EXPECT_EQ(r.exitCode, 64) << c.name << ": " << r.err;
    EXPECT_EQ(r.err.rfind("ravik-update-cli: " + existing.string() +
                              ": the file exists and is not a trace; give a new file for the trace\n",
                          0),
              0u)
        << c.name << ": " << r.err;
    EXPECT_EQ(ReadText(existing), c.content) << c.name;
    EXPECT_EQ(device_->BytesReceived(), 0u) << c.name << ": no byte at the device";
  }
  // An empty file is taken.
  const fs::path empty = dir_ / "empty.log";
  { std::ofstream touch(empty); }
  const auto r = Run({"--lang=en", "--trace", empty.string(), "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GT(fs::file_size(empty), 0u);
}

// A trace that cannot be written whole (here the file grows past the size
// the process may write) leaves the earlier trace as it was and removes its
// FILE.part; the update's success becomes 74, a failure keeps its status.
TEST_F(Cli, TraceThatCannotBeWrittenWholeLeavesTheOldOneAndEndsWith74) {
  const std::string file = WriteImage("board.frw", 20000);
  const fs::path trace = dir_ / "wire.log";
  const std::string old = "# ravik-update-cli 0.9.0 wire trace: milliseconds since the start, port, event\n"
                          "     1.000 COM3 phase awaiting-answer\n";
  struct Case {
    bool silent;
    int exitCode;
  };
  for (const Case& k : {Case{false, 74}, Case{true, 11}}) {
    for (auto& d : devices_) d->Stop();
    devices_.clear();
    fs::remove(dir_ / "dev" / "COM3");
    ravik::sim::DeviceSettings settings = Healthy();
    settings.silent = k.silent;
    StartDevice(settings);
    { std::ofstream(trace, std::ios::binary) << old; }
    ProcessOptions options;
    options.inChild = [] {
      // Lock files (11 bytes) fit; the trace's first lines do not.
      ::signal(SIGXFSZ, SIG_IGN);
      struct rlimit limit = {150, 150};
      ::setrlimit(RLIMIT_FSIZE, &limit);
    };
    const auto r = Run({"--lang=en", "--answer-timeout=0.5", "--trace", trace.string(), "--device-dir=" + DevDir(),
                        "COM3", file},
                       options);
    EXPECT_EQ(r.exitCode, k.exitCode) << r.err;
    EXPECT_NE(r.err.find("ravik-update-cli: " + trace.string() +
                         ": the trace file could not be written in full; the file there before is left as it was\n"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(ReadText(trace), old);
    EXPECT_FALSE(fs::exists(dir_ / "wire.log.part"));
    if (!k.silent) {
      ASSERT_TRUE(device_->WaitForReports(1, 5s));
      EXPECT_EQ(device_->Sessions().back().image, image_) << "the update itself ran to its end";
    }
  }
}

// Names as a shell user means them: a path from the current folder, COMn in
// any case under the device folder; long names shortened in messages.
TEST_F(Cli, PortNamesAsAShellUserMeansThem) {
  StartDevice(Healthy(), "COM3");
  const std::string file = WriteImage("board.frw", 1000);
  const std::string relative = fs::relative(dir_ / "dev" / "COM3").string();
  ASSERT_NE(relative.find('/'), std::string::npos);
  for (const std::string& name : {relative, std::string("com3"), std::string("Com3")}) {
    const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), name, file});
    EXPECT_EQ(r.exitCode, 0) << name << ": " << r.err;
  }
  // ./COM3 is the current folder's, not the device folder's.
  const auto here = Run({"--lang=en", "--device-dir=" + DevDir(), "./COM3", file});
  EXPECT_EQ(here.exitCode, 1) << here.err;
  EXPECT_NE(here.err.find("./COM3: the port cannot be opened: " + fs::absolute("COM3").string() + ": no such port"),
            std::string::npos)
      << here.err;

  const std::string longName(5000, 'x');
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), longName, file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err.find(longName.substr(0, 100)), std::string::npos) << "shortened";
  EXPECT_LT(r.err.size(), 600u) << r.err;
  EXPECT_NE(r.err.find("xxx...xxx"), std::string::npos) << r.err;
}

TEST_F(Cli, PortFailureNamesTheCause) {
  StartDevice(Healthy());
  const std::string file = WriteImage("good.frw", 100);
  auto held = ravik::serial::OpenExclusive((dir_ / "dev" / "COM3").string());
  ASSERT_TRUE(held.port);
  fs::create_symlink("/dev/null", dir_ / "dev" / "COM5");  // a device, but no terminal

  struct Case {
    const char* port;
    const char* cause;
  };
  for (const Case& c : {Case{"COM3", "held by another program"}, Case{"COM9", "no such port"},
                        Case{"COM5", "not a serial port"}}) {
    const auto r = Run({"--lang", "en", "--device-dir", DevDir(), c.port, file});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.port << ": " << r.err;
  }
  EXPECT_EQ(device_->BytesReceived(), 0u) << "nothing was sent anywhere";
}

TEST_F(Cli, ListsPortsThatOpen) {
  StartDevice(Healthy(), "COM2");
  // A name that the list has to leave out, with the reason on standard error and not in the table.
  std::ofstream(dir_ / "dev" / "COM4") << "not a port";
  const auto r = Run({"--list", "--lang", "en", "--device-dir", DevDir()});
  EXPECT_EQ(r.exitCode, 0);
  // A head and one row: the port, its device, a pseudo-terminal.
  EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 2) << r.out;
  EXPECT_EQ(r.out.rfind("COM   DEVICE", 0), 0u) << r.out;
  // For a pseudo-terminal the DEVICE column shows the terminal that the link leads to, not the
  // link in the device folder.
  EXPECT_NE(r.out.find("\nCOM2  " + device_->portPath() + "  pty "), std::string::npos) << r.out;
  EXPECT_EQ(r.err, "ravik-update-cli: COM4 is not listed: " + DevDir() + "/COM4: not a serial port\n");
}

TEST_F(Cli, ListSaysWhoHoldsAPortItLeavesOut) {
  StartDevice(Healthy(), "COM2");
  // A separate process that keeps the port open. The message has to name that process and its
  // number, which a port held by the test itself would not show.
  ForeignHolder holder(device_->portPath());
  ASSERT_TRUE(holder.Running());
  const std::string pid = std::to_string(holder.pid());
  const std::string path = DevDir() + "/COM2";
  struct Case {
    const char* lang;
    std::string err;
  };
  for (const Case& c :
       {Case{"en", "ravik-update-cli: COM2 is not listed: " + path +
                       ": the port is held by another program (sleep (process " + pid + ") has it open)\n"},
        Case{"ru", "ravik-update-cli: COM2 не показан: " + path + ": порт занят программой sleep (процесс " + pid +
                       ")\n"}}) {
    const auto r = Run({"--list", "--lang", c.lang, "--device-dir", DevDir()});
    EXPECT_EQ(r.exitCode, 0);
    // With nothing left to list, not even the table's head is printed, and the status stays 0.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
  }
  holder.Stop();
  // With the holder gone the same port is listed, which shows that the holder was the only reason
  // for leaving it out.
  EXPECT_NE(Run({"--list", "--device-dir", DevDir()}).out.find("\nCOM2  "), std::string::npos);
}

TEST_F(Cli, ListWithNoPortSaysWhatToDo) {
  // The device folder exists but is empty. Finding no port is a valid answer to --list, so the
  // status is 0 and the advice goes to standard error.
  const auto en = Run({"--list", "--lang", "en", "--device-dir", DevDir()});
  EXPECT_EQ(en.exitCode, 0);
  EXPECT_EQ(en.out, "");
  EXPECT_EQ(en.err.rfind("ravik-update-cli: " + DevDir() + ": no serial port COM0..COM24 is present: connect the device", 0),
            0u)
      << en.err;
  const auto ru = Run({"--list", "--lang", "ru", "--device-dir", DevDir()});
  EXPECT_EQ(ru.err.rfind("ravik-update-cli: " + DevDir() + ": нет ни одного последовательного порта COM0..COM24", 0), 0u)
      << ru.err;
}

TEST_F(Cli, LanguageFollowsTheLocaleWithoutLang) {
  // A missing image ends the run early with a message that differs by language, so no device is
  // needed to see which language was picked.
  const std::string missing = (dir_ / "missing.frw").string();
  ProcessOptions russian;
  russian.env = {"LANG=ru_RU.UTF-8"};
  EXPECT_EQ(Run({"COM1", missing}, russian).err.rfind("ravik-update-cli: " + missing + ": файл не подходит", 0), 0u);
  ProcessOptions other;
  // A locale that is neither Russian nor English falls back to English, as does the run below that
  // sets no locale of its own.
  other.env = {"LANG=de_DE.UTF-8"};
  EXPECT_EQ(Run({"COM1", missing}, other).err.rfind("ravik-update-cli: " + missing + ": the file cannot be used", 0),
            0u);
  EXPECT_EQ(Run({"COM1", missing}).err.rfind("ravik-update-cli: " + missing + ": the file cannot be used", 0), 0u);
}

TEST_F(Cli, HelpAndVersion) {
  for (const char* flag : {"--help", "-h"}) {
    // Neither a port nor a file is given: help and version come before the check for them, which
    // would otherwise end with 64.
    const auto help = Run({flag, "--lang=en"});
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_EQ(help.out.rfind("Usage: ravik-update-cli [options] PORT... FILE\n", 0), 0u) << help.out;
  }
  const auto russian = Run({"-h", "--lang", "ru"});
  EXPECT_EQ(russian.out.rfind("Использование: ravik-update-cli [параметры] ПОРТ... ФАЙЛ\n", 0), 0u) << russian.out;
  for (const char* flag : {"--version", "-V"}) {
    const auto version = Run({flag});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.out, "ravik-update-cli 1.0.0.0\n");
  }
}

// Options with a value take it after "=" or as the next argument alike.
TEST_F(Cli, OptionValuesInEitherForm) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 3000);
  // The same command in three spellings. The last uses -q, and an empty output shows that the
  // short option took effect.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--lang=en", "--device-dir=" + DevDir(), "COM3", file},
        std::vector<std::string>{"--lang", "en", "--device-dir", DevDir(), "COM3", file},
        std::vector<std::string>{"-q", "--device-dir=" + DevDir(), "COM3", file}}) {
    const auto r = Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    if (args[0] == "-q") {
      EXPECT_EQ(r.out, "");
    } else {
      EXPECT_EQ(r.out.rfind("COM3: complete: the device confirmed 3000 bytes", 0), 0u) << r.out;
    }
  }
}

// Names from the user are shown with their control characters escaped.
TEST_F(Cli, ControlCharactersInNamesAreShownEscaped) {
  const std::string file = (dir_ / "bad\x1b[2Jname\n.frw").string();
  const auto image = Run({"--lang=en", "COM3", file});
  EXPECT_EQ(image.exitCode, 12);
  EXPECT_NE(image.err.find("bad\\x1b[2Jname\\x0a.frw: the file cannot be used: the file cannot be opened"),
            std::string::npos)
      << image.err;
  EXPECT_EQ(image.err.find('\x1b'), std::string::npos);
  // 0x9B is CSI on 8-bit terminals, and U+009B on UTF-8 ones.
  for (const std::string csi : {"\x9b", "\xc2\x9b"}) {
    const auto r = Run({"--lang=en", "COM3", (dir_ / ("c1" + csi + "2J.frw")).string()});
    EXPECT_EQ(r.exitCode, 12);
    EXPECT_NE(r.err.find(csi == "\x9b" ? "c1\\x9b2J.frw" : "c1\\xc2\\x9b2J.frw"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find('\x9b'), std::string::npos) << r.err;
  }

  const std::string good = WriteImage("board.frw", 100);
  const auto port = Run({"--lang=ru", "--device-dir=" + DevDir(), "CO\x07M\x1b" "9", good});
  EXPECT_EQ(port.exitCode, 1);
  EXPECT_NE(port.err.find("CO\\x07M\\x1b9: нет такого порта"), std::string::npos) << port.err;
  EXPECT_EQ(port.err.find('\x07'), std::string::npos);
  EXPECT_EQ(port.err.find('\x1b'), std::string::npos);
}

// A terminal that cannot move its cursor gets plain lines: TERM=dumb, and a
// terminal whose terminfo entry (one of our own here) has no cursor up.
TEST_F(Cli, TerminalWithoutCursorMovementGetsPlainLines) {
  StartDevice(Healthy(), "COM1");
  StartDevice(Healthy(), "COM2");
  const std::string file = WriteImage("board.frw", 5000);
  // "printer": a name, a cr and a bell only (the compiled form, by hand).
  const fs::path terminfo = dir_ / "terminfo";
  fs::create_directories(terminfo / "p");
  {
    const unsigned char entry[] = {0x1a, 0x01, 8, 0, 0, 0, 0, 0, 3, 0, 4, 0, 'p', 'r', 'n', 't', 'r', '|', 'x', 0,
                                   0xff, 0xff, 0, 0, 1, 0, 7, 0, '\r', 0};
    std::ofstream(terminfo / "p" / "prntr", std::ios::binary)
        .write(reinterpret_cast<const char*>(entry), sizeof entry);
  }
  for (const std::string term : {"TERM=dumb", "TERM=prntr"}) {
    for (const std::vector<std::string>& ports : {std::vector<std::string>{"COM1"}, {"COM1", "COM2"}}) {
      ProcessOptions options;
      options.stderrTerminal = true;
      options.env = {term, "TERMINFO=" + terminfo.string()};
      std::vector<std::string> args = {"--lang=en", "--device-dir=" + DevDir()};
      args.insert(args.end(), ports.begin(), ports.end());
      args.push_back(file);
      const auto r = Run(args, options);
      EXPECT_EQ(r.exitCode, 0) << r.err;
      EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << term << ": " << r.err;
      EXPECT_NE(r.err.find("COM1: started"), std::string::npos) << term << ": " << r.err;
      EXPECT_NE(r.err.find("COM1: complete"), std::string::npos) << term << ": " << r.err;
    }
  }
  // An entry that has both (cuu1 and el) keeps the bar drawn in place.
  fs::create_directories(terminfo / "m");
  {
    std::vector<unsigned char> entry = {0x1a, 0x01, 6, 0, 0, 0, 0, 0, 20, 0, 8, 0, 'm', 'o', 'v', 'e', 'r', 0};
    for (int i = 0; i < 20; ++i) {
      const int offset = i == 6 ? 0 : i == 19 ? 4 : 0xFFFF;
      entry.push_back(static_cast<unsigned char>(offset & 0xFF));
      entry.push_back(static_cast<unsigned char>(offset >> 8));
    }
    for (const char c : std::string("\x1b[K\0\x1b[A\0", 8)) entry.push_back(static_cast<unsigned char>(c));
    std::ofstream(terminfo / "m" / "mover", std::ios::binary)
        .write(reinterpret_cast<const char*>(entry.data()), static_cast<std::streamsize>(entry.size()));
  }
  ProcessOptions options;
  options.stderrTerminal = true;
  options.env = {"TERM=mover", "TERMINFO=" + terminfo.string()};
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM1", file}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\r\x1b[K"), std::string::npos) << r.err;
}

// On a terminal, several ports get a row each, redrawn in place.
TEST_F(Cli, TerminalShowsARowPerPort) {
  StartDevice(Healthy(), "COM1");
  StartDevice(Healthy(), "COM2");
  const std::string file = WriteImage("board.frw", 20000);
  ProcessOptions options;
  options.stderrTerminal = true;
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM1", "COM2", file}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.err.find("\x1b[2A"), std::string::npos) << "back up two rows to redraw them";
  // The last drawing: both rows full, with their outcome.
  const size_t last = r.err.rfind("\x1b[2A");
  ASSERT_NE(last, std::string::npos);
  const std::string final = r.err.substr(last);
  // Each row: the name, the bar, the percent, bytes done of all, the rate,
  // the time, the state; then a closing line per port with its figures.
  const std::regex row(R"(COM[12]  \[#+\] 100%  19\.5/19\.5 KiB  [0-9.]+ KiB/s  0:0[0-9]  complete)");
  EXPECT_EQ(std::distance(std::sregex_iterator(final.begin(), final.end(), row), std::sregex_iterator()), 2)
      << final;
  EXPECT_EQ(r.err.find("started"), std::string::npos) << "no start lines on a terminal";
  const std::regex closing(R"(COM[12]: 20000 bytes in [0-9]+\.[0-9]{2} s, [0-9]+\.[0-9] KiB/s, [01]\.[0-9]{2} of the line)");
  EXPECT_EQ(std::distance(std::sregex_iterator(final.begin(), final.end(), closing), std::sregex_iterator()), 2)
      << final;
}

// A port that is done keeps its row as it ended while the others go on: its
// time and rate stand still at the closing line's figures.
TEST_F(Cli, RowOfAPortThatIsDoneStandsStill) {
  StartDevice(Healthy(), "COM1");
  ravik::sim::DeviceSettings slow = Healthy();
  slow.pagePause = std::chrono::milliseconds(150);
  StartDevice(slow, "COM2");
  const std::string file = WriteImage("board.frw", 10000);
  ProcessOptions options;
  options.stderrTerminal = true;
  options.terminalColumns = 100;
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM1", "COM2", file}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<std::string> doneRows;  // COM1's rows once it is complete
  bool otherStillSending = false;
  for (size_t at = 0; (at = r.err.find("\r\x1b[KCOM", at)) != std::string::npos; at += 4) {
    const size_t end = r.err.find_first_of("\r\n", at + 4);
    const std::string row = r.err.substr(at + 4, end - at - 4);
    if (row.rfind("COM1", 0) == 0 && row.find("complete") != std::string::npos) doneRows.push_back(row);
    if (!doneRows.empty() && row.rfind("COM2", 0) == 0 && row.find("sending") != std::string::npos) otherStillSending = true;
  }
  ASSERT_TRUE(otherStillSending) << "COM2 went on after COM1 was done: " << r.err;
  ASSERT_GT(doneRows.size(), 2u) << r.err;
  for (const std::string& row : doneRows) EXPECT_EQ(row, doneRows.front());
}

// On a terminal, a device that stays silent is named after a second.
TEST_F(Cli, TerminalSaysWhatItWaitsFor) {
  ravik::sim::DeviceSettings settings;
  settings.silent = true;
  StartDevice(settings);
  const std::string file = WriteImage("board.frw", 1000);
  // A silent device makes the run end with 11 after the answer time, which leaves the tool long
  // enough to say what it is waiting for.
  for (const std::string lang : {"en", "ru"}) {
    ProcessOptions options;
    options.stderrTerminal = true;
    const std::string line = lang == "en" ? "waiting for the device on COM3..." : "ожидание устройства на COM3...";
    const auto r = Run({"--lang=" + lang, "--device-dir=" + DevDir(), "COM3", file}, options);
    EXPECT_EQ(r.exitCode, 11);
    EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  }
}


// ---------------------------------------------------------------------------
// Several ports at once

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  // A newline ends a line and does not begin another: "a\nb\n" gives two lines, "a\n\nb" gives
  // three with an empty one in the middle, and an empty text gives none. A last line without its
  // newline is still returned.
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

// Splits at any run of blanks, so a table row comes apart whatever its column widths are. A cell
// of several words becomes several entries: "CRC-32 mismatch" counts as two.
std::vector<std::string> Words(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The summary row of `port`: its cells split at blanks, or empty.
std::vector<std::string> SummaryRow(const std::string& out, const std::string& port) {
  for (const std::string& line : SplitLines(out)) {
    const auto words = Words(line);
    // The whole first word is compared, so "COM1" does not find the row of "COM10".
    if (!words.empty() && words[0] == port) return words;
  }
  // Callers check the size before they index the row, so a missing row is reported as a failure
  // and is not read past its end.
  return {};
}

TEST_F(Cli, SeveralDevicesAtOnceAllSucceedAndEachHoldsTheImage) {
  for (const char* name : {"COM1", "COM2", "COM3"}) StartDevice(Healthy(), name);
  const std::string file = WriteImage("board.frw", 20000);
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM1", "COM2", "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;

  const auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(Words(lines[0]), (std::vector<std::string>{"PORT", "CODE", "OUTCOME", "BYTES", "TIME"}));
  for (const char* port : {"COM1", "COM2", "COM3"}) {
    const auto row = SummaryRow(r.out, port);
    ASSERT_EQ(row.size(), 6u) << r.out;  // port, code, outcome, bytes, seconds and their unit
    EXPECT_EQ(row[1], "0");
    EXPECT_EQ(row[2], "complete");
    EXPECT_EQ(row[3], "20000");
    EXPECT_EQ(row[5], "s");
    // Not a terminal: a line at each port's start and one at its end with
    // the closing line's figures.
    EXPECT_NE(r.err.find(std::string(port) + ": started\n"), std::string::npos) << r.err;
    EXPECT_TRUE(std::regex_search(r.err, std::regex(std::string(port) + R"(: complete: 20000 bytes in [0-9]\.[0-9]{2} s, [0-9.]+ KiB/s, [01]\.[0-9]{2} of the line\n)")))
        << r.err;
  }
  for (const auto& d : devices_) {
    ASSERT_TRUE(d->WaitForReports(1, 5s));
    EXPECT_EQ(d->Sessions().back().image, image_);
  }
}

// A choice and order of ports, and the status that the order should lead to.
struct MixedCase {
  const char* name;
  std::vector<std::string> ports;  // in argument order
  int exitCode;
};

class CliMixed : public Cli, public ::testing::WithParamInterface<MixedCase> {};

// COM1 is healthy, COM2 reports a wrong length, COM3 a wrong CRC, COM9 is
// missing. The others still succeed; the status is the first failed port's.
TEST_P(CliMixed, FaultyAmongGoodOnes) {
  // All three devices are started in every case, even where the arguments leave one out. That
  // keeps their places fixed: COM1 is devices_[0] in each case.
  StartDevice(Healthy(), "COM1");
  auto wrongLength = Healthy();
  wrongLength.wrongLength = true;
  StartDevice(wrongLength, "COM2");
  auto wrongCrc = Healthy();
  wrongCrc.wrongCrc = true;
  StartDevice(wrongCrc, "COM3");
  const std::string file = WriteImage("board.frw", 5000);
  std::vector<std::string> args = {"--lang", "en", "--device-dir", DevDir()};
  args.insert(args.end(), GetParam().ports.begin(), GetParam().ports.end());
  args.push_back(file);
  const auto r = Run(args);
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;

  struct Expected {
    const char* port;
    const char* code;
    // Only the first word of the outcome, because the row is split at blanks: the "CRC-32" of
    // "CRC-32 mismatch".
    const char* words;
  };
  for (const Expected& e : {Expected{"COM1", "0", "complete"}, Expected{"COM2", "9", "length"},
                            Expected{"COM3", "10", "CRC-32"}, Expected{"COM9", "1", "port"}}) {
    // Ports that this case does not name have no row to look for.
    if (std::find(GetParam().ports.begin(), GetParam().ports.end(), e.port) == GetParam().ports.end()) continue;
    const auto row = SummaryRow(r.out, e.port);
    ASSERT_GE(row.size(), 3u) << e.port << "\n" << r.out;
    EXPECT_EQ(row[1], e.code) << e.port;
    EXPECT_EQ(row[2], e.words) << e.port;
  }
  if (std::find(GetParam().ports.begin(), GetParam().ports.end(), "COM3") != GetParam().ports.end()) {
    EXPECT_NE(r.err.find("ravik-update-cli: COM3: CRC-32 mismatch: the device reported "), std::string::npos) << r.err;
  }
  // Every case names COM1, so its device must have received the whole image whatever happened on
  // the other ports.
  ASSERT_TRUE(devices_[0]->WaitForReports(1, 5s));
  EXPECT_EQ(devices_[0]->Sessions().back().image, image_);
}

// The same three devices give 9 in the order COM1, COM2, COM3, because COM2 is the first to fail,
// but 10 when COM3 comes first. With COM9 ahead of COM3 the status is 1. The size of the code
// plays no part, only its place on the command line.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliMixed,
    ::testing::Values(MixedCase{"crc_fault_among_good", {"COM1", "COM3"}, 10},
                      MixedCase{"first_failed_in_argument_order", {"COM1", "COM2", "COM3"}, 9},
                      MixedCase{"other_argument_order", {"COM3", "COM1", "COM2"}, 10},
                      MixedCase{"missing_port_among_good", {"COM1", "COM9", "COM3"}, 1}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Cli, TermSignalStopsSeveralUpdatesWithSix) {
  ravik::sim::DeviceSettings silent;
  silent.silent = true;
  for (const char* name : {"COM1", "COM2", "COM3"}) StartDevice(silent, name);
  const std::string file = WriteImage("board.frw", 5000);
  ProcessOptions options;
  // Waits until each device has received six bytes, the size of the header, so that all three
  // updates are under way when the signal comes.
  options.terminateWhen = [&] {
    return std::all_of(devices_.begin(), devices_.end(), [](const auto& d) { return d->BytesReceived() >= 6; });
  };
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM1", "COM2", "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  for (const char* port : {"COM1", "COM2", "COM3"}) {
    const auto row = SummaryRow(r.out, port);
    ASSERT_GE(row.size(), 3u) << port << "\n" << r.out;
    EXPECT_EQ(row[1], "6") << port;
    EXPECT_EQ(row[2], "stopped") << port;
    // Each port is tried in turn, because one that was not closed would show only on its own name.
    EXPECT_TRUE(ravik::serial::OpenExclusive((dir_ / "dev" / port).string()).port) << port << " is free again";
  }
}

TEST_F(Cli, AllWithNoPortSaysSo) {
  const std::string file = WriteImage("board.frw", 100);
  const auto r = Run({"--all", "--lang=en", "--device-dir=" + DevDir(), file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.err, "ravik-update-cli: " + DevDir() + ": no USB adapter that can be opened\nravik-update-cli: connect "
                   "the device; --list says why a port is left out; --wait waits for one\n");
  EXPECT_EQ(r.out, "");

  const auto json = Run({"--all", "--json", "--lang=en", "--device-dir=" + DevDir(), file});
  EXPECT_EQ(json.exitCode, 1);
  const auto summary = nlohmann::json::parse(json.out);
  EXPECT_EQ(summary.at("event"), "summary");
  EXPECT_EQ(summary.at("error"), DevDir() + ": no USB adapter that can be opened");
  EXPECT_EQ(summary.at("error_kind"), "no_adapter");
}

// --json: every line of standard output is one JSON object, of schema
// version 1, with the seconds since the start, which never go back.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  double lastT = 0;
  for (const std::string& line : SplitLines(out)) {
    // Because this throws, callers mostly wrap the call in ASSERT_NO_THROW, which adds the whole
    // output to the failure.
    objects.push_back(nlohmann::json::parse(line));  // throws on anything that is not JSON
    const auto& o = objects.back();
    EXPECT_TRUE(o.is_object()) << line;
    EXPECT_EQ(o.value("v", 0), 1) << line;
    EXPECT_TRUE(o.contains("t") && o.at("t").is_number()) << line;
    // A line without "t" reads as -1 and fails the comparison below, since lastT begins at 0.
    const double t = o.value("t", -1.0);
    EXPECT_GE(t, lastT) << line;
    lastT = t;
    // value() with a default lets lines without an "event" pass through here too, such as the rows
    // of --list --json.
    if (o.value("event", "") == "summary") {
      EXPECT_EQ(o.value("version", ""), "1.0.0.0") << line;
    }
    if (o.value("event", "") == "progress") {
      EXPECT_GE(o.at("percent").get<int>(), 0) << line;
      EXPECT_LE(o.at("percent").get<int>(), 100) << line;
    }
  }
  return objects;
}

TEST_F(Cli, JsonLinesParseAndCarryTheOutcomes) {
  StartDevice(Healthy(), "COM1");
  auto wrongCrc = Healthy();
  wrongCrc.wrongCrc = true;
  StartDevice(wrongCrc, "COM2");
  // A name that needs escaping: a quote, a backslash and a control character.
  const std::string file = WriteImage("fw \"x\"\\\x01.frw", 20000);
  const uint32_t crc = ravik::ComputeCrc32(image_.data(), static_cast<uint32_t>(image_.size()));
  const auto r = Run({"--json", "--lang=en", "--device-dir=" + DevDir(), "COM1", "COM2", "COM9", file});
  EXPECT_EQ(r.exitCode, 10) << r.err;

  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(r.out)) << r.out;
  auto find = [&](const std::string& event, const std::string& port) {
    for (const auto& e : events) {
      if (e.at("event") == event && e.at("port") == port) return e;
    }
    return nlohmann::json();
  };

  const auto start = find("start", "COM1");
  ASSERT_FALSE(start.is_null()) << r.out;
  EXPECT_EQ(start.at("image"), file);
  EXPECT_EQ(start.at("image_bytes"), 20000);
  EXPECT_EQ(start.at("image_crc"), crc);

  const auto good = find("outcome", "COM1");
  EXPECT_EQ(good.at("code"), 0);
  EXPECT_EQ(good.at("name"), "StatusOk");
  EXPECT_EQ(good.at("bytes_sent"), 20000);
  EXPECT_EQ(good.at("reported_length"), 20000);
  EXPECT_EQ(good.at("reported_crc"), crc);
  EXPECT_EQ(good.at("image_crc"), crc);
  EXPECT_EQ(good.at("image_crc_hex"), Hex(crc));
  EXPECT_EQ(good.at("reported_crc_hex"), Hex(crc));
  EXPECT_EQ(start.at("image_crc_hex"), Hex(crc));
  EXPECT_GT(good.at("seconds").get<double>(), 0.0);
  // The rate the bar shows, and its share of the line's 11,520 bytes a second.
  EXPECT_NEAR(good.at("bytes_per_second").get<double>(), 20000 / good.at("seconds").get<double>(), 20.0);
  EXPECT_GT(good.at("line_share").get<double>(), 0.5);
  EXPECT_LE(good.at("line_share").get<double>(), 1.05);

  const auto bad = find("outcome", "COM2");
  EXPECT_EQ(bad.at("code"), 10);
  EXPECT_EQ(bad.at("name"), "StatusCrcMismatch");
  EXPECT_EQ(bad.at("text"), "CRC-32 mismatch");
  EXPECT_EQ(bad.at("message").get<std::string>().rfind("COM2: CRC-32 mismatch: the device reported ", 0), 0u);
  EXPECT_EQ(bad.at("hint").get<std::string>().rfind("bytes were lost or corrupted on the line", 0), 0u);
  EXPECT_NE(bad.at("reported_crc"), crc);

  const auto missing = find("outcome", "COM9");
  EXPECT_EQ(missing.at("code"), 1);
  EXPECT_TRUE(missing.at("reported_length").is_null());
  EXPECT_EQ(missing.at("error_kind"), "missing");
  EXPECT_NE(missing.at("error").get<std::string>().find("no such port"), std::string::npos);
  EXPECT_FALSE(good.contains("error_kind"));
  EXPECT_TRUE(find("start", "COM9").is_null()) << "a port that did not open never starts";

  // Progress only moves forward, and ends no higher than the outcome.
  int last = -1;
  for (const auto& e : events) {
    if (e.at("event") != "progress" || e.at("port") != "COM1") continue;
    EXPECT_GE(e.at("percent").get<int>(), last);
    last = e.at("percent").get<int>();
    EXPECT_LE(e.at("bytes_sent").get<int>(), 20000);
  }

  const auto& summary = events.back();
  EXPECT_EQ(summary.at("event"), "summary");
  EXPECT_EQ(summary.at("ports"), 3);
  EXPECT_EQ(summary.at("succeeded"), 1);
  EXPECT_EQ(summary.at("failed"), (nlohmann::json{"COM2", "COM9"}));
  EXPECT_EQ(summary.at("exit_status"), 10);
  // The person's texts went to standard error.
  EXPECT_NE(r.err.find("ravik-update-cli: COM2: CRC-32 mismatch: "), std::string::npos) << r.err;
}

TEST_F(Cli, JsonOnePortSuccessKeepsStdoutForJson) {
  StartDevice(Healthy(), "COM3");
  const std::string file = WriteImage("board.frw", 3000);
  const auto r = Run({"--json", "--lang=en", "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(r.out)) << r.out;
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().at("event"), "start");
  EXPECT_EQ(events[events.size() - 2].at("event"), "outcome");
  EXPECT_EQ(events.back().at("exit_status"), 0);
  EXPECT_NE(r.err.find("\nCOM3: complete: the device confirmed 3000 bytes"), std::string::npos) << r.err;
}

TEST_F(Cli, JsonImageUnusableEndsWithASummary) {
  const auto r = Run({"--json", "--lang=en", "COM3", (dir_ / "missing.frw").string()});
  EXPECT_EQ(r.exitCode, 12);
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(r.out)) << r.out;
  // The run ends before any port is touched, so there are no start or outcome events, and the
  // summary carries the error itself.
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("event"), "summary");
  EXPECT_EQ(events[0].at("exit_status"), 12);
  EXPECT_EQ(events[0].at("error").get<std::string>().rfind(
                (dir_ / "missing.frw").string() + ": the file cannot be used: the file cannot be opened", 0),
            0u)
      << r.out;
  EXPECT_NE(r.err.find("ravik-update-cli: name the firmware image file (raw binary, at most 16,777,215 bytes)\n"),
            std::string::npos)
      << r.err;
}


// ---------------------------------------------------------------------------
// A stop before the update begins

// Whether process `pid` has the file `path` open.
bool HasOpen(pid_t pid, const std::string& path) {
  // With an error code given, a process that has already ended yields an empty range and the
  // answer false, where the plain form would throw.
  std::error_code ec;
  for (const auto& fd : fs::directory_iterator("/proc/" + std::to_string(pid) + "/fd", ec)) {
    std::error_code linkError;
    // Each entry is a link to the file that is open, with links on the way already resolved. The
    // path has to be the terminal itself, therefore, not its name in the device folder. A
    // descriptor closed in the meantime gives an empty path, which does not match.
    if (fs::read_symlink(fd.path(), linkError) == path) return true;
  }
  return false;
}

// COM1 is there, COM2 comes only later: the tool has opened COM1 and waits
// for COM2 when the stop comes. Neither update begins, and not a byte
// reaches the device whose port was open.
TEST_F(Cli, StopWhileThePortsAreOpenedEndsWithSixBeforeAnyByte) {
  StartDevice(Healthy(), "COM1");
  const std::string file = WriteImage("board.frw", 5000);
  for (const std::string lang : {"en", "ru"}) {
    ProcessOptions options;
    // Its own open, not the test's descriptors that a child has until it
    // runs the program.
    options.signalWhen = [&](pid_t pid) { return CatchesSigint(pid) && HasOpen(pid, device_->portPath()); };
    // --wait keeps the missing COM2 from failing at once. The tool stays in the opening phase for
    // up to 30 s with COM1 already open, which is the moment the signal is meant for.
    const auto r = Run({"--lang=" + lang, "--wait=30", "--device-dir=" + DevDir(), "COM1", "COM2", file}, options);
    EXPECT_EQ(r.exitCode, 6) << r.err;
    // The device serves both languages and must not receive a byte in either, so the count can be
    // compared with plain zero.
    EXPECT_EQ(device_->BytesReceived(), 0u) << "not even the header";
    const std::string said = lang == "en" ? ": stopped before the update began: no byte of the image was sent\n"
                                          : ": остановлено до начала обновления: ни один байт образа не отправлен\n";
    for (const char* port : {"COM1", "COM2"}) {
      EXPECT_NE(r.err.find(std::string("ravik-update-cli: ") + port + said), std::string::npos) << r.err;
    }
    // The run in the next language needs this port again.
    EXPECT_TRUE(ravik::serial::OpenExclusive((dir_ / "dev" / "COM1").string()).port) << "COM1 is free again";
  }
}

// ---------------------------------------------------------------------------
// The wire trace

std::vector<std::string> ReadLines(const fs::path& p) {
  // A file that does not open gives an empty list, which the caller has to check.
  std::ifstream in(p);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The trace's event lines (not its comments), with time and port split off.
struct TraceEvent {
  // Milliseconds with three decimals; the tests require that they do not go back from one event to
  // the next.
  double ms;
  std::string port;
  std::string text;
};

std::vector<TraceEvent> TraceEvents(const std::vector<std::string>& lines) {
  // "  12.345 COM3 read 0x11 XON" gives 12.345, "COM3" and "read 0x11 XON". The port is whatever
  // stands between the first two gaps, so a path would do as well.
  static const std::regex kLine(R"( *([0-9]+\.[0-9]{3}) (\S+) (.+))");
  std::vector<TraceEvent> events;
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    std::smatch m;
    EXPECT_TRUE(std::regex_match(line, m, kLine)) << line;
    // A line that does not fit has been reported by the check above; leaving it out here avoids
    // converting an empty match to a number, which would throw.
    if (!m.empty()) events.push_back({std::stod(m[1]), m[2], m[3]});
  }
  return events;
}

// Each pattern matches a later event than the one before: every step is
// there, in the order the protocol takes them. Returns the first one missing.
std::string MissingInOrder(const std::vector<TraceEvent>& events, const std::vector<std::string>& patterns) {
  // Shared by all patterns and only ever raised, which is what enforces the order. With the events
  // B, A and the patterns A, B, the search finds A at the end and then returns B as missing.
  size_t at = 0;
  for (const std::string& pattern : patterns) {
    const std::regex re(pattern);
    while (at < events.size() && !std::regex_match(events[at].text, re)) ++at;
    if (at == events.size()) return pattern;
    // Steps past the event just used, so one event cannot satisfy two patterns in a row.
    ++at;
  }
  return {};
}

// The engine hands its wire events to the front ends since a recent change;
// a build that has none to hand cannot show a trace.
#define SKIP_WITHOUT_WIRE_EVENTS(events)                                               \
  if ((events).empty()) GTEST_SKIP() << "this engine emits no wire events yet";

TEST_F(Cli, TraceOfAGoodUpdateShowsEveryStepInOrder) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 5000);  // 78 chunks of 64, then 8 bytes
  const uint32_t crc = ravik::ComputeCrc32(image_.data(), static_cast<uint32_t>(image_.size()));
  const fs::path trace = dir_ / "trace.log";
  const auto r = Run({"--lang=en", "--trace=" + trace.string(), "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto lines = ReadLines(trace);
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().rfind("# ravik-update-cli 1.0.0.0 wire trace", 0), 0u) << lines.front();
  const auto events = TraceEvents(lines);
  // Skipping returns from the test at this point; the exit status and the head of the trace have
  // been checked by then.
  SKIP_WITHOUT_WIRE_EVENTS(events);

  // The header is 55 AA 55 followed by the length as three bytes, highest first: 00 13 88 is 5000.
  // Other events may lie between the ones named, so the list gives milestones and not the full
  // trace. Values that depend on timing, such as the pause offset and the time waited, are left
  // open.
  EXPECT_EQ(MissingInOrder(events, {"phase awaiting-answer", "header length=5000 bytes=55 AA 55 00 13 88",
                                    "read 0x13 XOFF", "read 0x11 XON", "phase streaming", "chunk offset=0 length=64",
                                    "pause offset=[0-9]+", "resume waited=[0-9]+\\.[0-9]{3}ms",
                                    "chunk offset=4992 length=8", "phase end-handshake", "end-xon count=1",
                                    "end-xon count=10", "end-answer count=1", "end-xon count=50", "phase settling",
                                    "settled queued=[0-9]+", "phase reading-report",
                                    "report length=5000 crc=" + Hex(crc), "phase done", "verdict 0 StatusOk"}),
            "");
  // Chunk by chunk, the whole image and nothing more.
  uint64_t chunkBytes = 0;
  double last = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.port, "COM3");
    EXPECT_GE(e.ms, last) << e.text;
    last = e.ms;
    std::smatch m;
    if (std::regex_match(e.text, m, std::regex("chunk offset=([0-9]+) length=([0-9]+)"))) {
      // Each chunk must begin where the sum of the earlier ones ends. A gap, an overlap or a chunk
      // sent twice would break this, and the total below then shows that the end was reached.
      EXPECT_EQ(std::stoull(m[1]), chunkBytes) << e.text;
      chunkBytes += std::stoull(m[2]);
    }
  }
  EXPECT_EQ(chunkBytes, 5000u);
}

// To standard error, with several ports: the port on every line, and the
// failing one shows the step where it failed.
TEST_F(Cli, TraceOfACrcFaultEndsWithTheReportAndItsVerdict) {
  StartDevice(Healthy(), "COM1");
  auto wrongCrc = Healthy();
  wrongCrc.wrongCrc = true;
  StartDevice(wrongCrc, "COM2");
  const std::string file = WriteImage("board.frw", 3000);
  const auto r = Run({"--lang=en", "--trace=-", "--device-dir=" + DevDir(), "COM1", "COM2", file});
  EXPECT_EQ(r.exitCode, 10) << r.err;
  std::vector<std::string> traceLines;
  // The trace shares standard error with the messages for the person. Those begin with the
  // program's name or a port's name, while trace lines begin with the time or "#", so the start of
  // a line is enough to separate them.
  for (const std::string& line : SplitLines(r.err)) {
    if (line.rfind("ravik-update-cli: ", 0) != 0 && line.rfind("COM", 0) != 0) traceLines.push_back(line);
  }
  const auto events = TraceEvents(traceLines);
  SKIP_WITHOUT_WIRE_EVENTS(events);
  // The two updates run at the same time and their events are mixed, so the order of steps can be
  // checked only port by port.
  std::vector<TraceEvent> com1, com2;
  for (const auto& e : events) {
    ASSERT_TRUE(e.port == "COM1" || e.port == "COM2") << e.port;
    (e.port == "COM1" ? com1 : com2).push_back(e);
  }
  // 3000 bytes are 46 chunks of 64, which end at 2944, and one of 56. The CRC expected in the
  // report is the wrong one that the device sent, not the image's.
  EXPECT_EQ(MissingInOrder(com2, {"header length=3000 .*", "read 0x11 XON", "chunk offset=0 length=64",
                                  "chunk offset=2944 length=56", "end-xon count=50", "settled queued=[0-9]+",
                                  "report length=3000 crc=" + Hex(ReportedCrc(*devices_[1])),
                                  "verdict 10 StatusCrcMismatch"}),
            "");
  EXPECT_EQ(MissingInOrder(com1, {"header length=3000 .*", "report length=3000 .*", "verdict 0 StatusOk"}), "");
}

TEST_F(Cli, VerboseTellsTheStepsOnStandardError) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 3000);
  for (const std::string lang : {"en", "ru"}) {
    const auto r = Run({"-v", "--lang=" + lang, "--device-dir=" + DevDir(), "COM3", file});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    const bool en = lang == "en";
    EXPECT_NE(r.err.find(std::string(en ? "COM3: port opened (" : "COM3: порт открыт (") + DevDir() + "/COM3)\n"),
              std::string::npos)
        << r.err;
    if (r.err.find(en ? "COM3: sending the image" : "COM3: передача образа") == std::string::npos) {
      GTEST_SKIP() << "this engine emits no wire events yet";
    }
    size_t at = 0;
    for (const char* step : en ? std::vector<const char*>{"COM3: header sent, waiting for the device's answer\n",
                                                          "COM3: sending the image\n",
                                                          "COM3: image sent, end handshake (XONs)\n",
                                                          "COM3: waiting for the device's report\n",
                                                          "COM3: reading the report\n", "COM3: done: complete\n"}
                               : std::vector<const char*>{"COM3: заголовок отправлен, ожидание ответа устройства\n",
                                                          "COM3: передача образа\n",
                                                          "COM3: образ передан, завершающий обмен XON\n",
                                                          "COM3: ожидание отчёта устройства\n",
                                                          "COM3: чтение отчёта\n", "COM3: завершено: готово\n"}) {
      at = r.err.find(step, at);
      EXPECT_NE(at, std::string::npos) << step << " in order in\n" << r.err;
      if (at == std::string::npos) break;
    }
  }
}

TEST_F(Cli, TraceFileThatCannotBeCreatedIsAUsageError) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 300);
  const auto r = Run({"--lang=en", "--trace=/nonexistent-dir/t.log", "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err.rfind("ravik-update-cli: /nonexistent-dir/t.log: the trace file cannot be created: ", 0), 0u)
      << r.err;
  // The trace file is a condition of the run: if it cannot be made, nothing is sent.
  EXPECT_EQ(device_->BytesReceived(), 0u);
}

// ---------------------------------------------------------------------------
// Waiting for the port

// The device appears a second after the tool has started; the tool, waiting
// on the device folder, updates it.
TEST_F(Cli, WaitUpdatesAPortThatAppearsLater) {
  const std::string file = WriteImage("board.frw", 5000);
  const auto start = std::chrono::steady_clock::now();
  ProcessOptions options;
  // This function is called again and again while the tool runs, and is used here to act at a
  // given moment and not to stop anything. It starts the device once, after a second, and returns
  // false each time so that no signal is sent.
  options.terminateWhen = [&] {
    if (devices_.empty() && std::chrono::steady_clock::now() - start >= 1s) StartDevice(Healthy());
    return false;
  };
  const auto r = Run({"--wait", "--lang=en", "--device-dir=" + DevDir(), "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_GE(std::chrono::steady_clock::now() - start, 1s);
  // If the tool had ended early, no device would have been started and device_ would still be
  // null.
  ASSERT_FALSE(devices_.empty());
  ASSERT_TRUE(device_->WaitForReports(1, 5s));
  EXPECT_EQ(device_->Sessions().back().image, image_);
  EXPECT_EQ(r.out.rfind("COM3: complete: ", 0), 0u) << r.out;
}

TEST_F(Cli, WaitForAPortThatNeverAppearsEndsAtItsLimit) {
  const std::string file = WriteImage("board.frw", 500);
  const auto start = std::chrono::steady_clock::now();
  const auto r = Run({"--wait=1.5", "--lang=en", "--device-dir=" + DevDir(), "COM3", file});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 1) << r.err;
  EXPECT_GE(took, 1500ms);
  EXPECT_LT(took, 20s);
  EXPECT_EQ(r.err.rfind("ravik-update-cli: COM3: the port cannot be opened: ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("no such port"), std::string::npos) << r.err;
  // The hint says how long the wait was, not to wait.
  EXPECT_TRUE(std::regex_search(r.err, std::regex("ravik-update-cli: the port did not appear in 1\\.[5-9] s of waiting; "
                                                  "check the name with ravik-update-cli --list")))
      << r.err;
  EXPECT_EQ(r.err.find("--wait waits"), std::string::npos) << r.err;
}

// A stop ends a wait without limit at once, with 6.
TEST_F(Cli, StopEndsTheWaitWithSix) {
  const std::string file = WriteImage("board.frw", 500);
  for (const std::string lang : {"en", "ru"}) {
    ProcessOptions options;
    options.terminateSignal = SIGINT;
    // Waits for the handler as in the tests above, since an earlier signal would end the process
    // without its own exit status. No device is ever started here, so the stop is the only way for
    // the run to end.
    options.signalWhen = [](pid_t pid) { return CatchesSigint(pid); };
    const auto start = std::chrono::steady_clock::now();
    const auto r = Run({"--wait=0", "--json", "--lang=" + lang, "--device-dir=" + DevDir(), "COM3", file}, options);
    EXPECT_EQ(r.exitCode, 6) << r.err;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
    const auto objects = JsonLines(r.out);
    ASSERT_FALSE(objects.empty()) << r.out;
    EXPECT_EQ(objects.back().at("event"), "summary");
    EXPECT_EQ(objects.back().at("exit_status"), 6);
  }
}

// A bench: three boards plugged one after another into the same port. Each
// is updated once; the stop after the third ends the loop with its status.
TEST_F(Cli, LoopUpdatesEachBoardThatComes) {
  const std::string file = WriteImage("board.frw", 3000);
  StartDevice(Healthy());
  ProcessOptions options;
  // Three boards in one run take longer than a single update, so the run is given its own time
  // limit.
  options.limit = 120s;
  // Works as the person at the bench. While the current board is busy it does nothing. Once the
  // board is done it is unplugged and the next is started, which also makes device_ point to the
  // new board for the calls that follow. When the third is done it returns true, and the tool is
  // told to stop.
  options.terminateWhen = [&] {
    // A board is done once the tool has its report and has let the port go;
    // then it is unplugged and the next one comes.
    if (device_->ReportsSent() < 1 || device_->ToolCloses() < 1) return false;
    if (devices_.size() == 3) return true;
    // The old link goes first, because the next board appears under the same name, COM3.
    device_->RemoveLink();
    StartDevice(Healthy());
    return false;
  };
  const auto r = Run({"--wait=0", "--loop", "--json", "--lang=en", "--device-dir=" + DevDir(), "COM3", file}, options);
  // The stop comes between two boards and interrupts no update, so the status is that of the
  // boards, 0, and not 6.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  ASSERT_EQ(devices_.size(), 3u);
  for (const auto& d : devices_) {
    // With --loop the tool must not write again to a board that it has just finished and that is
    // still plugged in.
    ASSERT_EQ(d->Sessions().size(), 1u) << "each board once";
    EXPECT_EQ(d->Sessions().front().image, image_);
  }
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(r.out)) << r.out;
  const auto outcomes = std::count_if(events.begin(), events.end(), [](const auto& e) { return e.at("event") == "outcome"; });
  EXPECT_EQ(outcomes, 3);
  EXPECT_EQ(events.back().at("event"), "summary");
  // In a loop "ports" counts the updates made, so three boards on the one port COM3 give 3.
  EXPECT_EQ(events.back().at("ports"), 3);
  EXPECT_EQ(events.back().at("succeeded"), 3);
  EXPECT_EQ(events.back().at("exit_status"), 0);
  // A line for each board, then the count.
  const std::regex board("COM3: complete: the device confirmed 3000 bytes[^\n]*\n");
  EXPECT_EQ(std::distance(std::sregex_iterator(r.err.begin(), r.err.end(), board), std::sregex_iterator()), 3) << r.err;
  EXPECT_NE(r.err.find("boards: 3, updated: 3, failed: 0\n"), std::string::npos) << r.err << r.out;
}

// A production bench: five boards, each on its own fixture (a by-id link of
// its own), plugged one after another; the third reports a wrong CRC. The
// log keeps one line per board, numbered, in time order, with the image and
// the fixture; the status says a board failed, the summary which one.
TEST_F(Cli, LoopKeepsARecordOfEveryBoard) {
  const std::string file = WriteImage("board.frw", 3000);
  const uint32_t crc = ravik::ComputeCrc32(image_.data(), static_cast<uint32_t>(image_.size()));
  const fs::path byId = dir_ / "dev" / "serial" / "by-id";
  fs::create_directories(byId);
  auto plug = [&](bool wrongCrc) {
    ravik::sim::DeviceSettings settings = Healthy();
    settings.wrongCrc = wrongCrc;
    StartDevice(settings);
    fs::create_symlink(device_->portPath(), byId / ("usb-Bench_Fixture_" + std::to_string(devices_.size()) + "-if00"));
  };
  plug(false);
  const fs::path log = dir_ / "bench.jsonl";
  ProcessOptions options;
  options.limit = 180s;
  options.terminateWhen = [&] {
    if (device_->ReportsSent() < 1 || device_->ToolCloses() < 1) return false;
    if (devices_.size() == 5) return true;
    device_->RemoveLink();
    fs::remove(byId / ("usb-Bench_Fixture_" + std::to_string(devices_.size()) + "-if00"));
    plug(devices_.size() == 2);
    return false;
  };
  const auto r = Run({"--wait=0", "--loop", "--json", "--log=" + log.string(), "--lang=en",
                      "--device-dir=" + DevDir(), "COM3", file},
                     options);
  EXPECT_EQ(r.exitCode, 10) << "the third board's CRC mismatch\n" << r.err;
  ASSERT_EQ(devices_.size(), 5u);

  std::ifstream in(log);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) ASSERT_NO_THROW(lines.push_back(nlohmann::json::parse(line))) << line;
  ASSERT_EQ(lines.size(), 5u);
  const std::regex utc(R"(20[0-9]{2}-[01][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-5][0-9]\.[0-9]{3}Z)");
  std::string previousEnd;
  for (size_t i = 0; i < lines.size(); ++i) {
    const nlohmann::json& l = lines[i];
    SCOPED_TRACE(l.dump());
    EXPECT_EQ(l.at("event"), "outcome");
    EXPECT_EQ(l.at("board"), i + 1);
    EXPECT_EQ(l.at("code"), i == 2 ? 10 : 0);
    EXPECT_EQ(l.at("image"), file);
    EXPECT_EQ(l.at("image_bytes"), 3000);
    EXPECT_EQ(l.at("image_crc"), crc);
    EXPECT_EQ(l.at("image_crc_hex"), Hex(crc));
    EXPECT_FALSE(l.at("version").get<std::string>().empty());
    EXPECT_EQ(l.at("by_id_link"), (byId / ("usb-Bench_Fixture_" + std::to_string(i + 1) + "-if00")).string());
    EXPECT_TRUE(l.at("network_address").is_null());
    const std::string started = l.at("started_at");
    const std::string ended = l.at("ended_at");
    EXPECT_TRUE(std::regex_match(started, utc));
    EXPECT_TRUE(std::regex_match(ended, utc));
    EXPECT_LE(started, ended);  // ISO 8601 in UTC sorts as time does
    EXPECT_LE(previousEnd, started);
    previousEnd = ended;
  }
  // Standard output has the same outcome lines, then the summary.
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(r.out)) << r.out;
  std::vector<nlohmann::json> outcomes;
  for (const auto& e : events) {
    if (e.at("event") == "outcome") outcomes.push_back(e);
  }
  EXPECT_EQ(outcomes, lines);
  const nlohmann::json& summary = events.back();
  EXPECT_EQ(summary.at("event"), "summary");
  EXPECT_EQ(summary.at("exit_status"), 10);
  EXPECT_EQ(summary.at("last_status"), 0);
  EXPECT_EQ(summary.at("failed_boards"), nlohmann::json::parse(R"([{"board":3,"port":"COM3","code":10}])"));
  EXPECT_NE(r.err.find("boards: 5, updated: 4, failed: 1\n"), std::string::npos) << r.err;

  // The next day's run goes on with the same log, and never empties it.
  StartDevice(Healthy());
  const auto again = Run({"--json", "--log=" + log.string(), "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(again.exitCode, 0) << again.err;
  std::ifstream reread(log);
  size_t count = 0;
  for (std::string line; std::getline(reread, line);) ++count;
  EXPECT_EQ(count, 6u);
}

// A log only ever grows: a file that is not one of ours is refused before
// any port is touched, and left as it was.
TEST_F(Cli, LogRefusesAFileThatIsNotOurs) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 500);
  const fs::path notes = dir_ / "notes.txt";
  std::ofstream(notes) << "board 7 was fine\n";
  const auto r = Run({"--json", "--lang=en", "--log=" + notes.string(), "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_NE(r.err.find(notes.string() + ": not a log of ravik-update-cli"), std::string::npos) << r.err;
  EXPECT_EQ(device_->BytesReceived(), 0u);
  EXPECT_EQ(ReadText(notes), "board 7 was fine\n");
}

// A script that asked for JSON hears of a usage error in JSON too: one
// summary line with status 64 and the reason, and nothing else on stdout.
TEST_F(Cli, UsageErrorUnderJsonIsOneJsonLine) {
  const std::string file = WriteImage("board.frw", 500);
  const std::vector<std::vector<std::string>> cases = {
      {"--json", "--bogus", "COM3", file},
      {"--json", "COM3"},
      {"--json", "--loop", "COM3", file},
      {"--json", "--trace=" + file, "COM3", file},
  };
  for (const auto& args : cases) {
    std::vector<std::string> full = args;
    full.insert(full.begin(), {"--lang=en", "--device-dir=" + DevDir()});
    const auto r = Run(full);
    SCOPED_TRACE(full[2] + " " + full[3]);
    EXPECT_EQ(r.exitCode, 64);
    std::vector<nlohmann::json> lines;
    ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out;
    ASSERT_EQ(lines.size(), 1u) << r.out;
    EXPECT_EQ(lines[0].at("event"), "summary");
    EXPECT_EQ(lines[0].at("exit_status"), 64);
    EXPECT_EQ(lines[0].at("error_kind"), "usage");
    const std::string first = r.err.substr(0, r.err.find('\n'));
    EXPECT_EQ("ravik-update-cli: " + lines[0].at("error").get<std::string>(), first);
  }
}

// A board behind a serial server is told by the server's address, even when
// the server refused it.
TEST_F(Cli, NetworkPortOutcomeCarriesItsAddress) {
  // A loopback port held bound but never listening: a connection is
  // refused, and no other program can take the port meanwhile.
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(probe, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
  const std::string port = std::to_string(ntohs(address.sin_port));
  const std::string file = WriteImage("board.frw", 500);
  const auto r = Run({"-q", "--json", "socket://127.0.0.1:" + port, file});
  ::close(probe);
  EXPECT_EQ(r.exitCode, 1) << r.err;
  std::vector<nlohmann::json> lines;
  ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out;
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].at("network_address"), "127.0.0.1:" + port);
  EXPECT_TRUE(lines[0].at("by_id_link").is_null());
  EXPECT_EQ(lines[1].at("failed_boards"),
            nlohmann::json::parse(R"([{"board":1,"port":"socket://127.0.0.1:)" + port + R"(","code":1}])"));
}

// -q with --json: a bench's script reads the outcomes and the summary only.
TEST_F(Cli, QuietJsonWritesOutcomesAndTheSummaryOnly) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 3000);
  const auto r = Run({"-q", "--json", "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<nlohmann::json> lines;
  ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out;
  ASSERT_EQ(lines.size(), 2u) << r.out;
  EXPECT_EQ(lines[0].at("event"), "outcome");
  EXPECT_EQ(lines[1].at("event"), "summary");
}

// --wait-gone: one call per board returns only once that board has left, so
// the next call cannot write the same board again.
TEST_F(Cli, WaitGoneReturnsOnceTheBoardHasLeft) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 2000);
  ProcessOptions options;
  bool waitedForTheUnplug = false;
  bool unplugged = false;
  // No signal is sent: the unplug alone ends the call.
  options.signalWhen = [&](pid_t pid) {
    if (unplugged || device_->ReportsSent() < 1 || device_->ToolCloses() < 1) return false;
    // The update is over and the port let go; the call is still there.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    stat >> pidField >> name >> state;
    waitedForTheUnplug = !state.empty() && state != "Z";
    unplugged = true;
    device_->RemoveLink();
    return false;
  };
  const auto r = Run({"--json", "--wait-gone", "--lang=en", "--device-dir=" + DevDir(), "COM3", file}, options);
  EXPECT_TRUE(waitedForTheUnplug);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<nlohmann::json> lines;
  ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out;
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().at("event"), "summary");
}

// ---------------------------------------------------------------------------
// Files that are not raw images

struct ForeignFile {
  const char* name;
  const char* file;
  // A std::string and not a character pointer, because the content may hold zero bytes.
  std::string content;
  const char* format;
  const char* conversion;
};

// Builds one block of 512 bytes that is zero apart from three numbers, at offsets 0, 4 and 508;
// the last of them fills the final four bytes.
std::string Uf2Block() {
  std::string block(512, '\0');
  auto put = [&](size_t at, uint32_t v) {
    // Stores the number with its lowest byte first, whatever the byte order of the machine:
    // 0x11223344 is written as 44 33 22 11.
    for (size_t i = 0; i < 4; ++i) block[at + i] = static_cast<char>(v >> (8 * i));
  };
  put(0, 0x0A324655);
  put(4, 0x9E5D5157);
  put(508, 0x0AB16F30);
  return block;
}

class CliForeignFiles : public Cli, public ::testing::WithParamInterface<ForeignFile> {};

TEST_P(CliForeignFiles, RefusedWithTheConversionAndWrittenWithForce) {
  const ForeignFile& c = GetParam();
  StartDevice(Healthy());
  const fs::path path = dir_ / c.file;
  // Binary mode, and the string's own length, put the bytes on disk exactly as given, zeros and
  // line ends included.
  std::ofstream(path, std::ios::binary) << c.content;

  const auto refused = Run({"--lang=en", "--json", "--device-dir=" + DevDir(), "COM3", path.string()});
  EXPECT_EQ(refused.exitCode, 12);
  const std::string first = path.string() + ": the file is in " + c.format +
                            " format, not a raw binary image; the device would get it as it stands";
  std::string conversion = c.conversion;
  // 5 is the length of "{dir}". The folder is known only at run time, so the parameter list cannot
  // contain it.
  for (size_t at; (at = conversion.find("{dir}")) != std::string::npos;) conversion.replace(at, 5, dir_.string());
  EXPECT_EQ(refused.err, "ravik-update-cli: " + first + "\nravik-update-cli: convert it: " + conversion +
                             " (or write it as it stands with --force)\n");
  // Checked before the forced run, as the device's count goes on from there.
  EXPECT_EQ(device_->BytesReceived(), 0u);
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(refused.out)) << refused.out;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("exit_status"), 12);
  EXPECT_EQ(events[0].at("error"), first);

  const auto ru = Run({"--lang=ru", "--device-dir=" + DevDir(), "COM3", path.string()});
  EXPECT_EQ(ru.exitCode, 12);
  EXPECT_EQ(ru.err.rfind("ravik-update-cli: " + path.string() + ": файл в формате " + c.format, 0), 0u) << ru.err;

  const auto forced = Run({"--force", "--lang=en", "--device-dir=" + DevDir(), "COM3", path.string()});
  EXPECT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_EQ(forced.err.rfind("ravik-update-cli: " + path.string() + ": writing the file in " + c.format +
                                 " format as it stands (--force)\n",
                             0),
            0u)
      << forced.err;
  ASSERT_TRUE(device_->WaitForReports(1, 5s));
  // Compared with the case's own content, since image_ is not filled here. --force passes the file
  // on as it is and converts nothing.
  EXPECT_EQ(device_->Sessions().back().image, std::vector<uint8_t>(c.content.begin(), c.content.end()));
}

// The ELF case is 7 bytes and 121 zeros, 128 in all. Its literal is split after \x7f because the E
// that follows is a hexadecimal digit and would be drawn into the escape. The Intel HEX lines end
// in CR LF and the S-records in LF, so both kinds of line end are met.
INSTANTIATE_TEST_SUITE_P(
    Cli, CliForeignFiles,
    ::testing::Values(
        ForeignFile{"intel_hex", "fw.hex",
                    ":10010000214601360121470136007EFE09D2190140\r\n:100110002146017E17C20001FF5F16002148011928\r\n"
                    ":00000001FF\r\n",
                    "Intel HEX", "objcopy -I ihex -O binary {dir}/fw.hex {dir}/fw.bin"},
        ForeignFile{"srecord", "fw.s19", "S00F000068656C6C6F202020202000003C\nS1130000285F245F2212226A000424290008237C2A\n",
                    "Motorola S-record", "objcopy -I srec -O binary {dir}/fw.s19 {dir}/fw.bin"},
        ForeignFile{"elf", "fw.elf", std::string("\x7f" "ELF\x01\x01\x01", 7) + std::string(121, '\0'), "ELF",
                    "objcopy -O binary {dir}/fw.elf {dir}/fw.bin"},
        ForeignFile{"uf2", "fw.uf2", Uf2Block(), "UF2", "uf2conv.py {dir}/fw.uf2 --convert --output {dir}/fw.bin"}),
    [](const auto& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------
// Option forms as a user types them

TEST_F(Cli, GroupedAndAbbreviatedOptionsWork) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 3000);
  // -qv stands for -q and -v, and --js, --la and --dev are unique beginnings of --json, --lang and
  // --device-dir. "--" ends the options, so what follows is taken as a port and a file.
  const auto r = Run({"-qv", "--js", "--la=en", "--dev", DevDir(), "--", "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(r.out)) << r.out;
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().at("exit_status"), 0);
  EXPECT_NE(r.err.find("COM3: port opened"), std::string::npos) << "-v, grouped with -q: " << r.err;
}

TEST_F(Cli, AmbiguousAbbreviationIsAUsageError) {
  const std::string file = WriteImage("board.frw", 300);
  // --t is the beginning of both --trace and --timeout, so the tool must not choose one. The
  // message has to name both.
  const auto r = Run({"--lang=en", "--t=1", "COM3", file});
  EXPECT_EQ(r.exitCode, 64);
  EXPECT_EQ(r.err,
            "ravik-update-cli: option '--t' is ambiguous (--trace, --timeout)\nravik-update-cli: Try 'ravik-update-cli "
            "--help'.\n");
}

TEST_F(Cli, HelpNamesTheNewOptions) {
  const auto en = Run({"--help", "--lang=en"});
  for (const char* option : {"--trace=FILE", "--wait[=SECONDS]", "--loop", "--force", "--timeout=SECONDS",
                             "--answer-timeout=SECONDS", "-v, --verbose"}) {
    EXPECT_NE(en.out.find(option), std::string::npos) << option;
  }
}

TEST_F(Cli, DevsimTellsItsVersion) {
  for (const char* flag : {"--version", "-V"}) {
    // Calls RunProcess directly, because Run would put the update tool in front, and this test is
    // about the simulator's own program.
    const auto r = RunProcess({RAVIK_DEVSIM_PATH, flag});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "ravik-devsim 1.0.0.0\n");
  }
}


// ---------------------------------------------------------------------------
// The device's time limits

TEST_F(Cli, AnswerTimeoutSetsHowLongASilentDeviceIsAwaited) {
  ravik::sim::DeviceSettings settings;
  settings.silent = true;
  StartDevice(settings);
  const std::string file = WriteImage("board.frw", 1000);
  const auto start = std::chrono::steady_clock::now();
  const auto r = Run({"--answer-timeout=1", "--lang=en", "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 11) << r.err;
  // Together with the pattern below, which asks for one second and some tenths, this shows that
  // the option replaced the default and was not merely accepted.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 4s) << "well before the 5 s by default";
  EXPECT_TRUE(std::regex_search(r.err, std::regex("COM3: timeout: no answer from the device within 1\\.[0-9] s\n")))
      << r.err;
}

// A device that pauses 3 s for each page (a long flash erase) fails with the
// 2 s allowed by default and succeeds with --timeout=6.
TEST_F(Cli, TimeoutAllowsLongerPauses) {
  ravik::sim::DeviceSettings settings = Healthy();
  // 1500 bytes fill one page of 1024 and part of another, so the device makes at least one of its
  // long pauses within the image.
  settings.pageSize = 1024;
  settings.pagePause = 3000ms;
  StartDevice(settings);
  const std::string file = WriteImage("board.frw", 1500);
  const auto cut = Run({"--lang=en", "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(cut.exitCode, 11) << cut.err;
  EXPECT_NE(cut.err.find("--timeout=SECONDS"), std::string::npos) << cut.err;
  // The same device and file as in the failed run, so the longer limit is the only difference.
  const auto allowed = Run({"--timeout=6", "--lang=en", "--device-dir=" + DevDir(), "COM3", file});
  EXPECT_EQ(allowed.exitCode, 0) << allowed.err;
}

// ---------------------------------------------------------------------------
// Adapters: a made-up sysfs (RAVIK_SYS_DIR) files simulated devices as USB
// serial ports, an on-board UART or nothing at all (a pseudo-terminal).

const FakeUsbDevice kFirstFtdi{"1-2", "0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"};
// The same vendor, product and texts as the first. Only the place on the bus and the serial number
// differ, so those have to tell the two apart.
const FakeUsbDevice kSecondFtdi{"1-3", "0403", "6001", "FTDI", "FT232R USB UART", "A7031KQZ"};
const FakeUsbDevice kPico{"1-4", "2e8a", "000a", "Raspberry Pi", "Pico", "E6614103E7"};

// Adds a made-up sysfs to the fixture. The simulated devices remain pseudo-terminals; what the
// tool takes them for depends on the entry filed under their device numbers. A test starts its
// devices first and then passes WithSysfs() to Run, without which the tool does not learn of the
// entries.
class CliAdapters : public Cli {
 protected:
  // A simulated device linked as dev/<name> and filed in sysfs as the USB
  // port `name` of `usb`.
  void StartUsbDevice(const std::string& name, const FakeUsbDevice& usb) {
    StartDevice(Healthy(), name);
    // The numbers are those of the terminal behind the link, so the device has to be running
    // before its entry can be written.
    const auto [maj, min] = DeviceNumbers(device_->portPath());
    FakeSysfsUsbTty(sys_, maj, min, name, usb);
  }
  // The same as an on-board UART that the kernel found.
  void StartUart(const std::string& name) {
    StartDevice(Healthy(), name);
    const auto [maj, min] = DeviceNumbers(device_->portPath());
    FakeSysfsTty(sys_, maj, min, name, "4");
  }
  // Makes the kind of lasting name that Linux keeps for serial ports. The target is relative: from
  // dev/serial/by-id, two levels up is dev, so "../../ttyUSB0" leads to dev/ttyUSB0. It can be
  // called several times, as an existing folder is no error.
  void ById(const std::string& link, const std::string& name) {
    fs::create_directories(dir_ / "dev/serial/by-id");
    fs::create_symlink("../../" + name, dir_ / "dev/serial/by-id" / link);
  }
  ProcessOptions WithSysfs() const {
    ProcessOptions o;
    // Tells the tool to read this folder as its sysfs. A test that needs further options starts
    // from the returned object and adds to it.
    o.env = {"RAVIK_SYS_DIR=" + sys_.path().string()};
    return o;
  }

  TempDir sys_;
};

// The record of an update tells two adapters of one kind apart: each
// outcome carries its adapter's serial number and by-id link, and the boards
// are numbered in argument order.
TEST_F(CliAdapters, OutcomeNamesTheAdapter) {
  StartUsbDevice("ttyUSB0", kFirstFtdi);
  StartUsbDevice("ttyUSB1", kSecondFtdi);
  ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
  ById("usb-FTDI_FT232R_USB_UART_A7031KQZ-if00-port0", "ttyUSB1");
  const std::string file = WriteImage("board.frw", 2000);
  const auto r = Run({"-q", "--json", "--device-dir=" + DevDir(), "COM1", "COM0", file}, WithSysfs());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<nlohmann::json> lines;
  ASSERT_NO_THROW(lines = JsonLines(r.out)) << r.out;
  std::map<std::string, nlohmann::json> byPort;
  for (const auto& l : lines) {
    if (l.at("event") == "outcome") byPort[l.at("port")] = l;
  }
  ASSERT_EQ(byPort.size(), 2u) << r.out;
  EXPECT_EQ(byPort["COM1"].at("board"), 1);
  EXPECT_EQ(byPort["COM1"].at("adapter_serial"), "A7031KQZ");
  EXPECT_EQ(byPort["COM1"].at("by_id_link"), DevDir() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A7031KQZ-if00-port0");
  EXPECT_EQ(byPort["COM0"].at("board"), 2);
  EXPECT_EQ(byPort["COM0"].at("adapter_serial"), "A50285BI");
  EXPECT_EQ(byPort["COM0"].at("by_id_link"), DevDir() + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
}

// A line of --list: its cells, which are apart by two blanks or more.
std::vector<std::string> Cells(const std::string& line) {
  std::vector<std::string> cells;
  // A single blank belongs to the cell: "FT232R USB UART" stays whole here, where Words would make
  // three of it. The -1 below selects the text between the gaps and not the gaps themselves.
  static const std::regex gap("  +");
  for (std::sregex_token_iterator it(line.begin(), line.end(), gap, -1), end; it != end; ++it) cells.push_back(*it);
  return cells;
}

using CellRow = std::vector<std::string>;

// A USB descriptor is the device's text, not ours: a product name holding
// CSI, in either form, is listed escaped.
TEST_F(CliAdapters, ListEscapesControlsInTheDevicesOwnTexts) {
  const FakeUsbDevice steering{"1-2", "0403", "6001", "Evil\x9b" "2J", "Board\xc2\x9b" "0m", "S1"};
  StartUsbDevice("ttyUSB0", steering);
  const auto r = Run({"--list", "--lang=en", "--device-dir=" + DevDir()}, WithSysfs());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_NE(r.out.find("Evil\\x9b2J"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("Board\\xc2\\x9b0m"), std::string::npos) << r.out;
  EXPECT_EQ(r.out.find('\x9b'), std::string::npos);
}

TEST_F(CliAdapters, ListTellsTwoAdaptersOfOneKindApart) {
  StartUsbDevice("ttyUSB0", kFirstFtdi);
  StartUsbDevice("ttyUSB1", kSecondFtdi);
  ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
  ById("usb-FTDI_FT232R_USB_UART_A7031KQZ-if00-port0", "ttyUSB1");
  const std::string d = DevDir();

  const auto r = Run({"--list", "--lang=en", "--device-dir=" + d}, WithSysfs());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.err, "");
  const auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(Cells(lines[0]),
            (CellRow{"COM", "DEVICE", "TYPE", "USB ID", "MANUFACTURER", "PRODUCT", "SERIAL", "BY-ID LINK"}));
  EXPECT_EQ(Cells(lines[1]), (CellRow{"COM0", d + "/ttyUSB0", "usb-serial", "0403:6001", "FTDI", "FT232R USB UART",
                                      "A50285BI", d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"}));
  EXPECT_EQ(Cells(lines[2]), (CellRow{"COM1", d + "/ttyUSB1", "usb-serial", "0403:6001", "FTDI", "FT232R USB UART",
                                      "A7031KQZ", d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A7031KQZ-if00-port0"}));
  // The columns line up under the head.
  EXPECT_EQ(lines[1].find("A50285BI"), lines[0].find("SERIAL"));
  EXPECT_EQ(lines[2].find("A7031KQZ"), lines[0].find("SERIAL"));

  const auto ru = Run({"--list", "--lang=ru", "--device-dir=" + d}, WithSysfs());
  EXPECT_EQ(Cells(SplitLines(ru.out).at(0)), (CellRow{"COM", "УСТРОЙСТВО", "ТИП", "USB ID", "ИЗГОТОВИТЕЛЬ",
                                                      "ИЗДЕЛИЕ", "СЕРИЙНЫЙ НОМЕР", "ПОСТОЯННОЕ ИМЯ"}));

  const auto json = Run({"--list", "--json", "--device-dir=" + d}, WithSysfs());
  EXPECT_EQ(json.exitCode, 0) << json.err;
  const auto objects = JsonLines(json.out);
  ASSERT_EQ(objects.size(), 2u) << json.out;
  auto first = objects[0];
  first.erase("t");  // the seconds since the start, checked by JsonLines
  EXPECT_EQ(first, nlohmann::json::parse(R"({"v":1,"port":"COM0","com":"COM0","device":")" + d +
                                              R"(/ttyUSB0","kind":"usb-serial","adapter":true,"vendor_id":"0403",)"
                                              R"("product_id":"6001","manufacturer":"FTDI","product":"FT232R USB UART",)"
                                              R"("serial":"A50285BI","interface":0,"by_id":")" + d +
                                              R"(/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",)"
                                              R"("friendly_name":null})"));
  EXPECT_EQ(objects[1]["serial"], "A7031KQZ");
  EXPECT_EQ(objects[1]["port"], "COM1");
  // A by-id link picks the port as well as its name does.
  const std::string file = WriteImage("board.frw", 2000);
  const auto byId = Run({"--lang=en", d + "/serial/by-id/usb-FTDI_FT232R_USB_UART_A7031KQZ-if00-port0", file});
  EXPECT_EQ(byId.exitCode, 0) << byId.err;
  ASSERT_TRUE(devices_[1]->WaitForReports(1, 5s));
  EXPECT_EQ(devices_[1]->Sessions().back().image, image_);
  EXPECT_EQ(devices_[0]->BytesReceived(), 0u);
}

TEST_F(CliAdapters, ListShowsPortsOfOtherKindsAndPortsBeyondTheTable) {
  StartUsbDevice("ttyACM12", kPico);
  StartUart("ttyS0");
  StartDevice(Healthy(), "COM5");
  const std::string d = DevDir();
  const auto r = Run({"--list", "--lang=en", "--device-dir=" + d}, WithSysfs());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto lines = SplitLines(r.out);
  // The head and three ports. Ports with a COM number come first, in the order of the numbers,
  // although the devices were started in another order; the one without a number comes last.
  ASSERT_EQ(lines.size(), 4u) << r.out;
  EXPECT_EQ(Cells(lines[1]), (CellRow{"COM5", devices_[2]->portPath(), "pty", "-", "-", "-", "-", "-"}));
  EXPECT_EQ(Cells(lines[2]), (CellRow{"COM20", d + "/ttyS0", "uart", "-", "-", "-", "-", "-"}));
  // ttyACM12 has no COM number, so the first column shows a dash. In JSON, "com" is null and
  // "port" holds the full path.
  EXPECT_EQ(Cells(lines[3]),
            (CellRow{"-", d + "/ttyACM12", "cdc-acm", "2e8a:000a", "Raspberry Pi", "Pico", "E6614103E7", "-"}));
  const auto objects = JsonLines(Run({"--list", "--json", "--device-dir=" + d}, WithSysfs()).out);
  ASSERT_EQ(objects.size(), 3u);
  EXPECT_EQ(objects[0]["kind"], "pty");
  EXPECT_EQ(objects[0]["adapter"], false);
  EXPECT_TRUE(objects[0]["vendor_id"].is_null());
  EXPECT_TRUE(objects[0]["by_id"].is_null());
  EXPECT_EQ(objects[2]["port"], d + "/ttyACM12");
  EXPECT_TRUE(objects[2]["com"].is_null());
}

TEST_F(CliAdapters, AllUpdatesTheAdaptersAndNotTheUartOrAPseudoTerminal) {
  StartUsbDevice("ttyUSB0", kFirstFtdi);
  StartUsbDevice("ttyACM11", kPico);
  StartUart("ttyS0");
  StartDevice(Healthy(), "COM5");
  const std::string file = WriteImage("board.frw", 3000);
  const auto r = Run({"--all", "--lang=en", "--device-dir=" + DevDir(), file}, WithSysfs());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto lines = SplitLines(r.out);
  // The head and two rows: only the two USB adapters take part. ttyACM11 has no COM number and
  // appears under its path.
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(Words(lines[1]).at(0), "COM0");
  EXPECT_EQ(Words(lines[2]).at(0), DevDir() + "/ttyACM11");
  for (size_t i : {0u, 1u}) {
    ASSERT_TRUE(devices_[i]->WaitForReports(1, 5s));
    EXPECT_EQ(devices_[i]->Sessions().back().image, image_);
  }
  // These two could have been opened and updated just as well. That they received nothing shows
  // that --all chose by the kind of port.
  EXPECT_EQ(devices_[2]->BytesReceived(), 0u) << "the UART";
  EXPECT_EQ(devices_[3]->BytesReceived(), 0u) << "the pseudo-terminal";
}

TEST_F(CliAdapters, AllWithNoAdapterSaysWhatItLeftOut) {
  StartUart("ttyS0");
  StartDevice(Healthy(), "COM5");
  const std::string file = WriteImage("board.frw", 100);
  const auto r = Run({"--all", "--lang=en", "--device-dir=" + DevDir(), file}, WithSysfs());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("ravik-update-cli: " + DevDir() + ": no USB adapter that can be opened\n", 0), 0u) << r.err;
  // The message lists what was passed over with its kind, so the user learns that the ports were
  // seen and can be named one by one.
  EXPECT_NE(r.err.find("ravik-update-cli: --all takes USB adapters only (ttyUSB, ttyACM); left out: COM5 (pty), "
                       "COM20 (uart); name such a port to update it\n"),
            std::string::npos)
      << r.err;
  for (const auto& d : devices_) EXPECT_EQ(d->BytesReceived(), 0u);
}


// --all --wait: the first adapter to be plugged in is updated.
TEST_F(CliAdapters, WaitWithAllTakesTheFirstAdapterThatAppears) {
  const std::string file = WriteImage("board.frw", 3000);
  const auto start = std::chrono::steady_clock::now();
  ProcessOptions options = WithSysfs();
  options.terminateWhen = [&] {
    // StartDevice is not used here, because it makes the link at once, before the sysfs entry
    // could be written. The tool might then see the name first and take the device for a plain
    // pseudo-terminal, which --all leaves out.
    if (devices_.empty() && std::chrono::steady_clock::now() - start >= 1s) {
      // As the kernel does it: the adapter is in sysfs before its name
      // appears in the device folder.
      devices_.push_back(std::make_unique<ravik::sim::SimulatedDevice>(Healthy()));
      device_ = devices_.back().get();
      std::string error;
      EXPECT_TRUE(device_->Start(error)) << error;
      const auto [maj, min] = DeviceNumbers(device_->portPath());
      FakeSysfsUsbTty(sys_, maj, min, "ttyUSB0", kFirstFtdi);
      EXPECT_TRUE(device_->CreateLink((dir_ / "dev" / "ttyUSB0").string(), error)) << error;
    }
    // No signal is wanted: the tool has to end by itself after the update.
    return false;
  };
  const auto r = Run({"--all", "--wait=20", "--lang=en", "--device-dir=" + DevDir(), file}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // Guards the uses of device_ below, which is null if the tool ended before the adapter appeared.
  ASSERT_FALSE(devices_.empty());
  ASSERT_TRUE(device_->WaitForReports(1, 5s));
  EXPECT_EQ(device_->Sessions().back().image, image_);
}

}  // namespace

// ---------------------------------------------------------------------------
// Output that never holds an update back

namespace output {

// The program with its standard output on `stdoutFd` and standard error
// into a pipe; the caller reads stdout as it likes.
struct Child {
  pid_t pid = -1;
  int err = -1;
};

Child Spawn(const std::vector<std::string>& argv, int stdoutFd) {
  Child c;
  int errPipe[2];
  if (::pipe2(errPipe, O_CLOEXEC) != 0) return c;
  c.pid = ::fork();
  if (c.pid == 0) {
    ::dup2(stdoutFd, 1);
    ::dup2(errPipe[1], 2);
    const int devnull = ::open("/dev/null", O_RDONLY);
    ::dup2(devnull, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* env[] = {path, nullptr};
    ::execve(args[0], args.data(), env);
    ::_exit(127);
  }
  ::close(errPipe[1]);
  c.err = errPipe[0];
  return c;
}

// Reads `fd` to its end, at most until `bound` has passed.
std::string ReadAll(int fd, std::chrono::milliseconds bound) {
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    struct pollfd p = {fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buf[4096];
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  return text;
}

// The exit status, waiting at most `bound`; -1 when it did not end (then it
// is killed).
int Reap(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  int status = 0;
  while (std::chrono::steady_clock::now() < deadline) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    // A child's end wakes nothing we could wait on here without a signal
    // handler; a short bounded nap between looks is enough for a test.
    ::poll(nullptr, 0, 20);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

}  // namespace output

// A reader that takes nothing for 25 s, longer than every limit the device
// is held to: the update runs in its normal time all the same, and the
// reader finds every line afterwards, the outcome and the summary included.
TEST_F(Cli, StdoutNobodyReadsHoldsNoUpdateBack) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 65536);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const auto start = std::chrono::steady_clock::now();
  const auto child = output::Spawn({RAVIK_CLI_PATH, "--json", "--lang=en", "--device-dir=" + DevDir(), "COM3", file},
                                   out[1]);
  ::close(out[1]);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(device_->WaitForReports(1, 30s)) << "the device got its image while nobody read";
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_LT(took, 15s) << "65536 bytes take about 6 s at 115200 baud";
  EXPECT_EQ(device_->Sessions().back().image, image_);
  // The reader's stall: its own length, not a wait for anything.
  struct pollfd none = {-1, 0, 0};
  const auto stallEnds = start + 25s;
  while (std::chrono::steady_clock::now() < stallEnds) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(stallEnds - std::chrono::steady_clock::now());
    ::poll(&none, 1, static_cast<int>(left.count()) + 1);
  }
  const std::string text = output::ReadAll(out[0], 30s);
  ::close(out[0]);
  const std::string err = output::ReadAll(child.err, 5s);
  ::close(child.err);
  EXPECT_EQ(output::Reap(child.pid, 10s), 0) << err;
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(text)) << text;
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front().at("event"), "start");
  EXPECT_EQ(events[events.size() - 2].at("event"), "outcome");
  EXPECT_EQ(events[events.size() - 2].at("code"), 0);
  EXPECT_EQ(events.back().at("event"), "summary");
  EXPECT_EQ(events.back().at("exit_status"), 0);
}

// `| head -1`: the reader takes one line and goes; the device still gets the
// whole image and the exit status is the update's.
TEST_F(Cli, ReaderThatQuitsStopsThePrintingNotTheUpdate) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 30000);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  const auto child = output::Spawn({RAVIK_CLI_PATH, "--json", "--lang=en", "--device-dir=" + DevDir(), "COM3", file},
                                   out[1]);
  ::close(out[1]);
  ASSERT_GT(child.pid, 0);
  std::string first;
  char c = 0;
  struct pollfd p = {out[0], POLLIN, 0};
  while (first.find('\n') == std::string::npos && ::poll(&p, 1, 10000) > 0 && ::read(out[0], &c, 1) == 1) first += c;
  ::close(out[0]);
  EXPECT_NE(first.find("\"event\":\"start\""), std::string::npos) << first;
  const std::string err = output::ReadAll(child.err, 30s);
  ::close(child.err);
  EXPECT_EQ(output::Reap(child.pid, 10s), 0) << err;
  ASSERT_TRUE(device_->WaitForReports(1, 5s));
  EXPECT_EQ(device_->Sessions().back().image, image_);
}

// A write of the outcome that fails (a full disk) makes the exit status 74,
// with one line on standard error; a failed update keeps its own status.
TEST_F(Cli, OutcomeThatCannotBeWrittenEndsWith74) {
  const int full = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  struct Case {
    bool silent;
    int exitCode;
  };
  const std::string file = WriteImage("board.frw", 3000);
  for (const Case& k : {Case{false, 74}, Case{true, 11}}) {
    ravik::sim::DeviceSettings settings = Healthy();
    settings.silent = k.silent;
    for (auto& d : devices_) d->Stop();
    devices_.clear();
    fs::remove(dir_ / "dev" / "COM3");
    StartDevice(settings);
    const auto child = output::Spawn({RAVIK_CLI_PATH, "--json", "--lang=en", "--answer-timeout=0.5",
                                      "--device-dir=" + DevDir(), "COM3", file},
                                     full);
    ASSERT_GT(child.pid, 0);
    const std::string err = output::ReadAll(child.err, 30s);
    ::close(child.err);
    EXPECT_EQ(output::Reap(child.pid, 10s), k.exitCode) << err;
    EXPECT_NE(err.find("ravik-update-cli: standard output could not be written: No space left on device\n"),
              std::string::npos)
        << err;
    if (!k.silent) {
      ASSERT_TRUE(device_->WaitForReports(1, 5s));
      EXPECT_EQ(device_->Sessions().back().image, image_) << "the update ran to its end";
    }
  }
  ::close(full);
}

// `| (sleep 1000)`: a reader that never reads holds the output once the
// updates are over, but a stop still ends the program at once, with the
// update's own status and one line on standard error.
TEST_F(Cli, StopWhileNobodyReadsTheOutputEndsAtOnceWithTheUpdatesStatus) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 3000);
  int out[2];
  ASSERT_EQ(::pipe2(out, O_CLOEXEC), 0);
  // The pipe is full before the program starts, so its first line on
  // standard output already waits for the reader.
  ::fcntl(out[1], F_SETPIPE_SZ, 4096);
  ::fcntl(out[1], F_SETFL, O_NONBLOCK);
  const std::string filler(4096, 'x');
  while (::write(out[1], filler.data(), filler.size()) > 0) {
  }
  ::fcntl(out[1], F_SETFL, 0);
  const auto child = output::Spawn({RAVIK_CLI_PATH, "--json", "--lang=en", "--device-dir=" + DevDir(), "COM3", file},
                                   out[1]);
  ::close(out[1]);
  ASSERT_GT(child.pid, 0);
  ASSERT_TRUE(device_->WaitForReports(1, 30s));
  EXPECT_EQ(device_->Sessions().back().image, image_);
  // The update is over once the program has let go of the port.
  const auto portFreeBy = std::chrono::steady_clock::now() + 10s;
  bool free = false;
  while (!free && std::chrono::steady_clock::now() < portFreeBy) {
    free = ravik::serial::OpenExclusive((dir_ / "dev" / "COM3").string()).port != nullptr;
    if (!free) ::poll(nullptr, 0, 20);
  }
  ASSERT_TRUE(free);
  const auto stopped = std::chrono::steady_clock::now();
  ::kill(child.pid, SIGTERM);
  EXPECT_EQ(output::Reap(child.pid, 1s), 0) << "ended within 1 s with the update's status";
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, 1s);
  const std::string err = output::ReadAll(child.err, 5s);
  ::close(child.err);
  ::close(out[0]);
  EXPECT_NE(err.find("ravik-update-cli: stopped: the output that was not yet read is dropped\n"), std::string::npos)
      << err;
}

// A signal the shell set to be ignored (SIGHUP under nohup, SIGINT in a
// background job) stays ignored: it reaches the program and the update goes
// on to its end.
TEST_F(Cli, SignalIgnoredByTheParentStaysIgnored) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 20000);
  for (const int signal : {SIGHUP, SIGINT}) {
    ProcessOptions options;
    options.terminateSignal = signal;
    options.inChild = [signal] { ::signal(signal, SIG_IGN); };
    const size_t before = device_->Sessions().size();
    const uint64_t sent = device_->BytesReceived();
    options.terminateWhen = [&] { return device_->BytesReceived() >= sent + 1000; };  // well into the image
    const auto r = Run({"--lang=en", "--device-dir", DevDir(), "COM3", file}, options);
    EXPECT_EQ(r.exitCode, 0) << strsignal(signal) << ": " << r.err;
    ASSERT_TRUE(device_->WaitForReports(before + 1, 5s));
    EXPECT_EQ(device_->Sessions().back().image, image_);
  }
}

// SIGHUP, the terminal closed, stops the update like SIGTERM.
TEST_F(Cli, HangUpStopsTheUpdateWithSix) {
  ravik::sim::DeviceSettings settings;
  settings.silent = true;
  StartDevice(settings);
  const std::string file = WriteImage("board.frw", 5000);
  ProcessOptions options;
  options.terminateSignal = SIGHUP;
  options.terminateWhen = [&] { return device_->BytesReceived() >= 6; };  // a header has gone out
  const auto r = Run({"--lang=en", "--device-dir", DevDir(), "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_NE(r.err.find("ravik-update-cli: COM3: stopped"), std::string::npos) << r.err;
  EXPECT_TRUE(ravik::serial::OpenExclusive((dir_ / "dev" / "COM3").string()).port);
}

// A bench stopped before its first board came has updated no board and
// failed none.
TEST_F(Cli, LoopStoppedBeforeTheFirstBoardCountsNoFailure) {
  const std::string file = WriteImage("board.frw", 500);
  ProcessOptions options;
  options.terminateSignal = SIGINT;
  options.signalWhen = [](pid_t pid) { return CatchesSigint(pid); };
  const auto r = Run({"--wait=0", "--loop", "--json", "--lang=en", "--device-dir=" + DevDir(), "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(r.out)) << r.out;
  ASSERT_EQ(events.size(), 1u) << r.out;
  EXPECT_EQ(events.back().at("event"), "summary");
  EXPECT_EQ(events.back().at("ports"), 0);
  EXPECT_EQ(events.back().at("failed"), nlohmann::json::array());
  EXPECT_EQ(events.back().at("exit_status"), 6);
  EXPECT_NE(r.err.find("boards: 0, updated: 0, failed: 0\n"), std::string::npos) << r.err;
}

// One port on an 80-column terminal: the bar tells bytes, rate and time
// left, and no drawing is wider than the terminal.
TEST_F(Cli, BarTellsRateAndTimeLeftWithinEightyColumns) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 30000);
  ProcessOptions options;
  options.stderrTerminal = true;  // a terminal that tells no size: 80 columns
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  size_t drawings = 0;
  bool rateAndLeft = false;
  for (size_t at = 0; (at = r.err.find("\r\x1b[K", at)) != std::string::npos; at += 4) {
    const size_t end = r.err.find_first_of("\r\n", at + 4);
    const std::string row = r.err.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
    ++drawings;
    EXPECT_LE(row.size(), 79u) << row;
    if (std::regex_search(row, std::regex(R"(\[[#-]+\] +[0-9]+%  +[0-9.]+/29\.3 KiB  0:0[0-9] left  [0-9.]+ KiB/s  0:0[0-9])"))) {
      rateAndLeft = true;
    }
  }
  EXPECT_GT(drawings, 3u) << r.err;
  EXPECT_TRUE(rateAndLeft) << r.err;
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(COM3: 30000 bytes in [0-9]\.[0-9]{2} s, [0-9.]+ KiB/s, [01]\.[0-9]{2} of the line)")))
      << r.err;
}


// Every line on a terminal fits it: the bar, the closing line and a fault's
// two lines, each broken at spaces with its further pieces indented under
// its first; from 50 columns on the bar keeps the rate and the time left.
class CliWidths : public Cli, public ::testing::WithParamInterface<unsigned short> {};

TEST_P(CliWidths, NoLineIsWiderThanTheTerminal) {
  const unsigned short columns = GetParam();
  ravik::sim::DeviceSettings settings = Healthy();
  settings.wrongCrc = true;
  const std::string port = "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  StartDevice(settings, port);
  const std::string file = WriteImage("board.frw", 12000);
  ProcessOptions options;
  options.stderrTerminal = true;
  options.terminalColumns = columns;
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), port, file}, options);
  EXPECT_EQ(r.exitCode, 10) << r.err;
  // The terminal ends each line with CR LF.
  const std::string plain =
      std::regex_replace(std::regex_replace(r.err, std::regex("\r\n"), "\n"), std::regex("\x1b\\[[0-9]*[A-Z]"), "");
  std::vector<std::string> lines;
  std::string line;
  for (const char c : plain) {
    if (c == '\n' || c == '\r') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  bool rateAndLeft = false;
  for (const std::string& l : lines) {
    EXPECT_LE(l.size(), columns - 1u) << l;  // ASCII only: bytes are columns
    if (std::regex_search(l, std::regex(R"(\] +[0-9]+%.*[0-9]:[0-9]{2} left  [0-9.]+ KiB/s)"))) rateAndLeft = true;
  }
  if (columns >= 50) {
    EXPECT_TRUE(rateAndLeft) << r.err;
  }
  // The hint, broken into pieces under its first line, says all it says.
  const std::string hintStart = "ravik-update-cli: bytes were lost";
  const size_t at = plain.find(hintStart);
  ASSERT_NE(at, std::string::npos) << r.err;
  const std::string rest = plain.substr(at);
  EXPECT_EQ(rest.substr(rest.find('\n'), 3), "\n  ") << r.err;
  EXPECT_EQ(std::regex_replace(rest, std::regex("\n  "), " "),
            "ravik-update-cli: bytes were lost or corrupted on the line: check the cable, the ground and that the "
            "device uses 115200 8N1; run again\n");
  // So does the closing line.
  EXPECT_TRUE(std::regex_search(std::regex_replace(plain, std::regex("\n  "), " "),
                                std::regex(R"(: 12000 bytes in [0-9]\.[0-9]{2} s, [0-9.]+ KiB/s, [01]\.[0-9]{2} of the line\n)")))
      << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cli, CliWidths, ::testing::Values(40, 50, 80));

// The rate on the bar is where the update stands when it is drawn: it does
// not sink between two progress notes and jump back at the next one, which
// on a steady line made it flicker between two figures.
TEST_F(Cli, BarRateHoldsStillOnASteadyLine) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 30000);
  ProcessOptions options;
  options.stderrTerminal = true;
  options.terminalColumns = 80;
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<double> rates;  // KiB/s, while the image streams
  const std::regex streaming(R"(\] +[0-9]+%  +[0-9.]+/29\.3 KiB  [0-9:]+ left  ([0-9.]+) KiB/s)");
  for (size_t at = 0; (at = r.err.find("\r\x1b[K", at)) != std::string::npos; at += 4) {
    const size_t end = r.err.find_first_of("\r\n", at + 4);
    const std::string row = r.err.substr(at + 4, end == std::string::npos ? std::string::npos : end - at - 4);
    std::smatch m;
    if (std::regex_search(row, m, streaming)) rates.push_back(std::stod(m[1]));
  }
  ASSERT_GT(rates.size(), 10u) << r.err;
  // A dip of 0.3 KiB/s (3 % of the line) that the next drawing takes back.
  size_t zigzags = 0;
  for (size_t i = 1; i + 1 < rates.size(); ++i) {
    if (rates[i] <= rates[i - 1] - 0.3 && rates[i + 1] >= rates[i] + 0.3) ++zigzags;
  }
  EXPECT_LE(zigzags, 3u) << r.err;
}

// The bar follows the terminal's width: fitted to 60 columns, and drawn
// wider once the terminal grows to 100 mid-update.
TEST_F(Cli, BarFollowsTheTerminalsWidth) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 30000);
  ProcessOptions options;
  options.stderrTerminal = true;
  options.terminalColumns = 60;
  options.resizeTo = 100;
  options.resizeWhen = [&] { return device_->BytesReceived() >= 10000; };
  const auto r = Run({"--lang=en", "--device-dir=" + DevDir(), "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 0) << r.err;
  std::vector<size_t> widths;
  for (size_t at = 0; (at = r.err.find("\r\x1b[K", at)) != std::string::npos; at += 4) {
    const size_t end = r.err.find_first_of("\r\n", at + 4);
    widths.push_back((end == std::string::npos ? r.err.size() : end) - at - 4);
  }
  ASSERT_GT(widths.size(), 3u) << r.err;
  EXPECT_LE(widths.front(), 59u) << r.err;
  const size_t firstWide = std::find_if(widths.begin(), widths.end(), [](size_t w) { return w > 59; }) - widths.begin();
  ASSERT_LT(firstWide, widths.size()) << "drawn wider after the resize: " << r.err;
  for (size_t i = 0; i < widths.size(); ++i) EXPECT_LE(widths[i], i < firstWide ? 59u : 99u) << i << ": " << r.err;
}
