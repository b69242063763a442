#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace ravik::cli {

// How the ports' progress is shown on standard error while they run.
enum class ViewMode {
  None,       // nothing (--quiet)
  Bar,        // one port on a terminal: one bar, redrawn in place
  Rows,       // several ports on a terminal: a row each, redrawn in place
  Lines,      // several ports, not on a terminal: a line at each start and end
};

struct RowState {
  int32_t percent = 0;
  std::string state;  // in the user's language
};

class ProgressView {
 public:
  ProgressView(ViewMode mode, std::vector<std::string> names);

  ViewMode mode() const { return mode_; }

  // Bar and Rows: draws the current state (the rows in the order given).
  void Draw(const std::vector<RowState>& rows);
  // Lines: one line for a port.
  void Line(size_t port, const std::string& text);
  // Bar: a line of its own above the bar, which the next Draw puts back.
  void Note(const std::string& text);
  // Ends the drawing so that other lines can follow.
  void Finish();

 private:
  ViewMode mode_;
  std::vector<std::string> names_;  // printable
  size_t nameWidth_ = 0;
  size_t drawnRows_ = 0;
  bool barDrawn_ = false;
  int32_t barPercent_ = 0;
};

}  // namespace ravik::cli
