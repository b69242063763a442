#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "texts/texts.h"

namespace ravik::cli {

// Files that people mistake for a firmware image: the device takes whatever
// it is sent and confirms its CRC, so a HEX text or an ELF file would be
// written as garbage and reported as a success.
enum class ImageFormat {
  Raw,       // nothing else recognised: sent as it stands
  IntelHex,  // ":10010000..." text records
  SRecord,   // Motorola "S0..."/"S1..." text records
  Elf,       // an executable or object file, with headers and sections
  Uf2,       // 512-byte blocks for USB mass-storage boot loaders
};

// Looks at the start of the file. A text format is recognised only by a
// whole first record with a valid checksum, so a binary image that happens
// to begin with ':' or 'S' stays Raw.
ImageFormat SniffImageFormat(const std::vector<uint8_t>& bytes);

// "Intel HEX", "Motorola S-record", "ELF", "UF2".
const char* ImageFormatName(ImageFormat format);

// The machine an ELF file is built for (its e_machine: 40 ARM, 83 AVR, 243
// RISC-V, ...), read in the byte order the file declares; nothing when
// `bytes` do not begin with an ELF header that reaches it.
std::optional<uint16_t> ElfMachine(const std::vector<uint8_t>& bytes);

// The command that makes a raw binary of `file` (shell-quoted where needed),
// whose first bytes are `head`. An ELF file needs the objcopy that knows its
// machine: the host's own for the host's machine, the usual cross toolchain's
// for ARM, RISC-V and AVR, and for any other machine the host's objcopy
// reading it as a generic ELF file of its class and byte order, with a word
// in `language` that names the machine.
std::string ConversionCommand(ImageFormat format, const std::string& file, const std::vector<uint8_t>& head,
                              uint8_t language);

// The same, reading an ELF file's header from `file` itself.
std::string ConversionCommand(ImageFormat format, const std::string& file, uint8_t language = texts::kEnglish);

}  // namespace ravik::cli
