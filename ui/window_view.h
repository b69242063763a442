#pragma once

// What the window's behaviour (window_logic.h) asks of a toolkit: its
// controls, the frame, message boxes, the file dialog and the message loop.
// Qt's window and the native Win32 window each implement it. Texts are UTF-8.

#include <optional>
#include <string>
#include <vector>

#include "window_layout.h"

namespace ravik::ui {

// Which box is up. The outcome's box at the end of an update is shown while
// the window has no frame and every control is off; a close of the window
// must still reach the window then, and it dismisses the box.
enum class MessageKind { Plain, Outcome };

// How each kind of box behaves, the same in every window. A box shown while
// the controls are on blocks the program's windows, so no second Start or
// file choice runs inside it. The outcome's box blocks nothing: the window
// has no frame and every control is off then, and a close of the window must
// still reach it (and dismisses the box). Having no owner, it would sink
// behind the window at a click on the window, so it is kept in front.
struct MessageBehaviour {
  bool blocksProgram;
  bool keptInFront;
};
constexpr MessageBehaviour BehaviourOf(MessageKind kind) {
  return kind == MessageKind::Outcome ? MessageBehaviour{false, true} : MessageBehaviour{true, false};
}

class WindowView {
 public:
  virtual ~WindowView() = default;

  // The client area's size now.
  virtual int ClientWidth() const = 0;
  virtual int ClientHeight() const = 0;

  // A control's rectangle in client pixels.
  virtual int Left(Control control) const = 0;
  virtual int Top(Control control) const = 0;
  virtual int Width(Control control) const = 0;
  virtual void Move(Control control, int left, int top) = 0;

  // The text a control shows: a combo box's edit text, a button's caption, a
  // label's caption. Setting a label's text sizes the label to it, keeping its
  // top-left corner; a combo box shows a text set here from its start.
  virtual std::string Text(Control control) const = 0;
  virtual void SetText(Control control, const std::string& text) = 0;

  virtual void SetVisible(Control control, bool visible) = 0;
  virtual void SetEnabled(Control control, bool enabled) = 0;
  virtual bool IsVisible(Control control) const = 0;
  virtual bool IsEnabled(Control control) const = 0;

  // The gauge; it holds any value within its range and repaints only when
  // the percentage it shows changes.
  virtual void SetProgress(int value) = 0;

  // A combo box's selected entry, -1 for none.
  virtual int SelectedIndex(Control control) const = 0;
  // Replaces a combo box's entries; no entry is selected afterwards and its
  // text is empty.
  virtual void SetEntries(Control control, const std::vector<std::string>& entries) = 0;
  virtual int EntryCount(Control control) const = 0;

  // No frame while an update runs, the sizeable one otherwise; the client
  // area keeps its size and place.
  virtual void SetBorderless(bool borderless) = 0;

  // A box with no owner, OK only; returns when it is closed.
  virtual void ShowMessage(const std::string& text, const std::string& caption, MessageKind kind) = 0;
  // Dismisses any box ShowMessage has up (a close of the window does).
  virtual void DismissMessages() = 0;

  // The file-open dialog with a filter in "description|patterns|..."
  // notation; the chosen path, or nothing when the user cancelled.
  virtual std::optional<std::string> ChooseFile(const std::string& filter) = 0;

  // Handles the pending window messages once and returns.
  virtual void ProcessMessages() = 0;

  // Keeps the control that has the focus now; RestoreFocus gives it the
  // focus again if it is enabled.
  virtual void RememberFocus() = 0;
  virtual void RestoreFocus() = 0;
};

}  // namespace ravik::ui
