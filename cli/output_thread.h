#pragma once

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cli/events.h"

namespace ravik::cli {

// Standard output and error as the output thread writes them, straight to
// their descriptors, each text in one piece. A stream
// whose reader has gone (a pipe closed, a terminal hung up) is written no
// more; the update goes on. A write that fails otherwise (a full disk) is
// remembered when it carried an outcome, so the exit status can say so.
class Streams {
 public:
  Streams(std::FILE* out, std::FILE* err) : files_{out, err} {}
  // `important`: the text is an outcome, JSON or the summary.
  void Write(bool toStdout, std::string_view text, bool important);
  void Line(bool toStdout, std::string_view text, bool important) {
    std::string line(text);
    line += '\n';
    Write(toStdout, line, important);
  }
  // An error line on standard error: the program's name, a colon, the text.
  void ErrorLine(std::string_view text, bool important);

  // The system's words for the first important write that failed, empty
  // when none did (a closed reader does not count).
  std::string Failure() const { return failureErrno_ != 0 ? std::strerror(failureErrno_) : ""; }
  int FailureErrno() const { return failureErrno_; }  // its errno, for words in the user's language
  bool FailedOnStdout() const { return failedOnStdout_; }

 private:
  std::FILE* files_[2];
  bool closed_[2] = {false, false};
  int failureErrno_ = 0;  // 0 while no important write failed
  bool failedOnStdout_ = false;
};

// Turns events into output, on the output thread.
class Reporter {
 public:
  virtual ~Reporter() = default;
  virtual void Take(const Event& event, Streams& streams) = 0;
};

// The one thread that writes the program's output. Post never waits for a
// reader: it queues the event and returns, so an update is never held back
// by a pager, a full pipe, Ctrl+S or a slow terminal. While the output lags,
// a progress event replaces the one still queued behind it; every other
// event is kept.
class OutputThread {
 public:
  OutputThread(std::FILE* out, std::FILE* err);
  ~OutputThread();
  OutputThread(const OutputThread&) = delete;
  OutputThread& operator=(const OutputThread&) = delete;

  // Before the first Post.
  void Add(std::unique_ptr<Reporter> reporter);
  void Start();

  // Any thread. Returns the event's time (`at`), for a record that must
  // carry the same.
  double Post(Event event);
  void Text(bool toStdout, std::string text, bool important);
  void ErrorLine(std::string_view text, bool important = true);

  struct End {
    // A stop request came before the reader had taken everything: what was
    // not written is dropped, and the thread is left to end with the process.
    bool stopped = false;
    std::string failure;  // what Streams says of failed important writes
    int failureErrno = 0;  // and its errno, 0 when none
    bool failedOnStdout = false;
  };
  // Writes out everything posted and ends the thread, for as long as the
  // reader takes it, unless a stop request comes first.
  End Finish();

  // Events waiting now; for tests.
  size_t Queued();

 private:
  // What the thread works on: shared with it, so that a thread left behind
  // by a stop never outlives what it uses.
  struct Shared;
  static void Loop(Shared& shared);

  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  bool finished_ = false;
};

}  // namespace ravik::cli
