// What the messages advise: the converter for an ELF file's own machine (and
// that the command printed works on the project's Cortex-M firmware), the
// system's reason in the user's language, and the way in to a port that only
// its owner may open.

#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cli/fault_text.h"
#include "cli/image_format.h"
#include "image/firmware_image.h"
#include "serial/port.h"
#include "temp_dir.h"
#include "texts/fault_texts.h"

#ifndef _WIN32
#include <unistd.h>

#include "subprocess.h"
#endif

namespace {

using ravik::cli::ConversionCommand;
using ravik::cli::ImageFormat;
using ravik::texts::kEnglish;
using ravik::texts::kRussian;

// ---------------------------------------------------------------------------
// ELF files: the objcopy that reads the file's machine

// An ELF header of the given class (1: 32 bits, 2: 64), byte order (1: little,
// 2: big) and e_machine, the rest zero.
std::vector<uint8_t> ElfHeader(uint8_t elfClass, uint8_t byteOrder, uint16_t machine) {
  // The bytes after the magic are the class, the byte order and the ELF version, which is 1.
  std::vector<uint8_t> h = {0x7F, 'E', 'L', 'F', elfClass, byteOrder, 1};
  // A 64-bit ELF header is 64 bytes long, a 32-bit one 52. Growing the vector keeps the seven
  // bytes above and adds only zeros.
  h.resize(elfClass == 2 ? 64 : 52, 0);
  const auto high = static_cast<uint8_t>(machine >> 8);
  const auto low = static_cast<uint8_t>(machine & 0xFF);
  // e_machine is at offset 18 in both classes. Machine 258 is 0x0102: big-endian stores 01 02,
  // little-endian 02 01.
  h[18] = byteOrder == 2 ? high : low;
  h[19] = byteOrder == 2 ? low : high;
  return h;
}

// One header and the exact command expected for it. The name becomes the test's suffix, so it must
// be unique and made of letters, digits and underscores.
struct ElfCase {
  const char* name;
  std::vector<uint8_t> head;
  // Matters where the command carries a remark in brackets; the riscv64 row asks in Russian and
  // still expects the bare command.
  uint8_t language;
  const char* command;
};

class ElfAdvice : public ::testing::TestWithParam<ElfCase> {};

TEST_P(ElfAdvice, NamesTheObjcopyOfTheMachine) {
  const ElfCase& c = GetParam();
  EXPECT_EQ(ConversionCommand(ImageFormat::Elf, "fw.elf", c.head, c.language), c.command);
}

// The rows expect one of three forms: the objcopy of a known toolchain, a plain objcopy told the
// class and byte order with -I plus a remark, or a plain objcopy alone when the header names no
// machine.
INSTANTIATE_TEST_SUITE_P(
    Cli, ElfAdvice,
    ::testing::Values(
        ElfCase{"arm", ElfHeader(1, 1, 40), kEnglish, "arm-none-eabi-objcopy -O binary fw.elf fw.bin"},
        ElfCase{"arm_big_endian", ElfHeader(1, 2, 40), kEnglish, "arm-none-eabi-objcopy -O binary fw.elf fw.bin"},
        ElfCase{"riscv32", ElfHeader(1, 1, 243), kEnglish, "riscv64-unknown-elf-objcopy -O binary fw.elf fw.bin"},
        ElfCase{"riscv64", ElfHeader(2, 1, 243), kRussian, "riscv64-unknown-elf-objcopy -O binary fw.elf fw.bin"},
        ElfCase{"avr", ElfHeader(1, 1, 83), kEnglish, "avr-objcopy -O binary fw.elf fw.bin"},
        ElfCase{"xtensa", ElfHeader(1, 1, 94), kEnglish,
                "objcopy -I elf32-little -O binary fw.elf fw.bin (ELF machine 94: objcopy reads the file as a "
                "generic ELF file; the objcopy of that machine's toolchain works as well)"},
        ElfCase{"xtensa_ru", ElfHeader(1, 1, 94), kRussian,
                "objcopy -I elf32-little -O binary fw.elf fw.bin (машина ELF 94: objcopy читает файл как ELF общего "
                "вида; подойдёт и objcopy из набора инструментов этой машины)"},
        // SPARC V9: 64 bits, big-endian, machine 43 = 0x002B.
        ElfCase{"sparc64", ElfHeader(2, 2, 43), kEnglish,
                "objcopy -I elf64-big -O binary fw.elf fw.bin (ELF machine 43: objcopy reads the file as a generic "
                "ELF file; the objcopy of that machine's toolchain works as well)"},
        // A machine number above 255 read in the right byte order:
        // 0x0101 either way would hide a swap, 0x0102 does not.
        ElfCase{"machine_258_big_endian", ElfHeader(1, 2, 258), kEnglish,
                "objcopy -I elf32-big -O binary fw.elf fw.bin (ELF machine 258: objcopy reads the file as a generic "
                "ELF file; the objcopy of that machine's toolchain works as well)"},
        ElfCase{"no_machine", ElfHeader(1, 1, 0), kEnglish, "objcopy -O binary fw.elf fw.bin"},
        // Cut off before e_machine: nothing tells another machine.
        ElfCase{"header_cut_short", std::vector<uint8_t>{0x7F, 'E', 'L', 'F', 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0},
                kEnglish, "objcopy -O binary fw.elf fw.bin"}),
    [](const auto& row) { return std::string(row.param.name); });

#if defined(__x86_64__)
// Machine 62 is x86-64, so it is the host's own only in a build for that processor; hence the
// guard around this test.
TEST(CliElf, TheHostsOwnMachineNeedsOnlyObjcopy) {
  EXPECT_EQ(ConversionCommand(ImageFormat::Elf, "fw.elf", ElfHeader(2, 1, 62), kEnglish),
            "objcopy -O binary fw.elf fw.bin");
}
#endif

// No header is passed here, unlike in the table above, so the machine can only come from the file
// on disk. The blank in the name makes quoting necessary.
TEST(CliElf, TheCommandForAFileReadsItsHeader) {
  ravik::testing::TempDir dir("ravik-elf");
  ASSERT_TRUE(dir.ok());
  const std::vector<uint8_t> head = ElfHeader(1, 1, 40);
  const std::string file = (dir / "my fw.elf").string();
  // The stream is a temporary: it is flushed and closed at the end of this statement, before the
  // file is read back.
  std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(head.data()),
                                              static_cast<std::streamsize>(head.size()));
  const std::string out = (dir / "my fw.bin").string();
  // Input and output are each quoted whole, and the output stays in the input's folder with only
  // the extension changed.
  EXPECT_EQ(ConversionCommand(ImageFormat::Elf, file), "arm-none-eabi-objcopy -O binary '" + file + "' '" + out + "'");
}

