/*
 * Turns the events of a run into output: progress drawings and lines on standard error, closing
 * messages and a table for a person, and JSON lines on standard output. Three reporters take the
 * same kinds of events, each through its own Take. BatchBegin has to come first, since it sizes
 * the per-port lists that later events index by port number. What PortEnd brings is stored by the
 * terminal and person reporters and used at BatchEnd, while the JSON reporter writes it out at
 * once. The functions before them format amounts and times and fit text to the terminal's width.
 */
#include "cli/reporters.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "cli/json_line.h"
#include "cli/output.h"
#include "cli/platform.h"
#include "cli/port_args.h"
#include "engine/outcome.h"
#include "texts/cli_messages.h"
#include "texts/cli_texts.h"
#include "texts/outcome_texts.h"

namespace ravik::cli {

using texts::Decimal;
using texts::Format;
using texts::PickUtf8;

namespace {

// ProgressRow tries a row with the narrowest bar first and widens it up to the widest with the
// columns left over.
constexpr size_t kWidestBar = 30;
constexpr size_t kNarrowestBar = 8;
constexpr size_t kNarrowestName = 12;

std::string BarText(int32_t percent, size_t width) {
  // Clamped before the cast, as a negative percent would become a huge size. Division rounds down,
  // so the bar is full only at 100: 99 % of 30 columns gives 29.
  const size_t filled = static_cast<size_t>(std::clamp(percent, 0, 100)) * width / 100;
  std::string bar(filled, '#');
  bar.append(width - filled, '-');
  return bar;
}

// The first `columns` characters of a UTF-8 text.
std::string Cut(const std::string& text, size_t columns) {
  size_t seen = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted. The cut falls just
    // before the first byte of the next character, so none is split.
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (seen == columns) return text.substr(0, i);
      ++seen;
    }
  }
  return text;
}

}  // namespace

// `scale` picks the unit, not `bytes`, so that an amount and its whole can share one. A scale of
// 10239 still shows bytes; from 10240 on it is KiB, "10.0" for the whole itself.
std::string ByteAmount(uint64_t bytes, uint64_t scale, uint8_t lang) {
  if (scale < 10 * 1024) return Format(PickUtf8(texts::kAmountBytes, lang), {std::to_string(bytes)});
  if (scale < 10 * 1024 * 1024) return Format(PickUtf8(texts::kAmountKiB, lang), {Decimal(static_cast<double>(bytes) / 1024.0, 1, lang)});
  return Format(PickUtf8(texts::kAmountMiB, lang), {Decimal(static_cast<double>(bytes) / 1048576.0, 1, lang)});
}

// The number of ByteAmount alone, for "12.5/60.0 KiB".
std::string ByteNumber(uint64_t bytes, uint64_t scale, uint8_t lang) {
  // These limits must stay the same as in ByteAmount, or the two halves of "4.6/64.0 KiB" would be
  // in different units.
  if (scale < 10 * 1024) return std::to_string(bytes);
  if (scale < 10 * 1024 * 1024) return Decimal(static_cast<double>(bytes) / 1024.0, 1, lang);
  return Decimal(static_cast<double>(bytes) / 1048576.0, 1, lang);
}

std::string Rate(double bytesPerSecond, uint8_t lang) {
  // The unit is chosen from the rounded value: 1023.6 rounds to 1024 and is shown as 1.0 KiB, not
  // as 1024 bytes. A negative rate counts as 0.
  const auto whole = static_cast<uint64_t>(std::llround(std::max(bytesPerSecond, 0.0)));
  std::string amount;
  if (whole < 1024) {
    amount = Format(PickUtf8(texts::kAmountBytes, lang), {std::to_string(whole)});
  } else if (whole < 1024 * 1024) {
    amount = Format(PickUtf8(texts::kAmountKiB, lang), {Decimal(bytesPerSecond / 1024.0, 1, lang)});
  } else {
    amount = Format(PickUtf8(texts::kAmountMiB, lang), {Decimal(bytesPerSecond / 1048576.0, 1, lang)});
  }
  return Format(PickUtf8(texts::kPerSecond, lang), {amount});
}

