// The window after whole updates into simulated devices, as a user meets it
// under a window manager: the frame it had before, the focus where the user
// left it, and a close request that still works while the outcome's box is
// up. Runs offscreen too, where the parts that need a window manager skip.

#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QScreen>
#include <QWindow>
#include <QtTest>

#include <memory>

#include "device_directory.h"
#include "healthy_device.h"
#include "pattern.h"
#include "sdi_main.h"
#include "serial/port.h"
#include "window_manager_requests.h"  // built only where xcb is found
#include "window_properties.h"

using namespace std::chrono_literals;
using ravik::sim::DeviceSettings;
using ravik::sim::SimulatedDevice;
using ravik::testing::Healthy;
using ravik::testing::PatternImage;

namespace {

constexpr int kUpdateMs = 30000;

bool Managed() { return QGuiApplication::platformName() != QLatin1String("offscreen"); }

QMessageBox* VisibleMessageBox() {
  for (QWidget* window : QApplication::topLevelWidgets()) {
    auto* box = qobject_cast<QMessageBox*>(window);
    if (box && box->isVisible()) return box;
  }
  return nullptr;
}

bool UpdateEnded(const TSDIAppForm& form) {
  return form.Label4->isVisible() || form.Label5->isVisible();
}

}  // namespace

class TestWindowAfterUpdate : public QObject {
  Q_OBJECT

  std::unique_ptr<TSDIAppForm> form;
  std::unique_ptr<DeviceDirectory> devices;
  std::unique_ptr<QTemporaryDir> files;
  QString dialogAnswer;

  QString WriteFile(const QString& name, const std::vector<uint8_t>& bytes) {
    const QString path = files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    return path;
  }

  // Through the selectors, as the user does.
  bool Prepare(int port, size_t imageSize) {
    dialogAnswer = WriteFile(QStringLiteral("fw.frw"), PatternImage(imageSize));
    form->ComboBox_File->showPopup();
    form->ComboBox_Port->showPopup();
    form->ComboBox_Port->hidePopup();
    const int index = form->ComboBox_Port->findText(QStringLiteral("COM%1").arg(port));
    if (index < 0) {
      qWarning("COM%d is not among the %d ports listed", port, form->ComboBox_Port->count());
      return false;
    }
    form->ComboBox_Port->setCurrentIndex(index);
    if (form->FirmwareSize != imageSize) {
      qWarning("the image holds %u bytes", unsigned(form->FirmwareSize));
      return false;
    }
    return true;
  }

  // Shown, active, and framed by the window manager where there is one,
  // which has also placed it: centred, frame included.
  bool ShowAndSettle() {
    form->show();
    if (!QTest::qWaitForWindowActive(form.get())) return false;
    if (!Managed()) return true;
    const QPoint desktopCentre = QGuiApplication::primaryScreen()->geometry().center();
    return QTest::qWaitFor(
        [this, desktopCentre] {
          const QString extents = WindowProperty(form.get(), "_NET_FRAME_EXTENTS");
          const QPoint centre = form->windowHandle()->frameGeometry().center();
          return !extents.isEmpty() && extents != QLatin1String("0, 0, 0, 0") &&
                 (centre - desktopCentre).manhattanLength() <= 2;
        },
        kWindowManagerMs);
  }

 private slots:
  void init() {
    devices = std::make_unique<DeviceDirectory>();
    files = std::make_unique<QTemporaryDir>();
    form = std::make_unique<TSDIAppForm>();
    form->SetDeviceDirectory(devices->path());
    form->ShowMessage = [](const QString&, const QString&) {};
    form->OpenDialog.Choose = [this](const QString&) { return dialogAnswer; };
  }
  void cleanup() {
    form.reset();
    devices.reset();
    files.reset();
  }

