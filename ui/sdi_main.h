#pragma once

#include <QPointer>
#include <QRect>
#include <QString>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "cgauge.h"
#include "controls.h"
#include "engine/update_progress.h"
#include "engine/update_unit.h"
#include "qt_dispatcher.h"
#include "texts.h"
#include "window_logic.h"

// The tool's one working window on Qt. It hosts every handler the user can
// reach: port discovery, file choice, Start, language, and the display of
// progress and outcome. What the handlers do is the window's shared logic
// (window_logic.h), which the Win32 window uses too; this class supplies the
// Qt controls it works on. An update unit does the update: Start starts it,
// and its worker (a TMyThread) hands progress and the outcome to
// ShowProgress on this thread through Synchronize.
class TSDIAppForm : public QWidget {
 private:
  // First, so that the fields below can refer into the logic and its unit.
  ravik::ui::QtDispatcher dispatcher_;
  ravik::ui::MainWindowLogic logic_;

 public:
  explicit TSDIAppForm(QWidget* parent = nullptr);
  ~TSDIAppForm() override;

  // The window's own state, held by the logic.
  std::string& FirmwareFileName;  // "0" until a file has been chosen
  int32_t& PortCount;             // ports the last discovery listed
  uint8_t& Language;              // 0 Russian, 1 English
  // The update's fields, held by the unit and reached here by their names.
  std::shared_ptr<const std::vector<uint8_t>>& FirmwareData;
  uint32_t& FirmwareSize;
  uint32_t& FirmwareCrc;
  std::shared_ptr<ravik::serial::SerialPort>& PortHandle;
  std::atomic<int32_t>& UpdateStatus;

  // Controls, back to front.
  TImage* Image1;
  TLabel* Label1;
  TLabel* Label2;
  TLabel* Label_CRC;
  TLabel* Label_CRC_FD;
  TLabel* Label4;
  TLabel* Label5;
  TImage* Image2;
  TLabel* Label6;
  TCGauge* CGauge1;
  TLabel* Label3;
  TComboBox* ComboBox_Port;
  TButton* Button_Start;
  TComboBox* ComboBox_File;
  TComboBox* ComboBox_Lang;
  TOpenDialog OpenDialog;

  // Handlers, with the names the layout binds. The sender is never used.
  void FormCreate(QObject* Sender);
  void FormCloseQuery(QObject* Sender, bool& CanClose);
  void FormClose(QObject* Sender);
  void FormDestroy(QObject* Sender);
  void ComboBox_PortChange(QObject* Sender);
  void FileOpen1Execute(QObject* Sender);
  void Button_StartClick(QObject* Sender);
  void ComboBox_LangSelect(QObject* Sender);
  void OpenDialogShow(QObject* Sender);
  void FileExit1Execute(QObject* Sender);
  void HelpAbout1Execute(QObject* Sender);

  // Opens and configures the named port for an update (see UpdateUnit::Open).
  void OpenPort(const QString& PortName);

  // Runs on the main thread inside the worker's Synchronize: at every progress
  // report, and once more at the end with `finished` set.
  void ShowProgress(const ravik::UpdateProgress& progress);

  // The placement rules of the layout: centre in the client width (both
  // halvings truncated), or right-align with a 10-pixel margin.
  static int CentredLeft(int clientWidth, int width) { return ravik::ui::CentredLeft(clientWidth, width); }
  static int RightAlignedLeft(int clientWidth, int width) { return ravik::ui::RightAlignedLeft(clientWidth, width); }
  void CentreHorizontally(QWidget* control);
  void AlignRight(QWidget* control);

  // Where port names live; /dev unless a test points it elsewhere.
  void SetDeviceDirectory(const std::string& directory) { logic_.SetDeviceDirectory(directory); }
  const std::string& DeviceDirectory() const { return logic_.DeviceDirectory(); }

  // Shows the about box, modally; the program hands it over (the box is
  // not the window's). Empty: the About operation does nothing.
  std::function<void()> ShowAbout;

  // Message boxes: no owner window, OK only. Tests put a recorder here; the
  // default is DefaultMessageSink().
  using MessageSink = std::function<void(const QString& text, const QString& caption)>;
  MessageSink ShowMessage;
  MessageSink DefaultMessageSink();
  // A box modal for the whole program, until OK.
  static void ShowMessageBox(const QString& text, const QString& caption);
  // A box kept above `window` that blocks nothing, so a close request still
  // reaches `window` (whose close dismisses the box).
  static void ShowMessageBoxAbove(QWidget* window, const QString& text, const QString& caption);

  // The last update's worker, empty when none was started.
  std::shared_ptr<ravik::WorkerControl> Worker() const { return logic_.Unit().Control(); }
  // Why the last OpenPort failed, in the system's words (not shown in the box,
  // whose text is fixed).
  const std::string& LastPortError() const { return logic_.LastPortError(); }
  // The border style: no frame while an update runs, the sizeable frame
  // otherwise. The client area keeps its size and place across a switch.
  bool Borderless() const { return borderless_; }
  void SetBorderless(bool borderless);

 protected:
  void closeEvent(QCloseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class View;
  friend class View;

  void BuildControls();
  // The control of the layout that `widget` is; false for any other widget.
  bool ControlOf(const QWidget* widget, ravik::ui::Control* control) const;
  QWidget* Widget(ravik::ui::Control control) const;

  std::unique_ptr<View> view_;
  bool borderless_ = false;
  bool placedOnce_ = false;
  // The outcome's box is up at the end of an update.
  bool showingOutcome_ = false;
  // Where the focus was when Start was pressed; it goes back there after.
  QPointer<QWidget> focusAtStart_;
  FrameCentring centring_;
};

extern TSDIAppForm* SDIAppForm;
