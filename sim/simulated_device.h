#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "device/ravik_device.h"
#include "engine/protocol.h"

namespace ravik::sim {

// How the device answers the tool's header.
enum class HeaderAnswer {
  XoffThenXon,  // what a well-behaved device does
  XonOnly,      // leaves the tool free to repeat its header later in the stream
};

// Everything a SimulatedDevice does differently from a healthy device. The
// defaults describe a healthy, unthrottled device.
struct DeviceSettings {
  uint32_t pageSize = 1024;                 // image bytes between two XOFFs
  std::chrono::milliseconds pagePause{0};   // XOFF to XON, as if writing flash
  uint32_t baud = 0;                        // line rate, 10 bits a byte; 0: unlimited
  HeaderAnswer headerAnswer = HeaderAnswer::XoffThenXon;
  // Pause once right behind the answer (as a device that erases its flash
  // first does): the XOFF is queued before the first chunk can go out, so
  // even a one-chunk image sees a pause. The XON follows after pagePause.
  bool pauseAfterAnswer = false;
  // Room for bytes that arrive after the device has sent an XOFF and before
  // it is ready again. Bytes beyond it are lost, as on a UART.
  uint32_t rxBuffer = 256;

  // Faults.
  bool silent = false;        // never sends a byte
  bool neverPause = false;    // no XOFF in the stream; the report is still right
  bool wrongCrc = false;      // reports a CRC that does not match
  bool wrongLength = false;   // reports one byte more than it received
  std::optional<uint32_t> stopAfterBytes;   // falls silent after this many image bytes
  std::optional<uint32_t> stopAfterEndXons; // sends only this many of the end XONs
  std::optional<uint32_t> hangUpAfterBytes; // closes the line after this many image bytes
  uint32_t noiseEvery = 0;    // sends kNoiseByte after every N image bytes; 0: never
  bool strayAfterXoff = false;              // answers the header XOFF, kNoiseByte, XON
  uint32_t extraBeforeReport = 0;           // XONs sent between the handshake and the report
  std::optional<uint32_t> shortReport;      // sends only the first K bytes of the report
  // A device that keeps talking: a kNoiseByte every babbleEvery, from where
  // babbleFrom says, for as long as the session lasts.
  enum class Babble { Never, InsteadOfAnswer, AfterReport };
  Babble babbleFrom = Babble::Never;
  std::chrono::milliseconds babbleEvery{10};

  bool AnyFault() const;
};

// The output rate set on the terminal behind `fd`, 0 when it cannot be read.
uint32_t TerminalOutputBaud(int fd);

// A byte that is neither XON nor XOFF.
inline constexpr uint8_t kNoiseByte = 0x00;

// The device sends this many XONs after the last image byte...
inline constexpr uint32_t kDeviceEndXons = static_cast<uint32_t>(protocol::kEndXons);
// ...and holds its report until the tool has answered this many: the tool
// answers from its tenth count to its fiftieth, so 41 answers mean it has
// counted all fifty and will not mistake report bytes for XONs.
inline constexpr uint32_t kToolAnswersBeforeReport =
    static_cast<uint32_t>(protocol::kEndXons - protocol::kAnswerFromXon + 1);

// The raw log keeps at most this much; a tool that floods XONs until it
// gives up would otherwise fill memory.
inline constexpr size_t kRawLogLimit = 16u << 20;

// What happened in one update, from the header on.
struct SessionRecord {
  enum class End {
    Running,   // still in progress
    Reported,  // the report (or as much of it as the faults allow) went out
    Closed,    // the tool closed the port before the report
    HungUp,    // the device closed the line
  };

