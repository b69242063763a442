/*
 * Shows progress on standard error in the one form chosen at construction; a drawing call meant
 * for another mode does nothing. The view remembers what is on the screen, a bar or a number of
 * rows, so that the next Draw can overwrite it. Finish forgets both, and a later Draw starts
 * afresh below.
 */
#include "cli/progress_view.h"

#include <algorithm>

#include "cli/output.h"

namespace ravik::cli {
namespace {

std::string Bar(int32_t percent, int width) {
  const int32_t shown = std::clamp(percent, 0, 100);
  // The division rounds down, so a bar is full only at 100: 99% of 30 cells fills 29.
  const int filled = shown * width / 100;
  std::string bar(static_cast<size_t>(filled), '#');
  bar.append(static_cast<size_t>(width - filled), '-');
  return bar;
}

}  // namespace

ProgressView::ProgressView(ViewMode mode, std::vector<std::string> names) : mode_(mode) {
  for (const std::string& n : names) {
    names_.push_back(Printable(n));
    nameWidth_ = std::max(nameWidth_, DisplayWidth(names_.back()));
  }
}

void ProgressView::Draw(const std::vector<RowState>& rows) {
  if (mode_ == ViewMode::Bar && !rows.empty()) {
    // barDrawn_ is tested too because barPercent_ starts at 0, and a first 0% must still be drawn.
    if (barDrawn_ && rows.front().percent == barPercent_) return;  // nothing new to show
    barPercent_ = rows.front().percent;
    std::fprintf(stderr, "\r[%s] %d%%", Bar(rows.front().percent, 40).c_str(), std::clamp(rows.front().percent, 0, 100));
    std::fflush(stderr);
    barDrawn_ = true;
    return;
  }
  if (mode_ != ViewMode::Rows) return;
  std::string out;
  // The cursor rests below the last row after a drawing. Zero rows must send nothing, since
  // terminals commonly take a count of 0 as 1.
  if (drawnRows_ > 0) out += "\x1b[" + std::to_string(drawnRows_) + "A";  // back to the first row
  for (size_t i = 0; i < rows.size() && i < names_.size(); ++i) {
    char percent[16];
    std::snprintf(percent, sizeof percent, "%4d%%", std::clamp(rows[i].percent, 0, 100));
    // Each row is erased first, so a shorter state leaves no tail of the longer one before it.
    out += "\r\x1b[K" + PadRight(names_[i], nameWidth_) + "  [" + Bar(rows[i].percent, 30) + "] " + percent +
           "  " + rows[i].state + "\n";
  }
  // Must equal the number of rows the loop wrote, or the next drawing starts on the wrong line.
  drawnRows_ = std::min(rows.size(), names_.size());
  std::fwrite(out.data(), 1, out.size(), stderr);
  std::fflush(stderr);
}

void ProgressView::Line(size_t port, const std::string& text) {
  if (mode_ != ViewMode::Lines || port >= names_.size()) return;
  PrintLine(stderr, names_[port] + ": " + text);
}

void ProgressView::Note(const std::string& text) {
  if (mode_ != ViewMode::Bar) return;
  std::string line = barDrawn_ ? "\r\x1b[K" : "";
  line += text;
  PrintLine(stderr, line);
  // Makes the next Draw repaint the bar even when the percentage has not changed.
  barDrawn_ = false;
}

void ProgressView::Finish() {
  // Only the bar leaves its line open; rows already end with a newline.
  if (barDrawn_) {
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
  barDrawn_ = false;
  drawnRows_ = 0;  // the rows stay; later lines go below them
}

}  // namespace ravik::cli
