// Where the window and its message boxes go on the screen, and what a frame
// switch does to the client area. Runs offscreen and, where the test command
// has Xvfb and openbox, under a real window manager, which reports frames
// late and may move or resize a window as it maps it.

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <QtTest>

#include <memory>

#include "controls.h"
#include "sdi_main.h"
#include "texts.h"

namespace {

constexpr int kWindowManagerMs = 10000;

QString U(const char* text) { return QString::fromUtf8(text); }

// Under a window manager, wait until it has framed the window and said so.
// The platform window is asked: QWidget's copy of the frame lags behind.
bool WaitForFrame(QWidget* window) {
  return QTest::qWaitFor(
      [window] {
        const QMargins m = window->windowHandle()->frameMargins();
        return m.left() >= 0 && m.top() >= 0 && m.right() >= 0 && m.bottom() >= 0 && !m.isNull();
      },
      kWindowManagerMs);
}

QPoint FrameCentre(const QWidget* window) { return window->windowHandle()->frameGeometry().center(); }

bool NearlyEqual(const QPoint& a, const QPoint& b) { return (a - b).manhattanLength() <= 2; }

QString Describe(const QPoint& a, const QPoint& b) {
  return QString("%1,%2 against %3,%4").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
}

}  // namespace

class TestWindowManager : public QObject {
  Q_OBJECT

  std::unique_ptr<TSDIAppForm> form;

  // The frame as the window manager draws it, read with xprop.
  QString FrameExtents() const {
    QProcess xprop;
    xprop.start(QStringLiteral("xprop"), {QStringLiteral("-id"), QString::number(form->winId()),
                                         QStringLiteral("_NET_FRAME_EXTENTS")});
    if (!xprop.waitForFinished(kWindowManagerMs)) {
      xprop.kill();
      xprop.waitForFinished(kWindowManagerMs);
      return QString();
    }
    return QString::fromLatin1(xprop.readAllStandardOutput()).section(QLatin1Char('='), 1).trimmed();
  }

  bool WaitForFrameExtents(bool none) const {
    return QTest::qWaitFor(
        [&] {
          const QString extents = FrameExtents();
          return !extents.isEmpty() && (extents == QLatin1String("0, 0, 0, 0")) == none;
        },
        kWindowManagerMs);
  }

  QList<QWidget*> Controls() const {
    return {form->Image1, form->Image2, form->CGauge1, form->Label3, form->ComboBox_Port,
            form->Button_Start, form->ComboBox_File, form->ComboBox_Lang, form->Label4,
            form->Label5, form->Label6};
  }

 private slots:
  void init() {
    form = std::make_unique<TSDIAppForm>();
    form->ShowMessage = [](const QString&, const QString&) {};
  }
  void cleanup() { form.reset(); }