#ifndef _WIN32

// Built byte by byte, so the host's own byte order and alignment play no part: 00 00 01 20 gives
// 0x20010000. Each byte is widened before its shift, since a byte of 0x80 or more shifted by 24
// would not fit a signed int. The caller makes sure that four bytes exist at `at`.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return uint32_t{b[at]} | uint32_t{b[at + 1]} << 8 | uint32_t{b[at + 2]} << 16 | uint32_t{b[at + 3]} << 24;
}
uint16_t Le16(const std::vector<uint8_t>& b, size_t at) {
  return static_cast<uint16_t>(b[at] | b[at + 1] << 8);
}

// The stream-buffer iterators take every byte, blanks and line ends included. A file that cannot
// be opened gives an empty vector, not an error.
std::vector<uint8_t> ReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What a raw flash image of a 32-bit little-endian ELF file holds: the file
// bytes of every loadable segment at its load (physical) address, counted
// from the lowest one, gaps filled with zeros.
std::vector<uint8_t> FlashImageOf(const std::vector<uint8_t>& elf) {
  // Offsets in the 32-bit ELF header: 28 is where the program header table starts, 42 the size of
  // one entry, 44 the number of entries. The caller passes a complete ELF file; nothing here
  // checks its magic or class.
  const uint32_t phoff = Le32(elf, 28);
  const uint16_t phentsize = Le16(elf, 42);
  const uint16_t phnum = Le16(elf, 44);
  struct Load {
    uint32_t offset, address, size;
  };
  std::vector<Load> loads;
  for (uint16_t i = 0; i < phnum; ++i) {
    // The step is the entry size the file states, not an assumed 32 bytes.
    const size_t at = phoff + size_t{i} * phentsize;
    // A segment without file bytes, such as zeroed RAM, must not count: one at 0x20000000 would
    // stretch an image that starts at 0 to 512 MiB.
    if (Le32(elf, at) != 1 || Le32(elf, at + 16) == 0) continue;  // PT_LOAD with bytes in the file
    // Offset 12 is the physical address; the virtual one is at 8. They differ for initialised
    // data, which is stored in flash and copied to RAM at start-up, and the flash image needs the
    // stored place.
    loads.push_back({Le32(elf, at + 4), Le32(elf, at + 12), Le32(elf, at + 16)});
  }
  if (loads.empty()) return {};
  // Starts from a real address: a minimum that began at 0 would stay 0 and put a long run of zeros
  // before an image that starts higher.
  uint32_t base = loads.front().address;
  uint32_t end = 0;
  for (const Load& l : loads) {
    base = std::min(base, l.address);
    end = std::max(end, l.address + l.size);
  }
  // Segments of 0x400 bytes at 0 and 0x10 bytes at 0x410 give 0x420 bytes, with zeros left from
  // 0x400 to 0x40F.
  std::vector<uint8_t> image(end - base, 0);
  for (const Load& l : loads) {
    std::copy_n(elf.begin() + l.offset, l.size, image.begin() + (l.address - base));
  }
  return image;
}

