/*
 * SetProgress stores the clamped value and requests a repaint; paintEvent then turns PercentDone
 * into a filled width, so the bar moves in whole-percent steps.
 */
#include "cgauge.h"

#include <QPainter>

#include <algorithm>

TCGauge::TCGauge(QWidget* parent) : QWidget(parent) {
  // The bar covers its whole rectangle; nothing behind it needs painting.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setFocusPolicy(Qt::NoFocus);
}

int TCGauge::PercentDone() const {
  const int span = maxValue_ - minValue_;
  if (span <= 0) return 0;
  // Widened before multiplying so that a large distance times 100 cannot overflow int; the
  // division truncates, so 2 of 3 gives 66.
  return static_cast<int>((static_cast<long long>(progress_ - minValue_) * 100) / span);
}

void TCGauge::SetProgress(int value) {
  const int clamped = std::clamp(value, minValue_, maxValue_);
  if (clamped == progress_) return;
  const int shownBefore = PercentDone();
  progress_ = clamped;
  if (PercentDone() != shownBefore) update();
}

void TCGauge::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QRect outer = rect();
  painter.fillRect(outer, BorderColor);
  const QRect inner = outer.adjusted(1, 1, -1, -1);
  painter.fillRect(inner, BackColor);
  // At a widget width of 468 the inner width is 466, so 50 percent fills 233 pixels.
  const int filled = inner.width() * PercentDone() / 100;
  if (filled > 0) painter.fillRect(QRect(inner.left(), inner.top(), filled, inner.height()), ForeColor);
}
