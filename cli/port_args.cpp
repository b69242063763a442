#include "cli/port_args.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "cli/output.h"
#include "serial/port.h"
#include "texts/cli_texts.h"
#include "texts/network_texts.h"

namespace ravik::cli {
namespace {

bool HasSeparator(std::string_view name) {
#ifdef _WIN32
  return name.find_first_of("/\\") != std::string_view::npos;
#else
  return name.find('/') != std::string_view::npos;
#endif
}

// "COM" in any case followed by digits only.
bool IsComName(std::string_view name) {
  if (name.size() < 4) return false;
  for (size_t i = 0; i < 3; ++i) {
    const char c = static_cast<char>(name[i] & ~0x20);
    if (c != "COM"[i]) return false;
  }
  for (size_t i = 3; i < name.size(); ++i) {
    if (name[i] < '0' || name[i] > '9') return false;
  }
  return true;
}

}  // namespace

std::string ResolvePortName(const std::string& name, const std::string& deviceDir) {
  if (serial::IsNetworkPortName(name)) return name;
  if (HasSeparator(name)) {
#ifdef _WIN32
    return name;  // a device path (\\.\COM3) or a file's: as it stands
#else
    // From the current folder, made whole so that no layer below reads it
    // as a name under the device folder.
    std::error_code ec;
    const std::filesystem::path whole = std::filesystem::absolute(std::filesystem::path(name), ec);
    return ec ? name : whole.lexically_normal().string();
#endif
  }
  if (IsComName(name)) return serial::ResolvePortPath("COM" + name.substr(3), deviceDir);
  return serial::ResolvePortPath(name, deviceDir);
}

namespace {

// The first `head` and the last `tail` characters, "..." between.
std::string HeadAndTail(std::string_view text, size_t head, size_t tail) {
  const size_t total = DisplayWidth(text);
  return std::string(text.substr(0, ByteOfChar(text, head))) + "..." +
         std::string(text.substr(ByteOfChar(text, total - tail)));
}

}  // namespace

std::string ShortenMiddle(std::string_view text, size_t most) {
  if (DisplayWidth(text) <= most || most < 8) return std::string(text);
  const size_t keep = most - 3;
  return HeadAndTail(text, keep / 2, keep - keep / 2);
}

std::string ShortenDistinct(std::string_view text, size_t shared, size_t most) {
  const size_t total = DisplayWidth(text);
  if (total <= most || most < 8) return std::string(text);
  const size_t keep = most - 3;
  const size_t rest = total - std::min(shared, total);  // what tells it apart, to its end
  if (rest <= keep - keep / 2 || rest > keep) return ShortenMiddle(text, most);
  const size_t head = (keep - rest + 1) / 2;
  return HeadAndTail(text, head, keep - head);
}

size_t SharedBeginning(const std::vector<std::string>& names) {
  if (names.size() < 2) return 0;
  size_t bytes = names.front().size();
  for (const std::string& name : names) {
    size_t i = 0;
    while (i < bytes && i < name.size() && name[i] == names.front()[i]) ++i;
    bytes = i;
  }
  // Whole characters only.
  while (bytes > 0 && bytes < names.front().size() && (static_cast<unsigned char>(names.front()[bytes]) & 0xC0) == 0x80) {
    --bytes;
  }
  return DisplayWidth(std::string_view(names.front()).substr(0, bytes));
}

PortArgumentProblem CheckPortArguments(const std::vector<std::string>& names, const std::string& deviceDir) {
  auto problemOf = [](const std::filesystem::file_status& status, const std::string& name) -> PortArgumentProblem {
    if (std::filesystem::is_regular_file(status)) return {&texts::kPortIsAFile, Printable(ShortenMiddle(name))};
    if (std::filesystem::is_directory(status)) return {&texts::kPortIsAFolder, Printable(ShortenMiddle(name))};
    return {};
  };
  for (const std::string& name : names) {
    if (name.empty()) return {&texts::kEmptyPortName, {}};
    const serial::ParsedPortAddress parsed = serial::ParsePortAddress(name);
    if (!parsed) return {&texts::BadNameText(parsed.fault), Printable(ShortenMiddle(name))};
    if (parsed.address.Network()) continue;
    std::error_code ec;
    const auto status = std::filesystem::status(ResolvePortName(name, deviceDir), ec);
    if (!ec) {
      if (PortArgumentProblem bad = problemOf(status, name)) return bad;
      continue;
    }
    // Nothing of that name under the device folder. A bare name that is a
    // file or folder here is what a shell glob gives (fw-*.frw matching two
    // images): the user named files, not a port. COMn is a port's name
    // whatever lies in the current folder.
    if (HasSeparator(name) || IsComName(name)) continue;
    const auto here = std::filesystem::status(std::filesystem::path(name), ec);
    if (!ec) {
      if (PortArgumentProblem bad = problemOf(here, name)) return bad;
    }
  }
  return {};
}

}  // namespace ravik::cli
