// The about box: its layout, its font and colours, focus and tab order, and
// how it closes.

#include "about.h"
#include "visual_style.h"

#include <QApplication>
#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QWindow>

namespace {

// Builds a new TAboutBox in each test and checks it through its public controls, at a fixed DPI
// where geometry is compared and at the screen's own DPI where the box is shown. Tests that need
// the modal loop go through ExecWith, which queues the user's action before exec() blocks and
// turns a box that stays open into kNotClosed. An applied style stays for the whole application,
// so textIsBlackUntilAStyleTakesOver has to run before any other test that applies one.
constexpr int kNotClosed = -1;
// Also bounds the waits for the window frame and for centring in opensCentredWithOkFocused.
constexpr int kModalLimitMs = 5000;

// Runs the box modally, does `action` once the loop runs, and returns the
// result; kNotClosed if the box was still open after kModalLimitMs.
template <typename Action>
int ExecWith(TAboutBox& box, Action action) {
  // A zero timer fires only once an event loop runs, so it is queued here and runs inside exec().
  QTimer::singleShot(0, &box, [&box, action] {
    // QVERIFY leaves only this lambda, not the test: if the box never becomes active, the action
    // is skipped and the limit timer has to end the loop.
    QVERIFY(QTest::qWaitForWindowActive(&box));
    action();
  });
  // The result -1 differs from QDialog::Rejected (0) and QDialog::Accepted (1), so a timeout
  // cannot pass for a real close. With the box as context, a timer still pending is dropped when
  // the box is destroyed.
  QTimer::singleShot(kModalLimitMs, &box, [&box] { box.done(kNotClosed); });
  return box.exec();
}

}  // namespace

// Qt Test runs the private slots in the order declared. A slot ending in _data fills the table for
// the test of the same name, which then runs once per row.
class TestAboutBox : public QObject {
  Q_OBJECT

 private slots:
  // At the layout's own 120 pixels per inch the box is as laid out.
  void frameAndFont() {
    TAboutBox box;
    // Fixes the scale, so that the sizes below do not depend on the screen the test runs on.
    box.ScaleToDpi(120);
    QCOMPARE(box.windowTitle(), QString("About"));
    QCOMPARE(box.size(), QSize(367, 268));
    QCOMPARE(box.minimumSize(), QSize(367, 268));
    // Equal minimum and maximum sizes keep the user from resizing the box.
    QCOMPARE(box.maximumSize(), QSize(367, 268));
    QVERIFY(!(box.windowFlags() & Qt::WindowMinimizeButtonHint));
    QVERIFY(!(box.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(box.windowFlags() & Qt::WindowCloseButtonHint);
    QCOMPARE(box.font().family(), QString("MS Sans Serif"));
    QCOMPARE(box.font().pixelSize(), 14);
    QVERIFY(box.isHidden());
  }

  void controlsAreWhereTheLayoutPutsThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("parentName");
    QTest::addColumn<QPoint>("position");
    QTest::addColumn<QSize>("size");  // invalid: sized by its text
    QTest::addColumn<QString>("text");
    // Positions are relative to the parent named in the row: ProductName at (108, 20) in Panel1,
    // itself at (10, 10), lies at (118, 30) in the box.
    QTest::newRow("Panel1") << "Panel1" << "AboutBox" << QPoint(10, 10) << QSize(346, 198) << "";
    QTest::newRow("ProgramIcon") << "ProgramIcon" << "Panel1" << QPoint(10, 10) << QSize(80, 70) << "";
    QTest::newRow("ProductName") << "ProductName" << "Panel1" << QPoint(108, 20) << QSize() << "Product Name";
    QTest::newRow("Version") << "Version" << "Panel1" << QPoint(108, 49) << QSize() << "Version";
    QTest::newRow("Copyright") << "Copyright" << "Panel1" << QPoint(10, 98) << QSize() << "Copyright";
    QTest::newRow("Comments") << "Comments" << "Panel1" << QPoint(10, 128) << QSize() << "Comments";
    QTest::newRow("OKButton") << "OKButton" << "AboutBox" << QPoint(148, 219) << QSize(80, 41) << "OK";
  }
  void controlsAreWhereTheLayoutPutsThem() {
    QFETCH(QString, name);
    QFETCH(QString, parentName);
    QFETCH(QPoint, position);
    QFETCH(QSize, size);
    QFETCH(QString, text);
    TAboutBox box;
    box.ScaleToDpi(120);
    // The search goes through all levels, so controls inside Panel1 are found from the box too.
    auto* control = box.findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->parentWidget()->objectName(), parentName);
    QCOMPARE(control->pos(), position);
    // A default QSize is (-1, -1) and so invalid; those rows skip the exact size, which depends on
    // the font's metrics.
    if (size.isValid()) QCOMPARE(control->size(), size);
    if (auto* label = qobject_cast<QLabel*>(control)) {
      QCOMPARE(label->text(), text);
      if (!text.isEmpty()) {
        // Sized by its text: the whole text fits, on one line.
        QVERIFY(label->width() >= label->fontMetrics().horizontalAdvance(text));
        QVERIFY(label->height() >= label->fontMetrics().height());
      }
    }
    if (auto* button = qobject_cast<QPushButton*>(control)) QCOMPARE(button->text(), text);
  }