  void firstShowCentresTheWholeWindow() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(WaitForFrame(form.get()));
    const QPoint desktopCentre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY2(QTest::qWaitFor([&] { return NearlyEqual(FrameCentre(form.get()), desktopCentre); },
                             kWindowManagerMs),
             qPrintable(Describe(FrameCentre(form.get()), desktopCentre)));
    QCOMPARE(form->size(), QSize(750, 506));
  }

  // Qt's own idea of the frame goes stale across a switch; the window
  // manager's _NET_FRAME_EXTENTS is what the user sees.
  void frameSwitchKeepsTheClientArea() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QVERIFY(WaitForFrame(form.get()));
    const QPoint desktopCentre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY(QTest::qWaitFor([&] { return NearlyEqual(FrameCentre(form.get()), desktopCentre); },
                            kWindowManagerMs));
    const QRect client = form->geometry();
    QMap<QWidget*, QRect> placed;
    for (QWidget* w : Controls()) placed[w] = w->geometry();
    const bool managed = QGuiApplication::platformName() != QLatin1String("offscreen");
    if (managed) QVERIFY(WaitForFrameExtents(false));

    for (int round = 1; round <= 2; ++round) {
      form->SetBorderless(true);
      QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
      QVERIFY(form->isVisible());
      if (managed) QVERIFY(WaitForFrameExtents(true));
      QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), client, kWindowManagerMs);
      for (QWidget* w : Controls()) QCOMPARE(w->geometry(), placed[w]);

      form->SetBorderless(false);
      QVERIFY(!(form->windowFlags() & Qt::FramelessWindowHint));
      QVERIFY(form->isVisible());
      if (managed) QVERIFY(WaitForFrameExtents(false));
      QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), client, kWindowManagerMs);
      for (QWidget* w : Controls()) QCOMPARE(w->geometry(), placed[w]);
      // Sizeable again.
      QCOMPARE(form->minimumSize(), QSize(0, 0));
      QCOMPARE(form->maximumSize(), QSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX));
    }
  }

  // The list drops down below its field and shows up to eight rows.
  void dropDownListShowsUpToEightRows_data() {
    QTest::addColumn<int>("entries");
    QTest::addColumn<int>("rows");
    QTest::newRow("25 ports") << 25 << 8;
    QTest::newRow("8 ports") << 8 << 8;
    QTest::newRow("3 ports") << 3 << 3;
  }
  void dropDownListShowsUpToEightRows() {
    QFETCH(int, entries);
    QFETCH(int, rows);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    TComboBox* combo = form->ComboBox_Port;
    combo->OnDropDown = [combo, entries] {
      combo->clear();
      for (int i = 0; i < entries; ++i) combo->addItem(QStringLiteral("COM%1").arg(i));
    };
    combo->showPopup();
    QWidget* popup = combo->view()->window();
    QVERIFY(QTest::qWaitForWindowExposed(popup));
    QAbstractItemView* view = combo->view();
    const int rowHeight = view->sizeHintForRow(0);
    QVERIFY(rowHeight > 0);
    const int shown = view->viewport()->height() / rowHeight;
    combo->hidePopup();
    QVERIFY2(shown == rows, qPrintable(QString("%1 rows of %2 pixels in %3").arg(shown).arg(rowHeight)
                                           .arg(view->viewport()->height())));
  }

  void messageBoxShowsItsCaptionAndIsCentred_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Russian") << U("Ошибка порта (2)") << U("Ошибка");
    QTest::newRow("English") << U("Port error (2)") << U("Error");
  }
  void messageBoxShowsItsCaptionAndIsCentred() {
    QFETCH(QString, text);
    QFETCH(QString, caption);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));

    bool seen = false;
    bool framed = false;
    int width = 0;
    int captionWidth = 0;
    QPoint centre;
    const QPoint screenCentre = QGuiApplication::primaryScreen()->availableGeometry().center();
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      answer.stop();
      seen = true;
      framed = QTest::qWaitForWindowExposed(box) && WaitForFrame(box);
      (void)QTest::qWaitFor([&] { return NearlyEqual(FrameCentre(box), screenCentre); },
                      kWindowManagerMs);
      centre = FrameCentre(box);
      width = box->width();
      QFont titleFont = box->font();
      titleFont.setBold(true);
      captionWidth = QFontMetrics(titleFont).horizontalAdvance(caption);
      QCOMPARE(box->text(), text);
      QCOMPARE(box->windowTitle(), caption);
      box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    TSDIAppForm::ShowMessageBox(text, caption);
    QVERIFY(seen);
    QVERIFY(framed);
    // Besides the caption, a title bar holds the window's icon and up to
    // three buttons: some 90 pixels.
    QVERIFY2(width >= captionWidth + 90,
             qPrintable(QString("box %1 wide, caption %2").arg(width).arg(captionWidth)));
    QVERIFY2(NearlyEqual(centre, screenCentre), qPrintable(Describe(centre, screenCentre)));
  }
};

QTEST_MAIN(TestWindowManager)
#include "test_window_manager.moc"
