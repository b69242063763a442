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

// A stop request that came while a reader held the output: the rest of it
// is dropped, and that is no failure of ours.
constexpr int kDroppedAtStop = -1;

// After a stop, output goes out in pieces a pipe takes at once.
constexpr size_t kPieceAtStop = 512;

// Writes all of `text` to the file's descriptor: a write cut short by a
// signal goes on where it stopped, so no line is lost or cut. Once a stop has
// been requested nothing waits for a reader any more: what can go at once
// goes, the rest is dropped. The system's error, kDroppedAtStop or 0.
int WriteAll(std::FILE* file, std::string_view text) {
  const int fd = ::fileno(file);
  size_t at = 0;
  while (at < text.size()) {
#ifndef _WIN32
    if (StopRequested()) {
      const size_t piece = std::min(text.size() - at, kPieceAtStop);
      if (!WriteIfWritable(file, text.substr(at, piece))) return kDroppedAtStop;
      at += piece;
      continue;
    }
#endif
    const size_t left = text.size() - at;
#ifdef _WIN32
    const int wrote = ::_write(fd, text.data() + at, static_cast<unsigned>(std::min<size_t>(left, 1u << 20)));
#else
    const ssize_t wrote = ::write(fd, text.data() + at, left);
#endif
    if (wrote < 0) {
      if (errno == EINTR) continue;
      return errno != 0 ? errno : EIO;
    }
    at += static_cast<size_t>(wrote);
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
  if (error == kDroppedAtStop) return;
  // A reader that left (a pager that quit, a closed terminal) ends the
  // printing only; anything else is a failure the user must hear of.
  if (error == EPIPE || error == EIO) return;
  if (important && failureErrno_ == 0) {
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

struct OutputThread::Shared {
  Shared(std::FILE* out, std::FILE* err) : streams(out, err) {}
  Streams streams;
  std::vector<std::unique_ptr<Reporter>> reporters;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Event> queue;
  bool finishing = false;
  DoneOrStop written;  // set when the thread has written everything
};

OutputThread::OutputThread(std::FILE* out, std::FILE* err) : shared_(std::make_shared<Shared>(out, err)) {
  // From here on the descriptors are written directly: nothing may wait in
  // the C library's buffers.
  std::fflush(out);
  std::fflush(err);
}

OutputThread::~OutputThread() {
  Finish();
  // Left behind by a stop, the thread keeps what it uses alive and ends
  // with the process.
  if (thread_.joinable()) thread_.detach();
}

void OutputThread::Add(std::unique_ptr<Reporter> reporter) { shared_->reporters.push_back(std::move(reporter)); }

void OutputThread::Start() {
  thread_ = std::thread([shared = shared_] { Loop(*shared); });
}

double OutputThread::Post(Event event) {
  Shared& s = *shared_;
  double at = 0;
  {
    std::lock_guard lock(s.mutex);
    // Taken under the lock, so that the times in the queue never go back.
    if (event.at < 0) event.at = SecondsSinceStart();
    at = event.at;
    // A newer picture of where the ports stand replaces the one not yet
    // shown; the events around it keep their order.
    if (event.kind == Event::Kind::Progress && !s.queue.empty() && s.queue.back().kind == Event::Kind::Progress) {
      s.queue.back() = std::move(event);
    } else {
      s.queue.push_back(std::move(event));
    }
  }
  s.wake.notify_one();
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
  std::lock_guard lock(shared_->mutex);
  return shared_->queue.size();
}

void OutputThread::Loop(Shared& s) {
  for (;;) {
    Event event;
    {
      std::unique_lock lock(s.mutex);
      s.wake.wait(lock, [&] { return !s.queue.empty() || s.finishing; });
      if (s.queue.empty()) break;  // finishing, and all is written
      event = std::move(s.queue.front());
      s.queue.pop_front();
    }
    if (event.kind == Event::Kind::Text) {
      s.streams.Line(event.toStdout, event.text, event.important);
      continue;
    }
    for (const auto& r : s.reporters) r->Take(event, s.streams);
  }
  s.written.SetDone();
}

OutputThread::End OutputThread::Finish() {
  End end;
  if (thread_.joinable() && !finished_) {
    {
      std::lock_guard lock(shared_->mutex);
      shared_->finishing = true;
    }
    shared_->wake.notify_one();
    // A stop (one that ended the updates, or one that comes now) leaves the
    // thread a moment to write what can go at once; a write that a reader
    // holds is left behind.
    if (!shared_->written.Wait() && !shared_->written.WaitDone(kGraceAfterStop)) {
      end.stopped = true;
      return end;
    }
    thread_.join();
    finished_ = true;
  }
  end.failure = shared_->streams.Failure();
  end.failureErrno = shared_->streams.FailureErrno();
  end.failedOnStdout = shared_->streams.FailedOnStdout();
  return end;
}

}  // namespace ravik::cli