  // Scaled to the screen's DPI: each edge at DPI / 120 of its place.
  void scaledToTheScreensDpi_data() {
    QTest::addColumn<double>("dpi");
    QTest::addColumn<QSize>("clientSize");
    QTest::addColumn<int>("fontPixels");
    QTest::addColumn<QRect>("panel");
    QTest::addColumn<QRect>("okButton");
    QTest::addColumn<QPoint>("productName");
    // Far edges are scaled and rounded like near ones. At 96 the factor is 0.8: OK's left edge 148
    // becomes 118.4, so 118, its far edge 228 becomes 182.4, so 182, and the width is 64. The
    // font's 14 pixels become 11.2, so 11.
    QTest::newRow("96") << 96.0 << QSize(294, 214) << 11 << QRect(8, 8, 277, 158)
                        << QRect(118, 175, 64, 33) << QPoint(86, 16);
    QTest::newRow("144") << 144.0 << QSize(440, 322) << 17 << QRect(12, 12, 415, 238)
                         << QRect(178, 263, 96, 49) << QPoint(130, 24);
    QTest::newRow("192") << 192.0 << QSize(587, 429) << 22 << QRect(16, 16, 554, 317)
                         << QRect(237, 350, 128, 66) << QPoint(173, 32);
  }
  void scaledToTheScreensDpi() {
    QFETCH(double, dpi);
    QFETCH(QSize, clientSize);
    QFETCH(int, fontPixels);
    QFETCH(QRect, panel);
    QFETCH(QRect, okButton);
    QFETCH(QPoint, productName);
    TAboutBox box;
    box.ScaleToDpi(dpi);
    QCOMPARE(box.size(), clientSize);
    QCOMPARE(box.minimumSize(), clientSize);
    QCOMPARE(box.maximumSize(), clientSize);
    QCOMPARE(box.font().pixelSize(), fontPixels);
    QCOMPARE(box.Panel1->geometry(), panel);
    QCOMPARE(box.OKButton->geometry(), okButton);
    QCOMPARE(box.ProductName->pos(), productName);
    QVERIFY(box.ProductName->width() >= box.ProductName->fontMetrics().horizontalAdvance("Product Name"));
    // rect() starts at the panel's own origin, which is also what the geometry of its child
    // Comments is measured from.
    QVERIFY(box.Panel1->rect().contains(box.Comments->geometry()));
  }

  void panelIconAndCommentsSettings() {
    TAboutBox box;
    QCOMPARE(box.Panel1->frameShape(), QFrame::Panel);
    QCOMPARE(box.Panel1->frameShadow(), QFrame::Sunken);
    QVERIFY(box.ProgramIcon->pixmap().isNull());
    QVERIFY(box.ProgramIcon->text().isEmpty());
    QVERIFY(box.Comments->wordWrap());
    QVERIFY(!box.ProductName->wordWrap());
    // Comments is placed relative to the panel and the panel relative to the box, so the panel's
    // position is added before the two are compared.
    QVERIFY(box.Panel1->geometry().contains(box.Comments->geometry().translated(box.Panel1->pos())));
  }

