#include "window_placement.h"

#include <QEvent>
#include <QWindow>

QMargins FrameMargins(const QWidget* window) {
  const QWindow* handle = window->windowHandle();
  return handle ? handle->frameMargins() : QMargins();
}

namespace {

// The client rectangle that puts the window's frame, as far as it is known,
// at the centre of `area`.
QRect CentredClient(const QWidget* window, const QRect& area) {
  const QMargins margins = FrameKnown(window) ? FrameMargins(window) : QMargins();
  QRect frame(QPoint(0, 0), window->size().grownBy(margins));
  frame.moveCenter(area.center());
  return QRect(frame.topLeft() + QPoint(margins.left(), margins.top()), window->size());
}

}  // namespace

void CentreFrame(QWidget* window, const QRect& area) { window->setGeometry(CentredClient(window, area)); }

// While a window manager reparents a window, Qt may derive the frame from a
// parent that is not sized yet (it has been seen as 1 x 1): only margins that
// are all at least zero, and not all zero, describe a frame.
bool FrameKnown(const QWidget* window) {
  const QMargins margins = FrameMargins(window);
  const bool sane = margins.left() >= 0 && margins.top() >= 0 && margins.right() >= 0 &&
                    margins.bottom() >= 0;
  return sane && !margins.isNull();
}

FrameCentring::FrameCentring(QWidget* window, std::function<QRect()> area)
    : window_(window), area_(std::move(area)) {
  watch_.setInterval(20);
  QObject::connect(&watch_, &QTimer::timeout, window, [this] { Check(); });
}

void FrameCentring::Start() {
  const QRect area = area_();
  if (area.isValid()) CentreFrame(window_, area);
  checksLeft_ = kFrameWaitMs / watch_.interval();
  settledChecks_ = 0;
  watch_.start();
}

void FrameCentring::Stop() { watch_.stop(); }

// The window manager may report the frame, and move the window, more than
// once while it maps it; keep placing the window until it has stayed centred
// for a few checks in a row.
void FrameCentring::Check() {
  if (--checksLeft_ <= 0) {
    Stop();
    return;
  }
  const QRect area = area_();
  if (!FrameKnown(window_) || !area.isValid()) return;
  const QRect wanted = CentredClient(window_, area);
  if (window_->geometry() != wanted) {
    settledChecks_ = 0;
    window_->setGeometry(wanted);
  } else if (++settledChecks_ >= kSettledChecks) {
    Stop();
  }
}


RefusedStates::RefusedStates(QWidget* window, Qt::WindowStates refused)
    : QObject(window), window_(window), refused_(refused) {
  window->installEventFilter(this);
}

bool RefusedStates::eventFilter(QObject* watched, QEvent* event) {
  if (watched == window_ && event->type() == QEvent::WindowStateChange &&
      (window_->windowState() & refused_)) {
    // Queued: the state is still being applied while its event is sent. The
    // size the window had is asked for again too: a window manager that is
    // slow to take the state back may leave the maximized size behind.
    const QRect normal = window_->normalGeometry();
    QMetaObject::invokeMethod(
        this,
        [this, normal] {
          window_->setWindowState(window_->windowState() & ~refused_);
          if (normal.isValid()) window_->setGeometry(normal);
        },
        Qt::QueuedConnection);
  }
  return QObject::eventFilter(watched, event);
}
