#include "controls.h"

#include <QFileDialog>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QStringList>

TComboBox::TComboBox(QWidget* parent) : QComboBox(parent) {
  setEditable(true);
  // Typed text stays text: it never turns into a list entry.
  setInsertPolicy(QComboBox::NoInsert);
}

void TComboBox::SetText(const QString& text) {
  setEditText(text);
  if (QLineEdit* edit = lineEdit()) edit->setCursorPosition(0);
}

void TComboBox::showPopup() {
  QPointer<TComboBox> self(this);
  if (OnDropDown) OnDropDown();
  // The handler may have shown a modal dialog, during which anything can
  // have happened to this control.
  if (!self || !isEnabled() || !isVisible() || count() == 0) return;
  QComboBox::showPopup();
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
  const QStringList parts = filter.split(QLatin1Char('|'));
  QStringList entries;
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    QStringList patterns;
    for (const QString& raw : parts[i + 1].split(QLatin1Char(';'))) {
      QString pattern = raw.trimmed();
      if (pattern.isEmpty()) continue;
      if (pattern == QLatin1String("*.*")) pattern = QStringLiteral("*");
      patterns << pattern;
    }
    if (patterns.isEmpty()) patterns << QStringLiteral("*");
    entries << QStringLiteral("%1 (%2)").arg(parts[i].trimmed(), patterns.join(QLatin1Char(' ')));
  }
  return entries.join(QStringLiteral(";;"));
}

QString TOpenDialog::ChooseWithQtDialog(const QString& qtFilter) {
  // No owner window, the system's own title and buttons.
  return QFileDialog::getOpenFileName(nullptr, QString(), QString(), qtFilter);
}