  void okIsDefaultAndTabOrderEndsThere() {
    TAboutBox box;
    QVERIFY(box.OKButton->isDefault());
    QCOMPARE(box.Panel1->focusPolicy(), Qt::NoFocus);
    // Walks to the first widget after the panel that accepts Tab. The focus chain is a ring, so
    // the loop also stops on returning to the panel, and the comparison then fails.
    QWidget* next = box.Panel1->nextInFocusChain();
    while (next != box.Panel1 && !(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
    QCOMPARE(next, box.OKButton);
  }

  // The whole box, frame included, at the centre of its screen. Under a
  // window manager the frame is known only once it has framed the box, and
  // it is asked of the platform window (the widget's copy lags).
  void opensCentredWithOkFocused() {
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowActive(&box));
    // There is no focus widget while the application has no active window, so focus is polled only
    // after activation.
    QTRY_COMPARE(QApplication::focusWidget(), box.OKButton);
    const bool managed = QGuiApplication::platformName() != QLatin1String("offscreen");
    // The platform window exists only once the box has been shown; before that windowHandle() may
    // be null.
    QWindow* window = box.windowHandle();
    if (managed) {
      QVERIFY(QTest::qWaitFor(
          [window] {
            const QMargins m = window->frameMargins();
            // A top margin above zero is taken as the sign that the frame is in place; the other
            // sides may be zero.
            return m.top() > 0 && m.left() >= 0 && m.right() >= 0 && m.bottom() >= 0;
          },
          kModalLimitMs));
    }
    const QPoint screenCentre = box.screen()->geometry().center();
    // The distance is the sum of both axes: one pixel off on one axis gives 1 and passes, one
    // pixel off on each gives 2 and fails.
    auto offCentre = [&] { return (window->frameGeometry().center() - screenCentre).manhattanLength(); };
    // The result is ignored because the check below repeats the condition and prints the geometry
    // when it fails.
    QTest::qWaitFor([&] { return offCentre() <= 1; }, kModalLimitMs);
    QVERIFY2(offCentre() <= 1,
             qPrintable(QString("frame %1,%2 %3 x %4, screen centre %5,%6")
                            .arg(window->frameGeometry().x())
                            .arg(window->frameGeometry().y())
                            .arg(window->frameGeometry().width())
                            .arg(window->frameGeometry().height())
                            .arg(screenCentre.x())
                            .arg(screenCentre.y())));
  }

  void closesWithAccepted_data() {
    QTest::addColumn<int>("key");  // 0: mouse click on OK
    QTest::newRow("click OK") << 0;
    QTest::newRow("Enter") << int(Qt::Key_Return);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter);
    QTest::newRow("Space on the focused OK") << int(Qt::Key_Space);
  }
  void closesWithAccepted() {
    QFETCH(int, key);
    TAboutBox box;
    const int result = ExecWith(box, [&box, key] {
      if (key == 0) {
        QTest::mouseClick(box.OKButton, Qt::LeftButton);
      } else {
        // The key goes to the focused widget, as real typing would, so Space closes the box only
        // if OK took the focus on opening.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key(key));
      }
    });
    QCOMPARE(result, int(QDialog::Accepted));
    QVERIFY(box.isHidden());
  }

  // No Cancel button, so Escape does nothing; the box stays until OK.
  void escapeDoesNotClose() {
    TAboutBox box;
    bool stillOpenAfterEscape = false;
    const int result = ExecWith(box, [&box, &stillOpenAfterEscape] {
      QTest::keyClick(&box, Qt::Key_Escape);
      // Recorded while the loop still runs: after exec() the box is hidden whichever key or button
      // closed it.
      stillOpenAfterEscape = box.isVisible();
      QTest::mouseClick(box.OKButton, Qt::LeftButton);
    });
    QVERIFY(stillOpenAfterEscape);
    QCOMPARE(result, int(QDialog::Accepted));
  }

  void textIsBlackUntilAStyleTakesOver() {
    {
      TAboutBox box;
      QCOMPARE(box.Version->palette().color(QPalette::WindowText), QColor(Qt::black));
      QCOMPARE(box.OKButton->palette().color(QPalette::ButtonText), QColor(Qt::black));
    }
    QVERIFY(ravik::TrySetStyle(ravik::kStartUpStyleName, false));
    // Built after the style is applied; the box checked for black text was destroyed at the end of
    // its block.
    TAboutBox box;
    QCOMPARE(box.Version->palette().color(QPalette::WindowText), QColor(255, 255, 255));
  }

  // The panel's labels inherit the box's font through the panel.
  void everyControlKeepsTheBoxFontUnderTheStyle() {
    // Applied again so that this test also works when run alone.
    QVERIFY(ravik::TrySetStyle(ravik::kStartUpStyleName, false));
    TAboutBox box;
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    // 14 pixels at 120 pixels per inch, scaled to the screen's.
    const int pixels = qRound(14 * box.screen()->logicalDotsPerInch() / 120);
    // Covers the labels nested in the panel, but not the box itself.
    for (const QWidget* control : box.findChildren<QWidget*>()) {
      QCOMPARE(control->font().family(), QString("MS Sans Serif"));
      QCOMPARE(control->font().pixelSize(), pixels);
    }
  }
};

QTEST_MAIN(TestAboutBox)
#include "test_about_box.moc"