std::string Clock(double seconds) {
  // Fractions are dropped and negative times become 0. 3725.9 seconds gives "1:02:05", 59.9 gives
  // "0:59".
  const auto s = static_cast<int64_t>(std::max(seconds, 0.0));
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%lld:%02lld:%02lld", static_cast<long long>(s / 3600),
                  static_cast<long long>(s / 60 % 60), static_cast<long long>(s % 60));
  } else {
    std::snprintf(buf, sizeof buf, "%lld:%02lld", static_cast<long long>(s / 60), static_cast<long long>(s % 60));
  }
  return buf;
}

std::string ClosingFigures(const PortEnd& end, uint8_t lang) {
  return Format(PickUtf8(texts::kClosingFigures, lang),
                {std::to_string(end.sent), Decimal(end.seconds, 2, lang), Rate(end.bytesPerSecond, lang),
                 Decimal(end.lineShare, 2, lang)});
}

// Sizes the other columns first and shortens the names to the room that is left. With `columns` 0
// the width is taken as unlimited and only the general limit on names holds.
std::string SummaryTable(const std::vector<SummaryRow>& rows, uint8_t lang, size_t columns) {
  constexpr size_t kColumns = 5;
  constexpr size_t kGap = 2;
  std::vector<std::string> names;
  for (const SummaryRow& r : rows) names.push_back(r.shown);
  std::vector<std::vector<std::string>> table;
  table.push_back({PickUtf8(texts::kColumnPort, lang), PickUtf8(texts::kColumnCode, lang),
                   PickUtf8(texts::kColumnOutcome, lang), PickUtf8(texts::kColumnBytes, lang),
                   PickUtf8(texts::kColumnTime, lang)});
  for (const SummaryRow& r : rows) {
    table.push_back({r.shown, std::to_string(r.status), PickUtf8(texts::OutcomeWords(r.status), lang),
                     std::to_string(r.sent), Format(PickUtf8(texts::kSeconds, lang), {Decimal(r.seconds, 2, lang)})});
  }
  size_t w[kColumns] = {};
  for (size_t row = 0; row < table.size(); ++row) {
    // Column 0 is left out here; its width is measured after the names have been shortened.
    for (size_t i = 1; i < kColumns; ++i) w[i] = std::max(w[i], DisplayWidth(table[row][i]));
  }
  // The name column takes what the others leave, down to its least.
  size_t nameMost = 64;
  if (columns > 0) {
    size_t others = 0;
    for (size_t i = 1; i < kColumns; ++i) others += kGap + w[i];
    // One column stays free at the right edge. At 80 columns, with 45 taken by the others and
    // their gaps, the names get 34. The comparison comes first because the unsigned subtraction
    // would wrap on a narrow terminal.
    const size_t room = columns > others + 1 ? columns - 1 - others : 0;
    nameMost = std::min(nameMost, std::max(room, kNarrowestName));
  }
  // Measured on the full names, before any is cut, since ShortenDistinct places its cut within
  // this beginning.
  const size_t shared = SharedBeginning(names);
  for (size_t row = 1; row < table.size(); ++row) table[row][0] = ShortenDistinct(table[row][0], shared, nameMost);
  // Row 0 counts too, so the column is never narrower than its heading.
  for (const auto& c : table) w[0] = std::max(w[0], DisplayWidth(c[0]));
  std::string text;
  for (const auto& c : table) {
    text += PadRight(c[0], w[0]) + "  " + PadLeft(c[1], w[1]) + "  " + PadRight(c[2], w[2]) + "  " +
            PadLeft(c[3], w[3]) + "  " + PadLeft(c[4], w[4]) + "\n";
  }
  return text;
}

