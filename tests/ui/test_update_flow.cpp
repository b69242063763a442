// Whole updates through the window: port discovery, file choice, Start, the
// progress display and the outcome, against simulated devices on
// pseudo-terminals reached through the real port layer.

#include <QAbstractItemView>
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <numeric>
#include <string>
#include <vector>

#include "engine/update_progress.h"
#include "healthy_device.h"
#include "image/crc32.h"
#include "pattern.h"
#include "sdi_main.h"
#include "serial/port.h"
#include "sim/simulated_device.h"

using namespace std::chrono_literals;
using ravik::sim::DeviceSettings;
using ravik::sim::SimulatedDevice;
using ravik::testing::Healthy;
using ravik::testing::PatternImage;

#include "counting_port.h"
#include "device_directory.h"

namespace {

QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// One box as the window asked for it, with the window's state at that moment. The state is copied
// inside the sink because the window goes on to unlock its controls and show Label5 once the sink
// has returned.
struct Shown {
  QString text;
  QString caption;
  bool failureLabelVisible;  // at the moment the box was up
  bool startEnabled;
  bool borderless;
};


void PickLanguage(TSDIAppForm& form, int index) {
  form.ComboBox_Lang->setCurrentIndex(index);
  emit form.ComboBox_Lang->activated(index);
}

// An outcome label is the sign of the end. Start hides both labels, so an earlier outcome does not
// count. After a failure Label5 appears once the box has been answered, so the message is already
// recorded when this turns true. A hidden window gives false.
bool UpdateEnded(const TSDIAppForm& form) {
  return form.Label4->isVisible() || form.Label5->isVisible();
}

}  // namespace

