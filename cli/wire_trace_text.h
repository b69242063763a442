#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/platform.h"
#include "engine/wire_trace.h"

namespace ravik::cli {

// The trace's words for a step: "awaiting-answer", "streaming", ...
const char* PhaseName(UpdatePhase phase);

// One event in the trace's words, without time or port:
//   "header length=30000 bytes=55 AA 55 00 75 30", "chunk offset=64 length=64",
//   "read 0x13 XOFF", "resume waited=12.500ms", "verdict 10 StatusCrcMismatch".
std::string WireEventText(const WireEvent& event);

// A whole trace line: milliseconds since `start` (three decimals, right-aligned
// in ten columns), the port, the event.
std::string TraceLine(const WireEvent& event, std::chrono::steady_clock::time_point start, std::string_view port);

// Writes the trace lines of any number of updates to one file. Workers hand
// their events over under a short lock and never wait for the file: a thread
// of its own formats and writes them. If the file cannot keep up, events
// beyond a bound are dropped and counted, and the trace says so.
class TraceWriter {
 public:
  explicit TraceWriter(std::chrono::steady_clock::time_point start);
  ~TraceWriter();
  TraceWriter(const TraceWriter&) = delete;
  TraceWriter& operator=(const TraceWriter&) = delete;

  // "-" is standard error. False, with the reason in `language`, when the
  // file cannot be created. A file is written under a name of its own beside
  // it (FILE.part) and takes its name at Close.
  bool Open(const std::string& path, uint8_t language, std::string& error);
  // Any thread. The port's name is copied: the writer may outlive whoever
  // named the port.
  void Post(const WireEvent& event, std::string_view port);
  // Any thread: a line of its own (a comment, say), in order with the events.
  void Note(std::string text);
  // Writes out everything posted so far and ends the writing thread, then
  // puts the file in its place. False when a write failed: the file named is
  // then left as it was and FILE.part is removed. A stop request while a
  // reader holds the trace's writes (standard error, not read) leaves the
  // thread behind to end with the process: false, and Abandoned().
  bool Close();
  bool Abandoned() const { return abandoned_; }

  // The first line of every trace, by which an existing file is known as one.
  static std::string FirstLine(std::string_view version);
  // Whether the file at `path` may be written over by a trace: it is missing,
  // empty, or a trace of ours.
  static bool MayReplace(const std::string& path);

  // Events held back at most while the file is slow.
  static constexpr size_t kMostPending = 200000;

 private:
  struct Entry {
    WireEvent event;
    std::string port;
    std::string note;
    bool isNote = false;  // `note` is the line
  };
  void WriteLoop();

  const std::chrono::steady_clock::time_point start_;
  std::FILE* file_ = nullptr;
  bool ownsFile_ = false;
  std::string finalPath_;  // the file named
  std::string partPath_;   // what is written until Close puts it in place
  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Entry> pending_;
  size_t dropped_ = 0;
  bool closing_ = false;
  bool failed_ = false;
  bool abandoned_ = false;
  DoneOrStop written_;  // set when the writing thread has written everything
  std::thread thread_;
};

}  // namespace ravik::cli
