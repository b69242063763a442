#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "texts/texts.h"

// --log: the history of a bench, one JSON outcome line per board appended to
// a file that is never emptied, each batch's lines on the disk before the
// next board starts, so that a crash or a power cut loses no board already
// told.

namespace ravik::cli {

// Why a file cannot take the log, or null when it can: a new or empty file,
// or one whose first line is an outcome line of ours. `reason` gets the
// system's words when the file cannot be read.
const texts::BilingualText* LogTargetProblem(const std::string& path, std::string& reason, uint8_t lang);

class RecordLog {
 public:
  RecordLog() = default;
  ~RecordLog();
  RecordLog(const RecordLog&) = delete;
  RecordLog& operator=(const RecordLog&) = delete;

  // Opens the file for appending; false with the reason, in `lang`.
  bool Open(const std::string& path, std::string& error, uint8_t lang);
  // Appends the lines (without their newlines) and waits until they are on
  // the disk; false with the reason.
  bool Append(const std::vector<std::string>& lines, std::string& error, uint8_t lang);

 private:
  std::FILE* file_ = nullptr;
  bool endsInNewline_ = true;
};

}  // namespace ravik::cli
