#include "sim/simulated_device.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

#include "image/crc32.h"

namespace ravik::sim {

using namespace protocol;

namespace {

// A late wake-up may send or take a few bytes at once to keep the average
// rate; a line idle for longer than this starts afresh and earns no credit.
constexpr std::chrono::milliseconds kLineSlack{2};

// Input is read in slices, at most kReadPerWake a wake-up, so that output
// keeps flowing under a flood.
constexpr size_t kReadSlice = 4096;
constexpr size_t kReadPerWake = 64 * 1024;
// How long the tool must stay quiet before bytes held as a possible repeated
// header are taken as image; the tool waits far longer for the end XONs.
constexpr std::chrono::milliseconds kHeldHeaderFlush{20};

constexpr uint32_t kMaxReportLength = 0xFFFFFF;  // the report's length field has 24 bits

std::string SystemError(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

bool DeviceSettings::AnyFault() const {
  return silent || neverPause || wrongCrc || wrongLength || stopAfterBytes || stopAfterEndXons ||
         hangUpAfterBytes || noiseEvery != 0 || strayAfterXoff || extraBeforeReport != 0 ||
         shortReport || babbleFrom != Babble::Never;
}

SimulatedDevice::SimulatedDevice(DeviceSettings settings)
    : settings_(std::move(settings)),
      byteTime_(settings_.baud == 0
                    ? Clock::duration::zero()
                    : std::chrono::duration_cast<Clock::duration>(std::chrono::nanoseconds(
                          10'000'000'000LL / static_cast<long long>(settings_.baud)))) {}

SimulatedDevice::~SimulatedDevice() {
  Stop();
  RemoveLink();
  if (master_ >= 0) ::close(master_);
  if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
  if (wakeFd_ >= 0) ::close(wakeFd_);
  if (closeWatch_ >= 0) ::close(closeWatch_);
}

bool SimulatedDevice::Start(std::string& error) {
  if (thread_.joinable() || master_ >= 0) {
    error = "the device is already running";
    return false;
  }
  if (settings_.pageSize == 0) {
    error = "the page size must be at least 1";
    return false;
  }
  master_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (master_ < 0) {
    error = SystemError("posix_openpt");
    return false;
  }
  char name[128] = {};
  if (::grantpt(master_) != 0 || ::unlockpt(master_) != 0 ||
      ::ptsname_r(master_, name, sizeof name) != 0) {
    error = SystemError("pseudo-terminal setup");
    ::close(master_);
    master_ = -1;
    return false;
  }
  slavePath_ = name;

  // Raw before anyone else opens it: an echoing terminal would send the
  // tool's own bytes back to it.
  slaveKeeper_ = ::open(slavePath_.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  struct termios tio {};
  if (slaveKeeper_ < 0 || ::tcgetattr(slaveKeeper_, &tio) != 0) {
    error = SystemError(slavePath_.c_str());
    ::close(master_);
    master_ = -1;
    if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
    slaveKeeper_ = -1;
    return false;
  }
  ::cfmakeraw(&tio);
  ::tcsetattr(slaveKeeper_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);

  wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wakeFd_ < 0) {
    error = SystemError("eventfd");
    return false;
  }
  // A close of the terminal by anyone but our own keeper descriptor (opened
  // above, before the watch) is the tool letting go of the port.
  closeWatch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
  if (closeWatch_ < 0 || ::inotify_add_watch(closeWatch_, slavePath_.c_str(), IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) < 0) {
    error = SystemError("inotify");
    return false;
  }
  {
    std::lock_guard lock(mutex_);
    serving_ = true;
  }
  thread_ = std::thread([this] { Serve(); });
  return true;
}

void SimulatedDevice::Stop() {
  if (thread_.joinable()) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    thread_.join();
  }
  std::lock_guard lock(mutex_);
  serving_ = false;
  changed_.notify_all();
}

bool SimulatedDevice::CreateLink(const std::string& path, std::string& error) {
  if (slavePath_.empty()) {
    error = "the device has no terminal yet";
    return false;
  }
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && !S_ISLNK(st.st_mode)) {
    error = path + " exists and is not a symbolic link; not replacing it";
    return false;
  }
  // A new link under a temporary name, renamed over the old one, so the path
  // never points nowhere.
  const std::string temp = path + ".ravik-devsim-" + std::to_string(::getpid());
  ::unlink(temp.c_str());
  if (::symlink(slavePath_.c_str(), temp.c_str()) != 0) {
    error = SystemError(path.c_str());
    return false;
  }
  if (::rename(temp.c_str(), path.c_str()) != 0) {
    error = SystemError(path.c_str());
    ::unlink(temp.c_str());
    return false;
  }
  linkPath_ = path;
  return true;
}

void SimulatedDevice::RemoveLink() {
  if (linkPath_.empty()) return;
  char target[PATH_MAX] = {};
  const ssize_t n = ::readlink(linkPath_.c_str(), target, sizeof target - 1);
  // Someone may have pointed the link elsewhere since; that link is theirs.
  if (n > 0 && std::string(target, static_cast<size_t>(n)) == slavePath_) {
    ::unlink(linkPath_.c_str());
  }
  linkPath_.clear();
}

std::vector<uint8_t> SimulatedDevice::RawLog() const {
  std::lock_guard lock(mutex_);
  return rawLog_;
}

uint64_t SimulatedDevice::BytesReceived() const {
  std::lock_guard lock(mutex_);
  return received_;
}

std::vector<SessionRecord> SimulatedDevice::Sessions() const {
  std::lock_guard lock(mutex_);
  return sessions_;
}

size_t SimulatedDevice::ReportsSent() const {
  std::lock_guard lock(mutex_);
  return reportsSent_;
}

bool SimulatedDevice::HungUp() const {
  std::lock_guard lock(mutex_);
  return hungUp_;
}

uint64_t SimulatedDevice::ToolCloses() const {
  std::lock_guard lock(mutex_);
  return toolCloses_;
}

uint64_t SimulatedDevice::ImageBytesReceived() const {
  std::lock_guard lock(mutex_);
  // Bytes that have crossed the line count even when this thread has not got
  // round to them yet.
  uint64_t arrived = imageReceived_;
  if (phase_ == Phase::Image) {
    const Clock::time_point now = Clock::now();
    for (const InByte& b : in_) {
      if (b.arrival > now) break;
      ++arrived;
    }
  }
  return arrived;
}

bool SimulatedDevice::Serving() const {
  std::lock_guard lock(mutex_);
  return serving_;
}

size_t SimulatedDevice::UnreadByTool() const {
  std::lock_guard lock(mutex_);
  int queued = 0;
  // The slave side's input queue is shared by every descriptor of it, ours
  // included, so this sees what the tool has not read.
  if (slaveKeeper_ >= 0 && ::ioctl(slaveKeeper_, FIONREAD, &queued) != 0) queued = 0;
  return out_.size() + static_cast<size_t>(std::max(queued, 0));
}

bool SimulatedDevice::WaitForReports(size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, bound, [&] { return reportsSent_ >= count || !serving_; });
  return reportsSent_ >= count;
}

bool SimulatedDevice::WaitForEndedSessions(size_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, bound, [&] { return endedSessions_ >= count || !serving_; });
  return endedSessions_ >= count;
}

bool SimulatedDevice::WaitForReceived(uint64_t count, std::chrono::milliseconds bound) const {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, bound, [&] { return received_ >= count || !serving_; });
  return received_ >= count;
}

void SimulatedDevice::Serve() {
  // A device is never descheduled; ask for the best scheduling an ordinary
  // thread can get, so the simulation stays close to that on a busy machine.
  // Refused without the privilege, which changes nothing else.
  errno = 0;
  const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
  if (errno == 0 && nice > -20) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -20);
  {
    std::lock_guard lock(mutex_);
    lastSeenEmpty_ = Clock::now();
  }
  for (;;) {
    bool wantWrite = false;
    Clock::time_point wakeAt = Clock::time_point::max();
    {
      std::lock_guard lock(mutex_);
      const Clock::time_point now = Clock::now();
      if (master_ >= 0 && !out_.empty()) {
        Clock::time_point ready = out_.front().notBefore;
        if (byteTime_ != Clock::duration::zero() && txLineFreeAt_ + kLineSlack >= now) {
          ready = std::max(ready, txLineFreeAt_);
        }
        if (ready <= now) {
          wantWrite = true;
        } else {
          wakeAt = std::min(wakeAt, ready);
        }
      }
      if (!in_.empty() && !pauseUnsent_) wakeAt = std::min(wakeAt, in_.front().arrival);
      if (repeatFill_ > 0) wakeAt = std::min(wakeAt, lastInput_ + kHeldHeaderFlush);
      wakeAt = std::min(wakeAt, nextBabble_);
    }

    struct pollfd fds[3] = {{wakeFd_, POLLIN, 0},
                            {closeWatch_, POLLIN, 0},
                            {master_, static_cast<short>(POLLIN | (wantWrite ? POLLOUT : 0)), 0}};
    const nfds_t count = master_ >= 0 ? 3 : 2;
    struct timespec ts {};
    const bool timed = wakeAt != Clock::time_point::max();
    if (timed) {
      const auto left = std::max(Clock::duration::zero(), wakeAt - Clock::now());
      const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
    }
    const int rc = ::ppoll(fds, count, timed ? &ts : nullptr, nullptr);
    if (rc < 0 && errno != EINTR) break;
    if (rc > 0 && fds[0].revents != 0) break;

    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    if (master_ >= 0 && rc >= 0 && (rc == 0 || (fds[2].revents & POLLIN) == 0)) {
      lastSeenEmpty_ = now;  // nothing was waiting when ppoll returned
    }
    // A close is handled before the next read: what is still unread in the
    // terminal may already come from the next opener.
    if (rc > 0 && fds[1].revents != 0) {
      WatchCloses();
      OnToolClosed();
    }
    if (master_ >= 0 && rc > 0 && (fds[2].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
      ReadInput(now);
    }
    // Taking bytes may queue a pause, and the pause's XOFF must be out before
    // the bytes behind it are judged; a few rounds settle that.
    for (int round = 0; round < 4; ++round) {
      TakeArrived(now);
      WriteOutput(Clock::now());
      if (in_.empty() || in_.front().arrival > now || pauseUnsent_) break;
    }
    // Look once more after writing: a tool's answer to what just went out
    // was then surely written after this moment.
    if (master_ >= 0) ReadInput(Clock::now());
    SendBabble(now);
    FlushHeldHeader(now);
    changed_.notify_all();
  }
}

void SimulatedDevice::WatchCloses() {
  alignas(struct inotify_event) char events[1024];
  while (::read(closeWatch_, events, sizeof events) > 0) {
  }
}

void SimulatedDevice::OnToolClosed() {
  ++toolCloses_;
  // What the tool wrote before it closed is on the line and arrives; then
  // the session, if one is open, is over: nobody is left to answer it.
  for (const InByte& b : in_) OnArrival(b.byte, b.arrival);
  in_.clear();
  pauseUnsent_ = false;
  if (phase_ != Phase::AwaitHeader) {
    out_.clear();
    EndSession(SessionRecord::End::Closed);
  }
  headerFill_ = 0;
  paused_ = false;
  nextBabble_ = Clock::time_point::max();
}

void SimulatedDevice::SendBabble(Clock::time_point now) {
  if (nextBabble_ > now) return;
  Queue(kNoiseByte, now);
  nextBabble_ = now + settings_.babbleEvery;
}

void SimulatedDevice::ReadInput(Clock::time_point now) {
  // The tool wrote these bytes after this thread last found the terminal
  // empty, and no later than now. When this thread was slow to be scheduled
  // the two lie apart; the line is taken to have started at the earlier, so
  // the device's own delay is never held against the tool.
  const Clock::time_point written = std::min(lastSeenEmpty_, now);
  uint8_t buffer[kReadSlice];
  for (size_t total = 0; total < kReadPerWake;) {
    const ssize_t n = ::read(master_, buffer, sizeof buffer);
    if (n < 0 && errno == EAGAIN) {
      lastSeenEmpty_ = Clock::now();
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Cannot happen while our own slave descriptor is open; if it does, the
      // line is gone and serving it would only spin.
      HangUp();
      return;
    }
    for (ssize_t i = 0; i < n; ++i) {
      ++received_;
      if (rawLog_.size() < kRawLogLimit) rawLog_.push_back(buffer[i]);
      in_.push_back({buffer[i], LineArrival(written)});
    }
    total += static_cast<size_t>(n);
  }
}

void SimulatedDevice::TakeArrived(Clock::time_point now) {
  while (master_ >= 0 && !in_.empty() && !pauseUnsent_ && in_.front().arrival <= now) {
    const InByte b = in_.front();
    in_.pop_front();
    OnArrival(b.byte, b.arrival);
  }
}

void SimulatedDevice::OnArrival(uint8_t byte, Clock::time_point arrival) {
  if (paused_ && arrival >= readyAt_) paused_ = false;
  if (paused_ && arrival > pausedAt_) {
    SessionRecord& s = Current();
    ++afterXoff_;
    s.peakAfterXoff = std::max(s.peakAfterXoff, afterXoff_);
    if (afterXoff_ > settings_.rxBuffer) {
      // The receive buffer is full: the byte is lost. The UART's overrun
      // flag tells the device that bytes went missing, so it still counts
      // them towards the announced length and reports what it kept.
      ++s.overrunBytes;
      if (phase_ == Phase::Image && s.image.size() + s.overrunBytes >= s.announcedLength) {
        FinishImage(arrival, arrival);
      }
      return;
    }
  }
  OnByte(byte, arrival);
}

SimulatedDevice::Clock::time_point SimulatedDevice::LineArrival(Clock::time_point now) {
  if (byteTime_ == Clock::duration::zero()) return now;
  rxLineFreeAt_ = std::max(rxLineFreeAt_, now) + byteTime_;
  return rxLineFreeAt_;
}

void SimulatedDevice::Queue(uint8_t byte, Clock::time_point notBefore, Mark mark) {
  if (settings_.silent) return;
  out_.push_back({byte, notBefore, mark});
}

void SimulatedDevice::OnByte(uint8_t byte, Clock::time_point now) {
  lastInput_ = now;
  Dispatch(byte, now);
}

void SimulatedDevice::Dispatch(uint8_t byte, Clock::time_point now) {
  switch (phase_) {
    case Phase::AwaitHeader:
      OnHeaderByte(byte, now);
      break;
    case Phase::Image:
      OnImageByte(byte, now);
      break;
    case Phase::EndHandshake:
      OnEndByte(byte, now);
      break;
    case Phase::Mute: {
      SessionRecord& s = Current();
      if (s.image.size() < s.announcedLength) {
        s.image.push_back(byte);
      } else if (byte == kXon) {
        ++s.toolXons;
      }
      break;
    }
  }
}

void SimulatedDevice::OnHeaderByte(uint8_t byte, Clock::time_point now) {
  if (headerFill_ < sizeof kHeaderMagic) {
    if (byte == kHeaderMagic[headerFill_]) {
      header_[headerFill_++] = byte;
    } else {
      // Late answers to the last session's handshake are still its answers.
      if (byte == kXon && headerFill_ == 0 && !sessions_.empty() &&
          sessions_.back().end == SessionRecord::End::Reported) {
        ++sessions_.back().toolXons;
      }
      headerFill_ = byte == kHeaderMagic[0] ? 1 : 0;
      header_[0] = byte;
    }
    return;
  }
  header_[headerFill_++] = byte;
  if (headerFill_ < kHeaderSize) return;
  headerFill_ = 0;
  const uint32_t length = (uint32_t{header_[3]} << 16) | (uint32_t{header_[4]} << 8) | header_[5];
  StartSession(length, now);
}

void SimulatedDevice::StartSession(uint32_t length, Clock::time_point now) {
  sessions_.push_back(SessionRecord{});
  Current().announcedLength = length;
  phase_ = Phase::Image;
  repeatFill_ = 0;
  reportQueued_ = false;
  paused_ = false;
  imageReceived_ = 0;

  if (settings_.babbleFrom == DeviceSettings::Babble::InsteadOfAnswer) {
    nextBabble_ = now;
    return;
  }
  if (settings_.headerAnswer == HeaderAnswer::XoffThenXon) {
    Queue(kXoff, now);
    if (settings_.strayAfterXoff) Queue(kNoiseByte, now);
  }
  Queue(kXon, now);
  if (settings_.pauseAfterAnswer && !settings_.neverPause && !settings_.silent && length > 0) {
    PausePage(now, now);
  }
  if (length == 0) FinishImage(now, now);
}

void SimulatedDevice::OnImageByte(uint8_t byte, Clock::time_point now) {
  SessionRecord& s = Current();
  // The tool repeats its header while it has no answer; a copy that comes
  // before the first image byte is such a repeat, not image. A short image
  // that begins like the header is held until the tool falls quiet (CheckIdle).
  if (s.image.empty()) {
    if (byte == header_[repeatFill_]) {
      if (++repeatFill_ == kHeaderSize) {
        repeatFill_ = 0;
        ++s.repeatedHeaders;
      }
      return;
    }
    const uint32_t held = repeatFill_;
    repeatFill_ = 0;
    for (uint32_t i = 0; i < held && master_ >= 0; ++i) TakeImageByte(header_[i], now);
    if (master_ < 0) return;
    if (phase_ != Phase::Image) {
      Dispatch(byte, now);  // the held bytes ended the image
      return;
    }
  }
  TakeImageByte(byte, now);
}

void SimulatedDevice::TakeImageByte(uint8_t byte, Clock::time_point now) {
  SessionRecord& s = Current();
  if (phase_ == Phase::Mute) {
    if (s.image.size() < s.announcedLength) s.image.push_back(byte);
    return;
  }
  if (phase_ != Phase::Image) return;
  s.image.push_back(byte);
  imageReceived_ = s.image.size();
  const uint32_t count = static_cast<uint32_t>(s.image.size()) + s.overrunBytes;
  const Clock::time_point arrival = now;  // bytes are taken when they arrive

  if (settings_.hangUpAfterBytes && count >= *settings_.hangUpAfterBytes) {
    HangUp();
    return;
  }
  if (settings_.stopAfterBytes && count >= *settings_.stopAfterBytes) {
    GoMute();
    return;
  }
  if (count >= s.announcedLength) {
    FinishImage(now, arrival);
    return;
  }
  if (settings_.noiseEvery != 0 && count % settings_.noiseEvery == 0) Queue(kNoiseByte, now);
  if (!settings_.neverPause && count % settings_.pageSize == 0) PausePage(now, arrival);
}

void SimulatedDevice::PausePage(Clock::time_point now, Clock::time_point arrival) {
  // The XOFF goes at once, not when the page would have crossed a real line:
  // a pseudo-terminal has no wire to hold the tool back, and a late XOFF would
  // let it run far ahead of the line rate. A page that came in while the last
  // one was still paused gets its own XOFF and XON, behind that XON.
  Queue(kXoff, now, Mark::Pause);
  Queue(kXon, arrival + settings_.pagePause, Mark::Resume);
  if (!settings_.silent) pauseUnsent_ = true;
  ++Current().pausesSent;
}

void SimulatedDevice::FinishImage(Clock::time_point, Clock::time_point arrival) {
  // The end XONs say "go on" as well: pauses still queued would only add
  // XONs that the tool counts as end XONs. They go when the last of those
  // pauses would have ended.
  Clock::time_point at = arrival;
  for (auto it = out_.begin(); it != out_.end();) {
    if (it->mark == Mark::Pause || it->mark == Mark::Resume) {
      at = std::max(at, it->notBefore);
      it = out_.erase(it);
    } else {
      ++it;
    }
  }
  pauseUnsent_ = false;
  const uint32_t xons = settings_.stopAfterEndXons
                            ? std::min(*settings_.stopAfterEndXons, kDeviceEndXons)
                            : kDeviceEndXons;
  for (uint32_t i = 0; i < xons; ++i) Queue(kXon, at);
  phase_ = xons < kDeviceEndXons ? Phase::Mute : Phase::EndHandshake;
}

void SimulatedDevice::OnEndByte(uint8_t byte, Clock::time_point now) {
  if (byte != kXon) return;
  SessionRecord& s = Current();
  ++s.toolXons;
  // The tool answers on every pass, far faster than any line; the line clock
  // would only count that flood, so the report goes as soon as it may.
  if (!reportQueued_ && s.toolXons >= kToolAnswersBeforeReport) QueueReport(now);
}

void SimulatedDevice::QueueReport(Clock::time_point at) {
  SessionRecord& s = Current();
  Report report;
  report.length = static_cast<uint32_t>(s.image.size()) & kMaxReportLength;
  report.crc = ComputeCrc32(s.image.data(), static_cast<uint32_t>(s.image.size()));
  if (settings_.wrongLength) report.length = (report.length + 1) & kMaxReportLength;
  if (settings_.wrongCrc) report.crc ^= 0x00000001;
  uint8_t raw[kReportSize];
  EncodeReport(report, raw);

  for (uint32_t i = 0; i < settings_.extraBeforeReport; ++i) Queue(kXon, at);
  const uint32_t sent = settings_.shortReport ? std::min(*settings_.shortReport, kReportSize) : kReportSize;
  s.report.assign(raw, raw + sent);
  for (uint32_t i = 0; i < sent; ++i) Queue(raw[i], at, i + 1 == sent ? Mark::ReportEnd : Mark::None);
  if (sent == 0) ++reportsSent_;
  reportQueued_ = true;
  if (settings_.babbleFrom == DeviceSettings::Babble::AfterReport) nextBabble_ = at;
  EndSession(SessionRecord::End::Reported);
}

void SimulatedDevice::EndSession(SessionRecord::End how) {
  if (!sessions_.empty() && Current().end == SessionRecord::End::Running) {
    Current().end = how;
    ++endedSessions_;
  }
  phase_ = Phase::AwaitHeader;
  headerFill_ = 0;
  repeatFill_ = 0;
  paused_ = false;
}

void SimulatedDevice::GoMute() {
  out_.clear();
  pauseUnsent_ = false;
  phase_ = Phase::Mute;
}

void SimulatedDevice::HangUp() {
  if (master_ >= 0) ::close(master_);
  if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
  master_ = -1;
  slaveKeeper_ = -1;
  out_.clear();
  in_.clear();
  pauseUnsent_ = false;
  hungUp_ = true;
  EndSession(SessionRecord::End::HungUp);
}

void SimulatedDevice::WriteOutput(Clock::time_point now) {
  while (master_ >= 0 && !out_.empty()) {
    size_t allowed = SIZE_MAX;
    if (byteTime_ != Clock::duration::zero()) {
      if (txLineFreeAt_ + kLineSlack < now) txLineFreeAt_ = now;
      if (txLineFreeAt_ > now) return;
      allowed = static_cast<size_t>((now - txLineFreeAt_) / byteTime_) + 1;
      // A pause that follows a resume at once goes out with it: a lone XON
      // would let the tool write a chunk into what is meant to be a pause.
      if (out_.size() >= 2 && out_[0].mark == Mark::Resume && out_[1].mark == Mark::Pause) {
        allowed = std::max<size_t>(allowed, 2);
      }
    }
    uint8_t buffer[256];
    size_t n = 0;
    while (n < std::min(allowed, sizeof buffer) && n < out_.size() && out_[n].notBefore <= now) {
      buffer[n] = out_[n].byte;
      ++n;
    }
    if (n == 0) return;
    const ssize_t written = ::write(master_, buffer, n);
    if (written <= 0) return;  // the tool's receive queue is full; poll says when it drains
    for (ssize_t i = 0; i < written; ++i) {
      if (out_.front().mark == Mark::ReportEnd) ++reportsSent_;
      if (out_.front().mark == Mark::Pause) {
        // From now on the device is not ready: what arrives goes to its
        // receive buffer until the matching XON's time.
        paused_ = true;
        pausedAt_ = now;
        afterXoff_ = 0;
        pauseUnsent_ = false;
        for (const OutByte& o : out_) {
          if (o.mark == Mark::Resume) {
            readyAt_ = o.notBefore;
            break;
          }
        }
      }
      out_.pop_front();
    }
    if (byteTime_ != Clock::duration::zero()) txLineFreeAt_ += byteTime_ * written;
  }
}

void SimulatedDevice::FlushHeldHeader(Clock::time_point now) {
  if (phase_ == Phase::Image && repeatFill_ > 0 && now - lastInput_ >= kHeldHeaderFlush) {
    const uint32_t held = repeatFill_;
    repeatFill_ = 0;
    for (uint32_t i = 0; i < held && master_ >= 0 && phase_ == Phase::Image; ++i) {
      TakeImageByte(header_[i], now);
    }
  }
}

}  // namespace ravik::sim