class TestUpdateFlow : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TSDIAppForm> form;
  std::unique_ptr<DeviceDirectory> devices;
  std::unique_ptr<QTemporaryDir> files;
  std::vector<Shown> messages;
  std::function<void()> duringMessage;  // runs while a box is "up"
  QStringList dialogFilters;
  QString dialogAnswer;  // empty: the user cancels

  QString WriteFile(const QString& name, const std::vector<uint8_t>& bytes) {
    const QString path = files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) qFatal("cannot write %s", qPrintable(path));
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<qint64>(bytes.size()));
    // The file is closed, and its buffer written out, when `file` goes out of scope, before a
    // caller uses the path.
    return path;
  }

  // What the user does: open the file selector and confirm `path` in the
  // dialog (or cancel it when `path` is empty).
  void ChooseFile(const QString& path) {
    // The answer is set first because showPopup() runs the dialog, and with it Choose, before it
    // returns.
    dialogAnswer = path;
    form->ComboBox_File->showPopup();
  }

  // Open the port selector (which searches), then pick `name` from its list.
  bool ChoosePort(const QString& name) {
    // The search fills the list before showPopup() returns, so the list can be closed at once and
    // the name looked up in it.
    form->ComboBox_Port->showPopup();
    form->ComboBox_Port->hidePopup();
    const int index = form->ComboBox_Port->findText(name);
    if (index < 0) return false;
    form->ComboBox_Port->setCurrentIndex(index);
    return form->ComboBox_Port->currentText() == name;
  }

  void ShowForm() {
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
  }

  // The order is Start, port, file, language; the expected vectors in the tests follow it.
  std::vector<bool> ControlsEnabled() const {
    return {form->Button_Start->isEnabled(), form->ComboBox_Port->isEnabled(),
            form->ComboBox_File->isEnabled(), form->ComboBox_Lang->isEnabled()};
  }

 private slots:
  void init() {
    messages.clear();
    dialogFilters.clear();
    dialogAnswer.clear();
    duringMessage = nullptr;
    devices = std::make_unique<DeviceDirectory>();
    files = std::make_unique<QTemporaryDir>();
    form = std::make_unique<TSDIAppForm>();
    // The search looks for COM<n> in this directory instead of among the machine's own ports.
    form->SetDeviceDirectory(devices->path());
    form->ShowMessage = [this](const QString& text, const QString& caption) {
      // The snapshot is taken before duringMessage may change the window.
      messages.push_back({text, caption, form->Label5->isVisible(), form->Button_Start->isEnabled(),
                          form->Borderless()});
      if (duringMessage) duringMessage();
    };
    form->OpenDialog.Choose = [this](const QString& filter) {
      dialogFilters << filter;
      return dialogAnswer;
    };
  }

  // The window goes first, so that its port is closed before the device at the other end is
  // destroyed.
  void cleanup() {
    form.reset();
    devices.reset();
    files.reset();
  }

  // ---------------------------------------------------------------- discovery

  void discoveryListsPortsInProbeOrder_data() {
    QTest::addColumn<QList<int>>("present");
    QTest::addColumn<QStringList>("listed");
    QTest::newRow("1 and 3") << QList<int>{3, 1} << QStringList{"COM1", "COM3"};
    QTest::newRow("9 before 10") << QList<int>{10, 9} << QStringList{"COM9", "COM10"};
    QTest::newRow("0 is probed") << QList<int>{0, 24} << QStringList{"COM0", "COM24"};
    QTest::newRow("25 and above are not") << QList<int>{25, 2, 30} << QStringList{"COM2"};
  }
  void discoveryListsPortsInProbeOrder() {
    QFETCH(QList<int>, present);
    QFETCH(QStringList, listed);
    for (int number : present) devices->Add(number);
    ShowForm();
    form->ComboBox_Port->showPopup();
    QStringList entries;
    for (int i = 0; i < form->ComboBox_Port->count(); ++i) entries << form->ComboBox_Port->itemText(i);
    QCOMPARE(entries, listed);
    QCOMPARE(form->PortCount, listed.size());
    QCOMPARE(form->ComboBox_Port->currentText(), QString());
    QVERIFY(form->ComboBox_Port->view()->isVisible());  // the list drops down after the search
    form->ComboBox_Port->hidePopup();

    // Twice in a row: the same list, and the text emptied again.
    form->ComboBox_Port->setCurrentIndex(0);
    form->ComboBox_Port->showPopup();
    form->ComboBox_Port->hidePopup();
    QCOMPARE(form->ComboBox_Port->count(), listed.size());
    QCOMPARE(form->ComboBox_Port->currentText(), QString());
    QVERIFY(messages.empty());
  }

  void discoveryLeavesOutAPortHeldByAnotherProgram() {
    devices->Add(1);
    devices->Add(2);
    // `held` keeps the port open until the test ends, so the search meets it in use and must leave
    // it out.
    auto held = ravik::serial::OpenExclusive(devices->Path(1));
    QVERIFY(held.port);
    form->ComboBox_PortChange(form->ComboBox_Port);
    QCOMPARE(form->ComboBox_Port->count(), 1);
    QCOMPARE(form->ComboBox_Port->itemText(0), QStringLiteral("COM2"));
    QCOMPARE(form->PortCount, 1);
  }

  // The search enables Start when it has found a port and an image is loaded; with either missing
  // it leaves the button as it was.
  void discoveryEnablesStartOnlyWithAnImageChosen_data() {
    QTest::addColumn<bool>("portPresent");
    QTest::addColumn<bool>("imageChosen");
    QTest::addColumn<bool>("enabledAfter");
    QTest::newRow("port and image") << true << true << true;
    QTest::newRow("port, no image") << true << false << false;
    QTest::newRow("image, no port") << false << true << false;
  }
  void discoveryEnablesStartOnlyWithAnImageChosen() {
    QFETCH(bool, portPresent);
    QFETCH(bool, imageChosen);
    QFETCH(bool, enabledAfter);
    if (portPresent) devices->Add(4);
    if (imageChosen) ChooseFile(WriteFile("a.frw", PatternImage(100)));
    // Disabled by hand, to see whether discovery turns it on; it never turns
    // it off.
    form->Button_Start->setEnabled(false);
    form->ComboBox_PortChange(form->ComboBox_Port);
    QCOMPARE(form->Button_Start->isEnabled(), enabledAfter);
    // Now from the enabled side: no row may disable the button, not even the one without a port.
    form->Button_Start->setEnabled(true);
    form->ComboBox_PortChange(form->ComboBox_Port);
    QVERIFY(form->Button_Start->isEnabled());
  }

  void noPortFound_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("placeholder");
    QTest::newRow("Russian") << 0 << U("Устройтво не обнаружено") << U("Ошибка") << U("Выберите порт...");
    QTest::newRow("English") << 1 << U("Device not detected") << U("Error") << U("Select port...");
  }
  void noPortFound() {
    QFETCH(int, language);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(QString, placeholder);
    devices->Add(31);  // out of the probed range
    PickLanguage(*form, language);
    // A name in the field makes the change back to the prompt visible.
    form->ComboBox_Port->setEditText(QStringLiteral("COM7"));
    ShowForm();
    form->ComboBox_Port->showPopup();
    QCOMPARE(int(messages.size()), 1);
    QCOMPARE(messages[0].text, text);
    QCOMPARE(messages[0].caption, caption);
    QCOMPARE(form->PortCount, 0);
    QCOMPARE(form->ComboBox_Port->count(), 0);
    QCOMPARE(form->ComboBox_Port->currentText(), placeholder);
    QVERIFY(!form->ComboBox_Port->view()->isVisible());
    QVERIFY(form->Button_Start->isEnabled());
  }

  // -------------------------------------------------------------- file choice

  void fileChoiceLoadsTheImage_data() {
    QTest::addColumn<int>("ports");
    QTest::addColumn<bool>("startEnabledAfter");
    QTest::newRow("no port found yet") << 0 << false;
    QTest::newRow("ports found") << 3 << true;
  }
  void fileChoiceLoadsTheImage() {
    QFETCH(int, ports);
    QFETCH(bool, startEnabledAfter);
    const QByteArray digits("123456789");
    const QString path = WriteFile("board.frw", std::vector<uint8_t>(digits.begin(), digits.end()));
    form->PortCount = ports;
    form->Button_Start->setEnabled(false);
    form->Label5->show();
    form->Label6->show();
    // Left over from an earlier update; a new image puts the gauge back to 0.
    form->CGauge1->SetProgress(40);

    ChooseFile(path);
    QCOMPARE(form->FirmwareSize, 9u);
    // The CRC-32 of the nine digits "123456789", the usual check value for this CRC. Label_CRC
    // shows it as "$" and eight hex digits.
    QCOMPARE(form->FirmwareCrc, 0xCBF43926u);
    QCOMPARE(form->FirmwareFileName, std::string("board.frw"));
    QCOMPARE(form->ComboBox_File->currentText(), QStringLiteral("board.frw"));
    QCOMPARE(form->Label_CRC->text(), QStringLiteral("$CBF43926"));
    QVERIFY(!form->Label_CRC->isVisible());
    QCOMPARE(form->Button_Start->isEnabled(), startEnabledAfter);
    QVERIFY(!form->Label4->isVisible() && !form->Label5->isVisible() && !form->Label6->isVisible());
    QCOMPARE(form->CGauge1->Progress(), 0);
    QVERIFY(!form->ComboBox_File->view()->isVisible());  // no empty list after the dialog
    QCOMPARE(form->ComboBox_File->count(), 0);
    QVERIFY(messages.empty());

    // A second choice replaces the first entirely.
    const QString second = WriteFile("next.bin", PatternImage(1000));
    ChooseFile(second);
    // Size, bytes, CRC and name must all come from the new file, with nothing kept of the nine
    // bytes before.
    const auto expected = PatternImage(1000);
    QCOMPARE(form->FirmwareSize, 1000u);
    QVERIFY(form->FirmwareData && *form->FirmwareData == expected);
    QCOMPARE(form->FirmwareCrc, ravik::ComputeCrc32(expected.data(), 1000));
    QCOMPARE(form->ComboBox_File->currentText(), QStringLiteral("next.bin"));
  }

  void dialogFilterFollowsTheLanguage() {
    ChooseFile(QString());
    PickLanguage(*form, 1);
    ChooseFile(QString());
    PickLanguage(*form, 0);
    ChooseFile(QString());
    QCOMPARE(dialogFilters, QStringList({U("Файлы прошивки .frw (*.frw);;Все файлы (*)"),
                                         U("Firmware files .frw (*.frw);;All files (*)"),
                                         U("Файлы прошивки .frw (*.frw);;Все файлы (*)")}));
    // Filter keeps the form split by "|"; the converted form is what Choose receives.
    QCOMPARE(form->OpenDialog.Filter, U("Файлы прошивки .frw|*.frw; |Все файлы|*.*"));
  }

  void cancelledDialogChangesNothing() {
    ShowForm();
    ChooseFile(WriteFile("good.frw", PatternImage(300)));
    // The look after a completed update, with Start disabled by hand; a cancel must touch none of
    // it.
    form->Label4->show();
    form->Label6->show();
    form->CGauge1->SetProgress(77);
    form->Button_Start->setEnabled(false);
    // A copy, not a second pointer to the buffer, so a change made in place would be noticed.
    const auto data = *form->FirmwareData;
    const QString crcText = form->Label_CRC->text();

    // The language changes before the cancel, so that the new Filter checked below proves that the
    // selector did reach the dialog.
    PickLanguage(*form, 1);
    ChooseFile(QString());
    QCOMPARE(form->FirmwareSize, 300u);
    QVERIFY(form->FirmwareData && *form->FirmwareData == data);
    QCOMPARE(form->FirmwareFileName, std::string("good.frw"));
    QCOMPARE(form->ComboBox_File->currentText(), QStringLiteral("good.frw"));
    QCOMPARE(form->Label_CRC->text(), crcText);
    QVERIFY(form->Label4->isVisible() && form->Label6->isVisible());
    QCOMPARE(form->CGauge1->Progress(), 77);
    QVERIFY(!form->Button_Start->isEnabled());
    QCOMPARE(form->OpenDialog.Filter, U("Firmware files .frw|*.frw; |All files|*.*"));
    QVERIFY(messages.empty());
  }

  void failedLoadLeavesNoImage_data() {
    QTest::addColumn<QString>("what");
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::addColumn<QString>("placeholder");
    QTest::newRow("missing file, Russian") << "missing" << 0 << U("Неверный файл") << U("Ошибка") << U("Выберите файл...");
    QTest::newRow("missing file, English") << "missing" << 1 << U("File error") << U("Error") << U("Select file...");
    QTest::newRow("a directory") << "directory" << 1 << U("File error") << U("Error") << U("Select file...");
    QTest::newRow("longer than a header can announce") << "too long" << 0 << U("Неверный файл") << U("Ошибка")
                                                       << U("Выберите файл...");
  }
  void failedLoadLeavesNoImage() {
    QFETCH(QString, what);
    QFETCH(int, language);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    QFETCH(QString, placeholder);
    PickLanguage(*form, language);
    // A good image comes first, so each row shows that a failed load drops it instead of falling
    // back on it.
    ChooseFile(WriteFile("good.frw", PatternImage(500)));
    QCOMPARE(form->FirmwareSize, 500u);
    form->Label4->show();

    QString path;
    if (what == "missing") {
      path = files->filePath("gone.frw");
    } else if (what == "directory") {
      path = files->path();
    } else {
      path = files->filePath("huge.frw");
      QFile huge(path);
      QVERIFY(huge.open(QIODevice::WriteOnly));
      // One byte past the longest accepted image. The constant is widened to 64 bits before 1 is
      // added, so the sum cannot wrap in a narrower type.
      QVERIFY(huge.resize(qint64{ravik::kMaxImageLength} + 1));  // sparse: quick to make
    }
    ChooseFile(path);
    QCOMPARE(int(messages.size()), 1);
    QCOMPARE(messages[0].text, text);
    QCOMPARE(messages[0].caption, caption);
    QCOMPARE(form->FirmwareSize, 0u);
    // Size, data and CRC are cleared together, so no later step can pair one of them with an old
    // value of another.
    QVERIFY(!form->FirmwareData);
    QCOMPARE(form->FirmwareCrc, 0u);
    QCOMPARE(form->ComboBox_File->currentText(), placeholder);
    QVERIFY(!form->Label4->isVisible());

    // The next Start refuses: nothing is sent from a buffer that does not
    // hold the chosen file.
    devices->Add(2);
    QVERIFY(ChoosePort("COM2"));
    form->Button_Start->click();
    QCOMPARE(int(messages.size()), 2);
    QCOMPARE(messages[1].text, language == 1 ? U("File error") : U("Неверный файл"));
    QVERIFY(!form->Worker());
  }

  // -------------------------------------------------------------- whole update

  void wholeUpdateSucceeds() {
    // The reference stays valid when more devices are added: the directory stores pointers, so its
    // vector can grow without moving a device.
    SimulatedDevice& device = devices->Add(3);
    const auto image = PatternImage(40000);
    ShowForm();
    ChooseFile(WriteFile("fw.frw", image));
    QVERIFY(ChoosePort("COM3"));
    // Changing the window flags hides a Qt window and can move it, so its geometry and that of the
    // controls are recorded before Start.
    const QRect framedGeometry = form->geometry();
    // Label6 is not in the list, because its width follows the percent text.
    const QList<QWidget*> anchored{form->Image2, form->CGauge1, form->Label3, form->ComboBox_Port,
                                   form->Button_Start, form->ComboBox_File, form->ComboBox_Lang,
                                   form->Label4, form->Label5};
    QMap<QWidget*, QRect> placed;
    for (QWidget* w : anchored) placed[w] = w->geometry();

    // click() returns when the Start handler has finished, so the locked state is checked before
    // the test turns the event loop again.
    form->Button_Start->click();
    // Locked while it runs.
    QVERIFY(form->Worker());
    QCOMPARE(ControlsEnabled(), std::vector<bool>({false, false, false, false}));
    QVERIFY(form->Borderless());
    QVERIFY(form->windowFlags() & Qt::FramelessWindowHint);
    QVERIFY(form->isVisible());
    QVERIFY(form->CGauge1->isVisible());
    QVERIFY(form->Label6->isVisible());
    QVERIFY(!form->Label4->isVisible() && !form->Label5->isVisible());
    QVERIFY(form->PortHandle);
    // Without its frame the client area keeps its size and place, and so
    // does every control.
    QCOMPARE(form->geometry(), framedGeometry);
    for (QWidget* w : anchored) QCOMPARE(w->geometry(), placed[w]);

    // The macro turns the event loop while it waits, which lets the worker's progress reach the
    // window.
    QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), 30000);
    QVERIFY(form->Label4->isVisible());
    QVERIFY(!form->Label5->isVisible());
    QVERIFY(messages.empty());
    QCOMPARE(form->UpdateStatus.load(), ravik::StatusOk);
    QCOMPARE(ControlsEnabled(), std::vector<bool>({true, true, true, true}));
    QVERIFY(!form->Borderless());
    QVERIFY(!(form->windowFlags() & Qt::FramelessWindowHint));
    QVERIFY(form->isVisible());
    QCOMPARE(form->geometry(), framedGeometry);
    for (QWidget* w : anchored) QCOMPARE(w->geometry(), placed[w]);
    QVERIFY(!form->PortHandle);
    // Gauge and percent keep the last values the worker reported.
    QVERIFY(form->CGauge1->isVisible());
    QVERIFY(form->Label6->isVisible());
    QVERIFY(form->CGauge1->Progress() > 0);
    // Holds while the reported percent lies within the gauge's range; showProgressAlone_data() has
    // values outside it, where gauge and label differ.
    QCOMPARE(form->Label6->text(), QStringLiteral("%1%").arg(form->CGauge1->Progress()));
    // The worker may still have steps to finish after its last display, so Done() is polled and
    // not tested once.
    QTRY_VERIFY(form->Worker()->Done());

    // The device works beside the window in its own time. Waiting for its report makes sure that
    // the session is complete before it is read.
    QVERIFY(device.WaitForReports(1, 5s));
    const auto sessions = device.Sessions();
    QVERIFY(sessions.back().CompleteAndReported());
    QVERIFY(sessions.back().image == image);
    // The port is free again: the device's terminal opens exclusively.
    QVERIFY(ravik::serial::OpenExclusive(device.portPath()).port);
  }

  // A status of -1 stands for one of a range of port errors. The number in the text groups the
  // outcomes: (3) for a timeout, (2) for the other failures here.
  void failedUpdateShowsItsMessageBeforeTheLabel_data() {
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::newRow("timeout, Russian") << "stops answering" << 0 << int(ravik::StatusTimeout)
                                      << U("Время ожидания истекло (3)") << U("Ошибка");
    QTest::newRow("timeout, English") << "stops answering" << 1 << int(ravik::StatusTimeout) << U("Timeout (3)")
                                      << U("Error");
    QTest::newRow("CRC differs, Russian") << "wrong crc" << 0 << int(ravik::StatusCrcMismatch)
                                          << U("Ошибка порта (2)") << U("Ошибка");
    QTest::newRow("length differs, English") << "wrong length" << 1 << int(ravik::StatusLengthMismatch)
                                             << U("Port error (2)") << U("Error");
    QTest::newRow("hang-up, English") << "hangs up" << 1 << -1 << U("Port error (2)") << U("Error");
    QTest::newRow("never pauses, Russian") << "never pauses" << 0 << int(ravik::StatusNoPause)
                                           << U("Ошибка порта (2)") << U("Ошибка");
  }
  void failedUpdateShowsItsMessageBeforeTheLabel() {
    QFETCH(QString, fault);
    QFETCH(int, language);
    QFETCH(int, status);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    DeviceSettings settings = Healthy();
    settings.pageSize = 512;
    // 3000 lies inside the image of 6000 bytes, so the device falls silent in mid-transfer: with
    // pages of 512 bytes, in the sixth of twelve.
    if (fault == "stops answering") settings.stopAfterBytes = 3000u;
    if (fault == "wrong crc") settings.wrongCrc = true;
    if (fault == "wrong length") settings.wrongLength = true;
    if (fault == "hangs up") settings.hangUpAfterBytes = 3000u;
    if (fault == "never pauses") {
      settings.neverPause = true;
      settings.pauseAfterAnswer = false;
    }
    devices->Add(5, settings);
    ShowForm();
    PickLanguage(*form, language);
    ChooseFile(WriteFile("fw.frw", PatternImage(6000)));
    QVERIFY(ChoosePort("COM5"));
    form->Button_Start->click();
    QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), 30000);

    QCOMPARE(int(messages.size()), 1);
    QCOMPARE(messages[0].text, text);
    QCOMPARE(messages[0].caption, caption);
    // The box came first: no label yet, the window still locked.
    QVERIFY(!messages[0].failureLabelVisible);
    QVERIFY(!messages[0].startEnabled);
    QVERIFY(messages[0].borderless);
    if (status >= 0) {
      QCOMPARE(form->UpdateStatus.load(), status);
    } else {
      const int32_t code = form->UpdateStatus.load();
      // Which call meets the hang-up first depends on timing, so a range of codes is accepted
      // instead of a single one.
      QVERIFY2(code >= ravik::StatusPortStateFailed && code <= ravik::StatusReadEmpty, ravik::StatusName(code));
    }
    QVERIFY(form->Label5->isVisible());
    QVERIFY(!form->Label4->isVisible());
    QCOMPARE(ControlsEnabled(), std::vector<bool>({true, true, true, true}));
    QVERIFY(!form->Borderless());
    QVERIFY(!form->PortHandle);
  }

  // ----------------------------------------------------------- refused starts

  void startWithThePlaceholderAsPortName_data() {
    QTest::addColumn<int>("language");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("caption");
    QTest::newRow("Russian") << 0 << U("Ошибка порта (1)") << U("Ошибка");
    QTest::newRow("English") << 1 << U("Port error (1)") << U("Error");
  }
  void startWithThePlaceholderAsPortName() {
    QFETCH(int, language);
    QFETCH(QString, text);
    QFETCH(QString, caption);
    ShowForm();
    PickLanguage(*form, language);
    ChooseFile(WriteFile("fw.frw", PatternImage(100)));
    // Left over from an earlier update; Start must clear both the label and the gauge even though
    // it is refused.
    form->Label4->show();
    form->CGauge1->SetProgress(50);
    // No search has run and no port was picked, so Start tries to open the prompt as a port name
    // and fails.
    form->Button_Start->click();
    QCOMPARE(int(messages.size()), 1);
    QCOMPARE(messages[0].text, text);
    QCOMPARE(messages[0].caption, caption);
    QCOMPARE(form->UpdateStatus.load(), ravik::StatusPortOpenFailed);
    QVERIFY(!form->PortHandle);
    QVERIFY(!form->Worker());
    QCOMPARE(ControlsEnabled(), std::vector<bool>({true, true, true, true}));
    QVERIFY(!form->Borderless());
    QVERIFY(!form->Label4->isVisible());
    QVERIFY(!form->Label6->isVisible());
    QCOMPARE(form->CGauge1->Progress(), 0);
    QVERIFY(!form->LastPortError().empty());
  }

  // A port across the network whose server accepts and never answers: the
  // click returns at once, the window goes on handling events while the open
  // waits, and a close ends the open long before its 5 s limit.
  void networkOpenRunsOffTheWindowsThread() {
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    QCOMPARE(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    QCOMPARE(::listen(listener, 4), 0);
    ShowForm();
    form->ComboBox_Port->setEditText(QStringLiteral("rfc2217://127.0.0.1:%1").arg(ntohs(a.sin_port)));
    form->Button_Start->click();
    QVERIFY(messages.empty());  // the open has not ended: it runs elsewhere
    QVERIFY(!form->PortHandle);
    QVERIFY(!form->Button_Start->isEnabled());
    bool fired = false;
    QTimer::singleShot(50, [&] { fired = true; });
    QTRY_VERIFY(fired);
    QVERIFY(messages.empty());
    QElapsedTimer closing;
    closing.start();
    form->close();
    form.reset();  // the open's thread is joined here
    QVERIFY2(closing.elapsed() < 3000, "the close waited for the open to run out");
    ::close(listener);
  }

  void startWithoutAnImageKeepsThePortForTheNextStart() {
    SimulatedDevice& device = devices->Add(6);
    ShowForm();
    QVERIFY(ChoosePort("COM6"));
    form->Button_Start->click();
    QCOMPARE(int(messages.size()), 1);
    QCOMPARE(messages[0].text, U("Неверный файл"));
    QCOMPARE(messages[0].caption, U("Ошибка"));
    // Start opens the port before it looks at the image, so a refusal for the missing image leaves
    // the port open.
    QVERIFY(form->PortHandle);
    QCOMPARE(form->UpdateStatus.load(), ravik::StatusOk);
    // While the port is held its selector is locked, but Start stays usable for the next attempt.
    QVERIFY(!form->ComboBox_Port->isEnabled());
    QVERIFY(form->Button_Start->isEnabled());
    QVERIFY(!form->Worker());
    // The port is ours: nobody else can open it.
    QVERIFY(!ravik::serial::OpenExclusive(device.portPath()).port);

    // Kept for comparing addresses; the window still owns the port. The same address after the
    // second Start means that the port was not opened again.
    const auto* keptPort = form->PortHandle.get();
    const auto image = PatternImage(3000);
    ChooseFile(WriteFile("fw.frw", image));
    form->ComboBox_Port->setEditText(QStringLiteral("COM99"));  // not used: the open port is
    form->Button_Start->click();
    QCOMPARE(form->PortHandle.get(), keptPort);
    QVERIFY(form->Worker());
    QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), 30000);
    QVERIFY(form->Label4->isVisible());
    QCOMPARE(int(messages.size()), 1);
    QVERIFY(device.WaitForReports(1, 5s));
    QVERIFY(device.Sessions().back().image == image);
    QVERIFY(!form->PortHandle);
  }

  // An empty file loads without a complaint, with size 0, a CRC of 0 and its name shown; it is
  // Start that refuses it. A failed load differs in that it puts the prompt back in the field.
  void startWithAnEmptyImage() {
    devices->Add(7);
    PickLanguage(*form, 1);
    ChooseFile(WriteFile("empty.frw", {}));
    QCOMPARE(form->FirmwareSize, 0u);
    QCOMPARE(form->Label_CRC->text(), QStringLiteral("$00000000"));
    QCOMPARE(form->ComboBox_File->currentText(), QStringLiteral("empty.frw"));
    QVERIFY(messages.empty());
    QVERIFY(ChoosePort("COM7"));
    form->Button_Start->click();
    QCOMPARE(int(messages.size()), 1);
    QCOMPARE(messages[0].text, U("File error"));
    QCOMPARE(messages[0].caption, U("Error"));
    QVERIFY(!form->Worker());
  }

  void startAfterAFinishedUpdateOpensThePortAgain() {
    DeviceSettings settings = Healthy();
    // The device reports a wrong CRC each time, so both updates fail; the test follows the port
    // and the status, not a success.
    settings.wrongCrc = true;
    SimulatedDevice& device = devices->Add(8, settings);
    ShowForm();
    ChooseFile(WriteFile("fw.frw", PatternImage(2000)));
    QVERIFY(ChoosePort("COM8"));
    form->Button_Start->click();
    QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), 30000);
    QCOMPARE(form->UpdateStatus.load(), ravik::StatusCrcMismatch);
    QVERIFY(!form->PortHandle);
    QCOMPARE(form->ComboBox_Port->currentText(), QStringLiteral("COM8"));

    // With an empty image the Start stops at the image test, after the port
    // has been opened again and the outcome reset.
    ChooseFile(WriteFile("empty.frw", {}));
    form->Button_Start->click();
    QCOMPARE(messages.back().text, U("Неверный файл"));
    QVERIFY(form->PortHandle);
    QCOMPARE(form->UpdateStatus.load(), ravik::StatusOk);

    // And a good image goes out on that port.
    ChooseFile(WriteFile("fw2.frw", PatternImage(2500)));
    form->Button_Start->click();
    QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), 30000);
    // Reports are counted over the device's life: one for the first update, none for the refused
    // Start and one for this update.
    QVERIFY(device.WaitForReports(2, 5s));
    QCOMPARE(device.Sessions().back().image.size(), size_t{2500});
  }

  void twoUpdatesInARow() {
    SimulatedDevice& device = devices->Add(9);
    ShowForm();
    ChooseFile(WriteFile("fw.frw", PatternImage(5000)));
    QVERIFY(ChoosePort("COM9"));
    for (int round = 1; round <= 2; ++round) {
      form->Button_Start->click();
      // Were the Label4 of the first round still up, UpdateEnded() would be true at once in the
      // second.
      QVERIFY(!form->Label4->isVisible());
      QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), 30000);
      QVERIFY(form->Label4->isVisible());
      QVERIFY(device.WaitForReports(size_t(round), 5s));
    }
    QVERIFY(messages.empty());
  }

  // Qt has separate codes for the two keys: Key_Return for the main one and Key_Enter for the
  // keypad, which also sets a modifier.
  void enterOnTheFocusedStartStartsTheUpdate_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Enter") << int(Qt::Key_Return) << int(Qt::NoModifier);
    QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier);
  }
  void enterOnTheFocusedStartStartsTheUpdate() {
    QFETCH(int, key);
    QFETCH(int, modifiers);
    SimulatedDevice& device = devices->Add(3);
    ShowForm();
    ChooseFile(WriteFile("fw.frw", PatternImage(3000)));
    QVERIFY(ChoosePort("COM3"));
    // A widget gets the keyboard focus once its window is active, so the window is activated first
    // and the focus is awaited.
    form->activateWindow();
    form->Button_Start->setFocus();
    QTRY_VERIFY(form->Button_Start->hasFocus());
    QTest::keyClick(form->Button_Start, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QVERIFY(form->Worker());
    QVERIFY(form->Borderless());
    QTRY_VERIFY_WITH_TIMEOUT(UpdateEnded(*form), 30000);
    QVERIFY(form->Label4->isVisible());
    QVERIFY(device.WaitForReports(1, 5s));
    QVERIFY(messages.empty());
  }

  void enterOnAnotherControlDoesNotStart() {
    devices->Add(3);
    ShowForm();
    ChooseFile(WriteFile("fw.frw", PatternImage(3000)));
    QVERIFY(ChoosePort("COM3"));
    form->activateWindow();
    form->ComboBox_File->setFocus();
    QTRY_VERIFY(form->ComboBox_File->hasFocus());
    // Image and port are ready for an update here, so nothing but the focus keeps Return from
    // starting one.
    QTest::keyClick(form->ComboBox_File, Qt::Key_Return);
    QVERIFY(!form->Worker());
    QVERIFY(!form->Borderless());
  }

  // ------------------------------------------------------------ ShowProgress

  // Once the window measured 1 x 1 while the end of an update showed its box;
  // nothing the display did meanwhile may keep a control away from its place.
  void aTinyWindowMovesNoControlForGood() {
    ShowForm();
    const QList<QWidget*> controls{form->Image2, form->CGauge1, form->Label3, form->ComboBox_Port,
                                   form->Button_Start, form->ComboBox_File, form->ComboBox_Lang,
                                   form->Label4, form->Label5, form->Label6};
    QMap<QWidget*, QRect> placed;
    for (QWidget* w : controls) placed[w] = w->geometry();
    form->CGauge1->show();
    form->Label6->show();
    // A status other than StatusOk makes the final call show its box, and duringMessage runs
    // inside it.
    form->UpdateStatus.store(ravik::StatusTimeout);

    ravik::UpdateProgress progress;
    form->resize(1, 1);
    QTRY_COMPARE(form->Image1->size(), QSize(1, 1));
    // One, two and three digits, so the label's text changes width while the window is tiny.
    for (int percent : {7, 57, 100}) {
      progress.percent = percent;
      form->ShowProgress(progress);
    }
    // The window shrinks again while the box is up, before ShowProgress() goes on to show the
    // outcome label.
    duringMessage = [this] { form->resize(1, 1); };
    progress.finished = true;
    form->ShowProgress(progress);
    QCOMPARE(int(messages.size()), 1);

    form->resize(750, 506);
    QTRY_COMPARE(form->Image1->geometry(), QRect(0, 0, 750, 506));
    for (QWidget* w : controls) {
      if (w == form->Label6) continue;
      QCOMPARE(w->geometry(), placed[w]);
    }
    // The percent label grew to the right from where it was laid out.
    QCOMPARE(form->Label6->text(), QStringLiteral("100%"));
    QCOMPARE(form->Label6->pos(), placed[form->Label6].topLeft());
    QVERIFY(form->Label6->width() > placed[form->Label6].width());
    QVERIFY(form->Label5->isVisible());
  }


  // The status is given as a plain number: 0 ends with Label4, 11 gives the text with (3), and 9,
  // 6 and 5 give the text with (2). The gauge is clamped while the label is not: 101 fills the
  // gauge to 100 but reads "101%", and -4 reads "-4%" over an empty gauge.
  void showProgressAlone_data() {
    QTest::addColumn<int>("percent");
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("language");
    QTest::addColumn<int>("gauge");
    QTest::addColumn<QString>("percentText");
    QTest::addColumn<QString>("message");  // empty: no box
    QTest::addColumn<QString>("caption");
    QTest::newRow("periodic 57") << 57 << false << 0 << 0 << 57 << "57%" << QString() << QString();
    QTest::newRow("periodic 101") << 101 << false << 0 << 0 << 100 << "101%" << QString() << QString();
    QTest::newRow("periodic -4") << -4 << false << 0 << 0 << 0 << "-4%" << QString() << QString();
    QTest::newRow("success below 100") << 96 << true << 0 << 1 << 96 << "96%" << QString() << QString();
    QTest::newRow("timeout, Russian") << 40 << true << 11 << 0 << 40 << "40%" << U("Время ожидания истекло (3)")
                                      << U("Ошибка");
    QTest::newRow("length, English") << 100 << true << 9 << 1 << 100 << "100%" << U("Port error (2)")
                                     << U("Error");
    QTest::newRow("closing, Russian") << 3 << true << 6 << 0 << 3 << "3%" << U("Ошибка порта (2)")
                                      << U("Ошибка");
    QTest::newRow("read empty, English") << 0 << true << 5 << 1 << 0 << "0%" << U("Port error (2)")
                                         << U("Error");
  }
  // Calls the display function directly, without a worker, so that percent, finished flag and
  // status can be combined freely.
  void showProgressAlone() {
    QFETCH(int, percent);
    QFETCH(bool, finished);
    QFETCH(int, status);
    QFETCH(int, language);
    QFETCH(int, gauge);
    QFETCH(QString, percentText);
    QFETCH(QString, message);
    QFETCH(QString, caption);

    ShowForm();
    PickLanguage(*form, language);
    // As Start leaves the window.
    for (QWidget* control : std::initializer_list<QWidget*>{form->Button_Start, form->ComboBox_Port,
                                                             form->ComboBox_File, form->ComboBox_Lang}) {
      control->setEnabled(false);
    }
    form->CGauge1->show();
    form->Label6->show();
    auto log = std::make_shared<PortLog>();
    // A counting port instead of a device: the final call must cancel and destroy it once, a
    // periodic call must leave it open.
    form->PortHandle = std::make_shared<CountingPort>(log);
    form->UpdateStatus.store(status);
    // Progress does not centre the label again, so its left edge must stay while the text changes.
    const int label6Left = form->Label6->x();

    ravik::UpdateProgress progress;
    progress.percent = percent;
    progress.finished = finished;
    form->ShowProgress(progress);

    QCOMPARE(form->CGauge1->Progress(), gauge);
    QCOMPARE(form->Label6->text(), percentText);
    QCOMPARE(form->Label6->x(), label6Left);
    QVERIFY(form->CGauge1->isVisible());
    QVERIFY(form->Label6->isVisible());
    if (!finished) {
      QVERIFY(messages.empty());
      QCOMPARE(ControlsEnabled(), std::vector<bool>({false, false, false, false}));
      QVERIFY(form->PortHandle);
      QCOMPARE(log->destroyed, 0);
      QVERIFY(!form->Label4->isVisible() && !form->Label5->isVisible());
      return;
    }
    if (message.isEmpty()) {
      QVERIFY(messages.empty());
      QVERIFY(form->Label4->isVisible());
      QVERIFY(!form->Label5->isVisible());
    } else {
      QCOMPARE(int(messages.size()), 1);
      QCOMPARE(messages[0].text, message);
      QCOMPARE(messages[0].caption, caption);
      QVERIFY(!messages[0].failureLabelVisible);
      QVERIFY(form->Label5->isVisible());
      QVERIFY(!form->Label4->isVisible());
    }
    QCOMPARE(ControlsEnabled(), std::vector<bool>({true, true, true, true}));
    QVERIFY(!form->PortHandle);
    QCOMPARE(log->destroyed, 1);
    QCOMPARE(log->cancels, 1);

    // A last call that finds no port open closes nothing.
    form->ShowProgress(progress);
    QCOMPARE(log->destroyed, 1);
    QVERIFY(!form->PortHandle);
  }

  // ------------------------------------------------- closing during an update

  void closingDuringAnUpdateEndsTheProgramPromptly_data() {
    QTest::addColumn<QString>("phase");
    QTest::addColumn<bool>("viaFileExit");
    for (const char* phase : {"waiting for a silent device", "streaming", "waiting for XON in a page pause",
                              "end handshake", "settle", "waiting for the report",
                              "inside a progress display", "inside the final message box"}) {
      QTest::newRow(phase) << QString(phase) << false;
    }
    QTest::newRow("streaming, FileExit1Execute") << "streaming" << true;
    QTest::newRow("inside the final message box, FileExit1Execute") << "inside the final message box" << true;
  }
  void closingDuringAnUpdateEndsTheProgramPromptly() {
    QFETCH(QString, phase);
    QFETCH(bool, viaFileExit);

    DeviceSettings settings = Healthy();
    size_t imageSize = 65536;
    std::function<bool(const SimulatedDevice&)> reached;
    if (phase == "waiting for a silent device") {
      settings.silent = true;
      reached = [](const SimulatedDevice& d) { return d.BytesReceived() >= 6; };
    } else if (phase == "streaming" || phase == "inside a progress display") {
      settings.baud = 115200;
      reached = [](const SimulatedDevice& d) { return d.BytesReceived() >= 4000; };
    } else if (phase == "waiting for XON in a page pause") {
      settings.pauseAfterAnswer = false;
      settings.pagePause = 60s;
      reached = [](const SimulatedDevice& d) { return d.BytesReceived() >= 6 + 1024; };
    } else if (phase == "end handshake") {
      settings.stopAfterEndXons = 20u;
      reached = [](const SimulatedDevice& d) {
        const auto sessions = d.Sessions();
        return !sessions.empty() && sessions.back().toolXons > 0;
      };
    } else if (phase == "settle") {
      // A slow line that keeps the receive queue growing after the handshake,
      // so the queue never holds still long enough to end the settling.
      settings.baud = 38400;
      settings.extraBeforeReport = 20000;
      imageSize = 64;
      reached = [](const SimulatedDevice& d) {
        const auto sessions = d.Sessions();
        return !sessions.empty() && sessions.back().toolXons >= ravik::sim::kToolAnswersBeforeReport;
      };
    } else if (phase == "waiting for the report") {
      settings.shortReport = 3u;
      reached = [](const SimulatedDevice& d) { return d.ReportsSent() >= 1; };
    } else if (phase == "inside the final message box") {
      settings.pageSize = 512;
      settings.stopAfterBytes = 3000u;
      imageSize = 6000;
    }
    SimulatedDevice& device = devices->Add(11, settings);
    if (phase == "inside the final message box") form->ShowMessage = form->DefaultMessageSink();

    ShowForm();
    ChooseFile(WriteFile("fw.frw", PatternImage(imageSize)));
    QVERIFY(ChoosePort("COM11"));
    form->Button_Start->click();
    const auto worker = form->Worker();
    QVERIFY(worker);

    // Watch for the phase from inside the event loop, the way a user's
    // close would arrive, then close and measure until the loop ends.
    QElapsedTimer sinceClose;
    bool closedInPhase = false;
    bool endedFirst = false;
    QTimer watch;
    // A zero timer runs in every pass of every event loop, the progress
    // display's own processEvents included.
    watch.setInterval(phase == "inside a progress display" ? 0 : 1);
    connect(&watch, &QTimer::timeout, this, [&] {
      if (sinceClose.isValid()) return;
      bool now = false;
      if (phase == "inside a progress display") {
        now = worker->InSynchronizedCall() && reached(device);
      } else if (phase == "inside the final message box") {
        // The outcome's box blocks nothing, so it is not the active modal one.
        for (QWidget* window : QApplication::topLevelWidgets()) {
          if (qobject_cast<QMessageBox*>(window) && window->isVisible()) now = true;
        }
      } else {
        now = reached(device);
      }
      if (UpdateEnded(*form) && !now) {
        endedFirst = true;
        QCoreApplication::quit();
        return;
      }
      if (!now) return;
      closedInPhase = !worker->Done();
      sinceClose.start();
      if (viaFileExit) {
        form->FileExit1Execute(form.get());
      } else {
        form->close();
      }
    });
    watch.start();
    QTimer::singleShot(60000, qApp, [] { QCoreApplication::quit(); });  // never hang the run
    QApplication::exec();
    const qint64 tookMs = sinceClose.isValid() ? sinceClose.elapsed() : -1;
    watch.stop();

    QVERIFY2(!endedFirst, "the update ended before the phase was reached");
    QVERIFY(closedInPhase);
    QVERIFY2(tookMs >= 0 && tookMs < 1000, qPrintable(QStringLiteral("%1 ms").arg(tookMs)));
    QVERIFY(!form->isVisible());
    // A close from inside one of the worker's synchronized calls cannot wait
    // for it; the worker then gives its verdict as soon as the call returns.
    QVERIFY(worker->WaitFor(1s));
    // A close after the verdict (the device fell silent at 3000 bytes) keeps it.
    const int32_t expected = phase == "inside the final message box" ? ravik::StatusTimeout : ravik::StatusClosing;
    QCOMPARE(form->UpdateStatus.load(), expected);
    QVERIFY(!form->PortHandle);
    QVERIFY(ravik::serial::OpenExclusive(device.portPath()).port);
    for (QWidget* window : QApplication::topLevelWidgets()) {
      QVERIFY2(!window->isVisible(), qPrintable(window->metaObject()->className()));
    }
    if (phase != "inside the final message box") QVERIFY(messages.empty());

    // The rest of the program's end: the window is destroyed at once.
    QElapsedTimer destroying;
    destroying.start();
    form.reset();
    QVERIFY(destroying.elapsed() < 1000);
  }
};

// QTEST_MAIN creates the QApplication whose loop the closing test runs itself with exec().
QTEST_MAIN(TestUpdateFlow)
#include "test_update_flow.moc"