// Fits one port's row into the terminal by composing it, measuring it and giving up one thing at a
// time until it fits. An empty `name` gives a row without a name column, as the single bar uses
// it.
std::string ProgressRow(const std::string& name, size_t nameWidth, const PortProgress& p, const std::string& state,
                        size_t columns, uint8_t lang, size_t shared) {
  // The last column stays free so that the terminal does not wrap the row; a wrapped row would
  // take two lines and upset the count by which Draw moves back up.
  const size_t width = columns > 1 ? columns - 1 : 0;
  char percent[16];
  std::snprintf(percent, sizeof percent, "%3d%%", std::clamp(p.percent, 0, 100));
  // The figures in the order they are shown; when space is short they go
  // by `keep`, the least wanted first: the time since the start, then the
  // bytes done, so that the rate and the time left stay down to 50 columns.
  // A figure not known yet keeps its place (blank), so that the bar does
  // not change its width when it comes.
  struct Figure {
    std::string text;
    int keep;  // higher stays longer
  };
  constexpr int kRateKeep = 3;
  std::vector<Figure> figures;
  auto figure = [&](std::string text, bool known, int keep) {
    // For a figure not known yet the text serves only as a measure: blanks of the same width take
    // its place.
    figures.push_back({known ? std::move(text) : std::string(DisplayWidth(text), ' '), keep});
  };
  if (p.started) {
    // The bytes done as wide as the whole, so that the bar keeps its width
    // as the number grows ("  4.6/64.0 KiB").
    const std::string done = PadLeft(ByteNumber(p.sent, p.size, lang), DisplayWidth(ByteNumber(p.size, p.size, lang)));
    figure(Format(PickUtf8(texts::kBarDoneOf, lang), {done, ByteAmount(p.size, p.size, lang)}), true, 2);
    // Rounded up: with a second to go, "0:00 left" would be wrong.
    if (!p.done) {
      // A negative `secondsLeft` means not known; it is measured as "0:00" and shown as blanks.
      // Known times round up, so 0.2 seconds reads "0:01".
      figure(Format(PickUtf8(texts::kBarLeft, lang), {Clock(std::ceil(std::max(p.secondsLeft, 0.0)))}),
             p.secondsLeft >= 0, 4);
    }
    if (!p.done || p.bytesPerSecond > 0) {
      // Without a rate, 99999 is there only for its width: it would read 97.7 KiB per second, and
      // that many blanks are kept. A port that is done without a rate gets no figure at all.
      figure(Rate(p.bytesPerSecond > 0 ? p.bytesPerSecond : 99999, lang), p.bytesPerSecond > 0, kRateKeep);
    }
    figure(Clock(p.elapsed), true, 1);
  }
  // Needs at least one figure, as erasing the end iterator is undefined; the loop below checks
  // that before the call.
  auto dropLeastWanted = [&] {
    auto least = std::min_element(figures.begin(), figures.end(),
                                  [](const Figure& a, const Figure& b) { return a.keep < b.keep; });
    figures.erase(least);
  };
  auto leastKeep = [&] {
    // Starting at kRateKeep makes the answer 3 once only the rate and the time left remain, and
    // also when no figure is left.
    int least = kRateKeep;
    for (const Figure& f : figures) least = std::min(least, f.keep);
    return least;
  };
  // `nameWidth` is the widest name of the batch, so the bars of all rows start in the same column
  // while the names have room.
  const size_t fullName = name.empty() ? 0 : std::max(DisplayWidth(name), nameWidth);
  size_t nameColumn = fullName;
  bool withState = !state.empty();
  // Reads the name width, the figures and the state by reference, so each call shows what the loop
  // has given up so far.
  auto compose = [&](size_t bar) {
    std::string row;
    if (nameColumn > 0) row += PadRight(ShortenDistinct(name, shared, nameColumn), nameColumn) + "  ";
    row += "[" + BarText(p.percent, bar) + "] " + percent;
    for (const Figure& f : figures) row += "  " + f.text;
    if (withState) row += "  " + state;
    return row;
  };
  // What gives way, in turn: a long name down to a fair share, the least
  // wanted figures, the state, the name down to its least.
  const size_t fairName = std::min(fullName, std::max(kNarrowestName, width / 4));
  // Each pass either returns or makes the row smaller, so the loop ends. The fair share of the
  // name is a quarter of the width but at least 12: at a width of 79, a name of 40 columns first
  // goes down to 19 before any figure is dropped.
  for (;;) {
    const size_t narrow = DisplayWidth(compose(kNarrowestBar));
    if (narrow <= width) {
      // Room left goes to the name first, then to the bar.
      size_t room = width - narrow;
      // Dropping a figure can free more than was needed, and the name gets that back. `nameColumn`
      // never exceeds `fullName`, so the subtraction cannot wrap.
      const size_t grow = std::min(room, fullName - nameColumn);
      nameColumn += grow;
      room -= grow;
      // If the narrow row takes 60 of 79 columns and the name is whole, 19 are left and the bar
      // grows from 8 to 27. Blanks at the end, left by figures not known yet, are then removed.
      std::string row = compose(std::min(kWidestBar, kNarrowestBar + room));
      while (!row.empty() && row.back() == ' ') row.pop_back();
      return row;
    }
    const size_t over = narrow - width;
    if (nameColumn > fairName) {
      // Takes off just what is too much, stopping at the fair share. The comparison with `over`
      // keeps the unsigned subtraction from wrapping.
      nameColumn = std::max(fairName, nameColumn > over ? nameColumn - over : 0);
    } else if (withState && !p.done && leastKeep() >= kRateKeep) {
      // While the update runs its state ("sending") says less than the rate
      // and the time left; once it has ended, its outcome says most.
      withState = false;
    } else if (!figures.empty()) {
      dropLeastWanted();
    } else if (withState) {
      withState = false;
    } else if (nameColumn > kNarrowestName) {
      nameColumn = std::max(kNarrowestName, nameColumn > over ? nameColumn - over : 0);
    } else {
      // Nothing more can be given up, so the row is cut at the right; it must not be longer than
      // `width`.
      return Cut(compose(kNarrowestBar), width);
    }
  }
}

