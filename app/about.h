#pragma once

#include <QDialog>

class QFrame;
class QLabel;
class QPushButton;

// The about box. It keeps its placeholder texts: nothing fills in a product
// name, version or comment, and it stays in English whatever the window's
// language. It is created hidden at start-up and only shown on request.
class TAboutBox : public QDialog {
 public:
  explicit TAboutBox(QWidget* parent = nullptr);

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
};

extern TAboutBox* AboutBox;
