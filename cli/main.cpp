// ravik-update-cli: the update of the window, for scripts, headless machines
// and benches of several boards, on the same engine. Every port named gets
// its own update, all running at once.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <string>
#include <vector>

#include "ravik_version.h"
#include "cli/fault_text.h"
#include "cli/image_format.h"
#include "cli/json_line.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_list.h"
#include "cli/port_wait.h"
#include "cli/progress_view.h"
#include "cli/wire_trace_text.h"
#include "engine/outcome.h"
#include "engine/queue_dispatcher.h"
#include "engine/update_unit.h"
#include "image/firmware_image.h"
#include "serial/port.h"
#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/fault_texts.h"
#include "texts/outcome_texts.h"

namespace {

using namespace ravik;
using namespace ravik::cli;
using texts::Format;
using texts::PickUtf8;
using Clock = std::chrono::steady_clock;

constexpr int kExitImageUnusable = 12;
constexpr int kExitUsage = 64;

// How often the rows on a terminal are redrawn.
constexpr std::chrono::milliseconds kRedrawPeriod{100};
// How long a device may stay silent before a person watching is told what
// the tool waits for.
constexpr std::chrono::seconds kWaitNotice{1};

struct PortRun {
  std::string name;   // as the user gave it
  std::string shown;  // as it may be printed
  std::string path;   // what is opened
  std::string identity;  // of the port when it opened (PortIdentity)
  std::unique_ptr<UpdateUnit> unit;
  std::string openFailure;  // the system's words, when the port did not open
  Message openMessage;
  bool started = false;
  bool stoppedEarly = false;  // a stop came before its update began
  bool endShown = false;
  // What the last progress line said, so that a report that changes nothing
  // adds no line.
  int32_t jsonPercent = -1;
  uint32_t jsonSent = 0;
  bool jsonAnswered = false;

  int32_t Status() const {
    if (started) return unit->Outcome().status;
    return stoppedEarly ? StatusClosing : StatusPortOpenFailed;
  }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// -v lines, posted by the workers and printed by the main thread, which owns
// the terminal.
class StepQueue {
 public:
  void Post(std::string line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(line));
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

// The -v line for a wire event, or nothing: only the steps are told.
std::optional<std::string> StepLine(const WireEvent& e, const std::string& port, uint8_t lang) {
  auto say = [&](const texts::BilingualText& t) { return Format(PickUtf8(t, lang), {port}); };
  if (e.kind == WireEvent::Kind::Verdict) {
    return Format(PickUtf8(texts::kStepDone, lang), {port, PickUtf8(texts::OutcomeWords(e.status), lang)});
  }
  if (e.kind != WireEvent::Kind::Phase) return std::nullopt;
  switch (e.phase) {
    case UpdatePhase::AwaitingAnswer: return say(texts::kStepAwaitingAnswer);
    case UpdatePhase::Streaming: return say(texts::kStepStreaming);
    case UpdatePhase::EndHandshake: return say(texts::kStepEndHandshake);
    case UpdatePhase::Settling: return say(texts::kStepSettling);
    case UpdatePhase::ReadingReport: return say(texts::kStepReadingReport);
    case UpdatePhase::Done: break;  // the verdict says more
  }
  return std::nullopt;
}

class Run {
 public:
  Run(const Options& o, uint8_t lang) : o_(o), lang_(lang), human_(o.json ? stderr : stdout) {}

  int Main();

 private:
  const char* Pick(const texts::BilingualText& t) const { return PickUtf8(t, lang_); }
  bool Talking() const { return !o_.quiet && StderrIsTerminal(); }

  bool LoadImage();
  bool AcceptFormat();
  bool OpenTrace();
  bool ChoosePorts();
  Deadline WaitDeadline() const;
  PortRun& AddPort(const std::string& name);
  void ApplyLimits(UpdateUnit& unit) const;
  void OpenPortOf(PortRun& p, Deadline deadline);
  void RunBatch(size_t first);
  void StartPorts(size_t first);
  void ShowSteps();
  void ShowReport(PortRun& p, const UpdateProgress& progress);
  void ShowEnd(size_t first, size_t index);
  Message Describe(const PortRun& p) const;
  int ReportBatch(size_t first);
  int Loop();
  std::vector<RowState> Rows(size_t first) const;
  void Summary(int exitStatus);
  // The last JSON line when no port ran.
  void EmptySummary(int exitStatus, const std::string& error = {}) const;
  JsonLine Event(const char* name) const {
    return JsonLine().Add("v", kJsonVersion).Add("t", SecondsSinceStart()).Add("event", name);
  }
  void Json(const JsonLine& line) const {
    if (o_.json) PrintLine(stdout, line.Text());
  }
  JsonLine OutcomeJson(const PortRun& p) const;

