#pragma once

#include <cstdint>
#include <string>
#include <vector>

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

// The command that makes a raw binary of `file` (shell-quoted where needed).
std::string ConversionCommand(ImageFormat format, const std::string& file);

}  // namespace ravik::cli
