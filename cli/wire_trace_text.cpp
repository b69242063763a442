/*
 * Turns wire events into lines of text and writes them from a background thread. Post and Note
 * queue entries under a mutex, and WriteLoop takes the whole queue at once, then formats and
 * writes it with the mutex released, so a slow disk does not hold up the callers. Open has to come
 * first, as it sets the stream and starts the thread; Close lets the queue drain, joins the thread
 * and only then renames the finished part file to the name asked for.
 */
#include "cli/wire_trace_text.h"

#include <filesystem>
#include <fstream>
#include <system_error>

#include <cinttypes>

#include "cli/output.h"
#include "cli/platform.h"
#include "engine/outcome.h"
#include "engine/protocol.h"
#include "texts/fault_texts.h"
#include "texts/cli_texts.h"

namespace ravik::cli {
namespace {

// The result is cut at 127 characters, the buffer less its terminator, so text of open length such
// as a port name is appended by the caller instead.
std::string Printf(const char* format, auto... values) {
  char buf[128];
  std::snprintf(buf, sizeof buf, format, values...);
  return buf;
}

std::string Milliseconds(std::chrono::steady_clock::duration d) {
  return Printf("%.3f", std::chrono::duration<double, std::milli>(d).count());
}

}  // namespace

const char* PhaseName(UpdatePhase phase) {
  switch (phase) {
    case UpdatePhase::AwaitingAnswer: return "awaiting-answer";
    case UpdatePhase::Streaming: return "streaming";
    case UpdatePhase::EndHandshake: return "end-handshake";
    case UpdatePhase::Settling: return "settling";
    case UpdatePhase::ReadingReport: return "reading-report";
    case UpdatePhase::Done: return "done";
  }
  return "unknown";
}

std::string WireEventText(const WireEvent& e) {
  using Kind = WireEvent::Kind;
  switch (e.kind) {
    case Kind::Phase:
      return std::string("phase ") + PhaseName(e.phase);
    case Kind::HeaderWritten: {
      // The bytes as they went out, so a device maker can match them.
      uint8_t header[protocol::kHeaderSize];
      protocol::EncodeHeader(e.length, header);
      return Printf("header length=%" PRIu32 " bytes=%02X %02X %02X %02X %02X %02X", e.length, header[0], header[1],
                    header[2], header[3], header[4], header[5]);
    }
    case Kind::ChunkWritten:
      return Printf("chunk offset=%" PRIu32 " length=%" PRIu32, e.offset, e.length);
    case Kind::ByteRead:
      if (e.byte == protocol::kXon) return "read 0x11 XON";
      if (e.byte == protocol::kXoff) return "read 0x13 XOFF";
      return Printf("read 0x%02X other", e.byte);
    case Kind::PauseBegin:
      return Printf("pause offset=%" PRIu32, e.offset);
    case Kind::PauseEnd:
      return "resume waited=" + Milliseconds(e.waited) + "ms";
    case Kind::EndXonCounted:
      return Printf("end-xon count=%" PRIu32, e.count);
    case Kind::EndXonAnswered:
      return Printf("end-answer count=%" PRIu32, e.count);
    case Kind::Settled:
      return Printf("settled queued=%" PRIu32, e.length);
    case Kind::ReportBytes:
      return Printf("report length=%" PRIu32 " crc=0x%08" PRIX32, e.length, e.crc);
    case Kind::Verdict:
      return Printf("verdict %" PRId32 " %s", e.status, StatusName(e.status));
  }
  return "unknown-event";
}

// An event 12.5 ms after `start` gives "12.500" padded on the left to ten columns, then a space,
// the port, a space and the event's words. A longer time widens its column and is not cut.
std::string TraceLine(const WireEvent& e, std::chrono::steady_clock::time_point start, std::string_view port) {
  std::string line = Printf("%10s ", Milliseconds(e.at - start).c_str());
  line.append(port);
  line += ' ';
  line += WireEventText(e);
  return line;
}

namespace {

// What every trace's first line (texts::kTraceHeader) holds, version apart.
constexpr std::string_view kFirstLineStart = "# ravik-update-cli ";
constexpr std::string_view kFirstLineMark = " wire trace: ";

// Enough to hold any version's first line.
constexpr size_t kFirstLineMost = 256;

}  // namespace

// Open does not write this line: it has to be handed to Note ahead of any event to stand first.
// Its wording must keep matching the two constants above, or MayReplace no longer knows a trace.
std::string TraceWriter::FirstLine(std::string_view version) {
  return texts::Format(texts::kTraceHeader, {kProgramName, version});
}

// Anything that exists but is not a regular file, such as a directory, is refused.
bool TraceWriter::MayReplace(const std::string& path) {
  std::error_code ec;
  const auto status = std::filesystem::status(PathOf(path), ec);
  if (ec || !std::filesystem::exists(status)) return true;
  if (!std::filesystem::is_regular_file(status)) return false;
  if (std::filesystem::file_size(PathOf(path), ec) == 0 && !ec) return true;
  std::ifstream in(PathOf(path), std::ios::binary);
  std::string first(kFirstLineMost, '\0');
  in.read(first.data(), static_cast<std::streamsize>(first.size()));
  // A short file fills only part of the buffer; without this cut the zero padding would count as
  // content.
  first.resize(static_cast<size_t>(in.gcount()));
  const size_t end = first.find('\n');
  if (end == std::string::npos) return false;
  first.resize(end);
  // The version stands between the two pieces, so a trace written by another version is recognised
  // too.
  return first.rfind(kFirstLineStart, 0) == 0 && first.find(kFirstLineMark) != std::string::npos;
}

TraceWriter::TraceWriter(std::chrono::steady_clock::time_point start) : start_(start) {}

TraceWriter::~TraceWriter() {
  Close();
  // Left behind by a stop; the process ends right after.
  if (thread_.joinable()) thread_.detach();
}

// With "-" ownsFile_ stays false, which keeps Close from closing standard error or renaming
// anything. The thread starts last because WriteLoop uses file_ from its first round.
bool TraceWriter::Open(const std::string& path, uint8_t language, std::string& error) {
  if (path == "-") {
    file_ = stderr;
  } else {
    // Written beside the file and put in its place at the end, so that a
    // file of that name is replaced whole or not at all.
    finalPath_ = path;
    partPath_ = path + ".part";
    int err = 0;
    file_ = OpenForWriting(partPath_, err);
    if (file_ == nullptr) {
      error = texts::ErrnoReasonText(err, language);
      return false;
    }
    ownsFile_ = true;
  }
  thread_ = std::thread([this] { WriteLoop(); });
  return true;
}

void TraceWriter::Post(const WireEvent& event, std::string_view port) {
  {
    std::lock_guard lock(mutex_);
    // Counts only what waits in the queue; a batch WriteLoop has already taken is not part of the
    // bound.
    if (pending_.size() >= kMostPending) {
      ++dropped_;
      return;
    }
    pending_.push_back(Entry{event, std::string(port), {}, false});
  }
  wake_.notify_one();
}

void TraceWriter::Note(std::string text) {
  {
    std::lock_guard lock(mutex_);
    // Notes skip the bound, so they are queued even while events are being dropped.
    pending_.push_back(Entry{WireEvent{}, {}, std::move(text), true});
  }
  wake_.notify_one();
}

void TraceWriter::WriteLoop() {
  std::vector<Entry> batch;
  for (;;) {
    size_t dropped = 0;
    bool closing = false;
    {
      std::unique_lock lock(mutex_);
      // The predicate is tested before sleeping, so an entry posted while the last batch was being
      // written is not missed.
      wake_.wait(lock, [&] { return !pending_.empty() || closing_; });
      batch.swap(pending_);
      dropped = dropped_;
      dropped_ = 0;
      closing = closing_;
    }
    std::string text;
    for (const Entry& entry : batch) {
      text += entry.isNote ? entry.note : TraceLine(entry.event, start_, entry.port);
      text += '\n';
    }
    batch.clear();
    // Events are dropped only once the queue is full, so the missing ones came after the events in
    // this batch and the count belongs behind them.
    if (dropped != 0) text += "# " + std::to_string(dropped) + " events dropped: the trace file did not keep up\n";
    // A failed write is only recorded; the loop goes on emptying the queue so that Close can still
    // finish.
    if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file_) != text.size()) failed_ = true;
    if (std::fflush(file_) != 0) failed_ = true;
    if (closing) {
      std::lock_guard lock(mutex_);
      // Entries may have arrived while the batch was being written. If so, another round runs at
      // once, since closing_ stays set.
      if (pending_.empty()) break;
    }
  }
  written_.SetDone();
}