// Drawing in place needs standard error to itself, so a trace there rules it out, and with several
// ports so do verbose notes. A single port that cannot have a bar gets lines on a terminal;
// elsewhere it gets None, where BatchEnd still prints the closing figures unless quiet.
ViewMode ChooseView(const ViewChoice& c, size_t ports) {
  if (c.quiet) return ViewMode::None;
  const bool inPlace = c.drawsInPlace && !c.traceOnStderr;
  if (ports == 1) return inPlace ? ViewMode::Bar : (c.terminal && !c.traceOnStderr ? ViewMode::Lines : ViewMode::None);
  return inPlace && !c.verbose ? ViewMode::Rows : ViewMode::Lines;
}

// ---------------------------------------------------------------------------

std::string TerminalReporter::StateWords(const PortProgress& p) const {
  // Tested before `started`, because a port can end without ever having started and still has an
  // outcome to show.
  if (p.done) return PickUtf8(texts::OutcomeWords(p.status), lang_);
  if (!p.started) return {};
  return PickUtf8(p.answered ? texts::kStateSending : texts::kStateWaiting, lang_);
}

// Writes only when the picture has changed, the terminal was resized or, for rows, `final` asks
// for it. Modes other than Bar and Rows draw nothing.
void TerminalReporter::Draw(const std::vector<PortProgress>& ports, Streams& streams, bool final) {
  const size_t columns = StderrColumns();
  const bool resized = TakeResize();
  if (mode_ == ViewMode::Bar) {
    if (ports.empty() || !ports.front().started) return;  // a port that never started has no bar
    const std::string row = ProgressRow({}, 0, ports.front(), {}, columns, lang_);
    if (barDrawn_ && row == lastDrawing_ && !resized) return;
    lastDrawing_ = row;
    // Returns to the start of the line and erases it, so that a shorter row leaves no remains of a
    // longer one. No newline follows: the cursor stays on the bar's line until EndDrawing.
    streams.Write(false, "\r\x1b[K" + row, false);
    barDrawn_ = true;
    return;
  }
  if (mode_ != ViewMode::Rows) return;
  std::string out;
  for (size_t i = 0; i < ports.size() && i < shown_.size(); ++i) {
    // Each row ends in a newline, so after a drawing the cursor stands on the line below the last
    // row.
    out += "\r\x1b[K" + ProgressRow(shown_[i], nameWidth_, ports[i], StateWords(ports[i]), columns, lang_, shared_) + "\n";
  }
  if (out == lastDrawing_ && !resized && !final) return;
  // Stored before the cursor movement is put in front, so that the next comparison is between rows
  // alone.
  lastDrawing_ = out;
  if (drawnRows_ > 0) out = "\x1b[" + std::to_string(drawnRows_) + "A" + out;  // back to the first row
  // Must equal the number of lines just written; the next drawing moves up by this many.
  drawnRows_ = std::min(ports.size(), shown_.size());
  streams.Write(false, out, false);
}

