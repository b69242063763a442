#pragma once

// The tool's one working window on Win32. What its handlers do is the
// window's shared logic (ui/window_logic.h), the same as on Qt; this class
// supplies the native controls, their painting in the style's colours, the
// message boxes, the file dialog and the dispatcher.

#include "win32_text.h"

#include <array>
#include <functional>
#include <memory>

#include "style_file.h"
#include "win32_dispatcher.h"
#include "win32_pictures.h"
#include "window_layout.h"
#include "window_logic.h"

namespace ravik::ui {

// Messages no control sends: the window's two operations that nothing is
// bound to, reachable by a program that drives the window (the tests).
inline constexpr UINT kHelpAboutMessage = WM_APP + 2;
inline constexpr UINT kFileExitMessage = WM_APP + 3;
// A combo box's list is about to drop down: its handler runs from here, once
// the combo box has finished its own mouse handling.
inline constexpr UINT kDropDownMessage = WM_APP + 4;

// Child window ids: 100 + the control's place in the layout table.
inline constexpr int kFirstControlId = 100;
constexpr int ControlId(Control control) { return kFirstControlId + static_cast<int>(control); }

inline constexpr wchar_t kWindowClassName[] = L"RavikUpdateWindow";

class TSDIAppForm {
 public:
  TSDIAppForm(HINSTANCE instance, const StyleColours& colours);
  ~TSDIAppForm();
  TSDIAppForm(const TSDIAppForm&) = delete;
  TSDIAppForm& operator=(const TSDIAppForm&) = delete;

  // Builds the window hidden, centred on the screen, with every control, and
  // runs FormCreate. False when the system refused to make the window.
  bool Create();
  void Show(int showCommand);
  HWND Handle() const { return window_; }

  // The message loop's keyboard handling (Tab, Enter, arrows); true when the
  // message was handled.
  bool PreTranslate(MSG* message);

  void FileExit1Execute();
  void HelpAbout1Execute();
  // Shows the about box modally; the program hands it over.
  std::function<void()> ShowAbout;

  MainWindowLogic& Logic() { return logic_; }

 private:
  class View;
  friend class View;

  struct ControlWindow {
    HWND window = nullptr;
    HFONT font = nullptr;
  };

  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK LabelProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PictureProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK GaugeProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK ComboProc(HWND combo, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                    DWORD_PTR data);
  static void RegisterClasses(HINSTANCE instance);

  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void BuildControls();
  void OnCommand(int id, int code);
  void OnDropDown(Control control);
  void ComposeBackground();
  // Copies the window's background under `child` into `dc`.
  void PaintBackgroundOf(HWND child, HDC dc, int width, int height);
  void PaintLabel(HWND label, HDC dc);
  void PaintGauge(HWND gauge, HDC dc);
  void DrawButton(const DRAWITEMSTRUCT& item);
  void PaintComboFrame(HWND combo);
  void SetBorderless(bool borderless);
  void SetComboHeight(HWND combo, int height);
  void SizeLabelToText(Control control);
  HWND ControlWindowOf(HWND focus) const;
  HWND Window(Control control) const { return controls_[static_cast<size_t>(control)].window; }
  HFONT MakeFont(FontRole role) const;

  HINSTANCE instance_;
  StyleColours colours_;
  Win32Dispatcher dispatcher_;
  MainWindowLogic logic_;
  std::unique_ptr<View> view_;
  HWND window_ = nullptr;
  std::array<ControlWindow, kControlCount> controls_{};
  HFONT windowFont_ = nullptr;
  HBRUSH fieldBrush_ = nullptr;
  HBRUSH windowBrush_ = nullptr;
  Picture logo_;
  // The client area's background (the face colour under the stretched
  // picture), kept in a memory DC; labels and the logo paint from it.
  HDC composite_ = nullptr;
  HBITMAP compositeBitmap_ = nullptr;
  HGDIOBJ compositeOld_ = nullptr;
  int compositeWidth_ = 0;
  int compositeHeight_ = 0;
  int gaugeValue_ = kGaugeMin;
  bool borderless_ = false;
  // The control that last had the focus, and the one that had it at Start.
  HWND lastFocus_ = nullptr;
  HWND focusAtStart_ = nullptr;
  // The list that is being opened from kDropDownMessage, whose CBN_DROPDOWN
  // must not start its handler again.
  int openingList_ = 0;
  int boxesUp_ = 0;
};

extern TSDIAppForm* SDIAppForm;

// The face the layout's font resolves to here: "Bahnschrift Condensed", or the
// first of its stand-ins that the system has.
const wchar_t* LayoutFace();

}  // namespace ravik::ui
