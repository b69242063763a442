// ravik-update-cli: the update of the window, for scripts, headless machines
// and benches of several boards, on the same engine. Every port named gets
// its own update, all running at once.
//
// main only wires the pieces: the options are checked, a Batch opens, starts
// and stops the units and turns what happens into events, and the reporters
// (the terminal's bar or rows, the lines for a person, the JSON lines) turn
// the events into output on the output thread, so that no reader can hold
// an update back.

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "ravik_version.h"
#include "cli/batch.h"
#include "cli/fault_text.h"
#include "cli/image_format.h"
#include "cli/json_line.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/output_thread.h"
#include "cli/platform.h"
#include "cli/port_args.h"
#include "cli/port_list.h"
#include "cli/port_wait.h"
#include "cli/record_log.h"
#include "cli/reporters.h"
#include "cli/wrap.h"
#include "cli/wire_trace_text.h"
#include "engine/outcome.h"
#include "engine/queue_dispatcher.h"
#include "image/firmware_image.h"
#include "serial/port.h"
#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/fault_texts.h"
#include "texts/network_texts.h"

namespace {

using namespace ravik;
using namespace ravik::cli;
using texts::Format;
using texts::PickUtf8;

constexpr int kExitImageUnusable = 12;
constexpr int kExitUsage = 64;
constexpr int kExitOutputFailed = 74;  // EX_IOERR

// 8N1: ten bits on the line for each byte.
double LineBytesPerSecond(const Options& o) { return o.baud / 10.0; }

bool SameFile(const std::string& a, const std::string& b) {
  std::error_code ec;
  return std::filesystem::equivalent(PathOf(a), PathOf(b), ec) && !ec;
}

// A usage error: the two lines for a person, and under --json the summary
// line a program waits for, with status 64.
void UsageLine(const std::string& line, bool json, uint8_t lang) {
  ErrorLine(line);
  ErrorLine(PickUtf8(texts::kTryHelp, lang));
  if (!json) return;
  Event e;
  e.kind = Event::Kind::Summary;
  e.exitStatus = kExitUsage;
  e.error = line;
  e.errorKind = "usage";
  e.at = e.seconds = SecondsSinceStart();
  PrintLine(stdout, SummaryLine(e, kVersion).Text());
}

void Usage(const texts::BilingualText& text, std::initializer_list<std::string_view> values, const Options& o,
           uint8_t lang) {
  UsageLine(Format(PickUtf8(text, lang), values), o.json, lang);
}

// The trace goes to a regular file or to standard error, never into the
// image or a port.
bool TraceTargetAllowed(const Options& o, uint8_t lang) {
  if (o.trace.empty() || o.trace == "-") return true;
  const std::string shown = Printable(ShortenMiddle(o.trace));
  std::error_code ec;
  const auto status = std::filesystem::status(PathOf(o.trace), ec);
  if (!ec && std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
    Usage(texts::kTraceNotAFile, {shown}, o, lang);
    return false;
  }
  if (SameFile(o.trace, o.file)) {
    Usage(texts::kTraceIsTheImage, {shown}, o, lang);
    return false;
  }
  // Only a new file, an empty one or an earlier trace is written over, and
  // the file the trace is written in first is held to the same.
  for (const std::string& path : {o.trace, o.trace + ".part"}) {
    if (!TraceWriter::MayReplace(path)) {
      Usage(texts::kTraceWouldReplace, {Printable(ShortenMiddle(path))}, o, lang);
      return false;
    }
  }
  for (const std::string& port : o.ports) {
    const std::string path = ResolvePortName(port, o.deviceDir);
    if (path == o.trace || SameFile(o.trace, path)) {
      Usage(texts::kTraceIsAPort, {shown}, o, lang);
      return false;
    }
  }
  return true;
}

// The log only ever grows, so it must be a file of its own that holds
// nothing but our lines: a new or empty file, or a log of ours.
bool LogTargetAllowed(const Options& o, uint8_t lang) {
  if (o.log.empty()) return true;
  const std::string shown = Printable(ShortenMiddle(o.log));
  if (SameFile(o.log, o.file)) {
    Usage(texts::kLogIsTheImage, {shown}, o, lang);
    return false;
  }
  if (!o.trace.empty() && (o.trace == o.log || SameFile(o.trace, o.log))) {
    Usage(texts::kLogIsTheTrace, {shown}, o, lang);
    return false;
  }
  for (const std::string& port : o.ports) {
    const std::string path = ResolvePortName(port, o.deviceDir);
    if (path == o.log || SameFile(o.log, path)) {
      Usage(texts::kLogIsAPort, {shown}, o, lang);
      return false;
    }
  }
  std::string reason;
  if (const texts::BilingualText* problem = LogTargetProblem(o.log, reason, lang)) {
    Usage(*problem, {shown, reason}, o, lang);
    return false;
  }
  return true;
}

class Program {
 public:
  Program(const Options& o, uint8_t lang) : o_(o), lang_(lang), output_(stdout, stderr) {}

