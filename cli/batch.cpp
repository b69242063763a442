#include "cli/batch.h"

#include <algorithm>
#include <system_error>
#include <thread>

#include "cli/fault_text.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_args.h"
#include "cli/port_list.h"
#include "serial/network_port.h"
#include "serial/port_list.h"
#include "engine/update_session.h"
#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/network_texts.h"
#include "texts/outcome_texts.h"

namespace ravik::cli {

using texts::Format;
using texts::PickUtf8;
using SteadyClock = std::chrono::steady_clock;

namespace {

// How often the bar and the rows are redrawn.
constexpr std::chrono::milliseconds kRedrawPeriod{100};
// How long a device may stay silent before a person watching is told what
// the tool waits for.
constexpr std::chrono::seconds kWaitNotice{1};
// A rate is told once it has been measured this long.
constexpr double kRateAfterSeconds = 0.5;

double Seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

// What tells the port's adapter (or the server's port) apart from others.
PortFacts FactsOf(const serial::PortAddress& address, const std::string& path, const std::string& deviceDir) {
  PortFacts f;
  f.path = path;
  if (address.Network()) {
    f.networkAddress = address.HostAndPort();
    return f;
  }
  const serial::ListedPort described = serial::DescribePort(path, deviceDir, ListingPaths());
  f.byIdLink = described.byIdLink;
  if (described.usb) f.adapterSerial = described.usbFacts.serial;
  return f;
}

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

}  // namespace

int32_t BatchPort::Status() const {
  if (started) return unit->Outcome().status;
  return stoppedEarly ? StatusClosing : StatusPortOpenFailed;
}

const char* Batch::Pick(const texts::BilingualText& t) const { return PickUtf8(t, s_.lang); }

void Batch::Note(std::string text) {
  Event e;
  e.kind = Event::Kind::Note;
  e.text = std::move(text);
  s_.output->Post(std::move(e));
}

BatchPort& Batch::Add(const std::string& name) {
  BatchPort& p = ports_.emplace_back();
  p.name = name;
  p.shown = Printable(ShortenMiddle(name));
  p.path = ResolvePortName(name, s_.options->deviceDir);
  p.address = serial::ParsePortAddress(name).address;
  return p;
}

bool Batch::AnyOpened() const {
  return std::any_of(ports_.begin(), ports_.end(), [](const BatchPort& p) { return p.Opened(); });
}

serial::PortAddress Batch::Target(const BatchPort& p) {
  if (p.address.Network()) return p.address;
  serial::PortAddress device;
  device.kind = serial::PortAddress::Kind::Device;
  device.name = p.path;
  return device;
}

void Batch::Open(Deadline deadline) {
  const Options& o = *s_.options;
  // No attempt goes on past the end of --wait, and a stop ends them all.
  serial::OpenStop stop(o.wait ? deadline : std::nullopt);
  const StopRelay relay([&stop] { stop.Stop(); });
  std::vector<BatchPort*> due;
  for (BatchPort& p : ports_) {
    if (p.unit) continue;
    if (StopRequested()) {
      p.stoppedEarly = true;
      continue;
    }
    due.push_back(&p);
  }
  // Each port waits for itself: one that is late holds no other back.
  std::vector<std::thread> waits;
  for (BatchPort* p : due) {
    try {
      waits.emplace_back([this, p, deadline, &stop] { OpenPort(*p, deadline, stop); });
    } catch (const std::system_error&) {
      OpenPort(*p, deadline, stop);
    }
  }
  for (std::thread& t : waits) t.join();
}

void Batch::MakeUnit(BatchPort& p) {
  const Options& o = *s_.options;
  UpdateSettings settings;
  if (o.silenceLimit) settings.SilenceLimit = *o.silenceLimit;
  if (o.answerLimit) settings.AnswerLimit = *o.answerLimit;
  // The engine's backstops must not cut short a silence the user allowed.
  const std::chrono::milliseconds longest = std::max(settings.SilenceLimit, settings.AnswerLimit);
  settings.ReadWaitBound = std::max(settings.ReadWaitBound, longest);
  settings.NoProgressBound = std::max(settings.NoProgressBound, 2 * longest);
  p.unit = std::make_unique<UpdateUnit>(s_.image, *s_.dispatcher, std::move(settings));
}

// Opens the port, waiting for it with --wait.
void Batch::OpenPort(BatchPort& p, Deadline deadline, serial::OpenStop& stop) {
  const Options& o = *s_.options;
  if (!p.unit) MakeUnit(p);
  UpdateUnit& unit = *p.unit;
  serial::OpenResult last;
  // Resolved at each try (a COM link may appear while we wait), and the path
  // tried is the one reported.
  auto tryOpen = [&] {
    p.path = ResolvePortName(p.name, o.deviceDir);
    last = serial::OpenUpdatePort(Target(p), serial::LineSettings{o.baud}, &stop);
    if (last.port) unit.UsePort(std::move(last.port));
    return p.Opened();
  };
  const SteadyClock::time_point waitBegan = SteadyClock::now();
  bool told = false;
  const WaitEnd end = WaitUntil(FolderOf(p.path), deadline, [&] {
    if (tryOpen()) return Look::Ready;
    if (!told && !o.quiet && StderrIsTerminal()) {
      told = true;
      Note(Format(Pick(texts::kWaitingForPort), {p.shown}));
    }
    // No folder tells when a port across the network comes up: look again.
    if (p.address.Network()) return Look::Unusable;
    return last.error == serial::OpenError::NoSuchPort ? Look::Absent : Look::Unusable;
  });
  if (end == WaitEnd::Stopped || (!p.Opened() && StopRequested())) {
    p.stoppedEarly = true;
    return;
  }
  Opened(p, last, waitBegan);
}

// What the open of `p` came to: its identity, or the words for its failure.
// `waitBegan` is set when the open waited for the port with --wait.
void Batch::Opened(BatchPort& p, serial::OpenResult& last, std::optional<SteadyClock::time_point> waitBegan) {
  const Options& o = *s_.options;
  if (!p.Opened() && StopRequested()) {
    p.stoppedEarly = true;  // its open was ended by the stop
    return;
  }
  if (p.Opened()) {
    p.identity = PortIdentity(p.path);
    if (o.verbose) Note(Format(Pick(texts::kStepOpened), {p.shown, Printable(ShortenMiddle(p.path))}));
    return;
  }
  last.path = ShortenMiddle(last.path);
  PortEnd& f = p.openFailure;
  f.status = StatusPortOpenFailed;
  f.error = OpenFailureLine(last, s_.lang);
  f.errorKind = OpenErrorKind(last);
  f.message = OpenFailureMessage(last, p.shown, s_.lang);
  // The hint to wait is no help after a wait: say how long it was.
  const std::string waited = waitBegan ? texts::Decimal(Seconds(SteadyClock::now() - *waitBegan), 1, s_.lang) : "";
  if (waitBegan && p.address.Network()) {
    f.message.hint = Format(Pick(texts::kNetHintWaited), {waited});
  } else if (waitBegan && last.error == serial::OpenError::NoSuchPort) {
    f.message.hint = Format(Pick(texts::kHintWaitedForPort), {waited});
  }
  f.size = static_cast<uint32_t>(s_.image->bytes.size());
  f.imageCrc = s_.image->crc;
}

PortProgress Batch::ProgressOf(const BatchPort& p, SteadyClock::time_point now) const {
  PortProgress r;
  r.size = static_cast<uint32_t>(s_.image->bytes.size());
  r.started = p.started;
  if (p.opening) return r;  // its open is another thread's until it ends
  if (!p.started) {
    r.done = p.ended || p.stoppedEarly || !p.Opened();
    r.status = p.Status();
    return r;
  }
  r.sent = p.last.bytesSent;
  r.answered = p.last.deviceAnswered;
  if (!p.ended) {
    // Where the update stands now, not at its last note: a rate of the last
    // note's bytes over the time since would sink between notes and jump
    // back at the next one.
    const UpdateProgress live = p.unit->Progress();
    r.sent = std::max(r.sent, live.bytesSent);
    r.answered = r.answered || live.deviceAnswered;
  }
  // By the engine's rule, from where the update stands now.
  r.percent = PercentOf(r.sent, r.size);
  r.done = p.ended;
  r.elapsed = Seconds(now - p.startedAt);
  if (r.done) {
    // Its figures stand still from its end on, as the closing line gives them.
    const UnitOutcome o = p.unit->Outcome();
    r.status = o.status;
    r.elapsed = Seconds(o.took);
    if (r.elapsed > 0) r.bytesPerSecond = o.sentCount / r.elapsed;
    return r;
  }
  if (p.streaming) {
    const double streamed = Seconds(now - p.streamingAt);
    if (streamed >= kRateAfterSeconds && r.sent > 0) {
      r.bytesPerSecond = r.sent / streamed;
      r.secondsLeft = (r.size - r.sent) / r.bytesPerSecond;
    }
  }
  return r;
}

void Batch::PostProgress() {
  Event e;
  e.kind = Event::Kind::Progress;
  const SteadyClock::time_point now = SteadyClock::now();
  for (const BatchPort& p : ports_) e.progress.push_back(ProgressOf(p, now));
  s_.output->Post(std::move(e));
}

PortEnd Batch::EndOf(const BatchPort& p) const {
  if (!p.started) {
    PortEnd end = p.openFailure;
    end.size = static_cast<uint32_t>(s_.image->bytes.size());
    end.imageCrc = s_.image->crc;
    if (p.stoppedEarly) {
      end = PortEnd{};
      end.status = StatusClosing;
      end.stoppedEarly = true;
      end.message = StoppedBeforeStartMessage(p.shown, s_.lang);
      end.size = static_cast<uint32_t>(s_.image->bytes.size());
      end.imageCrc = s_.image->crc;
    }
    return end;
  }
  const UnitOutcome o = p.unit->Outcome();
  PortEnd end;
  end.status = o.status;
  end.started = true;
  end.message = UpdateMessage(o, p.shown, s_.lang, s_.options->baud);
  if (p.address.Network()) {
    if (const texts::BilingualText* hint = texts::NetworkUpdateHint(o)) {
      end.message.hint = Format(Pick(*hint), {Printable(p.address.HostAndPort())});
    }
  }
  end.sent = o.sentCount;
  end.size = o.imageSize;
  if (o.reportRead) {
    end.reportedLength = o.reportedLength;
    end.reportedCrc = o.reportedCrc;
  }
  end.imageCrc = o.imageCrc;
  end.seconds = Seconds(o.took);
  if (end.seconds > 0) end.bytesPerSecond = end.sent / end.seconds;
  if (s_.lineBytesPerSecond > 0) end.lineShare = end.bytesPerSecond / s_.lineBytesPerSecond;
  return end;
}

void Batch::PostEnd(size_t index) {
  BatchPort& p = ports_[index];
  if (p.ended) return;
  p.ended = true;
  Event e;
  e.kind = Event::Kind::PortEnd;
  e.port = index;
  e.end = EndOf(p);
  e.end.board = s_.firstBoard + index;
  if (p.facts.path.empty()) p.facts = FactsOf(p.address, p.path, s_.options->deviceDir);
  e.end.facts = p.facts;
  e.end.endedAt = std::chrono::system_clock::now();
  e.end.startedAt = p.started ? p.startedWallAt : e.end.endedAt;
  EndRecord record{p.name, e.end, 0};
  record.at = s_.output->Post(std::move(e));
  records_.push_back(std::move(record));
}

// On the dispatcher's (main) thread; hands the report on and returns at once.
void Batch::Report(size_t index, const UpdateProgress& progress) {
  BatchPort& p = ports_[index];
  p.last = progress;
  if (progress.deviceAnswered && !p.streaming) {
    p.streaming = true;
    p.streamingAt = SteadyClock::now();
  }
  if (progress.finished) p.ended = true;  // its outcome is final now
  PostProgress();
  if (progress.finished) {
    p.ended = false;
    PostEnd(index);
  }
}

void Batch::Start(size_t index) {
  BatchPort& p = ports_[index];
  const Options& o = *s_.options;
  p.unit->OnReport = [this, index](UpdateUnit&, const UpdateProgress& progress) { Report(index, progress); };
  if (trace_ || o.verbose) {
    UpdateSettings settings = p.unit->Settings();
    settings.OnWire = [trace = trace_, output = o.verbose ? s_.output : nullptr, port = &p.shown,
                      lang = s_.lang](const WireEvent& e) {
      if (trace) trace->Post(e, *port);
      if (output) {
        if (auto line = StepLine(e, *port, lang)) {
          Event note;
          note.kind = Event::Kind::Note;
          note.text = std::move(*line);
          output->Post(std::move(note));
        }
      }
    };
    p.unit->UseSettings(std::move(settings));
  }
  Event e;
  e.kind = Event::Kind::PortStart;
  e.port = index;
  e.path = p.path;
  s_.output->Post(std::move(e));
  p.startedAt = SteadyClock::now();
  p.startedWallAt = std::chrono::system_clock::now();
  p.started = p.unit->Start();
}

void Batch::PostBegin() {
  Event begin;
  begin.kind = Event::Kind::BatchBegin;
  for (const BatchPort& p : ports_) {
    begin.names.push_back(p.name);
    begin.shown.push_back(p.shown);
  }
  s_.output->Post(std::move(begin));
}

bool Batch::OpenAndRun(Deadline deadline, const std::function<bool()>& ready) {
  const Options& o = *s_.options;
  serial::OpenStop stop(o.wait ? deadline : std::nullopt);
  const StopRelay relay([&stop] { stop.Stop(); });

  std::vector<UpdateUnit*> units;
  size_t pending = 0;    // opens not yet settled; this thread's alone
  bool begun = false;    // the batch has been told (and `ready` said yes)
  bool refused = false;  // `ready` said no
  // Once a port's open has ended, on this thread: it starts at once. Until
  // the first start nothing is told, so that a refusal by `ready` leaves
  // the output as it was; failures before it are told then.
  auto settle = [&](size_t i) {
    BatchPort& p = ports_[i];
    p.opening = false;
    if (refused) return;
    if (!begun) {
      if (!p.Opened() && pending > 0) return;
      if (p.Opened() && ready && !ready()) {
        refused = true;
        stop.Stop();
        return;
      }
      begun = true;
      PostBegin();
      for (size_t k = 0; k < ports_.size(); ++k) {
        if (!ports_[k].opening && !ports_[k].Opened() && !ports_[k].stoppedEarly) PostEnd(k);
      }
    }
    if (!p.Opened()) {
      if (!p.stoppedEarly) PostEnd(i);
      return;
    }
    // A stop that came while the ports were opened ends the update before
    // its first byte.
    if (StopRequested()) {
      p.unit->Stop();
      p.stoppedEarly = true;
      return;
    }
    Start(i);
    if (p.started) units.push_back(p.unit.get());
    PostProgress();
  };

  std::vector<size_t> due;
  for (size_t i = 0; i < ports_.size(); ++i) {
    BatchPort& p = ports_[i];
    if (p.unit || p.stoppedEarly) continue;
    if (StopRequested()) {
      p.stoppedEarly = true;
      continue;
    }
    MakeUnit(p);
    p.opening = true;
    due.push_back(i);
  }
  pending = due.size();
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (!ports_[i].opening) settle(i);
  }
  // Each open ends on a thread of its own and hands its port to this one.
  auto settleLater = [this, &settle, &pending](size_t i) {
    s_.dispatcher->Post([&settle, &pending, i] {
      --pending;
      settle(i);
    });
  };
  std::vector<std::thread> opens;
  auto onThread = [&](std::function<void()> work) {
    try {
      opens.emplace_back(work);
    } catch (const std::system_error&) {
      work();  // no thread to be had: in turn
    }
  };
  std::vector<size_t> local;
  for (const size_t i : due) {
    BatchPort& p = ports_[i];
    if (o.wait) {
      // Each port waits for itself: one that is late holds no other back.
      onThread([this, &p, i, deadline, &stop, settleLater] {
        OpenPort(p, deadline, stop);
        settleLater(i);
      });
    } else if (p.address.Network()) {
      p.path = ResolvePortName(p.name, o.deviceDir);
      onThread([this, &p, i, &stop, settleLater, baud = o.baud] {
        serial::OpenResult r = serial::OpenUpdatePort(Target(p), serial::LineSettings{baud}, &stop);
        if (r.port) p.unit->UsePort(std::move(r.port));
        Opened(p, r, std::nullopt);
        settleLater(i);
      });
    } else {
      local.push_back(i);
    }
  }
  // The local ports meanwhile, by one call: what their opens share (the
  // look for other programs holding them) is done once for all of them.
  if (!local.empty()) {
    std::vector<serial::PortAddress> targets;
    for (const size_t i : local) {
      ports_[i].path = ResolvePortName(ports_[i].name, o.deviceDir);
      targets.push_back(Target(ports_[i]));
    }
    std::vector<serial::OpenResult> opened = serial::OpenUpdatePorts(targets, serial::LineSettings{o.baud});
    for (size_t k = 0; k < local.size(); ++k) {
      BatchPort& p = ports_[local[k]];
      if (opened[k].port) p.unit->UsePort(std::move(opened[k].port));
      Opened(p, opened[k], std::nullopt);
      --pending;
      settle(local[k]);
    }
  }
  while (pending > 0) {
    s_.dispatcher->RunUntil([&] { return pending == 0; }, kRedrawPeriod, kRedrawPeriod);
    if (begun) PostProgress();
  }
  for (std::thread& t : opens) t.join();
  if (refused) return false;
  if (!begun) {
    begun = true;
    PostBegin();
  }
  // Looked up once every first header is on its way: the look reads the
  // device tree, which the updates need not wait for.
  for (BatchPort& p : ports_) {
    if (p.started) p.facts = FactsOf(p.address, p.path, s_.options->deviceDir);
  }
  PostProgress();

