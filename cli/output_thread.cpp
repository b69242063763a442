#include "cli/output_thread.h"

#include <cerrno>
#include <cstring>

#include "cli/json_line.h"
#include "cli/output.h"

namespace ravik::cli {

void Streams::Write(bool toStdout, std::string_view text, bool important) {
  const int i = toStdout ? 0 : 1;
  if (closed_[i] || text.empty()) return;
  std::FILE* file = files_[i];
  errno = 0;
  const bool wrote = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  const bool flushed = std::fflush(file) == 0;
  if (wrote && flushed) return;
  const int error = errno;
  std::clearerr(file);
  closed_[i] = true;
  // A reader that left (a pager that quit, a closed terminal) ends the
  // printing only; anything else is a failure the user must hear of.
  if (error == EPIPE || error == EIO) return;
  if (important && failure_.empty()) {
    failure_ = std::strerror(error != 0 ? error : EIO);
    failedOnStdout_ = toStdout;
  }
}

void Streams::ErrorLine(std::string_view text, bool important) {
  std::string line = kProgramName;
  line += ": ";
  line.append(text);
  Line(false, line, important);
}

OutputThread::OutputThread(std::FILE* out, std::FILE* err) : streams_(out, err) {}

OutputThread::~OutputThread() {
  bool onStdout = false;
  Finish(onStdout);
}

void OutputThread::Add(std::unique_ptr<Reporter> reporter) { reporters_.push_back(std::move(reporter)); }

void OutputThread::Start() {
  thread_ = std::thread([this] { Loop(); });
}

void OutputThread::Post(Event event) {
  {
    std::lock_guard lock(mutex_);
    // Taken under the lock, so that the times in the queue never go back.
    if (event.at < 0) event.at = SecondsSinceStart();
    // A newer picture of where the ports stand replaces the one not yet
    // shown; the events around it keep their order.
    if (event.kind == Event::Kind::Progress && !queue_.empty() && queue_.back().kind == Event::Kind::Progress) {
      queue_.back() = std::move(event);
    } else {
      queue_.push_back(std::move(event));
    }
  }
  wake_.notify_one();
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
