// The command-line companion as a user runs it: a real process, a simulated
// device on a pseudo-terminal, and the exit status and texts it ends with.

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "image/crc32.h"
#include "pattern.h"
#include "serial/port.h"
#include "sim/simulated_device.h"
#include "subprocess.h"
#include "temp_dir.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// A device that pauses right after answering, so every image sees a pause.
ravik::sim::DeviceSettings Healthy() {
  ravik::sim::DeviceSettings s;
  s.pauseAfterAnswer = true;
  return s;
}

class Cli : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(temp_.ok());
    dir_ = temp_.path();
    fs::create_directory(dir_ / "dev");
  }
  void TearDown() override {
    for (auto& d : devices_) d->Stop();
  }

  std::string WriteImage(const std::string& name, size_t size) {
    image_ = ravik::testing::PatternImage(size);
    const fs::path p = dir_ / name;
    EXPECT_TRUE(ravik::testing::WriteFile(p, image_));
    return p.string();
  }

  // A simulated device linked as dev/<name>; the last one started is device_.
  ravik::sim::SimulatedDevice* StartDevice(ravik::sim::DeviceSettings settings, const std::string& name = "COM3") {
    devices_.push_back(std::make_unique<ravik::sim::SimulatedDevice>(settings));
    device_ = devices_.back().get();
    std::string error;
    EXPECT_TRUE(device_->Start(error)) << error;
    EXPECT_TRUE(device_->CreateLink((dir_ / "dev" / name).string(), error)) << error;
    return device_;
  }

  ProcessResult Run(std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), RAVIK_CLI_PATH);
    return RunProcess(args, options);
  }

  std::string DevDir() const { return (dir_ / "dev").string(); }

  ravik::testing::TempDir temp_{"ravik-cli"};
  fs::path dir_;
  std::vector<uint8_t> image_;
  std::vector<std::unique_ptr<ravik::sim::SimulatedDevice>> devices_;
  ravik::sim::SimulatedDevice* device_ = nullptr;
};

