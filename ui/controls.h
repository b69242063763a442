#pragma once

// Small controls that give Qt widgets the behaviour the window's layout
// expects of its class library: a combo box whose drop-down can be handled
// before the list opens, self-sizing labels, plain pictures and a file-open
// dialog component with a filter in "description|pattern|..." notation.

#include <QComboBox>
#include <QLabel>
#include <QPixmap>
#include <QString>
#include <QWidget>

#include <functional>

// An editable combo box that runs OnDropDown each time its list is about to
// drop down (arrow click, Alt+Down, F4). The list opens afterwards only if it
// has entries, so a selector that is only a trigger (the file selector) shows
// no empty list after its dialog.
class TComboBox : public QComboBox {
 public:
  explicit TComboBox(QWidget* parent = nullptr);

  std::function<void()> OnDropDown;

  // Sets the text field and shows the text from its start, as an edit field
  // that does not have the focus does.
  void SetText(const QString& text);

  void showPopup() override;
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
