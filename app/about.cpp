#include "about.h"

#include "visual_style.h"

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

TAboutBox* AboutBox = nullptr;

namespace {

// The layout, in pixels at its design resolution; ScaleToDpi maps it to the
// screen's. (The program turns Qt's own scaling off.)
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

QFont AboutFont(int pixels) {
  QFont font;
  // Debian has no "MS Sans Serif"; DejaVu Sans stands in for it.
  font.setFamilies({QStringLiteral("MS Sans Serif"), QStringLiteral("DejaVu Sans")});
  font.setPixelSize(pixels);
  return font;
}

QLabel* NamedLabel(const QString& objectName, const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setObjectName(objectName);
  return label;
}

// A length or a position in the layout, at `factor`. Rectangles scale their
// edges, so neighbours that touch keep touching.
int Scale(int pixels, double factor) { return qRound(pixels * factor); }
QRect Scale(const QRect& rect, double factor) {
  const int left = Scale(rect.left(), factor);
  const int top = Scale(rect.top(), factor);
  return QRect(left, top, Scale(rect.left() + rect.width(), factor) - left,
               Scale(rect.top() + rect.height(), factor) - top);
}
QPoint Scale(const QPoint& point, double factor) {
  return QPoint(Scale(point.x(), factor), Scale(point.y(), factor));
}

double ScreenDpi(const QScreen* screen) {
  return screen ? screen->logicalDotsPerInch() : TAboutBox::kDesignDpi;
}

}  // namespace

TAboutBox::TAboutBox(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      centring_(this, [this] {
        const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
        return shownOn ? shownOn->geometry() : QRect();
      }) {
  // A dialog with a close button only, fixed in size: it has no place in a
  // minimized or maximized state, whatever a window manager offers.
  new RefusedStates(this, Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
  setObjectName(QStringLiteral("AboutBox"));
  setWindowTitle(QStringLiteral("About"));
  // Black is the box's own text colour; an applied style overrides it with
  // its text colour, as styles do for every label and button.
  if (ravik::ActiveStyleName().isEmpty()) {
    QPalette blackText = palette();
    blackText.setColor(QPalette::WindowText, Qt::black);
    blackText.setColor(QPalette::ButtonText, Qt::black);
    setPalette(blackText);
  }
  setSizeGripEnabled(false);

  Panel1 = new QFrame(this);
  Panel1->setObjectName(QStringLiteral("Panel1"));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setLineWidth(1);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(QStringLiteral("ProgramIcon"));

  ProductName = NamedLabel(QStringLiteral("ProductName"), QStringLiteral("Product Name"), Panel1);
  Version = NamedLabel(QStringLiteral("Version"), QStringLiteral("Version"), Panel1);
  Copyright = NamedLabel(QStringLiteral("Copyright"), QStringLiteral("Copyright"), Panel1);

  Comments = NamedLabel(QStringLiteral("Comments"), QStringLiteral("Comments"), Panel1);
  Comments->setWordWrap(true);
  Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  OKButton = new QPushButton(QStringLiteral("OK"), this);
  OKButton->setObjectName(QStringLiteral("OKButton"));
  OKButton->setDefault(true);
  ScaleToDpi(ScreenDpi(QGuiApplication::primaryScreen()));
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  setTabOrder(Panel1, OKButton);
  OKButton->setFocus();
}

void TAboutBox::ScaleToDpi(double dpi) {
  const double factor = dpi / kDesignDpi;
  setFont(AboutFont(Scale(kFontPixelHeight, factor)));
  setFixedSize(Scale(kClientSize.width(), factor), Scale(kClientSize.height(), factor));
  Panel1->setGeometry(Scale(kPanelGeometry, factor));
  ProgramIcon->setGeometry(Scale(kProgramIconGeometry, factor));
  for (auto [label, position] : {std::pair{ProductName, kProductNamePosition},
                                 std::pair{Version, kVersionPosition},
                                 std::pair{Copyright, kCopyrightPosition}}) {
    label->move(Scale(position, factor));
    label->adjustSize();
  }
  const int commentsWidth = Scale(kCommentsPosition.x() + kCommentsWidth, factor) -
                            Scale(kCommentsPosition.x(), factor);
  Comments->setGeometry(QRect(Scale(kCommentsPosition, factor),
                              QSize(commentsWidth, Comments->heightForWidth(commentsWidth))));
  OKButton->setGeometry(Scale(kOkButtonGeometry, factor));
  scaledDpi_ = dpi;
}

void TAboutBox::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  if (event->spontaneous()) return;
  // The screen it opens on may have another DPI than the primary one.
  if (const double dpi = ScreenDpi(screen()); dpi != scaledDpi_) ScaleToDpi(dpi);
  centring_.Start();
  OKButton->setFocus();
}

bool TAboutBox::event(QEvent* event) {
  if (event->type() == QEvent::Hide) centring_.Stop();
  return QDialog::event(event);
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
