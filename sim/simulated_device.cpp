#include "sim/simulated_device.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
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
#include <utility>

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
// The device library takes bytes held as a possible repeated header as image
// once the tool has been quiet this long; its clock counts whole
// milliseconds, so the wake-up comes one later.
constexpr std::chrono::milliseconds kHeldHeaderFlush{RVD_HELD_HEADER_MS + 1};

// The serving thread's real-time priority where it may have one: above every
// ordinary thread, below the kernel's interrupt threads.
constexpr int kRealTimePriority = 10;

// How long a sleeping thread may take to be woken when a byte comes.
constexpr std::chrono::milliseconds kWakeUp{2};

// Bytes that cannot make the device answer are taken in batches; the
// records (what the device holds, its taken marks) are brought up to the
// line at least this often.
constexpr std::chrono::milliseconds kRecordLag{5};

// An XON that goes out later than this after it was due counts as late.
constexpr std::chrono::milliseconds kLateXon{2};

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
  page_.assign(settings_.pageSize, 0);
  rvd_config config{};
  config.page = page_.data();
  config.page_size = settings_.pageSize;
  config.capacity = RVD_MAX_LENGTH;
  config.idle_limit_ms = 0;  // the tool's close ends a session here
  rvd_callbacks callbacks{};
  callbacks.context = this;
  callbacks.send = SendCallback;
  callbacks.program = ProgramCallback;
  callbacks.now_ms = NowCallback;
  callbacks.busy = BusyCallback;
  callbacks.event = EventCallback;
  // Pausing once right behind the answer is what the library does for a
  // device that erases first.
  if (settings_.pauseAfterAnswer && !settings_.neverPause && !settings_.silent) {
    callbacks.erase = EraseCallback;
  }
  if (rvd_init(&device_, &config, &callbacks) != 0) {
    error = "the device library refused its settings";
    return false;
  }
  epoch_ = Clock::now();
  modelNow_ = epoch_;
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
  receivedChanged_.notify_all();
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
  if (imagePhase_) {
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
  ++receivedWaiters_;
  receivedChanged_.wait_for(lock, bound, [&] { return received_ >= count || !serving_; });
  --receivedWaiters_;
  return received_ >= count;
}

void SimulatedDevice::Serve() {
  // A device is never descheduled. Real-time scheduling where it is allowed
  // (as root); otherwise the best an ordinary thread can get. Refusals
  // change nothing else. The thread sleeps in ppoll between bytes, so it
  // cannot starve anything.
  struct sched_param param {};
  param.sched_priority = std::min(kRealTimePriority, ::sched_get_priority_max(SCHED_FIFO));
  if (::pthread_setschedparam(::pthread_self(), SCHED_FIFO, &param) != 0) {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
    if (errno == 0 && nice > -20) ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), -20);
  }
  {
    std::lock_guard lock(mutex_);
    lastSeenEmpty_ = Clock::now();
  }
  std::pair<size_t, size_t> notified{};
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
      wakeAt = std::min(wakeAt, NextWake());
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
    const Clock::time_point beforePoll = Clock::now();
    const int rc = ::ppoll(fds, count, timed ? &ts : nullptr, nullptr);
    if (rc < 0 && errno != EINTR) break;
    if (rc > 0 && fds[0].revents != 0) break;

    std::lock_guard lock(mutex_);
    const Clock::time_point now = Clock::now();
    // The terminal was empty when this thread last read it, just before it
    // went to sleep here, and ppoll wakes it as soon as a byte comes. After a
    // long sleep the byte came at the wake-up, give or take the time the
    // thread takes to be woken; taking it to have come when the sleep began
    // would shorten the device's next pause by all of the idle time.
    if (now - beforePoll > kWakeUp) lastSeenEmpty_ = std::max(lastSeenEmpty_, now - kWakeUp);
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
    RunUntil(now);
    // Look once more after writing: a tool's answer to what just went out
    // was then surely written after this moment.
    if (WriteOutput(Clock::now()) && master_ >= 0) ReadInput(Clock::now());
    SendBabble(now);
    // Waking a waiter costs system calls on both sides: wake only those
    // whose count has moved. The bytes received move at every read, and
    // only a test waits for them.
    const auto counts = std::make_pair(reportsSent_, endedSessions_);
    if (counts != notified) {
      notified = counts;
      changed_.notify_all();
    }
    if (receivedWaiters_ > 0) receivedChanged_.notify_all();
  }
}