  uint32_t announcedLength = 0;
  // The rate the tool had set on the terminal when its header came, 0 where
  // the terminal does not say. The device's own line keeps its rate: a tool
  // at another rate is what a test looks for here.
  uint32_t toolBaud = 0;
  std::vector<uint8_t> image;    // image bytes as received
  std::vector<uint8_t> report;   // the report bytes queued for the tool
  uint32_t toolXons = 0;         // XONs read after the last image byte
  uint32_t pausesSent = 0;       // XOFFs sent in the stream
  uint32_t repeatedHeaders = 0;  // copies of the header dropped before the image
  // Bytes that arrived while the device was paused: the most after any one
  // XOFF, and those lost because they did not fit the receive buffer.
  uint32_t peakAfterXoff = 0;
  uint32_t overrunBytes = 0;
  // XONs that went out later than due (when the device meant to send them,
  // or when the line was free for them): the simulation's own delay, not the
  // tool's. Times are from the header's arrival.
  uint32_t lateXons = 0;
  std::chrono::microseconds worstLateness{0};
  std::chrono::microseconds worstDue{0};
  std::chrono::microseconds worstSent{0};
  End end = End::Running;
  // When the device took every kTakenMark-th image byte, on the line's own
  // clock: what it held at any moment, however late this thread ran.
  static constexpr uint32_t kTakenMark = 64;
  std::vector<std::chrono::steady_clock::time_point> takenMarks;
  // Image bytes the device had taken by `t`, to the mark below.
  uint64_t TakenBy(std::chrono::steady_clock::time_point t) const {
    uint64_t marks = 0;
    while (marks < takenMarks.size() && takenMarks[marks] <= t) ++marks;
    return marks * kTakenMark;
  }

  // The device received the whole image it was told of, lost nothing, and
  // the report went out; says nothing about faults.
  bool CompleteAndReported() const {
    return end == End::Reported && image.size() == announcedLength && overrunBytes == 0;
  }
};

// A device on a pseudo-terminal. The device side of the update protocol is
// the device library (device/ravik_device.h), the one that firmware uses;
// this class is the line around it, the terminal and the faults it can play.
// The tool opens portPath() (or the link) like any serial port.
//
// It is held to what hardware does. It reads the terminal as soon as bytes
// come, but takes each byte only when it would have finished crossing a line
// of the set rate, and sends at that rate too, for the whole session. Bytes
// that arrive while the device writes a page (from its XOFF until it is ready
// again) go to a small receive buffer; what does not fit is lost, and the
// report says what it really kept. A session ends with the report, or when the tool closes the
// port; never because the tool was slow.
//
// The device keeps a descriptor of the terminal's slave side open for its
// whole life, without reading it, so that the terminal survives the tool's
// opens and closes (a port probe opens and closes; every update does too).
class SimulatedDevice {
 public:
  explicit SimulatedDevice(DeviceSettings settings = {});
  ~SimulatedDevice();
  SimulatedDevice(const SimulatedDevice&) = delete;
  SimulatedDevice& operator=(const SimulatedDevice&) = delete;

  // Creates the terminal and starts serving on a thread of its own. False,
  // with the reason in `error`, when the terminal cannot be made.
  bool Start(std::string& error);

  // Stops serving; returns promptly. Safe to call more than once.
  void Stop();

  // Makes `path` a symbolic link to the terminal. An existing symbolic link
  // is replaced; anything else at `path` is left alone and reported.
  bool CreateLink(const std::string& path, std::string& error);
  // Removes the link, if it still points at this device's terminal.
  void RemoveLink();

  const std::string& portPath() const { return slavePath_; }
  const std::string& linkPath() const { return linkPath_; }
  const DeviceSettings& settings() const { return settings_; }

  // Records, safe from any thread.
  std::vector<uint8_t> RawLog() const;        // every byte read, up to kRawLogLimit
  uint64_t BytesReceived() const;             // every byte read, counted
  std::vector<SessionRecord> Sessions() const;
  size_t ReportsSent() const;                 // reports whose last byte was written
  bool HungUp() const;
  uint64_t ToolCloses() const;  // times the tool closed the port
  bool Serving() const;  // between Start() and Stop()
  // Bytes the device has sent or still means to send that the tool has not
  // read yet. Zero once the tool has taken the report.
  size_t UnreadByTool() const;

  // Bounded waits for what the tests and the command line wait on. Each
  // returns false at once when the device stops.
  bool WaitForReports(size_t count, std::chrono::milliseconds bound) const;
  bool WaitForEndedSessions(size_t count, std::chrono::milliseconds bound) const;
  bool WaitForReceived(uint64_t count, std::chrono::milliseconds bound) const;
  // Image bytes of the current (or last) session that have crossed the line.
  uint64_t ImageBytesReceived() const;

 private:
  using Clock = std::chrono::steady_clock;

  // What a byte on its way out is, told by the device library's events.
  enum class Mark : uint8_t { None, Answer, Pause, Resume, EndXon, Report, ReportEnd, Noise };
  struct OutByte {
    uint8_t byte;
    Clock::time_point notBefore;
    Mark mark;
  };
  struct InByte {
    uint8_t byte;
    Clock::time_point arrival;  // when its stop bit is in, on the model line
  };

