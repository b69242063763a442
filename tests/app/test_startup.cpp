// Start-up: ctest runs this program twice, once bare and once with a command
// line full of options that Qt itself would obey (-platform xcb would even
// abort without a display). Both runs must end in the same state.

#include "about.h"
#include "sdi_main.h"
#include "startup.h"
#include "visual_style.h"

#include <QApplication>
#include <QLabel>
#include <QTest>
#include <QTimer>

#include <algorithm>

namespace {

constexpr int kLoopLimitMs = 5000;
constexpr int kLoopNotEnded = 99;

}  // namespace

class TestStartUp : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    messages.clear();
    ravik::SetStyleMessageSink([this](const QString& message) { messages << message; });
    ravik::StartUp();
  }

  void commandLineNeverReachesQt() {
    QCOMPARE(QCoreApplication::arguments(), QStringList{"ravik-update"});
    QCOMPARE(QGuiApplication::platformName(), QString("offscreen"));
    QCOMPARE(QGuiApplication::layoutDirection(), Qt::LeftToRight);
  }

  void identity() {
    QCOMPARE(QCoreApplication::applicationName(), QString("Ravik_Update"));
    QCOMPARE(QCoreApplication::applicationVersion(), QString("1.0.0.0"));
    QVERIFY(!QApplication::windowIcon().isNull());
  }

  void onyxBlueIsApplied() {
    QVERIFY(messages.isEmpty());
    QCOMPARE(ravik::ActiveStyleName(), QString("OnyxBlue_My"));
    QCOMPARE(QApplication::palette().color(QPalette::Window), QColor(49, 52, 57));
    QVERIFY(SDIAppForm);
    QCOMPARE(SDIAppForm->palette().color(QPalette::Window), QColor(49, 52, 57));
    QVERIFY(AboutBox);
    QCOMPARE(AboutBox->palette().color(QPalette::Window), QColor(49, 52, 57));
    QCOMPARE(AboutBox->palette().color(QPalette::WindowText), QColor(255, 255, 255));
  }

  void mainWindowShownAndAboutBoxHidden() {
    QVERIFY(SDIAppForm);
    QVERIFY(SDIAppForm->isWindow());
    QVERIFY(QTest::qWaitForWindowExposed(SDIAppForm));
    QCOMPARE(SDIAppForm->windowTitle(), QString(" Ravik Update v1.00"));
    QVERIFY(AboutBox);
    QVERIFY(AboutBox->isWindow());
    QVERIFY(AboutBox->isHidden());
    QCOMPARE(AboutBox->windowTitle(), QString("About"));
    const auto windows = QApplication::topLevelWidgets();
    QCOMPARE(std::count_if(windows.begin(), windows.end(),
                           [](const QWidget* window) { return window->isVisible(); }),
             1);
  }

  // The window's About operation shows the box start-up made, modally; OK
  // hides it again.
  void aboutOperationShowsTheHiddenBox() {
    QVERIFY(SDIAppForm && AboutBox);
    bool shownWithPlaceholders = false;
    QTimer::singleShot(0, AboutBox, [&shownWithPlaceholders] {
      QVERIFY(QTest::qWaitForWindowExposed(AboutBox));
      shownWithPlaceholders = AboutBox->isModal() && AboutBox->ProductName->text() == "Product Name";
      QTest::keyClick(AboutBox, Qt::Key_Return);
    });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, AboutBox, [] { AboutBox->done(kLoopNotEnded); });
    guard.start(kLoopLimitMs);
    SDIAppForm->HelpAbout1Execute(SDIAppForm);
    QVERIFY(shownWithPlaceholders);
    QVERIFY(AboutBox->isHidden());
    QCOMPARE(AboutBox->result(), int(QDialog::Accepted));

    // Without an about box there is nothing to show.
    TAboutBox* const saved = AboutBox;
    AboutBox = nullptr;
    SDIAppForm->HelpAbout1Execute(SDIAppForm);
    AboutBox = saved;
    QVERIFY(AboutBox->isHidden());
  }

  // Last: ends the loop the way the user does, by closing the main window.
  void closingTheMainWindowEndsTheLoop() {
    QTimer::singleShot(0, SDIAppForm, [] { SDIAppForm->close(); });
    QTimer guard;
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, qApp, [] { QCoreApplication::exit(kLoopNotEnded); });
    guard.start(kLoopLimitMs);
    QCOMPARE(QApplication::exec(), 0);
    ravik::ShutDown();
    QVERIFY(!SDIAppForm);
    QVERIFY(!AboutBox);
  }

 private:
  QStringList messages;
};

int main(int argc, char* argv[]) {
  const auto application = ravik::CreateApplication(argc, argv);
  TestStartUp tests;
  return QTest::qExec(&tests, 1, argv);
}

#include "test_startup.moc"