void TerminalReporter::EndDrawing(Streams& streams) {
  // Only the bar needs a newline, as rows already end in one. The resets keep a later drawing from
  // moving up over lines printed since, and make a second call do nothing.
  if (barDrawn_) streams.Write(false, "\n", false);
  barDrawn_ = false;
  drawnRows_ = 0;
  lastDrawing_.clear();
}

void TerminalReporter::Take(const Event& e, Streams& streams) {
  switch (e.kind) {
    case Event::Kind::BatchBegin:
      // Chosen anew for each batch, because it depends on the number of ports.
      mode_ = ChooseView(choice_, e.shown.size());
      shown_.clear();
      nameWidth_ = 0;
      for (const std::string& s : e.shown) {
        // Names are cut to 40 characters at most, against the beginning that all names of the
        // batch share, so that they stay distinct where that fits.
        shown_.push_back(ShortenDistinct(s, SharedBeginning(e.shown), 40));
        nameWidth_ = std::max(nameWidth_, DisplayWidth(shown_.back()));
      }
      // Measured again on the shortened names, since those are what ProgressRow shortens further.
      shared_ = SharedBeginning(shown_);
      ends_.assign(e.shown.size(), PortEnd{});
      // Tells a port without a result from one that ended; the blank PortEnd alone would not.
      ended_.assign(e.shown.size(), false);
      // Progress of an earlier batch must not show up in this one's last picture.
      last_.clear();
      break;
    case Event::Kind::PortStart:
      if (mode_ == ViewMode::Lines && e.port < shown_.size()) {
        streams.Line(false, shown_[e.port] + ": " + PickUtf8(texts::kStarted, lang_), false);
      }
      break;
    case Event::Kind::Progress:
      // Kept in every mode, as BatchEnd builds the last picture from it.
      last_ = e.progress;
      Draw(e.progress, streams, false);
      break;
    case Event::Kind::Note:
      if (mode_ == ViewMode::Bar) {
        // The note takes the bar's line, which is erased first. Clearing `barDrawn_` makes the
        // next Draw put the bar back even if its row has not changed.
        streams.Line(false, (barDrawn_ ? "\r\x1b[K" : "") + e.text, false);
        barDrawn_ = false;
        lastDrawing_.clear();
      } else {
        streams.Line(false, e.text, false);
      }
      break;
    case Event::Kind::PortEnd:
      if (e.port < ends_.size()) {
        ends_[e.port] = e.end;
        ended_[e.port] = true;
      }
      if (mode_ == ViewMode::Lines && e.port < shown_.size()) {
        // The same figures as the closing line on a terminal.
        std::string line = shown_[e.port] + ": " + PickUtf8(texts::OutcomeWords(e.end.status), lang_);
        if (e.end.started) line += ": " + ClosingFigures(e.end, lang_);
        streams.Line(false, line, true);
      }
      break;
    case Event::Kind::BatchEnd: {
      if (mode_ == ViewMode::Bar || mode_ == ViewMode::Rows) {
        // The last picture shows every port where it ended.
        std::vector<PortProgress> final = last_;
        // No progress may have come at all, so the list is brought to one entry per port before it
        // is indexed.
        final.resize(shown_.size());
        for (size_t i = 0; i < final.size(); ++i) {
          // A port without an end keeps its last known progress.
          if (!ended_[i]) continue;
          final[i].done = true;
          final[i].status = ends_[i].status;
          if (ends_[i].started) {
            final[i].started = true;
            final[i].sent = ends_[i].sent;
            final[i].size = ends_[i].size;
            final[i].elapsed = ends_[i].seconds;
            final[i].bytesPerSecond = ends_[i].bytesPerSecond;
            // The percentage is raised only when the whole image went out; a port that failed
            // midway keeps the one last reported.
            if (ends_[i].sent == ends_[i].size) final[i].percent = 100;
          }
        }
        // A bar that is not on the screen is not drawn just for the end; rows are always drawn
        // once more.
        if (mode_ == ViewMode::Rows || (barDrawn_ && !final.empty())) Draw(final, streams, true);
        // Has to come before the closing lines, or they would be written onto the bar's line.
        EndDrawing(streams);
        for (size_t i = 0; i < shown_.size(); ++i) {
          // A port that never started has no figures worth a line.
          if (!ended_[i] || !ends_[i].started) continue;
          streams.Line(false, shown_[i] + ": " + ClosingFigures(ends_[i], lang_), false);
        }
      } else if (mode_ == ViewMode::None && !choice_.quiet) {
        // A file or a pipe gets the closing line too, with the same figures.
        for (size_t i = 0; i < shown_.size(); ++i) {
          if (ended_[i] && ends_[i].started) streams.Line(false, shown_[i] + ": " + ClosingFigures(ends_[i], lang_), false);
        }
      }
      EndDrawing(streams);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------

void PersonReporter::Take(const Event& e, Streams& streams) {
  // Results are held back until BatchEnd and then told in port order, whichever port ended first.
  switch (e.kind) {
    case Event::Kind::BatchBegin:
      ends_.assign(e.shown.size(), PortEnd{});
      ended_.assign(e.shown.size(), false);
      break;
    case Event::Kind::PortEnd:
      if (e.port < ends_.size()) {
        ends_[e.port] = e.end;
        ended_[e.port] = true;
      }
      break;
    case Event::Kind::BatchEnd:
      for (size_t i = 0; i < ends_.size(); ++i) {
        // A port that never reported an end gets no message here.
        if (!ended_[i]) continue;
        const PortEnd& end = ends_[i];
        if (end.status == StatusOk) {
          // With several ports the table says it.
          if (ends_.size() == 1 && !quiet_) streams.Line(toStdout_, end.message.line, true);
          continue;
        }
        // Failures are told under `quiet_` too, with the hint on a line of its own when there is
        // one.
        streams.ErrorLine(end.message.line, true);
        if (!end.message.hint.empty()) streams.ErrorLine(end.message.hint, true);
      }
      break;
    case Event::Kind::LoopSummary:
      // Keeps the table of a later Summary from being printed; for that, this event must come
      // before it.
      loop_ = true;
      if (!quiet_) {
        // The third figure is the boards not updated: 12 boards with 10 updated gives 2.
        streams.Line(toStdout_,
                     Format(PickUtf8(texts::kLoopSummary, lang_),
                            {std::to_string(e.boards), std::to_string(e.updated), std::to_string(e.boards - e.updated)}),
                     true);
      }
      break;
    case Event::Kind::Summary: {
      // A single row would only repeat what the port's own message said at BatchEnd.
      if (e.rows.size() <= 1 || loop_ || quiet_) break;
      // The table is fitted to the stream it is written to, which need not be the one that carries
      // the progress.
      streams.Write(toStdout_, SummaryTable(e.rows, lang_, TerminalColumns(toStdout_)), true);
      break;
    }
    default: break;
  }
}

// ---------------------------------------------------------------------------

namespace {

// Gives the event lines their common start: format version, time and event name, in this order.
JsonLine Begin(const char* name, double at) { return JsonLine().Add("v", kJsonVersion).Add("t", at).Add("event", name); }

}  // namespace

// Builds the full record of one board's end. What the device did not report is written as null,
// while the error keys are left out when there is no error, so a reader has to allow for their
// absence.
JsonLine OutcomeLine(const std::string& port, const PortEnd& o, double at, const JsonImage& image,
                     const std::string& version, uint8_t lang) {
  JsonLine line = Begin("outcome", at);
  line.Add("board", o.board)
      .Add("port", port)
      .Add("code", o.status)
      .Add("name", StatusName(o.status))
      .Add("text", PickUtf8(texts::OutcomeWords(o.status), lang))
      .Add("message", o.message.line)
      .Add("hint", o.message.hint);
  if (!o.error.empty()) line.Add("error", o.error).Add("error_kind", o.errorKind);
  line.Add("bytes_sent", o.sent).Add("image_bytes", o.size);
  // Tests whether a value is present, not whether it is zero: a reported length of 0 is written as
  // 0, not as null.
  if (o.reportedLength) {
    line.Add("reported_length", *o.reportedLength);
  } else {
    line.AddNull("reported_length");
  }
  if (o.reportedCrc) {
    // Written as a number and as hex text, so both keys must also become null together.
    line.Add("reported_crc", *o.reportedCrc).Add("reported_crc_hex", texts::Hex32(*o.reportedCrc));
  } else {
    line.AddNull("reported_crc").AddNull("reported_crc_hex");
  }
  line.Add("image_crc", o.imageCrc)
      .Add("image_crc_hex", texts::Hex32(o.imageCrc))
      .Add("seconds", o.seconds)
      .Add("bytes_per_second", o.bytesPerSecond)
      .Add("line_share", o.lineShare)
      .Add("started_at", UtcTime(o.startedAt))
      .Add("ended_at", UtcTime(o.endedAt))
      .Add("version", version)
      .Add("image", image.file)
      .Add("path", o.facts.path)
      .AddOrNull("by_id_link", o.facts.byIdLink)
      .AddOrNull("adapter_serial", o.facts.adapterSerial)
      .AddOrNull("network_address", o.facts.networkAddress);
  return line;
}

// Counts the successes and lists the failures twice in the same order: `failed` holds the names
// alone, `failed_boards` adds the board and its code.
JsonLine SummaryLine(const Event& e, const std::string& version) {
  std::vector<std::string> failed;
  std::vector<JsonLine> failedBoards;
  int64_t succeeded = 0;
  for (const SummaryRow& r : e.rows) {
    if (r.status == StatusOk) {
      ++succeeded;
    } else {
      failed.push_back(r.name);
      failedBoards.push_back(JsonLine().Add("board", r.board).Add("port", r.name).Add("code", r.status));
    }
  }
  JsonLine line = Begin("summary", e.at);
  line.Add("version", version)
      .Add("ports", static_cast<int64_t>(e.rows.size()))
      .Add("succeeded", succeeded)
      .Add("failed", failed)
      .Add("failed_boards", failedBoards)
      .Add("exit_status", e.exitStatus)
      .Add("seconds", e.seconds);
  // The key is there only when the event carries a last status.
  if (e.lastStatus) line.Add("last_status", *e.lastStatus);
  if (!e.error.empty()) line.Add("error", e.error).Add("error_kind", e.errorKind);
  return line;
}

void JsonReporter::Take(const Event& e, Streams& streams) {
  auto write = [&](const JsonLine& line) { streams.Line(true, line.Text(), true); };
  switch (e.kind) {
    case Event::Kind::BatchBegin:
      names_ = e.names;
      told_.assign(e.names.size(), PortProgress{});
      // -1 lies outside the 0 to 100 that progress is clamped to, so the first progress of a
      // started port is written even at 0 % with nothing sent.
      for (PortProgress& p : told_) p.percent = -1;
      break;
    case Event::Kind::PortStart:
      // `quiet_` silences the start and progress lines only; outcome and summary lines are still
      // written.
      if (e.port >= names_.size() || quiet_) break;
      write(Begin("start", e.at)
                .Add("port", names_[e.port])
                .Add("path", e.path)
                .Add("image", image_.file)
                .Add("image_bytes", image_.bytes)
                .Add("image_crc", image_.crc)
                .Add("image_crc_hex", texts::Hex32(image_.crc)));
      break;
    case Event::Kind::Progress:
      if (quiet_) break;
      for (size_t i = 0; i < e.progress.size() && i < names_.size(); ++i) {
        const PortProgress& p = e.progress[i];
        PortProgress& was = told_[i];
        if (!p.started) continue;
        const int32_t percent = std::clamp(p.percent, 0, 100);
        // A line goes out only when the percentage, the bytes sent or the answered flag differs
        // from what was last told for this port. The clamped percentage is compared, so changes
        // beyond 100 do not count.
        if (percent == was.percent && p.sent == was.sent && p.answered == was.answered) continue;
        was.percent = percent;
        was.sent = p.sent;
        was.answered = p.answered;
        write(Begin("progress", e.at)
                  .Add("port", names_[i])
                  .Add("percent", percent)
                  .Add("bytes_sent", p.sent)
                  .Add("device_answered", p.answered));
      }
      break;
    case Event::Kind::PortEnd:
      if (e.port >= names_.size()) break;
      // Written as soon as the port ends, without waiting for the rest of the batch.
      write(OutcomeLine(names_[e.port], e.end, e.at, image_, version_, lang_));
      break;
    case Event::Kind::Summary:
      write(SummaryLine(e, version_));
      break;
    default: break;
  }
}

}  // namespace ravik::cli