TEST_F(Cli, UpdatesTheDeviceAndSaysSo) {
  StartDevice(Healthy());
  const std::string file = WriteImage("board.frw", 20000);
  const auto r = Run({"--lang", "en", "--device-dir", DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, "Complete\n");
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

struct DeviceFault {
  const char* name;
  void (*apply)(ravik::sim::DeviceSettings&);
  int exitCode;
  const char* message;
};

class CliOutcomes : public Cli, public ::testing::WithParamInterface<DeviceFault> {};

TEST_P(CliOutcomes, ExitWithTheOutcomeCodeAndTheWindowsTexts) {
  ravik::sim::DeviceSettings settings = Healthy();
  GetParam().apply(settings);
  StartDevice(settings);
  const std::string file = WriteImage("board.frw", 5000);
  const auto r = Run({"--lang", "en", "--device-dir", DevDir(), "COM3", file});
  EXPECT_EQ(r.exitCode, GetParam().exitCode) << r.err;
  EXPECT_EQ(r.err, std::string(GetParam().message) + "\nError. Try again\n");
}

INSTANTIATE_TEST_SUITE_P(
    Cli, CliOutcomes,
    ::testing::Values(
        DeviceFault{"wrong_crc", [](auto& s) { s.wrongCrc = true; }, 10, "Port error (2)"},
        DeviceFault{"wrong_length", [](auto& s) { s.wrongLength = true; }, 9, "Port error (2)"},
        DeviceFault{"never_pauses", [](auto& s) { s.neverPause = true; s.pauseAfterAnswer = false; }, 8,
                    "Port error (2)"},
        DeviceFault{"stops_in_handshake", [](auto& s) { s.stopAfterEndXons = 20u; }, 11, "Timeout (3)"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Cli, TermSignalStopsTheUpdateWithSix) {
  ravik::sim::DeviceSettings settings;
  settings.silent = true;
  StartDevice(settings);
  const std::string file = WriteImage("board.frw", 5000);
  ProcessOptions options;
  options.terminateWhen = [&] { return device_->BytesReceived() >= 6; };  // a header has gone out
  const auto start = std::chrono::steady_clock::now();
  const auto r = Run({"--device-dir", DevDir(), "COM3", file}, options);
  EXPECT_EQ(r.exitCode, 6) << r.err;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  // The port is free again.
  EXPECT_TRUE(ravik::serial::OpenExclusive((dir_ / "dev" / "COM3").string()).port);
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // "{file}", "{empty}", "{dir}", "{devdir}" are filled in
  int exitCode;
  const char* errStart;
};

class CliRefusals : public Cli, public ::testing::WithParamInterface<Refusal> {};

TEST_P(CliRefusals, ChangeNothingAndSayWhy) {
  const std::string file = WriteImage("good.frw", 100);
  std::ofstream(dir_ / "empty.frw").close();
  std::ofstream(dir_ / "dev" / "COM5") << "not a port";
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
  EXPECT_EQ(r.err.rfind(GetParam().errStart, 0), 0u) << r.err;
  EXPECT_EQ(r.out, "");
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
        Refusal{"missing_file", {"--lang", "en", "COM3", "/nonexistent/fw.frw"}, 12, "File error\n"},
        Refusal{"empty_file", {"--lang", "en", "COM3", "{empty}"}, 12, "File error\n"},
        Refusal{"directory", {"--lang", "ru", "COM3", "{dir}"}, 12, "Неверный файл\n"},
        Refusal{"missing_port", {"--lang", "en", "--device-dir", "{devdir}", "COM9", "{file}"}, 1,
                "Port error (1)\n"},
        Refusal{"not_a_port", {"--lang", "ru", "--device-dir", "{devdir}", "COM5", "{file}"}, 1,
                "Ошибка порта (1)\n"}),
    [](const auto& row) { return std::string(row.param.name); });

TEST_F(Cli, PortFailureNamesTheCause) {
  StartDevice(Healthy());
  const std::string file = WriteImage("good.frw", 100);
  auto held = ravik::serial::OpenExclusive((dir_ / "dev" / "COM3").string());
  ASSERT_TRUE(held.port);
  std::ofstream(dir_ / "dev" / "COM5") << "not a port";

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
  std::ofstream(dir_ / "dev" / "COM4") << "not a port";
  const auto r = Run({"--list", "--device-dir", DevDir()});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "COM2\n");
}

TEST_F(Cli, LanguageFollowsTheLocaleWithoutLang) {
  const std::string missing = (dir_ / "missing.frw").string();
  ProcessOptions russian;
  russian.env = {"LANG=ru_RU.UTF-8"};
  EXPECT_EQ(Run({"COM1", missing}, russian).err.rfind("Неверный файл\n", 0), 0u);
  ProcessOptions other;
  other.env = {"LANG=de_DE.UTF-8"};
  EXPECT_EQ(Run({"COM1", missing}, other).err.rfind("File error\n", 0), 0u);
  EXPECT_EQ(Run({"COM1", missing}).err.rfind("File error\n", 0), 0u);
}

TEST_F(Cli, HelpAndVersion) {
  const auto help = Run({"--help"});
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_NE(help.out.find("Usage: ravik-update-cli [options] PORT... FILE"), std::string::npos);
  const auto version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "ravik-update-cli 1.0.0.0\n");
}


// ---------------------------------------------------------------------------
// Several ports at once

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    lines.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return lines;
}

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
    if (!words.empty() && words[0] == port) return words;
  }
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
    // Not a terminal: a line at each port's start and end.
    EXPECT_NE(r.err.find(std::string(port) + ": started\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(std::string(port) + ": Complete\n"), std::string::npos) << r.err;
  }
  for (const auto& d : devices_) {
    ASSERT_TRUE(d->WaitForReports(1, 5s));
    EXPECT_EQ(d->Sessions().back().image, image_);
  }
}

struct MixedCase {
  const char* name;
  std::vector<std::string> ports;  // in argument order
  int exitCode;
};

class CliMixed : public Cli, public ::testing::WithParamInterface<MixedCase> {};