bool TraceWriter::Close() {
  if (abandoned_) return false;
  // Without a running thread there is nothing to drain, so a second call, such as the
  // destructor's, repeats the recorded result.
  if (!thread_.joinable()) return !failed_;
  {
    std::lock_guard lock(mutex_);
    closing_ = true;
  }
  wake_.notify_one();
  // A file takes its lines at once; standard error may not, and a stop then
  // ends the wait, as it ends the wait for the program's other output.
  if (!written_.Wait() && !written_.WaitDone(kGraceAfterStop)) {
    // The stream is neither closed nor the thread joined here, since the thread may still be
    // inside a write to it.
    abandoned_ = true;
    failed_ = true;
    if (ownsFile_) {
      std::error_code ec;
      std::filesystem::remove(PathOf(partPath_), ec);
    }
    return false;
  }
  // After the join the thread no longer touches file_ or failed_, so both can be used below
  // without the mutex.
  thread_.join();
  // Closing flushes what is still buffered and can fail, so its result has to be known before the
  // rename.
  if (ownsFile_ && std::fclose(file_) != 0) failed_ = true;
  if (ownsFile_) {
    std::error_code ec;
    // Whole or not at all: a trace that was not written whole leaves the
    // file of that name as it was.
    if (!failed_) std::filesystem::rename(PathOf(partPath_), PathOf(finalPath_), ec);
    // A rename that failed counts like a failed write: the part file goes and the caller gets
    // false.
    if (failed_ || ec) {
      failed_ = true;
      std::error_code ignored;
      std::filesystem::remove(PathOf(partPath_), ignored);
    }
  }
  ownsFile_ = false;
  file_ = nullptr;
  return !failed_;
}

}  // namespace ravik::cli
