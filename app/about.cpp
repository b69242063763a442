#include "about.h"

#include "visual_style.h"

#include <QFont>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

TAboutBox* AboutBox = nullptr;

namespace {

// Geometry is in device-independent pixels; Qt's high-DPI scaling maps them
// to the screen, which is how the box follows the screen's DPI.
constexpr QSize kClientSize(367, 268);
constexpr QRect kPanelGeometry(10, 10, 346, 198);
constexpr QRect kProgramIconGeometry(10, 10, 80, 70);
constexpr QPoint kProductNamePosition(108, 20);
constexpr QPoint kVersionPosition(108, 49);
constexpr QPoint kCopyrightPosition(10, 98);
constexpr QPoint kCommentsPosition(10, 128);
// Wrapped text needs a width; this one leaves the same 10-pixel margin on the
// right of the panel as on the left.
constexpr int kCommentsWidth = 326;
constexpr QRect kOkButtonGeometry(148, 219, 80, 41);
constexpr int kFontPixelHeight = 14;

QFont AboutFont() {
  QFont font;
  // Debian has no "MS Sans Serif"; DejaVu Sans stands in for it.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(kFontPixelHeight);
  return font;
}

QLabel* AutoSizedLabel(const QString& objectName, const QString& text, QPoint position,
                       QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(objectName);
  label->move(position);
  label->adjustSize();
  return label;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  setFont(AboutFont());
  // Black is the box's own text colour; an applied style overrides it with
  // its text colour, as styles do for every label and button.
  if (ravik::ActiveStyleName().isEmpty()) {
    QPalette blackText = palette();
    blackText.setColor(QPalette::WindowText, Qt::black);
    blackText.setColor(QPalette::ButtonText, Qt::black);
    setPalette(blackText);
  }
  setFixedSize(kClientSize);
  setSizeGripEnabled(false);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setLineWidth(1);
  Panel1->setGeometry(kPanelGeometry);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));
  ProgramIcon->setGeometry(kProgramIconGeometry);

  ProductName = AutoSizedLabel(QStringLiteral("ProductName"), QStringLiteral("Product Name"),
                               kProductNamePosition, Panel1);
  Version = AutoSizedLabel(QStringLiteral("Version"), QStringLiteral("Version"), kVersionPosition, Panel1);
  Copyright =
      AutoSizedLabel(QStringLiteral("Copyright"), QStringLiteral("Copyright"), kCopyrightPosition, Panel1);

  Comments = new QLabel(QStringLiteral("Comments"), Panel1);
  Comments->setObjectName(QStringLiteral("Comments"));
  Comments->setWordWrap(true);
  Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  Comments->setGeometry(kCommentsPosition.x(), kCommentsPosition.y(), kCommentsWidth,
                        Comments->heightForWidth(kCommentsWidth));

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setGeometry(kOkButtonGeometry);
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  setTabOrder(Panel1, OKButton);
  OKButton->setFocus();
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  if (const QScreen* shownOn = screen()) {
    QRect frame = frameGeometry();
    frame.moveCenter(shownOn->geometry().center());
    move(frame.topLeft());
  }
  OKButton->setFocus();
}

void TAboutBox::keyPressEvent(QKeyEvent* event) {
  // The box has no Cancel button, so Escape is not bound to anything; only OK,
  // Enter or the frame's close button end it.
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    event->accept();
    return;
  }
  QDialog::keyPressEvent(event);
}