// Used for the firmware build only; the other processes here run under the default options.
ProcessOptions LongRun() {
  ProcessOptions o;
  o.limit = std::chrono::seconds(120);
  return o;
}

// The command the program prints for the project's own Cortex-M3 firmware,
// run as printed, makes the flash image of that firmware.
TEST(CliElf, ThePrintedCommandConvertsTheExampleFirmware) {
  // A machine without the cross toolchain skips the test instead of failing it. GTEST_SKIP returns
  // from the whole test, not just from the loop.
  for (const char* tool : {"/usr/bin/arm-none-eabi-gcc", "/usr/bin/arm-none-eabi-objcopy", "/usr/bin/make"}) {
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing (Debian: gcc-arm-none-eabi, make)";
  }
  ravik::testing::TempDir dir("ravik-elf-firmware");
  ASSERT_TRUE(dir.ok());
  const std::string build = (dir / "build").string();
  // BUILD and the target both point into the temporary folder, so the firmware file is made there
  // and not beside the sources.
  const ProcessResult made = RunProcess(
      {"/usr/bin/make", "-s", "-C", RAVIK_SOURCE_DIR "/device/examples/lm3s6965-qemu", "BUILD=" + build,
       build + "/ravik-device.elf"},
      LongRun());
  ASSERT_EQ(made.exitCode, 0) << made.out << made.err;
  const std::filesystem::path elf = dir / "firmware.elf";
  // The copy's name decides the output's: the printed command must then write firmware.bin beside
  // it, which is read back below.
  std::filesystem::copy_file(std::filesystem::path(build) / "ravik-device.elf", elf);
  // Left empty, so there is no COM0. The status 12 expected below is the one for an unusable file,
  // which shows that the file is refused before the missing port matters.
  std::filesystem::create_directory(dir / "dev");

  const ProcessResult refused = RunProcess({RAVIK_CLI_PATH, "--lang=en", "--device-dir=" + (dir / "dev").string(),
                                            "COM0", elf.string()});
  ASSERT_EQ(refused.exitCode, 12) << refused.err;
  const std::string before = "convert it: ";
  const std::string after = " (or write it as it stands with --force)";
  const size_t from = refused.err.find(before);
  // If the first marker is missing, `from` is npos and this search finds nothing either, so both
  // checks below still fail cleanly.
  const size_t to = refused.err.find(after, from);
  ASSERT_NE(from, std::string::npos) << refused.err;
  ASSERT_NE(to, std::string::npos) << refused.err;
  // The text between the markers: `before` has 12 characters, so with from = 100 and to = 170 the
  // command starts at 112 and is 58 long.
  const std::string command = refused.err.substr(from + before.size(), to - from - before.size());
  // Searching backwards from position 0 can match only at the very start, so this is a prefix
  // test.
  EXPECT_EQ(command.rfind("arm-none-eabi-objcopy ", 0), 0u) << command;

  // Run through a shell, as a user would paste it, so that the quoting and the lookup of objcopy
  // are tested too.
  const ProcessResult converted = RunProcess({"/bin/sh", "-c", command});
  ASSERT_EQ(converted.exitCode, 0) << command << "\n" << converted.err;
  const std::vector<uint8_t> binary = ReadAll(dir / "firmware.bin");
  const std::vector<uint8_t> expected = FlashImageOf(ReadAll(elf));
  // Without this, an empty expectation would match an empty output file and the comparison would
  // prove nothing.
  ASSERT_GE(expected.size(), 8u);
  EXPECT_EQ(binary, expected) << "the binary is " << binary.size() << " bytes, the flash image " << expected.size();
  // A Cortex-M image starts with its vector table: the initial stack pointer
  // in the LM3S6965's 64 KiB of SRAM, then the reset handler, a Thumb address
  // inside the image.
  const uint32_t stack = Le32(binary, 0);
  const uint32_t reset = Le32(binary, 4);
  // Both ends are allowed: the stack grows down and the pointer is lowered before each store, so
  // it may start just past the last SRAM byte, at 0x20000000 + 0x10000.
  EXPECT_GE(stack, 0x20000000u);
  EXPECT_LE(stack, 0x20010000u);
  // Bit 0 of a vector marks Thumb code, the only kind a Cortex-M executes; it is not part of the
  // address.
  EXPECT_EQ(reset & 1u, 1u);
  // An address can be compared with a length here because this firmware's flash starts at address
  // 0.
  EXPECT_LT(reset, binary.size());
}

