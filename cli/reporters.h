#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cli/events.h"
#include "cli/json_line.h"
#include "cli/output_thread.h"

// The reporters: each turns the batch's events into one kind of output, on
// the output thread.

namespace ravik::cli {

// Sizes, rates and times as the bar and the closing line show them.
std::string ByteAmount(uint64_t bytes, uint64_t scale, uint8_t lang);  // in the unit that suits `scale`
std::string ByteNumber(uint64_t bytes, uint64_t scale, uint8_t lang);  // the same without the unit
std::string Rate(double bytesPerSecond, uint8_t lang);                 // "10.8 KiB/s"
std::string Clock(double seconds);                                     // "0:07", "1:02:03"
// "65536 bytes in 5.92 s, 10.8 KiB/s, 0.96 of the line"
std::string ClosingFigures(const PortEnd& end, uint8_t lang);

// One row of progress fitted to `columns`: the name shortened in the middle
// to `nameWidth` at most (within the first `shared` characters, which the
// other rows' names begin with too, where that keeps the rest), the bar, the
// percent, then as many of the figures (bytes done of all, rate, elapsed,
// time left) and the state as fit. Never wider than columns - 1, so that no
// terminal wraps it.
std::string ProgressRow(const std::string& name, size_t nameWidth, const PortProgress& p, const std::string& state,
                        size_t columns, uint8_t lang, size_t shared = 0);

// The table that ends a run of several ports: port, code, outcome, bytes,
// time. With `columns` (a terminal's width) the names give way, shortened
// where they begin alike, so that no line is wider than columns - 1; with 0
// (a file or a pipe) each name is shown up to 64 characters.
std::string SummaryTable(const std::vector<SummaryRow>& rows, uint8_t lang, size_t columns);

// How the ports' progress is shown on standard error while they run.
enum class ViewMode {
  None,   // nothing (--quiet, or one port off a terminal)
  Bar,    // one port on a terminal: one bar, redrawn in place
  Rows,   // several ports on a terminal: a row each, redrawn in place
  Lines,  // several ports off a terminal: a line at each start and end
};

struct ViewChoice {
  bool quiet = false;
  bool verbose = false;
  bool terminal = false;       // standard error is a terminal
  bool drawsInPlace = false;   // and takes ANSI sequences
  bool traceOnStderr = false;  // --trace=- shares it
};
ViewMode ChooseView(const ViewChoice& choice, size_t ports);

// The bar, the rows or the lines of progress, the -v steps and notices, and
// the closing line of each port on a terminal.
class TerminalReporter : public Reporter {
 public:
  TerminalReporter(ViewChoice choice, uint8_t lang) : choice_(choice), lang_(lang) {}
  void Take(const Event& event, Streams& streams) override;

 private:
  void Draw(const std::vector<PortProgress>& ports, Streams& streams, bool final);
  std::string StateWords(const PortProgress& p) const;
  void EndDrawing(Streams& streams);

  const ViewChoice choice_;
  const uint8_t lang_;
  ViewMode mode_ = ViewMode::None;
  std::vector<std::string> shown_;
  std::vector<PortEnd> ends_;
  std::vector<bool> ended_;
  std::vector<PortProgress> last_;
  size_t nameWidth_ = 0;
  size_t shared_ = 0;  // characters every shown name begins with
  size_t drawnRows_ = 0;
  bool barDrawn_ = false;
  std::string lastDrawing_;
};

// What a person reads at the end: each port's outcome in two lines (the
// success line on `human`), the table of several ports, the count of boards.
class PersonReporter : public Reporter {
 public:
  PersonReporter(bool quiet, bool humanOnStdout, uint8_t lang) : quiet_(quiet), toStdout_(humanOnStdout), lang_(lang) {}
  void Take(const Event& event, Streams& streams) override;

 private:
  const bool quiet_;
  const bool toStdout_;
  const uint8_t lang_;
  bool loop_ = false;
  std::vector<PortEnd> ends_;
  std::vector<bool> ended_;
};

// --json: one object per line on standard output.
struct JsonImage {
  std::string file;
  uint32_t bytes = 0;
  uint32_t crc = 0;
};

// The outcome of one board as a JSON object: the line of --json and of the
// log of --log. `port` as given, `at` the event's time.
JsonLine OutcomeLine(const std::string& port, const PortEnd& end, double at, const JsonImage& image,
                     const std::string& version, uint8_t lang);

// The summary alone (a usage error, which ends the program before any
// output began, writes it itself).
JsonLine SummaryLine(const Event& summary, const std::string& version);

class JsonReporter : public Reporter {
 public:
  // `quiet`: the outcomes and the summary only.
  JsonReporter(JsonImage image, uint8_t lang, std::string version, bool quiet = false)
      : image_(std::move(image)), lang_(lang), version_(std::move(version)), quiet_(quiet) {}
  void Take(const Event& event, Streams& streams) override;

 private:
  const JsonImage image_;
  const uint8_t lang_;
  const std::string version_;
  const bool quiet_;
  std::vector<std::string> names_;
  std::vector<PortProgress> told_;
};

}  // namespace ravik::cli
