// The command-line companion as a user runs it: a real process, a simulated
// device on a pseudo-terminal, and the exit status and texts it ends with.

#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "image/crc32.h"
#include "serial/port.h"
#include "sim/simulated_device.h"
#include "subprocess.h"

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
    char tmpl[] = "/tmp/ravik-cli-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    fs::create_directory(dir_ / "dev");
  }
  void TearDown() override {
    if (device_) device_->Stop();
    fs::remove_all(dir_);
  }

  std::string WriteImage(const std::string& name, size_t size) {
    image_.resize(size);
    for (size_t i = 0; i < size; ++i) image_[i] = static_cast<uint8_t>(i * 31 + 7);
    const fs::path p = dir_ / name;
    std::ofstream(p, std::ios::binary).write(reinterpret_cast<const char*>(image_.data()),
                                             static_cast<std::streamsize>(size));
    return p.string();
  }

  void StartDevice(ravik::sim::DeviceSettings settings, const std::string& name = "COM3") {
    device_ = std::make_unique<ravik::sim::SimulatedDevice>(settings);
    std::string error;
    ASSERT_TRUE(device_->Start(error)) << error;
    ASSERT_TRUE(device_->CreateLink((dir_ / "dev" / name).string(), error)) << error;
  }

  ProcessResult Run(std::vector<std::string> args, ProcessOptions options = {}) {
    args.insert(args.begin(), RAVIK_CLI_PATH);
    return RunProcess(args, options);
  }

  std::string DevDir() const { return (dir_ / "dev").string(); }

  fs::path dir_;
  std::vector<uint8_t> image_;
  std::unique_ptr<ravik::sim::SimulatedDevice> device_;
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
        Refusal{"no_arguments", {}, 64, "ravik-update-cli: expected PORT and FILE"},
        Refusal{"one_argument", {"COM3"}, 64, "ravik-update-cli: expected PORT and FILE"},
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
  EXPECT_NE(help.out.find("Usage: ravik-update-cli [options] PORT FILE"), std::string::npos);
  const auto version = Run({"--version"});
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out, "ravik-update-cli 1.0.0.0\n");
}

}  // namespace