  int Main();

 private:
  const char* Pick(const texts::BilingualText& t) const { return PickUtf8(t, lang_); }
  void Wire();
  int Update();
  bool LoadImage();
  bool ChoosePorts(std::vector<std::string>& names);
  bool StartTrace();
  bool StartLog();
  bool WriteLog(const Batch& batch);
  void WaitUntilBoardsGone(const Batch& batch);
  Deadline WaitDeadline() const;
  BatchSettings Settings();
  int Loop(const std::string& name);
  int StoppedBeforeAnyPort();
  void Summary(const std::vector<SummaryRow>& rows, int32_t exitStatus, std::string error = {},
               std::string errorKind = {}, std::optional<int32_t> lastStatus = std::nullopt);
  void AddRows(const Batch& batch, std::vector<SummaryRow>& rows);

  const Options& o_;
  const uint8_t lang_;
  OutputThread output_;
  SharedImagePtr image_;
  QueueDispatcher dispatcher_;
  std::unique_ptr<TraceWriter> trace_;
  std::unique_ptr<RecordLog> log_;
  bool logFailed_ = false;
  uint64_t nextBoard_ = 1;  // the number the next board gets in the run
  bool wired_ = false;
};

void Program::Wire() {
  if (wired_) return;
  wired_ = true;
  ViewChoice view;
  view.quiet = o_.quiet;
  view.verbose = o_.verbose;
  view.terminal = StderrIsTerminal();
  view.drawsInPlace = StderrDrawsInPlace();
  view.traceOnStderr = o_.trace == "-";
  output_.Add(std::make_unique<TerminalReporter>(view, lang_));
  output_.Add(std::make_unique<PersonReporter>(o_.quiet, !o_.json, lang_));
  if (o_.json) {
    // The image's figures are known before the first start: filled in then.
    output_.Add(std::make_unique<JsonReporter>(
        JsonImage{o_.file, image_ ? static_cast<uint32_t>(image_->bytes.size()) : 0u, image_ ? image_->crc : 0u}, lang_,
        kVersion, o_.quiet));
  }
  output_.Start();
}

bool Program::LoadImage() {
  FirmwareImage image;
  // Several runs (a bench's, a farm's) may start from one file at once.
  const LoadResult load = image.Load(o_.file, ImageSharing::Readers);
  if (load.ok() && image.size() != 0) {
    image_ = MakeSharedImage(std::move(image));
    return true;
  }
  const std::string error = Format(Pick(texts::kLineImageUnusable),
                                   {Printable(o_.file), texts::LoadFailureText(load, load.ok(), lang_)});
  if (StopRequested()) return false;
  Wire();
  output_.ErrorLine(error);
  output_.ErrorLine(Pick(texts::kHintImage));
  Summary({}, kExitImageUnusable, error, "image_unusable");
  return false;
}

Deadline Program::WaitDeadline() const {
  if (!o_.wait || o_.wait->count() == 0) return std::nullopt;
  return std::chrono::steady_clock::now() + *o_.wait;
}

// --all: the adapters there now, or the first that comes with --wait.
bool Program::ChoosePorts(std::vector<std::string>& names) {
  names = o_.ports;
  if (!o_.all) return true;
  AdapterChoice adapters = ChooseAdapters(o_.deviceDir, lang_);
  if (adapters.names.empty() && o_.wait) {
    if (!o_.quiet && StderrIsTerminal()) {
      output_.Text(false, Format(Pick(texts::kWaitingForAnyPort), {Printable(o_.deviceDir)}), false);
    }
    const WaitEnd end = WaitUntil(o_.deviceDir, WaitDeadline(), [&] {
      adapters = ChooseAdapters(o_.deviceDir, lang_);
      return adapters.names.empty() ? Look::Absent : Look::Ready;
    });
    if (end == WaitEnd::Stopped) return true;  // the caller sees the stop
  }
  names = adapters.names;
  if (names.empty()) {
    const std::string line = Format(Pick(texts::kLineNoPortForAll), {Printable(o_.deviceDir)});
    output_.ErrorLine(line);
    if (!adapters.passedOver.empty()) output_.ErrorLine(adapters.passedOver);
    output_.ErrorLine(Pick(texts::kHintNoPortForAll));
    Summary({}, StatusPortOpenFailed, line, "no_adapter");
    return false;
  }
  return true;
}

// The trace file is made only when an update is about to start, so that a
// command line that ends before that leaves every file as it was.
bool Program::StartTrace() {
  if (o_.trace.empty() || trace_) return true;
  trace_ = std::make_unique<TraceWriter>(ProgramStart());
  std::string error;
  if (!trace_->Open(o_.trace, lang_, error)) {
    output_.ErrorLine(Format(Pick(texts::kTraceCannotOpen), {Printable(ShortenMiddle(o_.trace)), error}));
    trace_.reset();
    return false;
  }
  trace_->Note(TraceWriter::FirstLine(kVersion));
  return true;
}

bool Program::StartLog() {
  if (o_.log.empty() || log_) return true;
  log_ = std::make_unique<RecordLog>();
  std::string error;
  if (!log_->Open(o_.log, error, lang_)) {
    output_.ErrorLine(Format(Pick(texts::kLogCannotOpen), {Printable(ShortenMiddle(o_.log)), error}));
    log_.reset();
    return false;
  }
  return true;
}

// Each board of the batch, on the disk before the next board starts.
bool Program::WriteLog(const Batch& batch) {
  if (!log_) return true;
  const JsonImage image{o_.file, static_cast<uint32_t>(image_->bytes.size()), image_->crc};
  std::vector<std::string> lines;
  for (const EndRecord& r : batch.Records()) lines.push_back(OutcomeLine(r.name, r.end, r.at, image, kVersion, lang_).Text());
  std::string error;
  if (log_->Append(lines, error, lang_)) return true;
  output_.ErrorLine(Format(Pick(texts::kLogWriteFailed), {Printable(ShortenMiddle(o_.log)), error}));
  logFailed_ = true;
  return false;
}

// --wait-gone: a bench that runs the tool once per board gets its prompt
// back only when the board it updated has been taken away, so the next call
// cannot write the same board again. No limit: the board leaves when the
// person at the bench takes it; a stop ends the wait and keeps the status.
void Program::WaitUntilBoardsGone(const Batch& batch) {
  for (const BatchPort& p : batch.Ports()) {
    if (!p.started || p.address.Network()) continue;
    if (!o_.quiet && StderrIsTerminal()) {
      output_.Text(false, Format(Pick(texts::kWaitingForGone), {p.shown}), false);
    }
    if (WaitUntilGone(p.path, p.identity, std::nullopt) == WaitEnd::Stopped) return;
  }
}

BatchSettings Program::Settings() {
  BatchSettings s;
  s.options = &o_;
  s.lang = lang_;
  s.image = image_;
  s.dispatcher = &dispatcher_;
  s.output = &output_;
  s.lineBytesPerSecond = LineBytesPerSecond(o_);
  s.firstBoard = nextBoard_;
  return s;
}

// The batch's ports as rows of the summary; they are boards of the run from
// here on.
void Program::AddRows(const Batch& batch, std::vector<SummaryRow>& rows) {
  for (const BatchPort& p : batch.Ports()) {
    SummaryRow r;
    r.board = nextBoard_++;
    r.name = p.name;
    r.shown = p.shown;
    r.status = p.Status();
    if (p.started) {
      const UnitOutcome o = p.unit->Outcome();
      r.sent = o.sentCount;
      r.seconds = std::chrono::duration<double>(o.took).count();
    }
    rows.push_back(std::move(r));
  }
}

void Program::Summary(const std::vector<SummaryRow>& rows, int32_t exitStatus, std::string error,
                      std::string errorKind, std::optional<int32_t> lastStatus) {
  Event e;
  e.lastStatus = lastStatus;
  e.kind = Event::Kind::Summary;
  e.rows = rows;
  e.exitStatus = exitStatus;
  e.error = std::move(error);
  e.errorKind = std::move(errorKind);
  e.seconds = SecondsSinceStart();
  output_.Post(std::move(e));
}

// --loop: one board after another on the same port, until stopped. The
// status is that of the first board that failed, as with several ports, so
// that a bench's script hears of every failure; the last board's status is in
// the summary.
int Program::Loop(const std::string& name) {
  std::vector<SummaryRow> rows;
  int32_t lastStatus = StatusClosing;  // stopped before any board came
  int32_t firstFailure = StatusOk;
  for (;;) {
    Batch batch(Settings());
    const BatchPort& p = batch.Add(name);
    batch.Open(WaitDeadline());
    // A wait that ended without a board is the end of the bench, not a
    // board of its own, once one has been updated; a stop before the first
    // board counts no board at all.
    if (!batch.AnyOpened() && (!rows.empty() || p.stoppedEarly)) break;
    if (batch.AnyOpened() && (!StartTrace() || !StartLog())) return kExitUsage;
    batch.UseTrace(trace_.get());
    batch.Run();
    AddRows(batch, rows);
    lastStatus = batch.ExitStatus();
    if (firstFailure == StatusOk) firstFailure = lastStatus;
    if (!WriteLog(batch)) break;
    if (!p.started || StopRequested()) break;
    if (!o_.quiet && StderrIsTerminal()) {
      output_.Text(false, Format(Pick(texts::kWaitingForNextBoard), {p.shown}), false);
    }
    if (WaitUntilGone(p.path, p.identity, std::nullopt) == WaitEnd::Stopped) break;
  }
  Event count;
  count.kind = Event::Kind::LoopSummary;
  count.boards = rows.size();
  for (const SummaryRow& r : rows) count.updated += r.status == StatusOk ? 1 : 0;
  output_.Post(std::move(count));
  const int32_t exitStatus = rows.empty() ? lastStatus : firstFailure;
  Summary(rows, exitStatus, {}, {}, lastStatus);
  return exitStatus;
}

// A stop before any port was touched: nothing ran, and a bench counts no
// board.
int Program::StoppedBeforeAnyPort() {
  if (o_.loop) {
    Event count;
    count.kind = Event::Kind::LoopSummary;
    output_.Post(std::move(count));
  }
  Summary({}, StatusClosing);
  return StatusClosing;
}

int Program::Update() {
  const bool loaded = LoadImage();
  if (StopRequested()) {  // a stop during a long load wins over its result
    Wire();
    return StoppedBeforeAnyPort();
  }
  if (!loaded) return kExitImageUnusable;
  Wire();

  // The command line refuses what is plainly not a raw image; the window,
  // for those who know better, loads anything.
  const ImageFormat format = SniffImageFormat(image_->bytes);
  if (format != ImageFormat::Raw) {
    const std::string file = Printable(o_.file);
    if (!o_.force) {
      const std::string line = Format(Pick(texts::kLineNotRaw), {file, ImageFormatName(format)});
      output_.ErrorLine(line);
      const std::string command = ConversionCommand(format, o_.file, image_->bytes, lang_);
      output_.ErrorLine(Format(Pick(texts::kHintConvert), {Printable(command)}));
      Summary({}, kExitImageUnusable, line, "not_raw");
      return kExitImageUnusable;
    }
    if (!o_.quiet) output_.ErrorLine(Format(Pick(texts::kForcedNotRaw), {file, ImageFormatName(format)}), false);
  }

  std::vector<std::string> names;
  if (!ChoosePorts(names)) return StatusPortOpenFailed;
  if (StopRequested()) return StoppedBeforeAnyPort();  // before any port was touched
  if (o_.loop) return Loop(names.front());

  Batch batch(Settings());
  for (const std::string& name : names) batch.Add(name);
  const bool ran = batch.OpenAndRun(WaitDeadline(), [&] {
    if (!StartTrace() || !StartLog()) return false;
    batch.UseTrace(trace_.get());
    return true;
  });
  if (!ran) return kExitUsage;  // the ports close untouched
  std::vector<SummaryRow> rows;
  AddRows(batch, rows);
  WriteLog(batch);
  const int32_t exitStatus = batch.ExitStatus();
  Summary(rows, exitStatus);
  if (o_.waitGone) WaitUntilBoardsGone(batch);
  return exitStatus;
}

int Program::Main() {
  int exitStatus = Update();
  Wire();  // for the lines of an update that ended before its output began
  if (trace_ && !trace_->Close() && !trace_->Abandoned()) {
    output_.ErrorLine(Format(Pick(texts::kTraceWriteFailed), {Printable(ShortenMiddle(o_.trace))}));
    // The trace is the output asked for: a script must not take a partial
    // one for a whole one. A failed update keeps its own status.
    if (exitStatus == StatusOk) exitStatus = kExitOutputFailed;
  }
  const OutputThread::End end = output_.Finish();
  if (end.stopped || (trace_ && trace_->Abandoned())) {
    // The updates are over and a reader holds the output: the stop ends the
    // program now, with the updates' own status. The output thread may sit
    // in a write, so nothing is torn down that it could still touch.
    std::string line = std::string(kProgramName) + ": " + Pick(texts::kOutputDroppedAtStop) + "\n";
    WriteIfWritable(stderr, line);
    std::_Exit(exitStatus);
  }
  if (!end.failure.empty()) {
    // The outcome did not reach its reader: a script must not take silence
    // for success.
    ErrorLine(Format(Pick(end.failedOnStdout ? texts::kStdoutFailed : texts::kStderrFailed),
                     {texts::ErrnoReasonText(end.failureErrno, lang_)}));
    if (exitStatus == StatusOk) exitStatus = kExitOutputFailed;
  }
  // A bench's history that could not be kept is a failure of its own.
  if (logFailed_ && exitStatus == StatusOk) exitStatus = kExitOutputFailed;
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
    UsageLine(lang == 1 ? problem.english : problem.russian, options.json, lang);
    return kExitUsage;
  }
  if (options.help) {
    std::fputs(WrapToWidth(texts::UsageText(lang), TerminalColumns(true)).c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("%s %s\n", kProgramName, kVersion);
    return 0;
  }
  if (options.list) return PrintPortList(options.deviceDir, options.json, lang);

  // Every argument is checked before any port is touched.
  if (const PortArgumentProblem bad = CheckPortArguments(options.ports, options.deviceDir)) {
    Usage(*bad.text, {bad.shown}, options, lang);
    return kExitUsage;
  }
  std::set<std::string> seen;  // the same device twice would only fight itself for the port
  for (const std::string& name : options.ports) {
    const std::string path = ResolvePortName(name, options.deviceDir);
    std::error_code ec;
    const bool network = serial::ParsePortAddress(name).address.Network();
    std::string key = network ? name : std::filesystem::canonical(PathOf(path), ec).string();
    if (ec) key = path;
    if (!seen.insert(key).second) {
      Usage(texts::kPortNamedTwice, {Printable(ShortenMiddle(name))}, options, lang);
      return kExitUsage;
    }
  }
  // --loop takes the next board when its port leaves and comes back. A
  // server across the network shows that only to a new connection, and
  // each one makes it open the device again, which raises DTR and RTS and
  // resets many boards: knocking until the board leaves would reset it.
  if (options.loop && !options.ports.empty() && serial::ParsePortAddress(options.ports.front()).address.Network()) {
    Usage(texts::kNetLoopRefused, {Printable(ShortenMiddle(options.ports.front()))}, options, lang);
    return kExitUsage;
  }
  if (!TraceTargetAllowed(options, lang) || !LogTargetAllowed(options, lang)) return kExitUsage;

  Program program(options, lang);
  return program.Main();
}