  void Serve();
  void ReadInput(Clock::time_point now);
  void WatchCloses();
  // Plays the line up to `now`: bytes arrive in the order of their arrival
  // times, and the device's page work ends at its own time among them.
  void RunUntil(Clock::time_point now);
  void OnArrival(uint8_t byte, Clock::time_point arrival);
  void FeedDevice(uint8_t byte);
  void DrainReceiveBuffer();
  void AfterDeviceStep(uint32_t countedBefore, size_t outBefore);
  void OnToolClosed();
  void RecordPartialPage();
  void SendBabble(Clock::time_point now);
  void HangUp();
  void GoMute();
  void EndSession(SessionRecord::End how);
  bool WriteOutput(Clock::time_point now);  // true when it wrote a byte
  Clock::time_point NextWake() const;
  // Bytes at the front of in_ that cannot make the device send anything or
  // change its readiness: they need no wake-up of their own.
  size_t QuietBytes() const;

  // The device library's callbacks.
  static void SendCallback(void* self, uint8_t byte);
  static int ProgramCallback(void* self, uint32_t offset, const uint8_t* data, uint32_t length);
  static int EraseCallback(void* self, uint32_t length);
  static int BusyCallback(void* self);
  static uint32_t NowCallback(void* self);
  static void EventCallback(void* self, rvd_event event, uint32_t value);
  void OnDeviceByte(uint8_t byte);
  void QueueReport();
  void StartWork();

  // The time at which the byte just read would have finished arriving on a
  // line of the set rate.
  Clock::time_point LineArrival(Clock::time_point now);
  void Queue(uint8_t byte, Clock::time_point notBefore, Mark mark = Mark::None);
  SessionRecord& Current() { return sessions_.back(); }
  bool InSession() const { return !sessions_.empty() && sessions_.back().end == SessionRecord::End::Running; }

  const DeviceSettings settings_;
  const Clock::duration byteTime_;  // zero when unthrottled

  int master_ = -1;
  int slaveKeeper_ = -1;  // never read; keeps the terminal alive across the tool's closes
  int wakeFd_ = -1;
  int closeWatch_ = -1;  // inotify on the terminal: tells when the tool closes it
  std::string slavePath_;
  std::string linkPath_;
  std::thread thread_;

  // Serving state: touched by the serving thread only.
  rvd_device device_{};
  std::vector<uint8_t> page_;
  Clock::time_point epoch_{};       // the device's clock starts here
  Clock::time_point modelNow_{};    // the time on the model line of what the device does now
  Clock::time_point workDoneAt_{};  // when the page (or erase) under way is done
  Clock::time_point lastInput_{};
  Clock::time_point rxLineFreeAt_{};
  Clock::time_point lastSeenEmpty_{};  // when the terminal last held nothing from the tool
  Clock::time_point txLineFreeAt_{};
  Clock::time_point txDueFreeAt_{};   // the same for a device that is never late
  Clock::time_point sessionStart_{};
  std::deque<OutByte> out_;
  std::deque<InByte> in_;
  std::deque<uint8_t> rxHeld_;  // the receive buffer while the device is not ready
  uint32_t rxLostPending_ = 0;  // bytes lost behind what it holds
  uint32_t afterXoff_ = 0;      // bytes that arrived since the device last became not ready
  bool wasReady_ = true;
  Mark sending_ = Mark::None;   // what the library is sending now
  uint8_t reportBytes_[protocol::kReportSize] = {};
  uint32_t reportFill_ = 0;
  uint32_t endXonsSent_ = 0;
  bool muted_ = false;          // a fault silenced the device for this session
  Clock::time_point nextBabble_ = Clock::time_point::max();

  // Records: guarded by mutex_.
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;          // reports, ended sessions, serving
  mutable std::condition_variable receivedChanged_;  // bytes received
  mutable size_t receivedWaiters_ = 0;
  std::vector<uint8_t> rawLog_;
  uint64_t received_ = 0;
  std::vector<SessionRecord> sessions_;
  size_t reportsSent_ = 0;
  size_t endedSessions_ = 0;
  bool hungUp_ = false;
  uint64_t toolCloses_ = 0;
  uint64_t imageReceived_ = 0;
  bool imagePhase_ = false;
  bool serving_ = false;
};

}  // namespace ravik::sim
