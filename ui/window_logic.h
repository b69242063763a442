#pragma once

// What the main window does, written once for every toolkit: creation, port
// discovery, the file choice, Start through the update unit, the display of
// progress and outcome, the language switch and the close handlers. A toolkit
// supplies the controls and the rest through WindowView, and a Dispatcher
// that runs the worker's synchronized calls on its main thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/update_progress.h"
#include "engine/update_unit.h"
#include "serial/open_stop.h"
#include "texts/texts.h"
#include "window_layout.h"
#include "window_view.h"

namespace ravik::ui {

// A close must not keep the program alive: the worker's port calls are
// cancelled first, so it normally ends within microseconds of this.
inline constexpr std::chrono::milliseconds kCloseWait{800};

// One entry of a file dialog's filter: its description and its patterns,
// blanks dropped ("*.frw; " gives "*.frw").
struct FilterEntry {
  std::string description;
  std::vector<std::string> patterns;
};
// "desc|pattern;pattern|desc|pattern" into its entries. An entry without a
// pattern gets "*.*".
std::vector<FilterEntry> ParseFilter(const std::string& filter);

class MainWindowLogic {
 public:
  explicit MainWindowLogic(Dispatcher& dispatcher);
  ~MainWindowLogic();
  MainWindowLogic(const MainWindowLogic&) = delete;
  MainWindowLogic& operator=(const MainWindowLogic&) = delete;

  // The toolkit's controls, once they are built from the layout; the anchors
  // are taken from the layout then.
  void Attach(WindowView* view);

  // The window's own state.
  std::string FirmwareFileName = "0";  // "0" until a file has been chosen
  int32_t PortCount = 0;               // ports the last discovery listed
  uint8_t Language = 0;                // 0 Russian, 1 English

  // A close of the window (a window manager's, FileExit1Execute, a session
  // ending), in the order every window runs it: FormCloseQuery, FormClose.
  // The toolkit destroys the window afterwards.
  void CloseWindow();
  // The window's end, however many ways reach it (its destruction by the
  // system, then its object's): FormDestroy runs once.
  void WindowDestroyed();
  // A selector's list is about to drop down: its handler runs (the port
  // discovery, or the file dialog), and the answer says whether the list
  // opens now. It opens only if the window is still there and the selector
  // still on, shown and not empty: never an empty list after a dialog.
  bool DropDownList(Control list);

  // The handlers, with the layout's names.
  void FormCreate();
  void FormCloseQuery();
  void FormClose();
  void FormDestroy();
  void ComboBox_PortChange();
  void FileOpen1Execute();
  // Loads the named image as a choice in the file dialog would: the file the
  // window was opened with (a .frw file opened from the desktop, on Windows).
  void OpenFirmwareFile(const std::string& path);
  void Button_StartClick();
  void ComboBox_LangSelect();
  void OpenPort(const std::string& portName);
  // Runs on the main thread inside the worker's Synchronize: at every progress
  // report, and once more at the end with `finished` set.
  void ShowProgress(const UpdateProgress& progress);

  // The placement rules applied at the client width the window has now; a
  // control with an anchor keeps it in the layout's frame.
  void CentreHorizontally(Control control);
  void AlignRight(Control control);
  // Puts every anchored control where its anchors say for the client size now.
  void ApplyAnchors();
  // A label's caption; a label that sizes itself keeps its left edge, so a
  // centred label's centre moves by half the change in width.
  void SetLabelCaption(Control label, const std::string& text);

  // Where port names live (see UpdateUnit::Open).
  void SetDeviceDirectory(const std::string& directory) { deviceDirectory_ = directory; }
  const std::string& DeviceDirectory() const { return deviceDirectory_; }

  // Why the last OpenPort failed, in the system's words (not shown in the box,
  // whose text is fixed).
  const std::string& LastPortError() const { return lastPortError_; }
  bool Closing() const { return closing_; }

  UpdateUnit& Unit() { return unit_; }
  const UpdateUnit& Unit() const { return unit_; }

  // A bilingual text in the current language.
  const char* Pick(const texts::BilingualText& text) const { return texts::PickUtf8(text, Language); }

 private:
  struct Anchor {
    Control control;
    bool centred;         // no horizontal anchor: the centre keeps its fraction of the width
    int bottomGap;        // distance from the bottom edge
    double layoutCentre;  // centred ones: the centre's x in the layout's width
  };

  Anchor* FindAnchor(Control control);
  void Message(const texts::BilingualText& text, MessageKind kind = MessageKind::Plain);
  void StopRunningUpdate();
  void RestoreFocus();
  void GiveControlsBack();
  void HideResults();
  bool OpenAcrossNetwork(const std::string& portName);
  void NetworkOpenEnded(serial::OpenResult& opened);
  void StartOnOpenPort();
  void EndOpening();

  Dispatcher& dispatcher_;
  UpdateUnit unit_;
  WindowView* view_ = nullptr;
  std::string deviceDirectory_;
  std::string lastPortError_;
  std::vector<Anchor> anchors_;
  bool closing_ = false;
  bool destroyed_ = false;
  // Dies with this object, so a handler that showed a box can tell whether
  // the window is still there when the box returns.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  // A network port's open takes seconds at worst: it runs on a thread of its
  // own, ended by a close, joined here and in the destructor.
  bool opening_ = false;
  std::unique_ptr<serial::OpenStop> openStop_;
  std::thread opener_;
};

}  // namespace ravik::ui
