#include "cli/output_thread.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "cli/json_line.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/wrap.h"

namespace ravik::cli {

namespace {

// Writes all of `text` to the file's descriptor: a write cut short by a
// signal (a stop arriving while a slow reader holds the write) goes on where
// it stopped, so no line is lost or cut. The system's error, or 0.
int WriteAll(std::FILE* file, std::string_view text) {
  const int fd = ::fileno(file);
  const char* at = text.data();
  size_t left = text.size();
  while (left > 0) {
#ifdef _WIN32
    const int wrote = ::_write(fd, at, static_cast<unsigned>(std::min<size_t>(left, 1u << 20)));
#else
    const ssize_t wrote = ::write(fd, at, left);
#endif
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    at += wrote;
    left -= static_cast<size_t>(wrote);
  }
  return 0;
}

}  // namespace

void Streams::Write(bool toStdout, std::string_view text, bool important) {
  const int i = toStdout ? 0 : 1;
  if (closed_[i] || text.empty()) return;
  // Every line fits the terminal it is shown on; a file or a pipe gets it whole.
  const bool standard = files_[i] == (toStdout ? stdout : stderr);
  const std::string fitted = WrapToWidth(text, standard ? TerminalColumns(toStdout) : 0);
  const int error = WriteAll(files_[i], fitted);
  if (error == 0) return;
  closed_[i] = true;
  // A reader that left (a pager that quit, a closed terminal) ends the
  // printing only; anything else is a failure the user must hear of.
  if (error == EPIPE || error == EIO) return;
  if (important && failure_.empty()) {
    failure_ = std::strerror(error);
    failureErrno_ = error;
    failedOnStdout_ = toStdout;
  }
}

void Streams::ErrorLine(std::string_view text, bool important) {
  std::string line = kProgramName;
  line += ": ";
  line.append(text);
  Line(false, line, important);
}

OutputThread::OutputThread(std::FILE* out, std::FILE* err) : streams_(out, err) {
  // From here on the descriptors are written directly: nothing may wait in
  // the C library's buffers.
  std::fflush(out);
  std::fflush(err);
}

OutputThread::~OutputThread() {
  bool onStdout = false;
  Finish(onStdout);
}

void OutputThread::Add(std::unique_ptr<Reporter> reporter) { reporters_.push_back(std::move(reporter)); }

void OutputThread::Start() {
  thread_ = std::thread([this] { Loop(); });
}

double OutputThread::Post(Event event) {
  double at = 0;
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock, so that the times in the queue never go back.
    if (event.at < 0) event.at = SecondsSinceStart();
    at = event.at;
    // A newer picture of where the ports stand replaces the one not yet
    // shown; the events around it keep their order.
    if (event.kind == Event::Kind::Progress && !queue_.empty() && queue_.back().kind == Event::Kind::Progress) {
      queue_.back() = std::move(event);
    } else {
      queue_.push_back(std::move(event));
    }
  }
  wake_.notify_one();
  return at;
}

void OutputThread::Text(bool toStdout, std::string text, bool important) {
  Event e;
  e.kind = Event::Kind::Text;
  e.toStdout = toStdout;
  e.text = std::move(text);
  e.important = important;
  Post(std::move(e));
}

void OutputThread::ErrorLine(std::string_view text, bool important) {
  std::string line = kProgramName;
  line += ": ";
  line.append(text);
  Text(false, std::move(line), important);
}

size_t OutputThread::Queued() {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void OutputThread::Loop() {
  for (;;) {
    Event event;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return !queue_.empty() || finishing_; });
      if (queue_.empty()) return;  // finishing, and all is written
      event = std::move(queue_.front());
      queue_.pop_front();
    }
    if (event.kind == Event::Kind::Text) {
      streams_.Line(event.toStdout, event.text, event.important);
      continue;
    }
    for (const auto& r : reporters_) r->Take(event, streams_);
  }
}

std::string OutputThread::Finish(bool& onStdout) {
  if (thread_.joinable()) {
    {
      std::lock_guard lock(mutex_);
      finishing_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }
  onStdout = streams_.FailedOnStdout();
  return streams_.Failure();
}

}  // namespace ravik::cli