  const Options& o_;
  const uint8_t lang_;
  std::FILE* human_;  // results for a person: stdout, or stderr under --json
  const Clock::time_point startedAt_ = Clock::now();
  SharedImagePtr image_;
  std::deque<PortRun> ports_;  // a deque: the workers hold on to names inside it
  QueueDispatcher dispatcher_;
  std::unique_ptr<ProgressView> view_;
  std::unique_ptr<TraceWriter> trace_;
  StepQueue steps_;
  std::string imageError_;  // why the image cannot be used
  size_t batchFirst_ = 0;   // the first port of the batch that runs
};

bool Run::LoadImage() {
  FirmwareImage image;
  const LoadResult load = image.Load(o_.file);
  if (load.ok() && image.size() != 0) {
    image_ = MakeSharedImage(std::move(image));
    return true;
  }
  imageError_ = Format(Pick(texts::kLineImageUnusable),
                       {Printable(o_.file), texts::LoadFailureText(load, load.ok(), lang_)});
  ErrorLine(imageError_);
  ErrorLine(Pick(texts::kHintImage));
  return false;
}

// The command line refuses what is plainly not a raw image; the window, for
// those who know better, loads anything.
bool Run::AcceptFormat() {
  const ImageFormat format = SniffImageFormat(image_->bytes);
  if (format == ImageFormat::Raw) return true;
  const std::string file = Printable(o_.file);
  if (o_.force) {
    if (!o_.quiet) ErrorLine(Format(Pick(texts::kForcedNotRaw), {file, ImageFormatName(format)}));
    return true;
  }
  const std::string line = Format(Pick(texts::kLineNotRaw), {file, ImageFormatName(format)});
  ErrorLine(line);
  ErrorLine(Format(Pick(texts::kHintConvert), {Printable(ConversionCommand(format, o_.file))}));
  EmptySummary(kExitImageUnusable, line);
  return false;
}

bool Run::OpenTrace() {
  if (o_.trace.empty()) return true;
  trace_ = std::make_unique<TraceWriter>(ProgramStart());
  std::string error;
  if (!trace_->Open(o_.trace, error)) {
    ErrorLine(Format(Pick(texts::kTraceCannotOpen), {Printable(o_.trace), error}));
    trace_.reset();
    return false;
  }
  trace_->Note(std::string("# ") + kProgramName + " " + kVersion +
               " wire trace: milliseconds since the start, port, event");
  return true;
}

Deadline Run::WaitDeadline() const {
  if (!o_.wait || o_.wait->count() == 0) return std::nullopt;
  return Clock::now() + *o_.wait;
}

PortRun& Run::AddPort(const std::string& name) {
  PortRun& p = ports_.emplace_back();
  p.name = name;
  p.shown = Printable(name);
  p.path = serial::ResolvePortPath(name, o_.deviceDir);
  return p;
}

bool Run::ChoosePorts() {
  std::vector<std::string> names = o_.ports;
  if (o_.all) {
    AdapterChoice adapters = ChooseAdapters(o_.deviceDir, lang_);
    if (adapters.names.empty() && o_.wait) {
      if (Talking()) PrintLine(stderr, Format(Pick(texts::kWaitingForAnyPort), {Printable(o_.deviceDir)}));
      const WaitEnd end = WaitUntil(o_.deviceDir, WaitDeadline(), [&] {
        adapters = ChooseAdapters(o_.deviceDir, lang_);
        return adapters.names.empty() ? Look::Absent : Look::Ready;
      });
      if (end == WaitEnd::Stopped) return true;  // the caller sees the stop
    }
    names = adapters.names;
    if (names.empty()) {
      ErrorLine(Format(Pick(texts::kLineNoPortForAll), {Printable(o_.deviceDir)}));
      if (!adapters.passedOver.empty()) ErrorLine(adapters.passedOver);
      ErrorLine(Pick(texts::kHintNoPortForAll));
      return false;
    }
  }
  // The same device twice would only fight itself for the port.
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const PortRun& p = AddPort(name);
    std::error_code ec;
    std::string key = std::filesystem::canonical(p.path, ec).string();
    if (ec) key = p.path;
    if (!seen.insert(key).second) {
      ErrorLine(Format(Pick(texts::kPortNamedTwice), {Printable(name)}));
      ErrorLine(Pick(texts::kTryHelp));
      return false;
    }
  }
  return true;
}

void Run::ApplyLimits(UpdateUnit& unit) const {
  if (o_.silenceLimit) unit.SilenceLimit = *o_.silenceLimit;
  if (o_.answerLimit) unit.AnswerLimit = *o_.answerLimit;
  // The engine's backstops must not cut short a silence the user allowed.
  const std::chrono::milliseconds longest = std::max(unit.SilenceLimit, unit.AnswerLimit);
  unit.ReadWaitBound = std::max(unit.ReadWaitBound, longest);
  unit.NoProgressBound = std::max(unit.NoProgressBound, 2 * longest);
}

// Opens the port, waiting for it with --wait. The port stays closed when a
// stop comes first.
void Run::OpenPortOf(PortRun& p, Deadline deadline) {
  p.unit = std::make_unique<UpdateUnit>(image_, dispatcher_);
  ApplyLimits(*p.unit);
  serial::OpenResult last;
  // Resolved at each try (a COM link may appear while we wait), and the path
  // tried is the one reported.
  auto tryOpen = [&] {
    p.path = serial::ResolvePortPath(p.name, o_.deviceDir);
    last = p.unit->Open(p.path, o_.deviceDir, serial::LineSettings{o_.baud});
    return p.unit->Fields().PortHandle != nullptr;
  };
  if (!o_.wait) {
    tryOpen();
  } else {
    bool told = false;
    const WaitEnd end = WaitUntil(FolderOf(p.path), deadline, [&] {
      if (tryOpen()) return Look::Ready;
      if (!told && Talking()) {
        told = true;
        PrintLine(stderr, Format(Pick(texts::kWaitingForPort), {p.shown}));
      }
      return last.error == serial::OpenError::NoSuchPort ? Look::Absent : Look::Unusable;
    });
    if (end == WaitEnd::Stopped) {
      p.stoppedEarly = true;
      return;
    }
  }
  if (p.unit->Fields().PortHandle) {
    p.identity = PortIdentity(p.path);
    if (o_.verbose) steps_.Post(Format(Pick(texts::kStepOpened), {p.shown, Printable(p.path)}));
    return;
  }
  p.openFailure = OpenFailureLine(last, lang_);
  p.openMessage = OpenFailureMessage(last, p.shown, lang_);
}

void Run::StartPorts(size_t first) {
  for (size_t i = first; i < ports_.size(); ++i) {
    PortRun& p = ports_[i];
    if (!p.unit || !p.unit->Fields().PortHandle) continue;
    // A stop that came while the ports were opened ends the update before
    // its first byte.
    if (StopRequested()) {
      p.unit->Stop();
      p.stoppedEarly = true;
      continue;
    }
    p.unit->OnReport = [this, &p](UpdateUnit&, const UpdateProgress& progress) { ShowReport(p, progress); };
    if (trace_ || o_.verbose) {
      p.unit->OnWire = [trace = trace_.get(), steps = o_.verbose ? &steps_ : nullptr, port = &p.shown,
                        lang = lang_](const WireEvent& e) {
        if (trace) trace->Post(e, port);
        if (steps) {
          if (auto line = StepLine(e, *port, lang)) steps->Post(std::move(*line));
        }
      };
    }
    Json(Event("start")
             .Add("port", p.name)
             .Add("path", p.path)
             .Add("image", o_.file)
             .Add("image_bytes", static_cast<int64_t>(image_->bytes.size()))
             .Add("image_crc", image_->crc));
    p.started = p.unit->Start();
    if (view_) view_->Line(i - first, Pick(texts::kStarted));
  }
}

void Run::ShowSteps() {
  for (const std::string& line : steps_.Take()) {
    if (view_ && view_->mode() == ViewMode::Bar) {
      view_->Note(line);
    } else {
      PrintLine(stderr, line);
    }
  }
}

void Run::ShowReport(PortRun& p, const UpdateProgress& progress) {
  const uint32_t sent = progress.bytesSent;
  const bool answered = progress.deviceAnswered;
  // The worker's own count may end at 101 for the window's sake; the JSON
  // promises 0 to 100.
  const int32_t percent = std::clamp(progress.percent, 0, 100);
  if (!progress.finished && (percent != p.jsonPercent || sent != p.jsonSent || answered != p.jsonAnswered)) {
    p.jsonPercent = percent;
    p.jsonSent = sent;
    p.jsonAnswered = answered;
    Json(Event("progress")
             .Add("port", p.name)
             .Add("percent", percent)
             .Add("bytes_sent", sent)
             .Add("device_answered", answered));
  }
  ShowSteps();
  if (view_ && view_->mode() == ViewMode::Bar) {
    RowState row;
    row.percent = progress.percent;
    view_->Draw({row});
  }
  if (progress.finished) {
    for (size_t i = batchFirst_; i < ports_.size(); ++i) {
      if (&ports_[i] == &p) ShowEnd(batchFirst_, i);
    }
  }
}

// The end of one port, once: the line or JSON object that says how it went.
void Run::ShowEnd(size_t first, size_t index) {
  PortRun& p = ports_[index];
  if (p.endShown) return;
  p.endShown = true;
  Json(OutcomeJson(p));
  if (!view_ || view_->mode() != ViewMode::Lines) return;
  view_->Line(index - first, Pick(texts::OutcomeWords(p.Status())));
}

Message Run::Describe(const PortRun& p) const {
  if (p.started) return UpdateMessage(p.unit->Outcome(), p.shown, lang_);
  if (p.stoppedEarly) return StoppedBeforeStartMessage(p.shown, lang_);
  return p.openMessage;
}

JsonLine Run::OutcomeJson(const PortRun& p) const {
  JsonLine line = Event("outcome");
  line.Add("port", p.name);
  const int32_t status = p.Status();
  const Message message = Describe(p);
  line.Add("code", status).Add("name", StatusName(status)).Add("text", Pick(texts::OutcomeWords(status)));
  line.Add("message", message.line).Add("hint", message.hint);
  if (!p.started) {
    if (!p.stoppedEarly) line.Add("error", p.openFailure);
    line.Add("bytes_sent", 0)
        .Add("image_bytes", static_cast<int64_t>(image_->bytes.size()))
        .AddNull("reported_length")
        .AddNull("reported_crc")
        .Add("image_crc", image_->crc)
        .Add("seconds", 0.0);
    return line;
  }
  const UnitOutcome o = p.unit->Outcome();
  line.Add("bytes_sent", o.sentCount).Add("image_bytes", o.imageSize);
  if (o.reportRead) {
    line.Add("reported_length", o.reportedLength).Add("reported_crc", o.reportedCrc);
  } else {
    line.AddNull("reported_length").AddNull("reported_crc");
  }
  line.Add("image_crc", o.imageCrc).Add("seconds", Seconds(o.took));
  return line;
}

std::vector<RowState> Run::Rows(size_t first) const {
  std::vector<RowState> rows;
  for (size_t i = first; i < ports_.size(); ++i) {
    const PortRun& p = ports_[i];
    RowState r;
    if (!p.started) {
      r.state = Pick(texts::OutcomeWords(p.Status()));
    } else if (p.unit->Done()) {
      r.percent = p.unit->Percent();
      r.state = Pick(texts::OutcomeWords(p.unit->Outcome().status));
    } else {
      r.percent = p.unit->Percent();
      r.state = Pick(p.unit->DeviceAnswered() ? texts::kStateSending : texts::kStateWaiting);
    }
    rows.push_back(std::move(r));
  }
  return rows;
}

// Opens, starts and runs the ports from `first` on, all at once, until each
// has its outcome.
void Run::RunBatch(size_t first) {
  batchFirst_ = first;
  const size_t count = ports_.size() - first;
  const bool single = count == 1;
  // Redrawing in place needs a terminal that takes ANSI sequences, and a
  // stream of its own: a trace or -v lines on it would break the rows.
  const bool inPlace = !o_.quiet && StderrDrawsInPlace() && o_.trace != "-";
  ViewMode mode = ViewMode::None;
  if (!o_.quiet) {
    if (single) {
      mode = inPlace ? ViewMode::Bar : (StderrIsTerminal() && o_.trace != "-" ? ViewMode::Lines : ViewMode::None);
    } else {
      mode = inPlace && !o_.verbose ? ViewMode::Rows : ViewMode::Lines;
    }
  }

  const Deadline deadline = WaitDeadline();
  for (size_t i = first; i < ports_.size(); ++i) {
    PortRun& p = ports_[i];
    if (!p.unit) {  // --loop opens its port before the batch
      if (StopRequested()) {
        p.stoppedEarly = true;
        continue;
      }
      OpenPortOf(p, deadline);
    }
    if (!p.unit->Fields().PortHandle && !p.stoppedEarly) {
      p.endShown = true;
      Json(OutcomeJson(p));
    }
  }
  ShowSteps();

  std::vector<std::string> names;
  for (size_t i = first; i < ports_.size(); ++i) names.push_back(ports_[i].name);
  view_ = std::make_unique<ProgressView>(mode, names);
  StartPorts(first);

  std::vector<UpdateUnit*> units;
  for (size_t i = first; i < ports_.size(); ++i) {
    if (ports_[i].started) units.push_back(ports_[i].unit.get());
  }
  if (mode == ViewMode::Rows) view_->Draw(Rows(first));
  RunSettings settings;
  settings.tick = kRedrawPeriod;
  settings.stopWhen = [] { return StopRequested(); };
  bool waitNoticed = false;
  const Clock::time_point began = Clock::now();
  settings.onTick = [&] {
    ShowSteps();
    if (mode == ViewMode::Rows) view_->Draw(Rows(first));
    // One port on a terminal: say what the tool waits for once it has
    // waited a while (with several, each row's state says it).
    if (mode == ViewMode::Bar && !waitNoticed && !units.empty() && !units.front()->DeviceAnswered() &&
        Clock::now() - began >= kWaitNotice) {
      waitNoticed = true;
      view_->Note(Format(Pick(texts::kWaitingForDevice), {ports_[first].shown}));
    }
  };
  RunUnits(dispatcher_, units, settings);
  ShowSteps();
  if (mode == ViewMode::Rows) view_->Draw(Rows(first));
  view_->Finish();

  // Ports whose last report was abandoned by a stop, and ports stopped
  // before they began, end here.
  for (size_t i = first; i < ports_.size(); ++i) ShowEnd(first, i);
}

// The lines that tell a person how the batch went; returns its exit status:
// the first failed port's, in argument order.
int Run::ReportBatch(size_t first) {
  const bool single = ports_.size() - first == 1;
  int exitStatus = StatusOk;
  for (size_t i = first; i < ports_.size(); ++i) {
    const PortRun& p = ports_[i];
    const int32_t status = p.Status();
    if (status != StatusOk && exitStatus == StatusOk) exitStatus = status;
    const Message message = Describe(p);
    if (status == StatusOk) {
      // With several ports the table says it.
      if (single && !o_.quiet) PrintLine(human_, message.line);
      continue;
    }
    ErrorLine(message.line);
    if (!message.hint.empty()) ErrorLine(message.hint);
  }
  return exitStatus;
}

// --loop: one board after another on the same port, until stopped.
int Run::Loop() {
  ports_.clear();  // ChoosePorts checked the name; each board gets its own run
  int lastStatus = -1;
  size_t boards = 0;
  for (;;) {
    const size_t index = ports_.size();
    PortRun& p = AddPort(o_.ports.front());
    OpenPortOf(p, WaitDeadline());
    // A wait that ended without a board is the end of the bench, not a
    // board of its own, once one has been updated.
    if (!p.unit->Fields().PortHandle && boards > 0) {
      ports_.pop_back();
      break;
    }
    RunBatch(index);
    ++boards;
    lastStatus = ReportBatch(index);
    if (!p.started || StopRequested()) break;
    if (Talking()) PrintLine(stderr, Format(Pick(texts::kWaitingForNextBoard), {p.shown}));
    if (WaitUntilGone(p.path, p.identity, std::nullopt) == WaitEnd::Stopped) break;
  }
  if (!o_.quiet) {
    size_t updated = 0;
    for (const PortRun& p : ports_) updated += p.Status() == StatusOk ? 1 : 0;
    PrintLine(human_, Format(Pick(texts::kLoopSummary), {std::to_string(ports_.size()), std::to_string(updated),
                                                         std::to_string(ports_.size() - updated)}));
  }
  Summary(lastStatus);
  return lastStatus;
}

// Several ports: one table of how each went; and the JSON summary.
void Run::Summary(int exitStatus) {
  if (ports_.size() > 1 && !o_.loop && !o_.quiet) {
    struct Cells {
      std::string port, code, words, bytes, time;
    };
    std::vector<Cells> table;
    table.push_back({Pick(texts::kColumnPort), Pick(texts::kColumnCode), Pick(texts::kColumnOutcome),
                     Pick(texts::kColumnBytes), Pick(texts::kColumnTime)});
    for (const PortRun& p : ports_) {
      const UnitOutcome o = p.started ? p.unit->Outcome() : UnitOutcome{};
      const int32_t status = p.Status();
      table.push_back({p.shown, std::to_string(status), Pick(texts::OutcomeWords(status)), std::to_string(o.sentCount),
                       Format(Pick(texts::kSeconds), {Decimal(Seconds(o.took), 2, lang_)})});
    }
    size_t w[5] = {};
    for (const Cells& c : table) {
      w[0] = std::max(w[0], DisplayWidth(c.port));
      w[1] = std::max(w[1], DisplayWidth(c.code));
      w[2] = std::max(w[2], DisplayWidth(c.words));
      w[3] = std::max(w[3], DisplayWidth(c.bytes));
      w[4] = std::max(w[4], DisplayWidth(c.time));
    }
    for (const Cells& c : table) {
      PrintLine(human_, PadRight(c.port, w[0]) + "  " + PadLeft(c.code, w[1]) + "  " + PadRight(c.words, w[2]) +
                            "  " + PadLeft(c.bytes, w[3]) + "  " + PadLeft(c.time, w[4]));
    }
  }

  std::vector<std::string> failed;
  size_t succeeded = 0;
  for (const PortRun& p : ports_) {
    if (p.Status() == StatusOk) {
      ++succeeded;
    } else {
      failed.push_back(p.name);
    }
  }
  Json(Event("summary")
           .Add("version", kVersion)
           .Add("ports", static_cast<int64_t>(ports_.size()))
           .Add("succeeded", static_cast<int64_t>(succeeded))
           .Add("failed", failed)
           .Add("exit_status", exitStatus)
           .Add("seconds", Seconds(Clock::now() - startedAt_)));
}

void Run::EmptySummary(int exitStatus, const std::string& error) const {
  JsonLine line = Event("summary");
  line.Add("version", kVersion)
      .Add("ports", 0)
      .Add("succeeded", 0)
      .Add("failed", std::vector<std::string>{})
      .Add("exit_status", exitStatus)
      .Add("seconds", Seconds(Clock::now() - startedAt_));
  if (!error.empty()) line.Add("error", error);
  Json(line);
}

int Run::Main() {
  const bool loaded = LoadImage();
  if (StopRequested()) {  // a stop during a long load wins over its result
    EmptySummary(StatusClosing);
    return StatusClosing;
  }
  if (!loaded) {
    EmptySummary(kExitImageUnusable, imageError_);
    return kExitImageUnusable;
  }
  if (!AcceptFormat()) return kExitImageUnusable;
  if (!OpenTrace()) return kExitUsage;
  if (!ChoosePorts()) {
    if (!o_.all) return kExitUsage;  // a port named twice
    EmptySummary(StatusPortOpenFailed);
    return StatusPortOpenFailed;
  }
  if (StopRequested()) {  // before any port was touched
    EmptySummary(StatusClosing);
    return StatusClosing;
  }

  int exitStatus = StatusOk;
  if (o_.loop) {
    exitStatus = Loop();
  } else {
    RunBatch(0);
    exitStatus = ReportBatch(0);
    Summary(exitStatus);
  }
  if (trace_ && !trace_->Close()) ErrorLine(Format(Pick(texts::kTraceWriteFailed), {Printable(o_.trace)}));
  return exitStatus;
}

}  // namespace

int main(int argc, char** argv) {
  PrepareConsole(argc, argv);
  // Before anything that takes time: a stop from here on ends the updates
  // with their own outcome and leaves every port closed.
  InstallStopHandlers();

  UsageProblem problem;
  const Options options = ParseOptions(argc, argv, problem);
  const uint8_t lang = static_cast<uint8_t>(options.language >= 0 ? options.language : LanguageFromLocale());
  if (problem.any()) {
    ErrorLine(lang == 1 ? problem.english : problem.russian);
    ErrorLine(PickUtf8(texts::kTryHelp, lang));
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(PickUtf8(texts::kUsage, lang), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", kProgramName, kVersion);
    return 0;
  }
  if (options.list) return PrintPortList(options.deviceDir, options.json, lang);
  Run run(options, lang);
  return run.Main();
}
