// Where the window and its message boxes go on the screen, and what a frame
// switch does to the client area. Runs offscreen and, where the test command
// has Xvfb and openbox, under a real window manager, which reports frames
// late and may move or resize a window as it maps it.

#include <QAbstractItemView>
#include <QApplication>
#include <QFontMetrics>
#include <QLineEdit>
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
#include "window_properties.h"
#ifdef RAVIK_HAVE_WM_REQUESTS
#include "window_manager_requests.h"
#endif

namespace {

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

// The Motif hints a window asks for: which functions (move, resize,
// minimize, maximize, close) its window manager should offer. Major desktops'
// window managers honour them. Returns -1 when the hints name no functions.
constexpr uint32_t kMwmHintsFunctions = 1;
constexpr uint32_t kMwmFunctionAll = 1;
constexpr uint32_t kMwmFunctionMinimize = 8;
constexpr uint32_t kMwmFunctionMaximize = 16;
long MotifFunctions(QWidget* window) {
  const QStringList fields = WindowProperty(window, "_MOTIF_WM_HINTS").split(QLatin1Char(','));
  if (fields.size() < 2) return -1;
  bool ok = false;
  const uint32_t flags = fields[0].trimmed().toUInt(&ok, 0);
  const uint32_t functions = fields[1].trimmed().toUInt(&ok, 0);
  if (!ok || !(flags & kMwmHintsFunctions) || (functions & kMwmFunctionAll)) return -1;
  return functions;
}

QString Describe(const QPoint& a, const QPoint& b) {
  return QString("%1,%2 against %3,%4").arg(a.x()).arg(a.y()).arg(b.x()).arg(b.y());
}

}  // namespace

class TestWindowManager : public QObject {
  Q_OBJECT

  std::unique_ptr<TSDIAppForm> form;

  // The frame as the window manager draws it, read with xprop.
  QString FrameExtents() const { return WindowProperty(form.get(), "_NET_FRAME_EXTENTS"); }
  // What the window manager lets the user do with the window.
  QString AllowedActions() const { return WindowProperty(form.get(), "_NET_WM_ALLOWED_ACTIONS"); }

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
    // The frame the window manager gave the sizeable window; it must come
    // back the same, resize handles (openbox's bottom grip) included.
    const QString framed = managed ? FrameExtents() : QString();

    for (int round = 1; round <= 3; ++round) {
      form->SetBorderless(true);
      QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
      QVERIFY(form->isVisible());
      if (managed) QVERIFY(WaitForFrameExtents(true));
      QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), client, kWindowManagerMs);
      for (QWidget* w : Controls()) QCOMPARE(w->geometry(), placed[w]);

      form->SetBorderless(false);
      QVERIFY(!(form->windowFlags() & Qt::FramelessWindowHint));
      QVERIFY(form->isVisible());
      if (managed) {
        QVERIFY(WaitForFrameExtents(false));
        QTRY_COMPARE_WITH_TIMEOUT(FrameExtents(), framed, kWindowManagerMs);
        QVERIFY2(AllowedActions().contains(QLatin1String("_NET_WM_ACTION_RESIZE")),
                 qPrintable(AllowedActions()));
      }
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
      return true;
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

  // Like the fonts, the drop-down lists are in device pixels: the arrow
  // button is 19 pixels wide whatever the screen's DPI, inside the control's
  // 2-pixel frame. A press on either of its outer columns drops the list
  // down; one on the frame, or a pixel left of the button in the text field,
  // does not.
  void dropDownArrowIsNineteenPixelsWide_data() {
    QTest::addColumn<QString>("combo");
    QTest::addColumn<int>("fromRight");  // the column's distance from the right edge
    QTest::addColumn<bool>("dropsDown");
    for (const char* combo : {"ComboBox_Port", "ComboBox_File", "ComboBox_Lang"}) {
      const QString name = QString::fromLatin1(combo);
      QTest::newRow(qPrintable(name + ", frame")) << name << 2 << false;
      QTest::newRow(qPrintable(name + ", button's right column")) << name << 3 << true;
      QTest::newRow(qPrintable(name + ", button's left column")) << name << 3 + 18 << true;
      QTest::newRow(qPrintable(name + ", text field")) << name << 3 + 19 << false;
    }
  }
  void dropDownArrowIsNineteenPixelsWide() {
    QFETCH(QString, combo);
    QFETCH(int, fromRight);
    QFETCH(bool, dropsDown);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    auto* box = form->findChild<TComboBox*>(combo);
    QVERIFY(box);
    bool droppedDown = false;
    box->OnDropDown = [&droppedDown] {
      droppedDown = true;
      return false;
    };
    box->clear();  // no list opens; the drop-down handler is all that runs
    QTest::mouseClick(box, Qt::LeftButton, Qt::NoModifier,
                      QPoint(box->width() - fromRight, box->height() / 2));
    QCOMPARE(droppedDown, dropsDown);
  }

  // Both language names show whole in the selector, after a pick from the
  // list or by the arrow keys as at start-up: none is scrolled or cut.
  void languageNamesAreNeverClipped_data() {
    QTest::addColumn<int>("index");
    QTest::addColumn<QString>("name");
    QTest::newRow("Russian") << 0 << U("Русский");
    QTest::newRow("English") << 1 << U("English");
  }
  void languageNamesAreNeverClipped() {
    QFETCH(int, index);
    QFETCH(QString, name);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    TComboBox* box = form->ComboBox_Lang;
    box->showPopup();
    QAbstractItemView* list = box->view();
    QVERIFY(QTest::qWaitForWindowExposed(list->window()));
    const QRect row = list->visualRect(list->model()->index(index, 0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, row.center());
    QTRY_VERIFY(!list->window()->isVisible());
    QCOMPARE(box->currentText(), name);
    QLineEdit* field = box->lineEdit();
    // Where the text starts and ends on screen, read from the cursor at
    // each end: the whole name lies inside the field.
    const auto cursorX = [field](int position) {
      field->setCursorPosition(position);
      return field->inputMethodQuery(Qt::ImCursorRectangle).toRect().center().x();
    };
    const int end = cursorX(int(name.size()));
    const int start = cursorX(0);
    const int again = cursorX(int(name.size()));
    QVERIFY2(start >= 0 && end < field->width() && again == end,
             qPrintable(QString("text from %1 to %2 (%3 with the cursor at its end) in a field %4 wide")
                            .arg(start).arg(end).arg(again).arg(field->width())));
    QVERIFY(end - start >= QFontMetrics(field->font()).horizontalAdvance(name) - 1);
  }

  // No maximize: the layout does not follow it. The window asks for none,
  // and when a window manager maximizes it anyway it comes back.
  void maximizeIsNotOffered() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) QSKIP("needs a window manager");
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QVERIFY(WaitForFrameExtents(false));
    const long functions = MotifFunctions(form.get());
    QVERIFY2(functions >= 0, qPrintable(WindowProperty(form.get(), "_MOTIF_WM_HINTS")));
    QVERIFY(!(functions & kMwmFunctionMaximize));
    QVERIFY(functions & kMwmFunctionMinimize);