  // The frame comes back after each update as the window manager first drew
  // it: the same extents, with the grip along the bottom edge, and the
  // window may be resized.
  void frameAfterAnUpdateIsTheFrameBefore() {
    if (!Managed()) QSKIP("needs a window manager");
    devices->Add(3);
    QVERIFY(ShowAndSettle());
    QVERIFY(Prepare(3, 3000));
    const QString before = WindowProperty(form.get(), "_NET_FRAME_EXTENTS");
    QVERIFY(WindowProperty(form.get(), "_NET_WM_ALLOWED_ACTIONS").contains("_NET_WM_ACTION_RESIZE"));
    const QRect client = form->geometry();
    for (int round = 1; round <= 3; ++round) {
      form->Button_Start->click();
      QVERIFY(form->Borderless());
      QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), kUpdateMs);
      QVERIFY(form->Label4->isVisible());
      QTRY_COMPARE_WITH_TIMEOUT(WindowProperty(form.get(), "_NET_FRAME_EXTENTS"), before,
                                kWindowManagerMs);
      QVERIFY(WindowProperty(form.get(), "_NET_WM_ALLOWED_ACTIONS").contains("_NET_WM_ACTION_RESIZE"));
      QTRY_COMPARE_WITH_TIMEOUT(form->geometry(), client, kWindowManagerMs);
    }
  }

  // Whatever had the focus when Start was pressed has it again once the
  // update has ended, after a box too, so Enter starts the next one.
  void focusReturnsWhereStartWasPressed_data() {
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("fails");
    for (bool fails : {false, true}) {
      const char* outcome = fails ? ", ends with a box" : ", succeeds";
      QTest::newRow(qPrintable(QString("Enter on Start") + outcome)) << "Enter" << fails;
      QTest::newRow(qPrintable(QString("click on Start") + outcome)) << "click" << fails;
      QTest::newRow(qPrintable(QString("from the file selector") + outcome)) << "elsewhere" << fails;
    }
  }
  void focusReturnsWhereStartWasPressed() {
    QFETCH(QString, how);
    QFETCH(bool, fails);
    DeviceSettings settings = Healthy();
    settings.wrongCrc = fails;
    devices->Add(4, settings);
    QVERIFY(ShowAndSettle());
    QVERIFY(Prepare(4, 3000));
    // The real box, answered with OK once it is up.
    form->ShowMessage = form->DefaultMessageSink();
    QTimer answer;
    answer.setInterval(10);
    connect(&answer, &QTimer::timeout, this, [] {
      QMessageBox* box = VisibleMessageBox();
      if (box && QTest::qWaitForWindowExposed(box)) box->button(QMessageBox::Ok)->click();
    });
    answer.start();

    QWidget* focused = how == "elsewhere" ? static_cast<QWidget*>(form->ComboBox_File)
                                          : static_cast<QWidget*>(form->Button_Start);
    focused->setFocus();
    QTRY_COMPARE(QApplication::focusWidget(), focused);
    if (how == "Enter") {
      QTest::keyClick(form->Button_Start, Qt::Key_Return);
    } else if (how == "click") {
      QTest::mouseClick(form->Button_Start, Qt::LeftButton);
    } else {
      form->Button_Start->click();  // as a shortcut would
    }
    QVERIFY(form->Borderless());
    QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), kUpdateMs);
    QCOMPARE(form->Label5->isVisible(), fails);
    // The control the keyboard goes to whenever the window is active; with a
    // window manager the window is active again once the box has gone.
    QTRY_COMPARE_WITH_TIMEOUT(form->focusWidget(), focused, kWindowManagerMs);
    if (Managed()) {
      QTRY_COMPARE_WITH_TIMEOUT(QApplication::focusWidget(), focused, kWindowManagerMs);
      QVERIFY(form->isActiveWindow());
    }
  }

  // The outcome's box is up and the window has no frame: a close request
  // from the window manager (a task bar's Close, a session ending) dismisses
  // the box and closes the window. The update had ended: the device holds
  // the whole image and has reported, and the port is closed and free.
  void closeRequestWhileTheOutcomeIsShownClosesTheWindow() {
    if (!Managed()) QSKIP("needs a window manager");
    DeviceSettings settings = Healthy();
    settings.wrongCrc = true;
    SimulatedDevice& device = devices->Add(5, settings);
    QVERIFY(ShowAndSettle());
    const auto image = PatternImage(4000);
    QVERIFY(Prepare(5, image.size()));
    form->ShowMessage = form->DefaultMessageSink();
    bool asked = false;
    bool borderlessWhenAsked = false;
    QTimer watch;
    watch.setInterval(10);
    connect(&watch, &QTimer::timeout, this, [&] {
      QMessageBox* box = VisibleMessageBox();
      if (asked || !box || !QTest::qWaitForWindowExposed(box)) return;
      asked = true;
      borderlessWhenAsked = form->Borderless();
      QVERIFY(wm_requests::Close(form.get()));
    });
    watch.start();
    form->Button_Start->click();
    const auto worker = form->Worker();
    QVERIFY(worker);
    QTRY_VERIFY_WITH_TIMEOUT(asked, kUpdateMs);
    QVERIFY(borderlessWhenAsked);
    QTRY_VERIFY_WITH_TIMEOUT(!form->isVisible(), kWindowManagerMs);
    QTRY_VERIFY_WITH_TIMEOUT(!VisibleMessageBox(), kWindowManagerMs);
    watch.stop();
    QVERIFY(worker->WaitFor(5s));
    QVERIFY(!form->PortHandle);
    QVERIFY(device.WaitForReports(1, 5s));
    const auto sessions = device.Sessions();
    QCOMPARE(sessions.size(), size_t{1});
    QVERIFY(sessions.back().CompleteAndReported());
    QVERIFY(sessions.back().image == image);
    QVERIFY(ravik::serial::OpenExclusive(device.portPath()).port);
  }
};

QTEST_MAIN(TestWindowAfterUpdate)
#include "test_window_after_update.moc"
