#pragma once

#include <QDialog>

#include "about_layout.h"
#include "window_placement.h"

class QFrame;
class QLabel;
class QPushButton;

// The about box. It keeps its placeholder texts: nothing fills in a product
// name, version or comment, and it stays in English whatever the window's
// language. It is created hidden at start-up and only shown on request.
class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

  // The layout was made at this many pixels per inch; the box is scaled from
  // it to the DPI of the screen it is on (at 96 DPI it is 0.8 times as large).
  static constexpr double kDesignDpi = ravik::ui::kAboutDesignDpi;
  void ScaleToDpi(double dpi);

  QFrame* Panel1;
  QLabel* ProgramIcon;
  QLabel* ProductName;
  QLabel* Version;
  QLabel* Copyright;
  QLabel* Comments;
  QPushButton* OKButton;

 protected:
  void showEvent(QShowEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  bool event(QEvent* event) override;

 private:
  double scaledDpi_ = 0.0;
  // Centred on its screen frame included, as the main window and the
  // message boxes are: the frame is known only once a window manager has
  // framed the shown box.
  FrameCentring centring_;
};

extern TAboutBox* AboutBox;