SimulatedDevice::Clock::time_point SimulatedDevice::NextWake() const {
  Clock::time_point at = Clock::time_point::max();
  const bool working = device_.working != 0;
  if (working) at = std::min(at, workDoneAt_);
  // A byte that has arrived waits while the device works; it is taken when
  // the work is done. Otherwise the thread wakes for the next byte that can
  // make the device answer, not for every byte: the bytes before it are
  // taken on that wake-up, each at its own arrival time.
  if (!in_.empty() && !working) {
    const size_t quiet = QuietBytes();
    if (quiet < in_.size()) {
      at = std::min(at, in_[quiet].arrival);
    } else {
      // None of the bytes here can; the records still follow the line within
      // kRecordLag.
      at = std::min(at, in_.front().arrival + kRecordLag);
    }
  }
  if (device_.held > 0) at = std::min(at, lastInput_ + kHeldHeaderFlush);
  return std::min(at, nextBabble_);
}

size_t SimulatedDevice::QuietBytes() const {
  // Only plain image bytes in the middle of a page are quiet: a header byte,
  // a held copy of the header, an answer in the end handshake, or the byte
  // that fills a page or ends the image each may send something at once.
  if (rvd_get_state(&device_) != RVD_IMAGE || device_.taken == 0 || device_.held != 0 ||
      device_.has_deferred != 0 || !rxHeld_.empty() || rxLostPending_ != 0 || muted_ ||
      !rvd_ready(&device_)) {
    return 0;
  }
  const uint32_t taken = device_.taken;
  uint32_t quiet = std::min(settings_.pageSize - device_.page_fill, device_.status.length - taken);
  // The faults that act at a byte count act at once too.
  auto before = [&](std::optional<uint32_t> at) {
    if (at && *at > taken) quiet = std::min(quiet, *at - taken);
  };
  before(settings_.stopAfterBytes);
  before(settings_.hangUpAfterBytes);
  if (settings_.noiseEvery != 0) quiet = std::min(quiet, settings_.noiseEvery - taken % settings_.noiseEvery);
  // `quiet` counts up to and including the byte that may act.
  return quiet == 0 ? 0 : quiet - 1;
}

void SimulatedDevice::RunUntil(Clock::time_point now) {
  while (master_ >= 0) {
    const bool working = device_.working != 0;
    const bool workFirst = working && workDoneAt_ <= now &&
                           (in_.empty() || workDoneAt_ <= in_.front().arrival);
    if (workFirst) {
      modelNow_ = workDoneAt_;
      const uint32_t counted = device_.taken;
      const size_t outBefore = out_.size();
      rvd_poll(&device_);
      AfterDeviceStep(counted, outBefore);
      DrainReceiveBuffer();
      continue;
    }
    if (in_.empty() || in_.front().arrival > now) break;
    const InByte b = in_.front();
    in_.pop_front();
    OnArrival(b.byte, b.arrival);
  }
  if (now != Clock::time_point::max() && device_.held > 0 && now - lastInput_ >= kHeldHeaderFlush) {
    modelNow_ = now;
    const uint32_t counted = device_.taken;
    const size_t outBefore = out_.size();
    rvd_poll(&device_);
    AfterDeviceStep(counted, outBefore);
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
  RunUntil(Clock::time_point::max());
  if (InSession()) {
    out_.clear();
    RecordPartialPage();
    EndSession(SessionRecord::End::Closed);
  }
  rvd_abort(&device_);
  rxHeld_.clear();
  rxLostPending_ = 0;
  nextBabble_ = Clock::time_point::max();
}

void SimulatedDevice::RecordPartialPage() {
  // Bytes of a page not yet written are in the page buffer.
  if (InSession() && rvd_get_state(&device_) == RVD_IMAGE) {
    Current().image.insert(Current().image.end(), page_.begin(), page_.begin() + device_.page_fill);
  }
}

void SimulatedDevice::SendBabble(Clock::time_point now) {
  if (nextBabble_ > now) return;
  Queue(kNoiseByte, now, Mark::Noise);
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
    // A terminal hands over all it holds, up to the size asked for: a short
    // read emptied it, and one more read would only say so.
    if (static_cast<size_t>(n) < sizeof buffer) {
      lastSeenEmpty_ = Clock::now();
      return;
    }
  }
}

