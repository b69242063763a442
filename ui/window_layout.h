#pragma once

// The main window's layout, written once: every control with its place, size,
// font, anchors, first text and first state, in stacking order (back to
// front). Both windows, Qt's and the native Win32 one, build their controls
// from this table, and the window's behaviour (window_logic.h) names controls
// by it. No toolkit here.

#include <array>
#include <cstdint>
#include <string_view>

#include "texts/texts.h"

namespace ravik::ui {

enum class Control : uint8_t {
  Image1,
  Label1,
  Label2,
  Label_CRC,
  Label_CRC_FD,
  Label4,
  Label5,
  Image2,
  Label6,
  CGauge1,
  Label3,
  ComboBox_Port,
  Button_Start,
  ComboBox_File,
  ComboBox_Lang,
};
inline constexpr int kControlCount = 15;

enum class ControlKind : uint8_t { Picture, Label, Gauge, ComboBox, Button };

// Fonts by pixel height: the window's 19-pixel character height, the
// controls' 23, and the language selector's 23-pixel cell (ascent plus
// descent), whose character height is whatever fits in it.
enum class FontRole : uint8_t { Window, Control, ControlCell };

enum class Anchoring : uint8_t {
  LeftTop,     // stays where it is
  LeftBottom,  // keeps its distance from the left and the bottom edge
  Bottom,      // keeps its distance from the bottom; its centre keeps its share of the width
  Fill,        // covers the whole client area
};

// Where FormCreate puts a control horizontally.
enum class Placement : uint8_t { AsLaidOut, Centred, RightAligned };

struct Rgb8 {
  uint8_t red, green, blue;
  friend constexpr bool operator==(const Rgb8&, const Rgb8&) = default;
};

struct ControlLayout {
  Control id;
  const char* name;  // the layout's name, as both toolkits call the control
  ControlKind kind;
  int left, top;
  int width, height;  // a label sizes itself to its text: these are the layout's figures
  FontRole font;
  const char* text;  // first text, UTF-8; null for none
  bool visible;
  bool enabled;
  Anchoring anchoring;
  Placement placement;
};

inline constexpr int kClientWidth = 750;
inline constexpr int kClientHeight = 506;
// Right-aligned controls end this far from the right edge.
inline constexpr int kRightMargin = 10;

inline constexpr const char* kFontFamily = "Bahnschrift Condensed";
inline constexpr int kWindowFontPixels = 19;
inline constexpr int kControlFontPixels = 23;

inline constexpr Rgb8 kSuccessColour{0, 128, 0};    // Label4, Label6
inline constexpr Rgb8 kFailureColour{255, 0, 0};    // Label5
inline constexpr Rgb8 kDisabledText{128, 128, 128};  // the style's disabled text
inline constexpr Rgb8 kGaugeBar{72, 121, 163};
inline constexpr Rgb8 kGaugeField{50, 50, 50};
inline constexpr Rgb8 kGaugeBorder{0, 0, 0};
inline constexpr int kGaugeMin = 0;
inline constexpr int kGaugeMax = 100;
// A combo box's list shows this many rows before it scrolls.
inline constexpr int kDropDownRows = 8;

// A disabled label keeps its hue: its colour halfway to the disabled grey.
constexpr Rgb8 DimmedColour(Rgb8 colour) {
  return {static_cast<uint8_t>((colour.red + kDisabledText.red) / 2),
          static_cast<uint8_t>((colour.green + kDisabledText.green) / 2),
          static_cast<uint8_t>((colour.blue + kDisabledText.blue) / 2)};
}

using texts::kCrcLabelInitial;
using texts::kLabel1Initial;
using texts::kLabel2Initial;
using texts::kLanguageCaption;
using texts::kPercentInitial;

// Back to front. Label3 sizes itself to its text like the other labels, so a
// stand-in face wider than the layout's never cuts "Язык | Language" off.
inline constexpr std::array<ControlLayout, kControlCount> kLayout{{
    {Control::Image1, "Image1", ControlKind::Picture, 0, 0, kClientWidth, kClientHeight, FontRole::Window,
     nullptr, true, true, Anchoring::Fill, Placement::AsLaidOut},
    {Control::Label1, "Label1", ControlKind::Label, 64, 199, 39, 23, FontRole::Window, kLabel1Initial, false,
     true, Anchoring::LeftTop, Placement::AsLaidOut},
    {Control::Label2, "Label2", ControlKind::Label, 157, 177, 42, 23, FontRole::Window, kLabel2Initial, false,
     true, Anchoring::LeftTop, Placement::AsLaidOut},
    {Control::Label_CRC, "Label_CRC", ControlKind::Label, 64, 177, 65, 23, FontRole::Window, kCrcLabelInitial,
     false, true, Anchoring::LeftTop, Placement::AsLaidOut},
    {Control::Label_CRC_FD, "Label_CRC_FD", ControlKind::Label, 129, 199, 65, 23, FontRole::Window,
     kCrcLabelInitial, false, true, Anchoring::LeftTop, Placement::AsLaidOut},
    {Control::Label4, "Label4", ControlKind::Label, 34, 143, 165, 28, FontRole::Control,
     texts::kSuccessLabel.russian, false, false, Anchoring::Bottom, Placement::Centred},
    {Control::Label5, "Label5", ControlKind::Label, 32, 143, 206, 28, FontRole::Control,
     texts::kFailureLabel.russian, false, true, Anchoring::Bottom, Placement::Centred},
    {Control::Image2, "Image2", ControlKind::Picture, 318, 37, 148, 69, FontRole::Window, nullptr, true, true,
     Anchoring::LeftBottom, Placement::Centred},
    {Control::Label6, "Label6", ControlKind::Label, 386, 388, 24, 28, FontRole::Control, kPercentInitial, false,
     false, Anchoring::Bottom, Placement::Centred},
    {Control::CGauge1, "CGauge1", ControlKind::Gauge, 157, 290, 468, 42, FontRole::Window, nullptr, true, true,
     Anchoring::LeftBottom, Placement::Centred},
    {Control::Label3, "Label3", ControlKind::Label, 637, 8, 105, 23, FontRole::Window, kLanguageCaption, true,
     true, Anchoring::LeftBottom, Placement::RightAligned},
    {Control::ComboBox_Port, "ComboBox_Port", ControlKind::ComboBox, 256, 192, 264, 36, FontRole::Control,
     texts::kPortPlaceholder.russian, true, true, Anchoring::LeftBottom, Placement::Centred},
    {Control::Button_Start, "Button_Start", ControlKind::Button, 336, 346, 116, 36, FontRole::Control,
     texts::kStartCaption.russian, true, true, Anchoring::LeftBottom, Placement::Centred},
    {Control::ComboBox_File, "ComboBox_File", ControlKind::ComboBox, 256, 242, 264, 36, FontRole::Control,
     texts::kFilePlaceholder.russian, true, true, Anchoring::LeftBottom, Placement::Centred},
    {Control::ComboBox_Lang, "ComboBox_Lang", ControlKind::ComboBox, 639, 37, 103, 31, FontRole::ControlCell,
     texts::kRussianEntry, true, true, Anchoring::LeftBottom, Placement::RightAligned},
}};

constexpr const ControlLayout& LayoutOf(Control control) { return kLayout[static_cast<size_t>(control)]; }

// The result labels' own text colours; null for the style's text colour.
constexpr const Rgb8* TextColour(Control control) {
  switch (control) {
    case Control::Label4:
    case Control::Label6:
      return &kSuccessColour;
    case Control::Label5:
      return &kFailureColour;
    default:
      return nullptr;
  }
}

// The language selector's entries, in order.
inline constexpr std::array<const char*, 2> kLanguageEntries{texts::kRussianEntry, texts::kEnglishEntry};

// The order Tab walks the controls in.
inline constexpr std::array<Control, 4> kTabOrder{Control::ComboBox_Port, Control::Button_Start,
                                                  Control::ComboBox_File, Control::ComboBox_Lang};

// The order FormCreate centres controls in, then right-aligns them.
inline constexpr std::array<Control, 8> kCentredAtCreation{
    Control::Label4, Control::Label5, Control::Label6, Control::Image2,
    Control::ComboBox_Port, Control::ComboBox_File, Control::CGauge1, Control::Button_Start};
inline constexpr std::array<Control, 2> kRightAlignedAtCreation{Control::Label3, Control::ComboBox_Lang};

// The placement rules of the layout: centre in the client width (both
// halvings truncated), or right-align with the margin.
constexpr int CentredLeft(int clientWidth, int width) { return clientWidth / 2 - width / 2; }
constexpr int RightAlignedLeft(int clientWidth, int width) { return clientWidth - width - kRightMargin; }

// Finds a control by its layout name; false when there is none.
bool FindControl(std::string_view name, Control* found);

}  // namespace ravik::ui
