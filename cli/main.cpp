// ravik-update-cli: the update of the window, for scripts, headless machines
// and benches of several boards, on the same engine and with the same texts.
// Every port named gets its own update, all running at once.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "cli/fault_text.h"
#include "cli/json_line.h"
#include "cli/options.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_list.h"
#include "cli/progress_view.h"
#include "engine/outcome.h"
#include "engine/queue_dispatcher.h"
#include "engine/update_unit.h"
#include "image/firmware_image.h"
#include "serial/port.h"
#include "texts/cli_texts.h"
#include "texts/outcome_texts.h"

namespace {

using namespace ravik;
using namespace ravik::cli;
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
  std::string name;  // as the user gave it
  std::string path;  // what was opened
  std::unique_ptr<UpdateUnit> unit;
  std::string openFailure;  // the system's words, when the port did not open
  bool started = false;
  bool endShown = false;
  // What the last progress line said, so that a report that changes nothing
  // adds no line.
  int32_t jsonPercent = -1;
  uint32_t jsonSent = 0;
  bool jsonAnswered = false;

  int32_t Status() const { return started ? unit->Outcome().status : StatusPortOpenFailed; }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

class Run {
 public:
  Run(const Options& o, uint8_t lang) : o_(o), lang_(lang), human_(o.json ? stderr : stdout) {}

  int Main();

 private:
  const char* Pick(const texts::BilingualText& t) const { return PickUtf8(t, lang_); }
  bool Single() const { return ports_.size() == 1; }

  bool LoadImage();
  bool ChoosePorts();
  void OpenPorts();
  void StartPorts();
  void OnReport(PortRun& p, TMyThread& t);
  void ShowEnd(PortRun& p);
  std::vector<RowState> Rows() const;
  void Summary(int exitStatus);
  // The last JSON line when no port ran.
  void EmptySummary(int exitStatus) const;
  void Json(const JsonLine& line) const {
    if (o_.json) PrintLine(stdout, line.Text());
  }
  JsonLine OutcomeJson(const PortRun& p) const;

