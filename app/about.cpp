#include "about.h"

#include "about_layout.h"
#include "visual_style.h"

#include <QFont>
#include <QFrame>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>
#include <QStringList>

#include <string_view>

TAboutBox* AboutBox = nullptr;

namespace {

using ravik::ui::AboutItem;
using ravik::ui::AboutKind;
using ravik::ui::kAboutLayout;
using ravik::ui::ScaleAboutEdge;

const AboutItem& ItemNamed(std::string_view name) {
  for (const AboutItem& item : kAboutLayout) {
    if (item.name == name) return item;
  }
  return kAboutLayout.front();
}

QFont AboutFont(int pixels) {
  QFont font;
  QStringList faces;
  for (std::string_view face : ravik::ui::kAboutFaces) faces << QString::fromUtf8(face.data(), static_cast<qsizetype>(face.size()));
  font.setFamilies(faces);
  font.setPixelSize(pixels);
  return font;
}

QString NameOf(const AboutItem& item) {
  return QString::fromUtf8(item.name.data(), static_cast<qsizetype>(item.name.size()));
}

QLabel* NamedLabel(std::string_view name, QWidget* parent) {
  const AboutItem& item = ItemNamed(name);
  auto* label = new QLabel(QString::fromUtf8(item.text), parent);
  label->setObjectName(NameOf(item));
  return label;
}

// An item's place at `dpi`; its edges are scaled, so neighbours that touch
// keep touching.
QPoint ScaledPosition(const AboutItem& item, double dpi) {
  return QPoint(ScaleAboutEdge(item.left, dpi), ScaleAboutEdge(item.top, dpi));
}
QRect ScaledRect(const AboutItem& item, double dpi) {
  const QPoint topLeft = ScaledPosition(item, dpi);
  return QRect(topLeft, QPoint(ScaleAboutEdge(item.left + item.width, dpi) - 1,
                               ScaleAboutEdge(item.top + item.height, dpi) - 1));
}

double ScreenDpi(const QScreen* screen) {
  return screen ? screen->logicalDotsPerInch() : ravik::ui::kAboutDesignDpi;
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
  setWindowTitle(QString::fromUtf8(ravik::texts::kAboutCaption));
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
  Panel1->setObjectName(NameOf(ItemNamed("Panel1")));
  Panel1->setFrameStyle(QFrame::Panel | QFrame::Sunken);
  Panel1->setLineWidth(1);

  ProgramIcon = new QLabel(Panel1);
  ProgramIcon->setObjectName(NameOf(ItemNamed("ProgramIcon")));

  ProductName = NamedLabel("ProductName", Panel1);
  Version = NamedLabel("Version", Panel1);
  Copyright = NamedLabel("Copyright", Panel1);

  Comments = NamedLabel("Comments", Panel1);
  Comments->setWordWrap(true);
  Comments->setAlignment(Qt::AlignLeft | Qt::AlignTop);

  OKButton = new QPushButton(QString::fromUtf8(ItemNamed("OKButton").text), this);
  OKButton->setObjectName(NameOf(ItemNamed("OKButton")));
  OKButton->setDefault(true);
  ScaleToDpi(ScreenDpi(QGuiApplication::primaryScreen()));
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

  setTabOrder(Panel1, OKButton);
  OKButton->setFocus();
}

void TAboutBox::ScaleToDpi(double dpi) {
  setFont(AboutFont(ScaleAboutEdge(ravik::ui::kAboutFontPixels, dpi)));
  setFixedSize(ScaleAboutEdge(ravik::ui::kAboutClientWidth, dpi), ScaleAboutEdge(ravik::ui::kAboutClientHeight, dpi));
  for (const AboutItem& item : kAboutLayout) {
    QWidget* widget = item.kind == AboutKind::Panel ? Panel1 : findChild<QWidget*>(NameOf(item));
    if (!widget) continue;
    switch (item.kind) {
      case AboutKind::Label:
        widget->move(ScaledPosition(item, dpi));
        widget->adjustSize();
        break;
      case AboutKind::WrappedLabel: {
        const int width = ScaleAboutEdge(item.left + item.width, dpi) - ScaleAboutEdge(item.left, dpi);
        widget->setGeometry(QRect(ScaledPosition(item, dpi), QSize(width, widget->heightForWidth(width))));
        break;
      }
      default:
        widget->setGeometry(ScaledRect(item, dpi));
        break;
    }
  }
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