void SimulatedDevice::OnArrival(uint8_t byte, Clock::time_point arrival) {
  modelNow_ = arrival;
  if (rvd_ready(&device_) && rxHeld_.empty() && rxLostPending_ == 0) {
    wasReady_ = true;
    FeedDevice(byte);
    return;
  }
  // The device is writing a page: the byte waits in the receive buffer, or
  // is lost when that is full.
  if (wasReady_) {
    wasReady_ = false;
    afterXoff_ = 0;
  }
  ++afterXoff_;
  if (InSession()) Current().peakAfterXoff = std::max(Current().peakAfterXoff, afterXoff_);
  if (rxHeld_.size() < settings_.rxBuffer && rxLostPending_ == 0) {
    rxHeld_.push_back(byte);
    return;
  }
  ++rxLostPending_;
  if (InSession()) ++Current().overrunBytes;
}

void SimulatedDevice::DrainReceiveBuffer() {
  while (!rxHeld_.empty() && rvd_ready(&device_)) {
    const uint8_t byte = rxHeld_.front();
    rxHeld_.pop_front();
    FeedDevice(byte);
  }
  if (rxHeld_.empty() && rxLostPending_ > 0 && rvd_ready(&device_)) {
    // The UART's overrun flag tells the device that bytes went missing, so it
    // counts them towards the announced length and reports what it kept.
    const uint32_t lost = rxLostPending_;
    rxLostPending_ = 0;
    const uint32_t counted = device_.taken;
    const size_t outBefore = out_.size();
    rvd_lost(&device_, lost);
    AfterDeviceStep(counted, outBefore);
  }
  if (rvd_ready(&device_) && rxHeld_.empty()) wasReady_ = true;
}

void SimulatedDevice::FeedDevice(uint8_t byte) {
  lastInput_ = modelNow_;
  const uint32_t counted = device_.taken;
  const size_t outBefore = out_.size();
  rvd_feed(&device_, byte);
  AfterDeviceStep(counted, outBefore);
}

// What the faults do to the image bytes just counted, and the records.
void SimulatedDevice::AfterDeviceStep(uint32_t countedBefore, size_t outBefore) {
  // Late answers to a report are still that session's.
  if (!sessions_.empty() && sessions_.back().end != SessionRecord::End::Closed) {
    sessions_.back().toolXons = rvd_get_status(&device_)->tool_xons;
  }
  if (!InSession() || master_ < 0) return;
  SessionRecord& s = Current();
  imageReceived_ = s.image.size() + (rvd_get_state(&device_) == RVD_IMAGE ? device_.page_fill : 0);
  const uint32_t counted = device_.taken;
  if (counted == countedBefore) return;
  for (uint32_t c = countedBefore + 1; c <= counted; ++c) {
    if (c % SessionRecord::kTakenMark == 0) s.takenMarks.push_back(modelNow_);
  }

  if (settings_.hangUpAfterBytes && counted >= *settings_.hangUpAfterBytes) {
    HangUp();
    return;
  }
  if (settings_.stopAfterBytes && counted >= *settings_.stopAfterBytes && !muted_) {
    GoMute();
    return;
  }
  if (settings_.noiseEvery != 0 && !muted_) {
    // After every N image bytes but the last, ahead of any pause they caused.
    size_t at = std::min(outBefore, out_.size());
    for (uint32_t c = countedBefore + 1; c <= counted; ++c) {
      if (c % settings_.noiseEvery == 0 && c < s.announcedLength && !settings_.silent) {
        out_.insert(out_.begin() + static_cast<long>(at), OutByte{kNoiseByte, modelNow_, Mark::Noise});
        ++at;
      }
    }
  }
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

// --- The device library's callbacks -------------------------------------

void SimulatedDevice::SendCallback(void* self, uint8_t byte) { static_cast<SimulatedDevice*>(self)->OnDeviceByte(byte); }

int SimulatedDevice::ProgramCallback(void* self, uint32_t, const uint8_t* data, uint32_t length) {
  auto& d = *static_cast<SimulatedDevice*>(self);
  if (d.InSession()) d.Current().image.insert(d.Current().image.end(), data, data + length);
  d.StartWork();
  return 0;
}

int SimulatedDevice::EraseCallback(void* self, uint32_t) {
  static_cast<SimulatedDevice*>(self)->StartWork();
  return 0;
}

int SimulatedDevice::BusyCallback(void* self) {
  const auto& d = *static_cast<SimulatedDevice*>(self);
  return d.modelNow_ < d.workDoneAt_ ? 1 : 0;
}

uint32_t SimulatedDevice::NowCallback(void* self) {
  const auto& d = *static_cast<SimulatedDevice*>(self);
  return static_cast<uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d.modelNow_ - d.epoch_).count());
}

