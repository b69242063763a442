#include "controls.h"

#include <QFileDialog>
#include <QFontMetrics>
#include <QImage>
#include <QStyleOptionComboBox>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLayout>
#include <QLineEdit>
#include <QScreen>
#include <QShowEvent>
#include <QWindow>
#include <QPainter>
#include <QPointer>
#include <QStringList>

#include "window_logic.h"

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Typed text stays text: it never turns into a list entry.
  setInsertPolicy(QComboBox::NoInsert);
  setMaxVisibleItems(kDropDownRows);
}

void TComboBox::SetText(const QString& text) {
  setEditText(text);
  if (QLineEdit* edit = lineEdit()) edit->setCursorPosition(0);
}

void TComboBox::showPopup() {
  QPointer<TComboBox> self(this);
  const bool opens = !OnDropDown || OnDropDown();
  // The handler may have shown a modal dialog, during which this control
  // may have gone.
  if (!self || !opens) return;
  QComboBox::showPopup();
}

// Qt's styles size a combo box's arrow button, its frame and its arrow by the
// DPI of the font metrics they are handed (19 pixels at 96 DPI, 38 at 192).
// The font here is in pixels, so handing them the same font measured at
// 96 DPI changes no text and keeps every other part at its pixel size.
void TComboBox::initStyleOption(QStyleOptionComboBox* option) const {
  QComboBox::initStyleOption(option);
  static const QImage atLayoutDpi = [] {
    QImage device(1, 1, QImage::Format_ARGB32);
    constexpr double kInchesPerMetre = 1 / 0.0254;
    device.setDotsPerMeterX(qRound(96 * kInchesPerMetre));
    device.setDotsPerMeterY(qRound(96 * kInchesPerMetre));
    return device;
  }();
  option->fontMetrics = QFontMetrics(font(), &atLayoutDpi);
}

TButton::TButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {}

void TButton::keyPressEvent(QKeyEvent* event) {
  const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
  const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
  if (enter && plain) {
    if (!event->isAutoRepeat()) click();
    event->accept();
    return;
  }
  QPushButton::keyPressEvent(event);
}

namespace {

// A title bar holds, besides its caption, the window's icon and up to three
// buttons, each about as wide as the bar is high, with a margin at each end.
constexpr int kTitleBarItems = 4;
constexpr int kTitleBarPadding = 6;

}  // namespace

TMessageBox::TMessageBox(const QString& caption, const QString& text)
    : QMessageBox(QMessageBox::NoIcon, caption, text, QMessageBox::Ok),
      // Centred on the screen, frame included, as a box without an owner
      // window is.
      centring_(this, [this] {
        const QScreen* shownOn = screen() ? screen() : QGuiApplication::primaryScreen();
        return shownOn ? shownOn->availableGeometry() : QRect();
      }) {
  // A dialog: a title bar with a close button only, fixed in size.
  new RefusedStates(this, Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen);
}

int TMessageBox::CaptionWidth(const QString& caption, const QFont& font) {
  QFont bold = font;
  bold.setBold(true);
  const QFontMetrics metrics(bold);
  const int barHeight = metrics.height() + 2 * kTitleBarPadding;
  return metrics.horizontalAdvance(caption) + kTitleBarItems * barHeight + 2 * kTitleBarPadding;
}

void TMessageBox::showEvent(QShowEvent* event) {
  QMessageBox::showEvent(event);
  FitCaption();
  if (!event->spontaneous()) centring_.Start();
}

bool TMessageBox::event(QEvent* event) {
  const bool handled = QMessageBox::event(event);
  // QMessageBox fits itself to its text again on each of these.
  switch (event->type()) {
    case QEvent::LayoutRequest:
    case QEvent::FontChange:
    case QEvent::StyleChange:
      FitCaption();
      break;
    case QEvent::Hide:
      centring_.Stop();
      break;
    default:
      break;
  }
  return handled;
}

void TMessageBox::resizeEvent(QResizeEvent* event) {
  QMessageBox::resizeEvent(event);
  // Its size settles only after it is shown; keep it centred meanwhile.
  if (isVisible()) centring_.Start();
}

void TMessageBox::FitCaption() {
  if (!isVisible()) return;
  const int needed = CaptionWidth(windowTitle(), font());
  if (width() >= needed) return;
  QLayout* boxLayout = layout();
  const int height = boxLayout && boxLayout->hasHeightForWidth() ? boxLayout->totalHeightForWidth(needed)
                                                                 : this->height();
  setFixedSize(needed, qMax(height, this->height()));
}

TLabel::TLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
  setAlignment(Qt::AlignCenter);
  setAutoFillBackground(false);
}

void TLabel::SetCaption(const QString& text) {
  setText(text);
  AdjustBounds();
}

void TLabel::AdjustBounds() {
  ensurePolished();
  resize(sizeHint());
}

TImage::TImage(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFocusPolicy(Qt::NoFocus);
}

void TImage::SetPicture(const QPixmap& picture) {
  picture_ = picture;
  update();
}

void TImage::paintEvent(QPaintEvent* /*event*/) {
  if (picture_.isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  if (Stretch) {
    painter.drawPixmap(rect(), picture_);
  } else {
    painter.drawPixmap(0, 0, picture_);
  }
}

TOpenDialog::TOpenDialog() : Choose(&TOpenDialog::ChooseWithQtDialog) {}

bool TOpenDialog::Execute() {
  if (OnShow) OnShow();
  const QString chosen = Choose ? Choose(ToQtFilter(Filter)) : QString();
  if (chosen.isEmpty()) return false;
  FileName = chosen;
  return true;
}

QString TOpenDialog::ToQtFilter(const QString& filter) {
  QStringList entries;
  for (const ravik::ui::FilterEntry& entry : ravik::ui::ParseFilter(filter.toStdString())) {
    QStringList patterns;
    for (const std::string& pattern : entry.patterns) {
      patterns << (pattern == "*.*" ? QStringLiteral("*") : QString::fromStdString(pattern));
    }
    entries << QStringLiteral("%1 (%2)").arg(QString::fromStdString(entry.description), patterns.join(QLatin1Char(' ')));
  }
  return entries.join(QStringLiteral(";;"));
}

QString TOpenDialog::ChooseWithQtDialog(const QString& qtFilter) {
  // No owner window, the system's own title and buttons.
  return QFileDialog::getOpenFileName(nullptr, QString(), QString(), qtFilter);
}
