#pragma once

// Small controls that give Qt widgets the behaviour the window's layout
// expects of its class library: a combo box whose drop-down can be handled
// before the list opens, self-sizing labels, plain pictures and a file-open
// dialog component with a filter in "description|pattern|..." notation.

#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPixmap>
#include <QPushButton>
#include <QRect>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <functional>

#include "window_placement.h"

// An editable combo box that runs OnDropDown each time its list is about to
// drop down (arrow click, Alt+Down, F4); the list opens afterwards only if
// OnDropDown says so (the window's logic decides, MainWindowLogic::
// DropDownList). The list shows up to kDropDownRows rows.
// Like its font, every part of it is in device pixels: the arrow button is
// 19 pixels wide (as laid out at 96 DPI) on a screen of any DPI.
class TComboBox : public QComboBox {
 public:
  static constexpr int kDropDownRows = 8;

  explicit TComboBox(QWidget* parent = nullptr);

  // Returns whether the list opens now.
  std::function<bool()> OnDropDown;

  // Sets the text field and shows the text from its start, as an edit field
  // that does not have the focus does.
  void SetText(const QString& text);

  void showPopup() override;

 protected:
  void initStyleOption(QStyleOptionComboBox* option) const override;
};

// A push button that Enter (main or keypad) presses while it has the focus,
// as Space does. Qt leaves Enter to the default button of a dialog only.
class TButton : public QPushButton {
 public:
  explicit TButton(const QString& text, QWidget* parent = nullptr);

 protected:
  void keyPressEvent(QKeyEvent* event) override;
};

// A message box at least as wide as its title bar needs to show the whole
// caption beside the window's icon and buttons (Qt sizes a box to its text),
// centred on the screen once its size is final.
class TMessageBox : public QMessageBox {
 public:
  TMessageBox(const QString& caption, const QString& text);

  // The client width a title bar needs for `caption` in `font` (bold, as
  // title bars draw it).
  static int CaptionWidth(const QString& caption, const QFont& font);

 protected:
  void showEvent(QShowEvent* event) override;
  bool event(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void FitCaption();
  FrameCentring centring_;
};

// A label that sizes itself to its text, keeping its top-left corner, and has
// no background of its own.
class TLabel : public QLabel {
 public:
  explicit TLabel(const QString& text, QWidget* parent = nullptr);

  void SetCaption(const QString& text);
  QString Caption() const { return text(); }
  void AdjustBounds();
};

// A picture, either at its own size or stretched over the whole control.
class TImage : public QWidget {
 public:
  explicit TImage(QWidget* parent = nullptr);

  void SetPicture(const QPixmap& picture);
  const QPixmap& Picture() const { return picture_; }
  bool Stretch = false;

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap picture_;
};

// The file-open dialog component. Filter uses the class library's notation;
// Execute converts it for Qt's dialog, runs OnShow, asks Choose for a file and
// keeps the answer in FileName.
class TOpenDialog {
 public:
  // Shows a dialog with the given Qt filter and returns the chosen path, or an
  // empty string when the user cancelled. The default is Qt's own dialog.
  using Chooser = std::function<QString(const QString& qtFilter)>;

  TOpenDialog();

  QString Filter;
  QString FileName;
  std::function<void()> OnShow;
  Chooser Choose;

  // True when the user confirmed a file.
  bool Execute();

  // "Firmware files .frw|*.frw; |All files|*.*" becomes
  // "Firmware files .frw (*.frw);;All files (*)". Patterns are separated by
  // ';' and blanks are dropped; "*.*" means every file, as it does on the
  // platform the notation comes from, so it becomes "*".
  static QString ToQtFilter(const QString& filter);

  static QString ChooseWithQtDialog(const QString& qtFilter);
};
