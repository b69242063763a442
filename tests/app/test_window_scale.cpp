// The main window in device pixels whatever Qt's scale settings or the
// screen's DPI say; ctest runs this once per setting. The program's own
// start-up is used, since that is where Qt's scaling is turned off.

#include "about.h"
#include "sdi_main.h"
#include "startup.h"

#include <QApplication>
#include <QFontInfo>
#include <QPixmap>
#include <QScreen>
#include <QTest>

class TestWindowScale : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() {
    ravik::StartUp();
    QVERIFY(SDIAppForm);
    QVERIFY(QTest::qWaitForWindowExposed(SDIAppForm));
  }

  void cleanupTestCase() { ravik::ShutDown(); }

  void clientAreaIsLaidOutInPixels() {
    QCOMPARE(SDIAppForm->devicePixelRatio(), 1.0);
    QCOMPARE(SDIAppForm->screen()->devicePixelRatio(), 1.0);
    QCOMPARE(SDIAppForm->size(), QSize(750, 506));
    // A picture of the window has one pixel per device pixel.
    const QPixmap picture = SDIAppForm->grab();
    QCOMPARE(picture.size(), QSize(750, 506));
    QCOMPARE(picture.devicePixelRatio(), 1.0);
  }

  void controlsAtTheirPixels_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("geometry");
    QTest::newRow("Image1") << "Image1" << QRect(0, 0, 750, 506);
    QTest::newRow("Image2") << "Image2" << QRect(301, 37, 148, 69);
    QTest::newRow("CGauge1") << "CGauge1" << QRect(141, 290, 468, 42);
    QTest::newRow("ComboBox_Port") << "ComboBox_Port" << QRect(243, 192, 264, 36);
    QTest::newRow("ComboBox_File") << "ComboBox_File" << QRect(243, 242, 264, 36);
    QTest::newRow("Button_Start") << "Button_Start" << QRect(317, 346, 116, 36);
    QTest::newRow("ComboBox_Lang") << "ComboBox_Lang" << QRect(637, 37, 103, 31);
  }
  void controlsAtTheirPixels() {
    QFETCH(QString, name);
    QFETCH(QRect, geometry);
    auto* control = SDIAppForm->findChild<QWidget*>(name);
    QVERIFY(control);
    QCOMPARE(control->geometry(), geometry);
  }

  void fontsInPixels() {
    QCOMPARE(QFontInfo(SDIAppForm->Button_Start->font()).pixelSize(), 23);
    QCOMPARE(QFontInfo(SDIAppForm->Label3->font()).pixelSize(), 19);
  }

  // The about box keeps its own rule: designed at 120 pixels per inch and
  // scaled to the screen's.
  void aboutBoxFollowsTheScreensDpi() {
    QVERIFY(AboutBox);
    const double dpi = AboutBox->screen()->logicalDotsPerInch();
    QCOMPARE(AboutBox->size(), QSize(qRound(367 * dpi / 120), qRound(268 * dpi / 120)));
  }
};

int main(int argc, char* argv[]) {
  const auto application = ravik::CreateApplication(argc, argv);
  TestWindowScale test;
  return QTest::qExec(&test, argc, argv);
}

#include "test_window_scale.moc"