#ifdef RAVIK_HAVE_WM_REQUESTS
    const QPoint desktopCentre = QGuiApplication::primaryScreen()->geometry().center();
    QVERIFY(QTest::qWaitFor([&] { return NearlyEqual(FrameCentre(form.get()), desktopCentre); },
                            kWindowManagerMs));
    const QRect client = form->geometry();
    bool wasMaximized = false;
    QTimer look;
    look.setInterval(1);
    connect(&look, &QTimer::timeout, this, [&] {
      if (WindowProperty(form.get(), "_NET_WM_STATE").contains("MAXIMIZED")) wasMaximized = true;
    });
    look.start();
    QVERIFY(wm_requests::Maximize(form.get()));
    // openbox carries the request out; the window then leaves the state.
    (void)QTest::qWaitFor([&] { return wasMaximized; }, kWindowManagerMs);
    look.stop();
    QTRY_COMPARE_WITH_TIMEOUT(form->windowState(), Qt::WindowNoState, kWindowManagerMs);
    QTRY_VERIFY_WITH_TIMEOUT(!WindowProperty(form.get(), "_NET_WM_STATE").contains("MAXIMIZED"),
                             kWindowManagerMs);
    QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), client, kWindowManagerMs);
    QCOMPARE(form->size(), QSize(750, 506));
#endif
  }

  // A message box is a dialog with neither minimize nor maximize; one that
  // a window manager minimizes anyway comes back.
  void messageBoxIsADialogWithoutMinimizeOrMaximize() {
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) QSKIP("needs a window manager");
    QString type;
    long functions = -1;
    QString allowed;
    bool back = true;
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box || !box->isVisible()) return;
      answer.stop();
      QVERIFY(QTest::qWaitForWindowExposed(box) && WaitForFrame(box));
      type = WindowProperty(box, "_NET_WM_WINDOW_TYPE");
      functions = MotifFunctions(box);
      (void)QTest::qWaitFor(
          [&] { return !WindowProperty(box, "_NET_WM_ALLOWED_ACTIONS").isEmpty(); }, kWindowManagerMs);
      allowed = WindowProperty(box, "_NET_WM_ALLOWED_ACTIONS");
#ifdef RAVIK_HAVE_WM_REQUESTS
      QVERIFY(wm_requests::Minimize(box));
      (void)QTest::qWaitFor([&] { return box->isMinimized(); }, 2000);
      back = QTest::qWaitFor([&] { return box->isVisible() && !box->isMinimized(); },
                             kWindowManagerMs) &&
             QTest::qWaitForWindowExposed(box);
#endif
      box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    TSDIAppForm::ShowMessageBox(U("Ошибка порта (2)"), U("Ошибка"));
    QVERIFY2(type.contains("_NET_WM_WINDOW_TYPE_DIALOG"), qPrintable(type));
    QVERIFY(functions >= 0);
    QVERIFY(!(functions & kMwmFunctionMinimize));
    QVERIFY(!(functions & kMwmFunctionMaximize));
    // Fixed in size, so even openbox offers no maximize.
    QVERIFY2(!allowed.contains("MAXIMIZE"), qPrintable(allowed));
    QVERIFY(back);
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