void SimulatedDevice::StartWork() {
  // A page takes pagePause, the time from its XOFF to its XON; the last page
  // has neither and takes none, nor does a device that never pauses or one
  // that has gone mute.
  const bool instant = settings_.neverPause || muted_ || rvd_get_state(&device_) == RVD_LAST_PAGE;
  workDoneAt_ = modelNow_ + (instant ? Clock::duration::zero() : Clock::duration(settings_.pagePause));
}

void SimulatedDevice::EventCallback(void* self, rvd_event event, uint32_t value) {
  auto& d = *static_cast<SimulatedDevice*>(self);
  switch (event) {
    case RVD_EVENT_SESSION:
      d.sessions_.push_back(SessionRecord{});
      d.Current().announcedLength = value;
      d.Current().toolBaud = TerminalOutputBaud(d.master_);
      d.sessionStart_ = d.modelNow_;
      d.imageReceived_ = 0;
      d.imagePhase_ = true;
      d.muted_ = false;
      d.reportFill_ = 0;
      d.endXonsSent_ = 0;
      d.sending_ = Mark::Answer;
      if (d.settings_.babbleFrom == DeviceSettings::Babble::InsteadOfAnswer) {
        d.nextBabble_ = d.modelNow_;
        d.muted_ = true;  // babbles, and says nothing that means anything
      }
      break;
    case RVD_EVENT_REPEATED_HEADER:
      if (d.InSession()) d.Current().repeatedHeaders = value;
      break;
    case RVD_EVENT_PAUSE:
      d.sending_ = Mark::Pause;
      if (d.InSession() && !d.settings_.neverPause) ++d.Current().pausesSent;
      break;
    case RVD_EVENT_RESUME:
      d.sending_ = Mark::Resume;
      break;
    case RVD_EVENT_END_XONS:
      d.sending_ = Mark::EndXon;
      d.imagePhase_ = false;
      break;
    case RVD_EVENT_REPORT:
      d.sending_ = Mark::Report;
      d.reportFill_ = 0;
      break;
    case RVD_EVENT_FAULT:
      break;
  }
}

void SimulatedDevice::OnDeviceByte(uint8_t byte) {
  if (muted_) return;
  switch (sending_) {
    case Mark::Answer:
      if (byte == kXoff && settings_.headerAnswer == HeaderAnswer::XonOnly) return;
      Queue(byte, modelNow_, Mark::Answer);
      if (byte == kXoff && settings_.strayAfterXoff) Queue(kNoiseByte, modelNow_, Mark::Noise);
      return;
    case Mark::Pause:
    case Mark::Resume:
      if (settings_.neverPause) return;
      Queue(byte, modelNow_, sending_);
      return;
    case Mark::EndXon:
      if (settings_.stopAfterEndXons && endXonsSent_ >= *settings_.stopAfterEndXons) {
        muted_ = true;  // the XONs already queued still go out
        return;
      }
      ++endXonsSent_;
      Queue(byte, modelNow_, Mark::EndXon);
      return;
    case Mark::Report:
      reportBytes_[reportFill_++] = byte;
      if (reportFill_ == kReportSize) QueueReport();
      return;
    case Mark::None:
    case Mark::ReportEnd:
    case Mark::Noise:
      Queue(byte, modelNow_);
      return;
  }
}

