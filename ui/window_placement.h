#pragma once

// Where top-level windows go on the screen and what their frames are, as a
// window manager reports them. The main window, its message boxes and the
// about box share these, so all of them are placed the same way.

#include <QMargins>
#include <QRect>
#include <QTimer>
#include <QWidget>

#include <functional>

// The frame a window manager has put around `window`, asked of the platform
// window each time (on X11 it is the window manager's _NET_FRAME_EXTENTS):
// QWidget's own copy is refreshed only when the window moves, so it lags.
QMargins FrameMargins(const QWidget* window);

// Places a top-level window so that its frame is centred in `area`. Before a
// window manager has framed the window its frame is not known and the client
// area itself is centred; FrameKnown tells when doing it again would be exact.
void CentreFrame(QWidget* window, const QRect& area);
bool FrameKnown(const QWidget* window);

// Centres a top-level window's frame in an area when it is first shown, and
// again as a window manager frames it: the frame's size is reported only
// after the window is mapped, and no event says when. Watches until the frame
// has stayed centred for kSettledChecks checks, for at most kFrameWaitMs.
class FrameCentring {
 public:
  static constexpr int kFrameWaitMs = 2000;
  static constexpr int kSettledChecks = 5;

  FrameCentring(QWidget* window, std::function<QRect()> area);
  void Start();
  void Stop();

 private:
  void Check();

  QWidget* window_;
  std::function<QRect()> area_;
  QTimer watch_;
  int checksLeft_ = 0;
  int settledChecks_ = 0;
};


// Takes a top-level window back out of window states its layout has no
// place for. Window managers that honour the window's hints never offer
// them; others (openbox offers maximize to every window it lets the user
// resize, and minimize to every dialog) may still put the window there, and
// the window returns at once to where it was.
class RefusedStates : public QObject {
 public:
  RefusedStates(QWidget* window, Qt::WindowStates refused);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget* window_;
  Qt::WindowStates refused_;
};