#endif  // !_WIN32

// ---------------------------------------------------------------------------
// The system's reason, in Russian where the words are known

struct ReasonCase {
  const char* name;
  // An errno value, or a Windows error code in a Windows build.
  int sysError;
  // Given by the row instead of asked of the system, so the expected text does not depend on the
  // machine's locale.
  const char* systemMessage;
  const char* russian;  // the reason a Russian reader gets
};

class SystemReasons : public ::testing::TestWithParam<ReasonCase> {};

// The same reason goes through both paths that report one, loading a file and opening a port.
// Russian gets the translation, English the system's text unchanged.
TEST_P(SystemReasons, KeptInEitherLanguage) {
  const ReasonCase& c = GetParam();
  ravik::LoadResult load;
  load.error = ravik::LoadError::CannotOpen;
  load.sysError = c.sysError;
  load.systemMessage = c.systemMessage;
  EXPECT_EQ(ravik::texts::LoadFailureText(load, false, kRussian), std::string("файл не открывается (") + c.russian + ")");
  EXPECT_EQ(ravik::texts::LoadFailureText(load, false, kEnglish),
            std::string("the file cannot be opened (") + c.systemMessage + ")");

  ravik::serial::OpenResult port;
  port.path = "/dev/ttyUSB0";
  port.error = ravik::serial::OpenError::Other;
  port.detail = ravik::serial::OpenDetail::SystemReason;
  port.sysError = c.sysError;
  port.systemMessage = c.systemMessage;
  EXPECT_EQ(ravik::texts::OpenResultText(port, kRussian),
            std::string("/dev/ttyUSB0: порт не открывается (") + c.russian + ")");
  EXPECT_EQ(ravik::texts::OpenResultText(port, kEnglish),
            std::string("/dev/ttyUSB0: the port cannot be opened (") + c.systemMessage + ")");
}

// The table stands apart from the INSTANTIATE macro because #ifdef inside a macro's arguments is
// undefined behaviour.
const ReasonCase kReasonCases[] = {
#ifdef _WIN32
        ReasonCase{"file_not_found", 2, "The system cannot find the file specified.", "файл не найден"},
        ReasonCase{"path_not_found", 3, "The system cannot find the path specified.", "путь не найден"},
        ReasonCase{"access_denied", 5, "Access is denied.", "доступ запрещён"},
        ReasonCase{"sharing_violation", 32,
                   "The process cannot access the file because it is being used by another process.",
                   "файл занят другим процессом"},
        ReasonCase{"no_such_device", 55, "The specified network resource or device is no longer available.",
                   "такого устройства нет"},
        ReasonCase{"untranslated", 1450, "Insufficient system resources exist to complete the requested service.",
                   "Insufficient system resources exist to complete the requested service."},
#else
        ReasonCase{"no_such_file", ENOENT, "No such file or directory", "нет такого файла или папки"},
        ReasonCase{"permission_denied", EACCES, "Permission denied", "доступ запрещён"},
        ReasonCase{"is_a_folder", EISDIR, "Is a directory", "это папка"},
        ReasonCase{"busy", EBUSY, "Device or resource busy", "устройство или ресурс занят"},
        ReasonCase{"no_such_device", ENODEV, "No such device", "нет такого устройства"},
        ReasonCase{"no_such_device_or_address", ENXIO, "No such device or address",
                   "нет такого устройства или адреса"},
        // No Russian words for it: the system's own text.
        ReasonCase{"untranslated", EROFS, "Read-only file system", "Read-only file system"},
#endif
};

INSTANTIATE_TEST_SUITE_P(Cli, SystemReasons, ::testing::ValuesIn(kReasonCases),
                         [](const auto& row) { return std::string(row.param.name); });