void SimulatedDevice::QueueReport() {
  sending_ = Mark::None;
  if (!InSession()) return;
  SessionRecord& s = Current();
  Report report = DecodeReport(reportBytes_);
  if (settings_.wrongLength) report.length = (report.length + 1) & kMaxReportLength;
  if (settings_.wrongCrc) report.crc ^= 0x00000001;
  uint8_t raw[kReportSize];
  EncodeReport(report, raw);

  for (uint32_t i = 0; i < settings_.extraBeforeReport; ++i) Queue(kXon, modelNow_);
  const uint32_t sent = settings_.shortReport ? std::min(*settings_.shortReport, kReportSize) : kReportSize;
  s.report.assign(raw, raw + sent);
  for (uint32_t i = 0; i < sent; ++i) {
    Queue(raw[i], modelNow_, i + 1 == sent ? Mark::ReportEnd : Mark::Report);
  }
  if (sent == 0) ++reportsSent_;
  if (settings_.babbleFrom == DeviceSettings::Babble::AfterReport) nextBabble_ = modelNow_;
  EndSession(SessionRecord::End::Reported);
}

void SimulatedDevice::EndSession(SessionRecord::End how) {
  if (InSession()) {
    Current().end = how;
    ++endedSessions_;
  }
  imagePhase_ = false;
}

void SimulatedDevice::GoMute() {
  out_.clear();
  muted_ = true;
  // Work under way ends now: a mute device takes bytes without pausing.
  if (device_.working) workDoneAt_ = std::min(workDoneAt_, modelNow_);
}

void SimulatedDevice::HangUp() {
  if (master_ >= 0) ::close(master_);
  if (slaveKeeper_ >= 0) ::close(slaveKeeper_);
  master_ = -1;
  slaveKeeper_ = -1;
  out_.clear();
  in_.clear();
  rxHeld_.clear();
  rxLostPending_ = 0;
  hungUp_ = true;
  RecordPartialPage();
  EndSession(SessionRecord::End::HungUp);
}

bool SimulatedDevice::WriteOutput(Clock::time_point now) {
  bool wrote = false;
  while (master_ >= 0 && !out_.empty()) {
    size_t allowed = SIZE_MAX;
    if (byteTime_ != Clock::duration::zero()) {
      if (txLineFreeAt_ + kLineSlack < now) txLineFreeAt_ = now;
      if (txLineFreeAt_ > now) return wrote;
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
    if (n == 0) return wrote;
    const ssize_t written = ::write(master_, buffer, n);
    if (written <= 0) return wrote;  // the tool's receive queue is full; poll says when it drains
    wrote = true;
    const Clock::time_point sentAt = Clock::now();
    for (ssize_t i = 0; i < written; ++i) {
      const OutByte& o = out_.front();
      if (o.mark == Mark::ReportEnd) ++reportsSent_;
      // Due: when the device meant it to go, or when a punctual line was
      // free for it. Later than that is the simulation's own delay.
      const Clock::time_point due = std::max(o.notBefore, txDueFreeAt_);
      txDueFreeAt_ = due + byteTime_;
      const bool xon = o.byte == kXon && (o.mark == Mark::Answer || o.mark == Mark::Resume || o.mark == Mark::EndXon);
      if (xon && sentAt - due > kLateXon && !sessions_.empty()) {
        SessionRecord& s = sessions_.back();
        ++s.lateXons;
        const auto late = std::chrono::duration_cast<std::chrono::microseconds>(sentAt - due);
        if (late > s.worstLateness) {
          s.worstLateness = late;
          s.worstDue = std::chrono::duration_cast<std::chrono::microseconds>(due - sessionStart_);
          s.worstSent = std::chrono::duration_cast<std::chrono::microseconds>(sentAt - sessionStart_);
        }
      }
      out_.pop_front();
    }
    if (byteTime_ != Clock::duration::zero()) txLineFreeAt_ += byteTime_ * written;
  }
  return wrote;
}

}  // namespace ravik::sim