  RunSettings settings;
  settings.tick = kRedrawPeriod;
  settings.stopWhen = [] { return StopRequested(); };
  bool waitNoticed = false;
  const SteadyClock::time_point began = SteadyClock::now();
  const bool single = ports_.size() == 1;
  settings.onTick = [&] {
    PostProgress();
    // One port on a terminal: say what the tool waits for once it has
    // waited a while (with several, each row's state says it).
    if (single && !waitNoticed && !units.empty() && !units.front()->DeviceAnswered() &&
        SteadyClock::now() - began >= kWaitNotice && !s_.options->quiet && StderrIsTerminal()) {
      waitNoticed = true;
      Note(Format(Pick(texts::kWaitingForDevice), {ports_.front().shown}));
    }
  };
  RunUnits(*s_.dispatcher, units, settings);

  // Ports whose last report was abandoned by a stop, and ports stopped
  // before they began, end here.
  for (size_t i = 0; i < ports_.size(); ++i) {
    if (ports_[i].started) ports_[i].last.bytesSent = ports_[i].unit->Outcome().sentCount;
  }
  for (size_t i = 0; i < ports_.size(); ++i) PostEnd(i);
  Event end;
  end.kind = Event::Kind::BatchEnd;
  s_.output->Post(std::move(end));
  return true;
}

int32_t Batch::ExitStatus() const {
  for (const BatchPort& p : ports_) {
    if (p.Status() != StatusOk) return p.Status();
  }
  return StatusOk;
}

}  // namespace ravik::cli