// COM1 is healthy, COM2 reports a wrong length, COM3 a wrong CRC, COM9 is
// missing. The others still succeed; the status is the first failed port's.
TEST_P(CliMixed, FaultyAmongGoodOnes) {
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
    const char* words;
  };
  for (const Expected& e : {Expected{"COM1", "0", "complete"}, Expected{"COM2", "9", "length"},
                            Expected{"COM3", "10", "CRC-32"}, Expected{"COM9", "1", "port"}}) {
    if (std::find(GetParam().ports.begin(), GetParam().ports.end(), e.port) == GetParam().ports.end()) continue;
    const auto row = SummaryRow(r.out, e.port);
    ASSERT_GE(row.size(), 3u) << e.port << "\n" << r.out;
    EXPECT_EQ(row[1], e.code) << e.port;
    EXPECT_EQ(row[2], e.words) << e.port;
  }
  if (std::find(GetParam().ports.begin(), GetParam().ports.end(), "COM3") != GetParam().ports.end()) {
    EXPECT_NE(r.err.find("ravik-update-cli: COM3: Port error (2)\n"), std::string::npos) << r.err;
  }
  ASSERT_TRUE(devices_[0]->WaitForReports(1, 5s));
  EXPECT_EQ(devices_[0]->Sessions().back().image, image_);
}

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
    EXPECT_TRUE(ravik::serial::OpenExclusive((dir_ / "dev" / port).string()).port) << port << " is free again";
  }
}

TEST_F(Cli, AllTakesEveryPortOfTheDeviceDirectory) {
  StartDevice(Healthy(), "COM2");
  StartDevice(Healthy(), "COM17");
  std::ofstream(dir_ / "dev" / "COM4") << "not a port";
  const std::string file = WriteImage("board.frw", 3000);
  const auto r = Run({"--all", "--lang=en", "--device-dir=" + DevDir(), file});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  const auto lines = SplitLines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(Words(lines[1]).at(0), "COM2");
  EXPECT_EQ(Words(lines[2]).at(0), "COM17");
  for (const auto& d : devices_) {
    ASSERT_TRUE(d->WaitForReports(1, 5s));
    EXPECT_EQ(d->Sessions().back().image, image_);
  }
}

TEST_F(Cli, AllWithNoPortSaysSo) {
  const std::string file = WriteImage("board.frw", 100);
  const auto r = Run({"--all", "--lang=en", "--device-dir=" + DevDir(), file});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_NE(r.err.find("Device not detected"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
}

// --json: every line of standard output is one JSON object.
std::vector<nlohmann::json> JsonLines(const std::string& out) {
  std::vector<nlohmann::json> objects;
  for (const std::string& line : SplitLines(out)) {
    objects.push_back(nlohmann::json::parse(line));  // throws on anything that is not JSON
    EXPECT_TRUE(objects.back().is_object()) << line;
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
  EXPECT_GT(good.at("seconds").get<double>(), 0.0);

  const auto bad = find("outcome", "COM2");
  EXPECT_EQ(bad.at("code"), 10);
  EXPECT_EQ(bad.at("name"), "StatusCrcMismatch");
  EXPECT_NE(bad.at("reported_crc"), crc);

  const auto missing = find("outcome", "COM9");
  EXPECT_EQ(missing.at("code"), 1);
  EXPECT_TRUE(missing.at("reported_length").is_null());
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
  EXPECT_NE(r.err.find("COM2: Port error (2)"), std::string::npos) << r.err;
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
  EXPECT_EQ(r.err, "Complete\n");
}

TEST_F(Cli, JsonImageUnusableEndsWithASummary) {
  const auto r = Run({"--json", "--lang=en", "COM3", (dir_ / "missing.frw").string()});
  EXPECT_EQ(r.exitCode, 12);
  std::vector<nlohmann::json> events;
  ASSERT_NO_THROW(events = JsonLines(r.out)) << r.out;
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("event"), "summary");
  EXPECT_EQ(events[0].at("exit_status"), 12);
}

}  // namespace
