#pragma once

// The about box's layout, written once for every toolkit: its controls in
// creation order, each with its place at the design resolution and its text
// (from texts/). The Qt box (app/about.*) and the Win32 one (win32/) build
// their controls from this table and scale it to the screen's DPI with
// ScaleAboutEdge.

#include <array>
#include <cmath>
#include <string_view>

#include "texts/texts.h"

namespace ravik::ui {

// The layout was made at this many pixels per inch (at 96 DPI the box is 0.8
// times as large).
inline constexpr double kAboutDesignDpi = 120.0;
inline constexpr int kAboutClientWidth = 367;
inline constexpr int kAboutClientHeight = 268;
// The box's font: the first face of the two that the system has (Debian has
// no "MS Sans Serif"), character height in pixels.
inline constexpr std::array<std::string_view, 2> kAboutFaces{"MS Sans Serif", "DejaVu Sans"};
inline constexpr int kAboutFontPixels = 14;

enum class AboutKind {
  Panel,        // a sunken panel
  Picture,      // the program's picture, left empty
  Label,        // sized to its text
  WrappedLabel, // as wide as the layout says, as high as its wrapped text
  Button,       // the default button, with the focus when the box opens
};

struct AboutItem {
  std::string_view name;
  AboutKind kind;
  const char* text;
  bool inPanel;  // a child of the panel, else of the box
  // In the panel's client area for the panel's controls, else the box's.
  int left, top, width, height;  // width and height 0: from the text
};

inline constexpr std::array<AboutItem, 7> kAboutLayout{{
    {"Panel1", AboutKind::Panel, "", false, 10, 10, 346, 198},
    {"ProgramIcon", AboutKind::Picture, "", true, 10, 10, 80, 70},
    {"ProductName", AboutKind::Label, texts::kAboutProductName, true, 108, 20, 0, 0},
    {"Version", AboutKind::Label, texts::kAboutVersion, true, 108, 49, 0, 0},
    {"Copyright", AboutKind::Label, texts::kAboutCopyright, true, 10, 98, 0, 0},
    // The width leaves the same 10-pixel margin on the right of the panel as
    // on the left.
    {"Comments", AboutKind::WrappedLabel, texts::kAboutComments, true, 10, 128, 326, 0},
    {"OKButton", AboutKind::Button, texts::kAboutOk, false, 148, 219, 80, 41},
}};

// A length or an edge of the layout at `dpi`. Rectangles scale their edges,
// not their sizes, so neighbours that touch keep touching.
inline int ScaleAboutEdge(int pixels, double dpi) {
  return static_cast<int>(std::lround(pixels * dpi / kAboutDesignDpi));
}

}  // namespace ravik::ui
