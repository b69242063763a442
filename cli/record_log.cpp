#include "cli/record_log.h"

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "cli/platform.h"
#include "texts/cli_texts.h"
#include "texts/fault_texts.h"

namespace ravik::cli {

namespace {

// The start every outcome line of ours has, whatever version wrote it.
constexpr std::string_view kLineStart = "{\"v\":";
constexpr std::string_view kOutcomeEvent = "\"event\":\"outcome\"";
// A first line longer than this is no line of ours.
constexpr size_t kLongestFirstLine = 64 * 1024;

}  // namespace

const texts::BilingualText* LogTargetProblem(const std::string& path, std::string& reason, uint8_t lang) {
  std::error_code ec;
  const auto status = std::filesystem::status(PathOf(path), ec);
  if (ec || !std::filesystem::exists(status)) return nullptr;  // a new file
  if (!std::filesystem::is_regular_file(status)) return &texts::kLogNotAFile;
  std::ifstream in(PathOf(path), std::ios::binary);
  if (!in) {
    reason = texts::ErrnoReasonText(errno, lang);
    return &texts::kLogUnreadable;
  }
  std::string first;
  char c = 0;
  while (first.size() <= kLongestFirstLine && in.get(c) && c != '\n') first += c;
  if (first.empty() && in.eof()) return nullptr;  // an empty file
  const bool ours = first.size() <= kLongestFirstLine && first.compare(0, kLineStart.size(), kLineStart) == 0 &&
                    first.find(kOutcomeEvent) != std::string::npos && first.back() == '}';
  return ours ? nullptr : &texts::kLogNotOurs;
}

RecordLog::~RecordLog() {
  if (file_ != nullptr) std::fclose(file_);
}

bool RecordLog::Open(const std::string& path, std::string& error, uint8_t lang) {
  // A line cut short by a crash is ended first, so that the next one stands
  // on a line of its own.
  {
    std::ifstream in(PathOf(path), std::ios::binary | std::ios::ate);
    if (in && in.tellg() > 0) {
      in.seekg(-1, std::ios::end);
      char last = '\n';
      in.get(last);
      endsInNewline_ = last == '\n';
    }
  }
  int err = 0;
  file_ = OpenForAppending(path, err);
  if (file_ == nullptr) {
    error = texts::ErrnoReasonText(err, lang);
    return false;
  }
  return true;
}

bool RecordLog::Append(const std::vector<std::string>& lines, std::string& error, uint8_t lang) {
  std::string text = endsInNewline_ ? "" : "\n";
  for (const std::string& line : lines) text += line + "\n";
  if (text.empty()) return true;
  int err = 0;
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size()) {
    err = errno;
  } else if (SyncFile(file_, err)) {
    endsInNewline_ = true;
    return true;
  }
  error = texts::ErrnoReasonText(err != 0 ? err : EIO, lang);
  return false;
}

}  // namespace ravik::cli