// With the error number and message left at their defaults, the sentence must end without
// brackets, not with an empty pair.
TEST(CliReasons, NoReasonWhereTheSystemGaveNone) {
  ravik::LoadResult load;
  load.error = ravik::LoadError::CannotOpen;
  EXPECT_EQ(ravik::texts::LoadFailureText(load, false, kRussian), "файл не открывается");
  EXPECT_EQ(ravik::texts::LoadFailureText(load, false, kEnglish), "the file cannot be opened");
}

#ifndef _WIN32
// The program itself, asked in Russian for a file that is not there.
TEST(CliReasons, TheProgramSaysWhyTheFileCannotBeOpenedInRussian) {
  ravik::testing::TempDir dir("ravik-reasons");
  ASSERT_TRUE(dir.ok());
  // Only the name is made; the file is never created, so the program meets a real ENOENT.
  const std::string missing = (dir / "missing.frw").string();
  const ProcessResult ru = RunProcess({RAVIK_CLI_PATH, "--lang=ru", "COM0", missing});
  EXPECT_EQ(ru.exitCode, 12);
  EXPECT_NE(ru.err.find(missing + ": файл не подходит: файл не открывается (нет такого файла или папки)"),
            std::string::npos)
      << ru.err;
}
#endif

// ---------------------------------------------------------------------------
// A port that only its owner may open

ravik::serial::OpenResult NoAccess(const char* owner, const char* group, uint32_t mode, const char* groupToJoin) {
  // Builds the result of a refused open by hand, so no device, user or group of that kind has to
  // exist on the test machine.
  ravik::serial::OpenResult r;
  r.path = "/dev/ttyUSB0";
  r.error = ravik::serial::OpenError::PermissionDenied;
  r.detail = ravik::serial::OpenDetail::NoAccess;
  // 0020000 is the character-device type bit in octal. With mode 0600 it gives 0020600, which the
  // messages show as crw------- (0600). An empty groupToJoin stands for no group that would help.
  r.rights = {owner, group, 0020000 | mode, groupToJoin};
  return r;
}

TEST(CliOwnerOnly, NoGroupIsAdvisedWhereNoneHelps) {
  const auto en = ravik::cli::OpenFailureMessage(NoAccess("root", "root", 0600, ""), "COM0", kEnglish);
  EXPECT_EQ(en.line,
            "COM0: the port cannot be opened: /dev/ttyUSB0: permission denied (owner root, group root, mode "
            "crw------- (0600); only root may open it)");
  EXPECT_EQ(en.hint,
            "ask root or the administrator for access to the port (for instance, the udev rule "
            "/usr/share/doc/ravik-update-cli/examples/72-ravik-update-seat-access.rules gives the adapters to the "
            "user at the seat), or run the tool as root");
  // A second owner, not root, shows that the message and the hint name the port's actual owner.
  const auto ru = ravik::cli::OpenFailureMessage(NoAccess("anna", "anna", 0600, ""), "COM0", kRussian);
  EXPECT_EQ(ru.line,
            "COM0: порт не открывается: /dev/ttyUSB0: нет прав на порт (владелец anna, группа anna, права crw------- "
            "(0600); открыть его может только anna)");
  EXPECT_EQ(ru.hint,
            "попросите у anna или у администратора доступ к порту (например, правило udev "
            "/usr/share/doc/ravik-update-cli/examples/72-ravik-update-seat-access.rules даёт адаптеры тому, кто "
            "сидит за компьютером) или запустите программу от имени anna");
  // Mode 0600 gives the group no rights, so advice to join the usual serial group would not help
  // the user.
  for (const auto* message : {&en, &ru}) {
    EXPECT_EQ(message->line.find("dialout"), std::string::npos) << message->line;
    EXPECT_EQ(message->hint.find("dialout"), std::string::npos) << message->hint;
  }
}

TEST(CliOwnerOnly, AGroupThatMayUseThePortIsStillAdvised) {
  // The advice to join a group is Linux's; a Windows port has no group.
  if (ravik::texts::kBuiltForWindows) GTEST_SKIP() << "a Linux device's group";
  // Mode 0660 lets the group read and write, so membership is enough and the hint is the command
  // to join it.
  const auto en = ravik::cli::OpenFailureMessage(NoAccess("root", "dialout", 0660, "dialout"), "COM0", kEnglish);
  EXPECT_NE(en.line.find("join the 'dialout' group"), std::string::npos) << en.line;
  EXPECT_EQ(en.hint, "join the dialout group (sudo usermod -aG dialout $USER, then log in again)");
}

}  // namespace
