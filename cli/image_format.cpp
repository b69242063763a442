#include "cli/image_format.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>

#include "texts/cli_texts.h"
#include "texts/fault_texts.h"

namespace ravik::cli {
namespace {

std::optional<uint8_t> HexDigit(uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  return std::nullopt;
}

// The bytes spelled by the hex pairs from `from` to the end of the first
// line; nothing when anything else stands there or the line never ends.
std::optional<std::vector<uint8_t>> HexLine(const std::vector<uint8_t>& bytes, size_t from) {
  std::vector<uint8_t> out;
  size_t i = from;
  for (; i + 1 < bytes.size(); i += 2) {
    if (bytes[i] == '\r' || bytes[i] == '\n') break;
    const auto hi = HexDigit(bytes[i]);
    const auto lo = HexDigit(bytes[i + 1]);
    if (!hi || !lo) return std::nullopt;
    out.push_back(static_cast<uint8_t>(*hi << 4 | *lo));
  }
  // A record file is a text of lines; a lone record without its end of line
  // is accepted only as the whole file.
  if (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') return std::nullopt;
  return out;
}

uint8_t Sum(const std::vector<uint8_t>& bytes) {
  uint8_t sum = 0;
  for (const uint8_t b : bytes) sum = static_cast<uint8_t>(sum + b);
  return sum;
}

// ":" count(1) address(2) type(1) data(count) checksum(1); all bytes sum to 0.
bool IsIntelHex(const std::vector<uint8_t>& bytes) {
  if (bytes.empty() || bytes[0] != ':') return false;
  const auto record = HexLine(bytes, 1);
  if (!record || record->size() < 5) return false;
  const uint8_t count = (*record)[0];
  const uint8_t type = (*record)[3];
  return record->size() == size_t{count} + 5u && type <= 5 && Sum(*record) == 0;
}

// "S" type count(1) address, data, checksum(1); count covers what follows it,
// and count plus the rest sums to 0xFF.
bool IsSRecord(const std::vector<uint8_t>& bytes) {
  if (bytes.size() < 2 || bytes[0] != 'S' || bytes[1] < '0' || bytes[1] > '9' || bytes[1] == '4') return false;
  const auto record = HexLine(bytes, 2);
  if (!record || record->size() < 3) return false;
  return record->size() == size_t{(*record)[0]} + 1u && Sum(*record) == 0xFF;
}

// The identification bytes: magic, a known class (32 or 64 bits), a known
// byte order, version 1.
bool IsElf(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 16 && bytes[0] == 0x7F && bytes[1] == 'E' && bytes[2] == 'L' && bytes[3] == 'F' &&
         (bytes[4] == 1 || bytes[4] == 2) && (bytes[5] == 1 || bytes[5] == 2) && bytes[6] == 1;
}

// ELF identification and header fields (the System V gABI).
constexpr size_t kElfClass = 4;       // 1: 32 bits, 2: 64 bits
constexpr size_t kElfData = 5;        // 1: little-endian, 2: big-endian
constexpr size_t kElfMachine = 18;    // e_machine, at the same place in both classes
constexpr size_t kElfHeaderRead = 64;  // the larger (64-bit) header
constexpr uint16_t kMachineI386 = 3;
constexpr uint16_t kMachineArm = 40;
constexpr uint16_t kMachineX86_64 = 62;
constexpr uint16_t kMachineAvr = 83;
constexpr uint16_t kMachineAarch64 = 183;
constexpr uint16_t kMachineRiscV = 243;

// The machine this program runs on: its own objcopy reads that machine's ELF
// files, and only those (Debian builds binutils for its own architecture).
constexpr uint16_t kHostMachine =
#if defined(__x86_64__) || defined(_M_X64)
    kMachineX86_64;
#elif defined(__i386__) || defined(_M_IX86)
    kMachineI386;
#elif defined(__aarch64__) || defined(_M_ARM64)
    kMachineAarch64;
#elif defined(__arm__) || defined(_M_ARM)
    kMachineArm;
#elif defined(__riscv)
    kMachineRiscV;
#else
    0;
#endif

// The objcopy of the toolchain that firmware for a machine is usually built
// with, as Debian names its package's program.
const char* CrossObjcopy(uint16_t machine) {
  switch (machine) {
    case kMachineArm: return "arm-none-eabi-objcopy";          // binutils-arm-none-eabi
    case kMachineRiscV: return "riscv64-unknown-elf-objcopy";  // binutils-riscv64-unknown-elf, 32 and 64 bits
    case kMachineAvr: return "avr-objcopy";                    // binutils-avr
    default: return nullptr;
  }
}

// objcopy's name for a generic ELF file of this class and byte order, which
// any GNU objcopy reads whatever the machine.
std::string GenericElfTarget(const std::vector<uint8_t>& bytes) {
  const std::string bits = bytes[kElfClass] == 2 ? "elf64" : "elf32";
  return bits + (bytes[kElfData] == 2 ? "-big" : "-little");
}

uint32_t LittleEndian32(const std::vector<uint8_t>& bytes, size_t at) {
  return uint32_t{bytes[at]} | uint32_t{bytes[at + 1]} << 8 | uint32_t{bytes[at + 2]} << 16 |
         uint32_t{bytes[at + 3]} << 24;
}

// The first block's two start magics and its end magic, little-endian.
bool IsUf2(const std::vector<uint8_t>& bytes) {
  return bytes.size() >= 512 && LittleEndian32(bytes, 0) == 0x0A324655u && LittleEndian32(bytes, 4) == 0x9E5D5157u &&
         LittleEndian32(bytes, 508) == 0x0AB16F30u;
}

// A path as a POSIX shell reads it back.
std::string ShellWord(const std::string& text) {
  const bool plain = !text.empty() && text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                                             "0123456789._/-+:,@%=") == std::string::npos;
  if (plain) return text;
  std::string out = "'";
  for (const char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

// The binary beside the file: its name with .bin for the extension, or with
// -raw.bin added when that is the name it already has.
std::string BinaryName(const std::string& file) {
  std::filesystem::path out = std::filesystem::path(file).replace_extension(".bin");
  if (out == std::filesystem::path(file)) out = std::filesystem::path(file + "-raw.bin");
  return out.string();
}

}  // namespace

ImageFormat SniffImageFormat(const std::vector<uint8_t>& bytes) {
  if (IsElf(bytes)) return ImageFormat::Elf;
  if (IsUf2(bytes)) return ImageFormat::Uf2;
  if (IsIntelHex(bytes)) return ImageFormat::IntelHex;
  if (IsSRecord(bytes)) return ImageFormat::SRecord;
  return ImageFormat::Raw;
}

const char* ImageFormatName(ImageFormat format) {
  switch (format) {
    case ImageFormat::IntelHex: return "Intel HEX";
    case ImageFormat::SRecord: return "Motorola S-record";
    case ImageFormat::Elf: return "ELF";
    case ImageFormat::Uf2: return "UF2";
    case ImageFormat::Raw: break;
  }
  return "raw binary";
}

std::optional<uint16_t> ElfMachine(const std::vector<uint8_t>& bytes) {
  if (!IsElf(bytes) || bytes.size() < kElfMachine + 2) return std::nullopt;
  const uint8_t first = bytes[kElfMachine];
  const uint8_t second = bytes[kElfMachine + 1];
  return bytes[kElfData] == 2 ? static_cast<uint16_t>(first << 8 | second) : static_cast<uint16_t>(second << 8 | first);
}

std::string ConversionCommand(ImageFormat format, const std::string& file, const std::vector<uint8_t>& head,
                              uint8_t language) {
  const std::string in = ShellWord(file);
  const std::string out = ShellWord(BinaryName(file));
  switch (format) {
    case ImageFormat::IntelHex: return "objcopy -I ihex -O binary " + in + " " + out;
    case ImageFormat::SRecord: return "objcopy -I srec -O binary " + in + " " + out;
    case ImageFormat::Elf: {
      const std::optional<uint16_t> machine = ElfMachine(head);
      // No machine (EM_NONE, or a header cut short) names no other toolchain.
      if (!machine || *machine == 0 || *machine == kHostMachine) return "objcopy -O binary " + in + " " + out;
      if (const char* cross = CrossObjcopy(*machine)) return std::string(cross) + " -O binary " + in + " " + out;
      return "objcopy -I " + GenericElfTarget(head) + " -O binary " + in + " " + out + " " +
             texts::Format(texts::PickUtf8(texts::kElfOtherMachine, language), {std::to_string(*machine)});
    }
    case ImageFormat::Uf2: return "uf2conv.py " + in + " --convert --output " + out;
    case ImageFormat::Raw: break;
  }
  return {};
}

std::string ConversionCommand(ImageFormat format, const std::string& file, uint8_t language) {
  std::vector<uint8_t> head;
  if (format == ImageFormat::Elf) {
    // The name is UTF-8 on every system (the command line takes its
    // arguments so on Windows too).
    std::ifstream stream(std::filesystem::path(reinterpret_cast<const char8_t*>(file.c_str())), std::ios::binary);
    head.resize(kElfHeaderRead);
    stream.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(std::max<std::streamsize>(stream.gcount(), 0)));
  }
  return ConversionCommand(format, file, head, language);
}

}  // namespace ravik::cli