  const Options& o_;
  const uint8_t lang_;
  std::FILE* human_;  // results for a person: stdout, or stderr under --json
  SharedImagePtr image_;
  std::vector<PortRun> ports_;
  QueueDispatcher dispatcher_;
  std::unique_ptr<ProgressView> view_;
  Clock::time_point startedAt_ = Clock::now();
};

bool Run::LoadImage() {
  FirmwareImage image;
  const LoadResult load = image.Load(o_.file);
  if (load.ok() && image.size() != 0) {
    image_ = MakeSharedImage(std::move(image));
    return true;
  }
  ErrorLine(Pick(texts::kFileErrorMessage));
  ErrorLine(Printable(o_.file) + ": " + LoadFailureLine(load, load.ok(), lang_));
  return false;
}

bool Run::ChoosePorts() {
  std::vector<std::string> names = o_.ports;
  if (o_.all) {
    const AdapterChoice adapters = ChooseAdapters(o_.deviceDir, lang_);
    names = adapters.names;
    if (names.empty()) {
      ErrorLine(Pick(texts::kNoDeviceMessage));
      if (!adapters.passedOver.empty()) ErrorLine(adapters.passedOver);
      return false;
    }
  }
  // The same device twice would only fight itself for the port.
  std::set<std::string> seen;
  for (const std::string& name : names) {
    const std::string path = serial::ResolvePortPath(name, o_.deviceDir);
    std::error_code ec;
    std::string key = std::filesystem::canonical(path, ec).string();
    if (ec) key = path;
    if (!seen.insert(key).second) {
      ErrorLine(texts::Format(Pick(texts::kPortNamedTwice), {Printable(name)}));
      ErrorLine(Pick(texts::kTryHelp));
      return false;
    }
    PortRun p;
    p.name = name;
    p.path = path;
    ports_.push_back(std::move(p));
  }
  return true;
}

void Run::OpenPorts() {
  for (PortRun& p : ports_) {
    p.unit = std::make_unique<UpdateUnit>(image_, dispatcher_);
    const serial::OpenResult opened = p.unit->Open(p.name, o_.deviceDir);
    if (p.unit->Fields().PortHandle) continue;
    p.openFailure = OpenFailureLine(opened, lang_);
    ErrorLine((Single() ? std::string() : Printable(p.name) + ": ") + Pick(texts::kPortOpenErrorMessage));
    ErrorLine(p.openFailure);
    p.endShown = true;
    Json(OutcomeJson(p));
  }
}

void Run::StartPorts() {
  for (PortRun& p : ports_) {
    if (!p.unit->Fields().PortHandle) continue;
    p.unit->OnReport = [this, &p](UpdateUnit&, TMyThread& t) { OnReport(p, t); };
    Json(JsonLine()
             .Add("event", "start")
             .Add("port", p.name)
             .Add("path", p.path)
             .Add("image", o_.file)
             .Add("image_bytes", static_cast<int64_t>(image_->bytes.size()))
             .Add("image_crc", image_->crc));
    p.started = p.unit->Start();
    if (view_) view_->Line(static_cast<size_t>(&p - ports_.data()), Pick(texts::kStarted));
  }
}

void Run::OnReport(PortRun& p, TMyThread& t) {
  const uint32_t sent = t.trace().SentCount;
  const bool answered = t.Connected != 0;
  if (!t.Finished && (t.ProgressPercent != p.jsonPercent || sent != p.jsonSent || answered != p.jsonAnswered)) {
    p.jsonPercent = t.ProgressPercent;
    p.jsonSent = sent;
    p.jsonAnswered = answered;
    Json(JsonLine()
             .Add("event", "progress")
             .Add("port", p.name)
             .Add("percent", t.ProgressPercent)
             .Add("bytes_sent", sent)
             .Add("device_answered", answered));
  }
  if (view_ && view_->mode() == ViewMode::Bar) view_->Draw(Rows());
  if (t.Finished) ShowEnd(p);
}

// The end of one port, once: the line or JSON object that says how it went.
void Run::ShowEnd(PortRun& p) {
  if (p.endShown) return;
  p.endShown = true;
  Json(OutcomeJson(p));
  if (!view_ || view_->mode() != ViewMode::Lines) return;
  const int32_t status = p.Status();
  const texts::BilingualText* message = texts::OutcomeMessage(status);
  view_->Line(static_cast<size_t>(&p - ports_.data()),
              status == StatusOk ? Pick(texts::kSuccessLabel)
                                 : (status == StatusClosing ? Pick(texts::OutcomeWords(status)) : Pick(*message)));
}

JsonLine Run::OutcomeJson(const PortRun& p) const {
  JsonLine line;
  line.Add("event", "outcome").Add("port", p.name);
  const int32_t status = p.Status();
  line.Add("code", status).Add("name", StatusName(status)).Add("text", Pick(texts::OutcomeWords(status)));
  if (!p.started) {
    line.Add("error", p.openFailure)
        .Add("bytes_sent", 0)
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

std::vector<RowState> Run::Rows() const {
  std::vector<RowState> rows;
  for (const PortRun& p : ports_) {
    RowState r;
    if (!p.started) {
      r.state = Pick(texts::OutcomeWords(StatusPortOpenFailed));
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

// Several ports: one table of how each went.
void Run::Summary(int exitStatus) {
  if (!Single() && !o_.quiet) {
    struct Cells {
      std::string port, code, words, bytes, time;
    };
    std::vector<Cells> table;
    table.push_back({Pick(texts::kColumnPort), Pick(texts::kColumnCode), Pick(texts::kColumnOutcome),
                     Pick(texts::kColumnBytes), Pick(texts::kColumnTime)});
    for (const PortRun& p : ports_) {
      const UnitOutcome o = p.started ? p.unit->Outcome() : UnitOutcome{};
      const int32_t status = p.Status();
      table.push_back({Printable(p.name), std::to_string(status), Pick(texts::OutcomeWords(status)),
                       std::to_string(o.sentCount), texts::Format(Pick(texts::kSeconds), {Decimal(Seconds(o.took), 2, lang_)})});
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
  Json(JsonLine()
           .Add("event", "summary")
           .Add("ports", static_cast<int64_t>(ports_.size()))
           .Add("succeeded", static_cast<int64_t>(succeeded))
           .Add("failed", failed)
           .Add("exit_status", exitStatus)
           .Add("seconds", Seconds(Clock::now() - startedAt_)));
}

void Run::EmptySummary(int exitStatus) const {
  Json(JsonLine()
           .Add("event", "summary")
           .Add("ports", 0)
           .Add("succeeded", 0)
           .Add("failed", std::vector<std::string>{})
           .Add("exit_status", exitStatus)
           .Add("seconds", Seconds(Clock::now() - startedAt_)));
}

int Run::Main() {
  const bool loaded = LoadImage();
  if (StopRequested()) {  // a stop during a long load wins over its result
    EmptySummary(StatusClosing);
    return StatusClosing;
  }
  if (!loaded) {
    EmptySummary(kExitImageUnusable);
    return kExitImageUnusable;
  }
  if (!ChoosePorts()) {
    if (!o_.all) return kExitUsage;  // a port named twice
    EmptySummary(StatusPortOpenFailed);
    return StatusPortOpenFailed;
  }
  if (StopRequested()) {  // before any port was touched
    EmptySummary(StatusClosing);
    return StatusClosing;
  }

  const bool terminal = !o_.quiet && StderrIsTerminal();
  ViewMode mode = ViewMode::None;
  if (!o_.quiet) {
    if (Single()) {
      mode = terminal ? ViewMode::Bar : ViewMode::None;
    } else {
      mode = terminal ? ViewMode::Rows : ViewMode::Lines;
    }
  }
  std::vector<std::string> names;
  for (const PortRun& p : ports_) names.push_back(p.name);

  OpenPorts();
  view_ = std::make_unique<ProgressView>(mode, names);
  StartPorts();

  std::vector<UpdateUnit*> units;
  for (PortRun& p : ports_) {
    if (p.started) units.push_back(p.unit.get());
  }
  if (mode == ViewMode::Rows) view_->Draw(Rows());
  RunSettings settings;
  settings.tick = kRedrawPeriod;
  settings.stopWhen = [] { return StopRequested(); };
  bool waitNoticed = false;
  settings.onTick = [&] {
    if (mode == ViewMode::Rows) view_->Draw(Rows());
    // One port on a terminal: say what the tool waits for once it has
    // waited a while (with several, each row's state says it).
    if (mode == ViewMode::Bar && !waitNoticed && !units.empty() && !units.front()->DeviceAnswered() &&
        Clock::now() - startedAt_ >= kWaitNotice) {
      waitNoticed = true;
      view_->Note(texts::Format(Pick(texts::kWaitingForDevice), {Printable(ports_.front().name)}));
    }
  };
  RunUnits(dispatcher_, units, settings);
  if (mode == ViewMode::Rows) view_->Draw(Rows());
  view_->Finish();

  // Ports whose last report was abandoned by a stop end here.
  for (PortRun& p : ports_) ShowEnd(p);

  int exitStatus = StatusOk;
  for (const PortRun& p : ports_) {
    if (p.Status() != StatusOk) {
      exitStatus = p.Status();
      break;
    }
  }

  // The window's texts, then what went wrong in plain words. A stop is the
  // user's own doing: it gets its line, not the port-fault message.
  for (const PortRun& p : ports_) {
    const int32_t status = p.Status();
    if (status == StatusOk && Single() && !o_.quiet) PrintLine(human_, Pick(texts::kSuccessLabel));
    if (!p.started || status == StatusOk) continue;
    const std::string prefix = Single() ? std::string() : Printable(p.name) + ": ";
    if (status != StatusClosing) ErrorLine(prefix + Pick(*texts::OutcomeMessage(status)));
    ErrorLine(prefix + FaultLine(p.unit->Outcome(), Printable(p.name), lang_));
    if (Single() && status != StatusClosing) ErrorLine(Pick(texts::kFailureLabel));
  }
  Summary(exitStatus);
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
    std::printf("%s %s\n", kProgramName, RAVIK_VERSION);
    return 0;
  }
  if (options.list) return PrintPortList(options.deviceDir, options.json, lang);
  Run run(options, lang);
  return run.Main();
}
