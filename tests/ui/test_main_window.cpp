// The main window without an update running: its state after start-up, the
// placement rules, anchors, the language switch, the gauge, the dialog filter
// and the close handlers.

#include <QComboBox>
#include <QFontInfo>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <memory>

#include "cgauge.h"
#include "controls.h"
#include "sdi_main.h"
#include "texts.h"

#include "counting_port.h"

namespace {

// One message box as the window asked for it, recorded by the sink that init() installs in place
// of a real box.
struct Shown {
  QString text;
  QString caption;
};


QString U(const char* utf8) { return QString::fromUtf8(utf8); }

// Types text into a line edit key by key; QTest's own helpers take Latin-1 only.
void TypeText(QLineEdit* edit, const QString& text) {
  // Both events carry Qt::Key_unknown, so the line edit inserts the character from the event's
  // text, which can hold Cyrillic. sendEvent() delivers at once, so the text is complete when the
  // loop ends.
  for (const QChar ch : text) {
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, QString(ch));
    QCoreApplication::sendEvent(edit, &press);
    QCoreApplication::sendEvent(edit, &release);
  }
}

// What a user's pick in the language list does: the entry becomes current and
// the selector reports the activation.
void PickLanguage(TSDIAppForm& form, int index) {
  // setCurrentIndex() does not emit activated(), which Qt reserves for a choice by the user, so
  // the signal is raised by hand. The index is set first, so that the handler finds the new entry
  // current.
  form.ComboBox_Lang->setCurrentIndex(index);
  emit form.ComboBox_Lang->activated(index);
}

}  // namespace

// The tests drive a freshly built window through its public members and compare what the controls
// then show. init() and cleanup() run around every test function and every data row, so no window
// state carries over from one case to the next. The window reports through a replaced ShowMessage,
// which fills messages instead of opening a box that would wait for a click. A function ending in
// _data supplies the rows that the function of the same name reads with QFETCH. Where visibility
// or focus is checked, the window is shown first, since children of a hidden window count as
// invisible.
class TestMainWindow : public QObject {
  Q_OBJECT

 private:
  std::unique_ptr<TSDIAppForm> form;
  std::vector<Shown> messages;

 private slots:
  void init() {
    messages.clear();
    form = std::make_unique<TSDIAppForm>();
    // The sink captures this, which is valid for the window's whole life because the fixture owns
    // the window.
    form->ShowMessage = [this](const QString& text, const QString& caption) {
      messages.push_back({text, caption});
    };
  }
  void cleanup() { form.reset(); }

  void stateAfterStartUp() {
    TSDIAppForm& f = *form;
    QCOMPARE(SDIAppForm, &f);
    QCOMPARE(f.windowTitle(), U(" Ravik Update v1.00"));
    QCOMPARE(f.size(), QSize(750, 506));

    QCOMPARE(f.Language, uint8_t{0});
    QCOMPARE(f.PortCount, 0);
    QCOMPARE(f.FirmwareFileName, std::string("0"));
    QVERIFY(!f.PortHandle);
    QCOMPARE(f.UpdateStatus.load(), ravik::StatusOk);
    QCOMPARE(f.FirmwareSize, 0u);
    QCOMPARE(f.FirmwareCrc, 0u);
    QVERIFY(!f.FirmwareData);

    QCOMPARE(f.ComboBox_Port->currentText(), U("Выберите порт..."));
    // The prompt is edit text, not a list entry: currentText() returns it although the list is
    // empty. languageExchanges() checks that it stays that way.
    QCOMPARE(f.ComboBox_Port->count(), 0);
    QCOMPARE(f.ComboBox_File->currentText(), U("Выберите файл..."));
    QCOMPARE(f.ComboBox_File->count(), 0);
    QCOMPARE(f.ComboBox_Lang->count(), 2);
    QCOMPARE(f.ComboBox_Lang->itemText(0), U("Русский"));
    QCOMPARE(f.ComboBox_Lang->itemText(1), U("English"));
    // Russian is shown without being selected. The index of -1 decides what the first Down key
    // does in languagePickedWithTheKeyboard().
    QCOMPARE(f.ComboBox_Lang->currentIndex(), -1);
    QCOMPARE(f.ComboBox_Lang->currentText(), U("Русский"));
    // Texts set by the window show from their start.
    QCOMPARE(f.ComboBox_Lang->lineEdit()->cursorPosition(), 0);
    QCOMPARE(f.Button_Start->text(), U("Старт"));
    QCOMPARE(f.Label3->text(), U("Язык | Language"));
    QCOMPARE(f.Label4->text(), U("Установка завершена"));
    QCOMPARE(f.Label5->text(), U("Ошибка. Повторите еще раз"));
    QCOMPARE(f.Label6->text(), U("0%"));

    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    for (QWidget* enabled : std::initializer_list<QWidget*>{f.Button_Start, f.ComboBox_Port,
                                                             f.ComboBox_File, f.ComboBox_Lang}) {
      QVERIFY2(enabled->isEnabled(), qPrintable(enabled->objectName()));
      if (auto* combo = qobject_cast<QComboBox*>(enabled)) QVERIFY(combo->isEditable());
    }
    QVERIFY(f.CGauge1->isVisible());
    QCOMPARE(f.CGauge1->Progress(), 0);
    for (QWidget* hidden : std::initializer_list<QWidget*>{f.Label1, f.Label2, f.Label_CRC,
                                                            f.Label_CRC_FD, f.Label4, f.Label5,
                                                            f.Label6}) {
      QVERIFY2(!hidden->isVisible(), qPrintable(hidden->objectName()));
    }
    QVERIFY(f.Image1->isVisible());
    QVERIFY(f.Image2->isVisible());
    QVERIFY(f.Label3->isVisible());
    QVERIFY(!f.Label4->isEnabled());
    QVERIFY(f.Label5->isEnabled());
    QVERIFY(!f.Label6->isEnabled());
    QVERIFY(!f.Borderless());

    // Centred on the screen at its first show.
    const QPoint screenCentre = f.screen()->geometry().center();
    // QRect::center() rounds to whole pixels, for the screen and for the frame, so a difference of
    // one pixel is accepted.
    QVERIFY(qAbs(f.frameGeometry().center().x() - screenCentre.x()) <= 1);
    QVERIFY(qAbs(f.frameGeometry().center().y() - screenCentre.y()) <= 1);
  }

  void layoutDetails() {
    TSDIAppForm& f = *form;
    // Stacking, back to front.
    QStringList stacking;
    // Qt keeps child widgets in stacking order, and raise() moves a widget to the end of the list,
    // so this walk meets the back-most control first. Image1 fills the client area and would cover
    // the others if it came later.
    for (QObject* child : f.children()) {
      if (child->isWidgetType()) stacking << child->objectName();
    }
    QCOMPARE(stacking, QStringList({"Image1", "Label1", "Label2", "Label_CRC", "Label_CRC_FD",
                                    "Label4", "Label5", "Image2", "Label6", "CGauge1", "Label3",
                                    "ComboBox_Port", "Button_Start", "ComboBox_File",
                                    "ComboBox_Lang"}));
    // Tab order.
    f.show();
    QVERIFY(QTest::qWaitForWindowActive(&f));
    // The walk starts at ComboBox_Port and its last expected stop is ComboBox_Port again, which
    // shows that the Tab chain is closed and holds just these four controls.
    f.ComboBox_Port->setFocus();
    QTRY_VERIFY(f.ComboBox_Port->hasFocus());
    for (QWidget* next : std::initializer_list<QWidget*>{f.Button_Start, f.ComboBox_File,
                                                          f.ComboBox_Lang, f.ComboBox_Port}) {
      QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
      QTRY_VERIFY2(next->hasFocus(), qPrintable(next->objectName()));
    }

    // Sizes of the fixed controls.
    QCOMPARE(f.Image2->size(), QSize(148, 69));
    QCOMPARE(f.CGauge1->size(), QSize(468, 42));
    QCOMPARE(f.ComboBox_Port->size(), QSize(264, 36));
    QCOMPARE(f.ComboBox_File->size(), QSize(264, 36));
    QCOMPARE(f.Button_Start->size(), QSize(116, 36));
    QCOMPARE(f.ComboBox_Lang->size(), QSize(103, 31));
    QCOMPARE(f.Image1->geometry(), f.rect());
    QCOMPARE(f.Label4->y(), 143);
    QCOMPARE(f.Label6->y(), 388);

    // A sizeable frame with minimize and without maximize.
    const Qt::WindowFlags flags = f.windowFlags();
    QVERIFY(flags & Qt::WindowMinimizeButtonHint);
    QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
    QVERIFY(!(flags & Qt::FramelessWindowHint));

    // No hint is ever shown.
    for (QWidget* w : f.findChildren<QWidget*>()) QVERIFY2(w->toolTip().isEmpty(), qPrintable(w->objectName()));

    // Fonts in pixels: the window 19, the result labels and the three
    // selectors and the button 23; the face is the layout's or its stand-in.
    QCOMPARE(f.font().pixelSize(), 19);
    // family() gives the name that was asked for; the face the system really found is tested
    // through QFontInfo below.
    QCOMPARE(f.font().family(), QStringLiteral("Bahnschrift Condensed"));
    for (QWidget* w : std::initializer_list<QWidget*>{f.Label4, f.Label5, f.Label6, f.ComboBox_Port,
                                                       f.ComboBox_File, f.Button_Start}) {
      QCOMPARE(w->font().pixelSize(), 23);
    }
    // The language selector's 23 pixels are its cell height, not its
    // character height.
    QFont langFont = f.ComboBox_Lang->font();
    // The font must be the largest whose line height fits in 23 pixels: its own height is at most
    // 23, and one pixel more in size goes past it.
    QVERIFY(QFontMetrics(langFont).height() <= 23);
    langFont.setPixelSize(langFont.pixelSize() + 1);
    QVERIFY(QFontMetrics(langFont).height() > 23);
    const QString resolved = QFontInfo(f.Label4->font()).family();
    QVERIFY2(resolved.contains(QStringLiteral("Condensed")) || resolved.contains(QStringLiteral("Narrow")),
             qPrintable(resolved));

    // Result label colours, and a disabled look that keeps the hue.
    QCOMPARE(f.Label4->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 128, 0));
    QCOMPARE(f.Label6->palette().color(QPalette::Active, QPalette::WindowText), QColor(0, 128, 0));
    QCOMPARE(f.Label5->palette().color(QPalette::Active, QPalette::WindowText), QColor(255, 0, 0));
    const QColor disabledGreen = f.Label4->palette().color(QPalette::Disabled, QPalette::WindowText);
    QVERIFY(disabledGreen != QColor(0, 128, 0));
    // Green above red rejects a plain grey: (120, 120, 120) would pass the line before but fail
    // here.
    QVERIFY(disabledGreen.green() > disabledGreen.red());
    QVERIFY(!f.Label4->autoFillBackground());

    // The gauge's colours.
    QCOMPARE(f.CGauge1->ForeColor, QColor(72, 121, 163));
    QCOMPARE(f.CGauge1->BackColor, QColor(50, 50, 50));
    QCOMPARE(f.CGauge1->MinValue(), 0);
    QCOMPARE(f.CGauge1->MaxValue(), 100);
  }

  // Expected positions in a client area 750 wide. Centred: 750 / 2 - width / 2, so 375 - 74 = 301
  // for Image2 with 148, and 375 - 132 = 243 for a selector with 264. Right-aligned: a margin of
  // 10 stays free, so 750 - 10 - 103 = 637.
  void centringOfFixedWidthControls_data() {
    QTest::addColumn<QString>("control");
    QTest::addColumn<int>("left");
    QTest::newRow("Image2") << "Image2" << 301;
    QTest::newRow("ComboBox_Port") << "ComboBox_Port" << 243;
    QTest::newRow("ComboBox_File") << "ComboBox_File" << 243;
    QTest::newRow("CGauge1") << "CGauge1" << 141;
    QTest::newRow("Button_Start") << "Button_Start" << 317;
    QTest::newRow("ComboBox_Lang, right-aligned") << "ComboBox_Lang" << 637;
  }
  void centringOfFixedWidthControls() {
    QFETCH(QString, control);
    QFETCH(int, left);
    auto* widget = form->findChild<QWidget*>(control);
    QVERIFY(widget);
    QCOMPARE(widget->x(), left);
  }

  void placementRules_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<bool>("centred");
    QTest::addColumn<int>("left");
    QTest::newRow("165 wide, centred") << 165 << true << 293;
    QTest::newRow("206 wide, centred") << 206 << true << 272;
    QTest::newRow("24 wide, centred") << 24 << true << 363;
    // The two halves are cut separately: 750 / 2 = 375 and 149 / 2 = 74, which gives 301. Halving
    // the difference instead, (750 - 149) / 2, would give 300.
    QTest::newRow("odd width, half a pixel left") << 149 << true << 301;
    QTest::newRow("105 wide, right-aligned") << 105 << false << 635;
    QTest::newRow("103 wide, right-aligned") << 103 << false << 637;
  }
  void placementRules() {
    QFETCH(int, width);
    QFETCH(bool, centred);
    QFETCH(int, left);
    // The rules place a control within the window, so the probe is made its child. Being local, it
    // is destroyed before cleanup() releases the window, which therefore does not delete it again.
    QWidget probe(form.get());
    probe.setGeometry(0, 100, width, 20);
    if (centred) {
      form->CentreHorizontally(&probe);
    } else {
      form->AlignRight(&probe);
    }
    QCOMPARE(probe.x(), left);
    QCOMPARE(probe.y(), 100);
  }

  void labelsSizedToTextArePlacedByTheSameRules() {
    TSDIAppForm& f = *form;
    for (TLabel* label : {f.Label4, f.Label5, f.Label6}) {
      // The width follows the text and the installed font, so the left edge is worked out from the
      // actual width instead of being written as a number.
      QCOMPARE(label->width(), label->sizeHint().width());
      QCOMPARE(label->x(), 750 / 2 - label->width() / 2);
    }
    QCOMPARE(f.Label3->x() + f.Label3->width(), 740);
    QCOMPARE(f.ComboBox_Lang->x() + f.ComboBox_Lang->width(), 740);
  }

  // Each row types two texts, makes the picks in order and names what must be left. A prompt is
  // exchanged when the whole text equals a known prompt; port and file are judged separately, as
  // the rows with COM3 and board.frw show. In picks, 0 is Russian, 1 is English and -1 means that
  // no entry is selected.
  void languageExchanges_data() {
    QTest::addColumn<QString>("portText");
    QTest::addColumn<QString>("fileText");
    QTest::addColumn<QList<int>>("picks");
    QTest::addColumn<QString>("portAfter");
    QTest::addColumn<QString>("fileAfter");
    QTest::addColumn<int>("language");

    const QString ruPort = U("Выберите порт...");
    const QString enPort = U("Select port...");
    const QString ruFile = U("Выберите файл...");
    const QString enFile = U("Select file...");
    QTest::newRow("placeholders to English") << ruPort << ruFile << QList<int>{1} << enPort << enFile << 1;
    QTest::newRow("port name untouched") << "COM3" << ruFile << QList<int>{1} << "COM3" << enFile << 1;
    QTest::newRow("file name untouched") << ruPort << "board.frw" << QList<int>{1} << enPort << "board.frw" << 1;
    QTest::newRow("English twice") << ruPort << ruFile << QList<int>{1, 1} << enPort << enFile << 1;
    QTest::newRow("back to Russian") << ruPort << ruFile << QList<int>{1, 0} << ruPort << ruFile << 0;
    QTest::newRow("Russian with Russian placeholders") << ruPort << ruFile << QList<int>{0} << ruPort << ruFile << 0;
    // Language is still 0 here, yet the English prompts are replaced: the text in the field
    // decides, not the language that was set before.
    QTest::newRow("English placeholder typed, Russian picked") << enPort << enFile << QList<int>{0} << ruPort << ruFile << 0;
    QTest::newRow("near miss: other case") << U("выберите порт...") << U("Выберите Файл...") << QList<int>{1}
                                           << U("выберите порт...") << U("Выберите Файл...") << 1;
    QTest::newRow("near miss: trailing blank") << (ruPort + " ") << ruFile << QList<int>{1} << (ruPort + " ")
                                               << enFile << 1;
    QTest::newRow("English name kept on the way back") << "COM12" << "fw.frw" << QList<int>{1, 0} << "COM12"
                                                       << "fw.frw" << 0;
    QTest::newRow("no entry selected counts as Russian") << enPort << enFile << QList<int>{-1} << ruPort
                                                         << ruFile << 0;
  }
  void languageExchanges() {
    QFETCH(QString, portText);
    QFETCH(QString, fileText);
    QFETCH(QList<int>, picks);
    QFETCH(QString, portAfter);
    QFETCH(QString, fileAfter);
    QFETCH(int, language);

    TSDIAppForm& f = *form;
    // Typed, as a user would.
    for (TComboBox* combo : {f.ComboBox_Port, f.ComboBox_File}) {
      // Clearing removes the prompt, so the typed text stands alone, without a list entry behind
      // it.
      combo->lineEdit()->clear();
      TypeText(combo->lineEdit(), combo == f.ComboBox_Port ? portText : fileText);
    }
    QCOMPARE(f.ComboBox_Port->currentText(), portText);
    for (int pick : picks) {
      if (pick < 0) {
        f.ComboBox_Lang->setCurrentIndex(-1);
        // PickLanguage() is for real entries, so the handler is called directly here and must
        // treat the missing entry as Russian.
        f.ComboBox_LangSelect(f.ComboBox_Lang);
      } else {
        PickLanguage(f, pick);
      }
    }
    QCOMPARE(f.ComboBox_Port->currentText(), portAfter);
    QCOMPARE(f.ComboBox_File->currentText(), fileAfter);
    QCOMPARE(int(f.Language), language);
    QCOMPARE(f.Button_Start->text(), language == 1 ? U("Start") : U("Старт"));
    QCOMPARE(f.Label4->text(), language == 1 ? U("Complete") : U("Установка завершена"));
    QCOMPARE(f.Label5->text(), language == 1 ? U("Error. Try again") : U("Ошибка. Повторите еще раз"));
    // Typed text never becomes a list entry.
    QCOMPARE(f.ComboBox_Port->count(), 0);
    QCOMPARE(f.ComboBox_File->count(), 0);
    QCOMPARE(f.ComboBox_Lang->count(), 2);
  }

  void languagePickedWithTheKeyboard() {
    TSDIAppForm& f = *form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.ComboBox_Lang->setFocus();
    QTest::keyClick(f.ComboBox_Lang, Qt::Key_Down);  // no entry selected: the first one
    // From index 0 to 1. A key press in the closed selector counts as a user's choice, so Qt emits
    // activated() and the language changes without PickLanguage().
    QTest::keyClick(f.ComboBox_Lang, Qt::Key_Down);
    QCOMPARE(f.ComboBox_Lang->currentText(), U("English"));
    QCOMPARE(int(f.Language), 1);
    QCOMPARE(f.Button_Start->text(), U("Start"));
  }

  // A pick gives Label4 and Label5 new texts and so new widths. The three result labels must then
  // be centred again, hidden ones included, and no hidden label may appear.
  void languagePickRecentresTheResultLabels() {
    TSDIAppForm& f = *form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    f.Label5->show();  // as after a failed update
    f.Label6->SetCaption(QStringLiteral("57%"));  // a caption the update left, not re-centred
    const int russianWidth = f.Label5->width();
    PickLanguage(f, 1);
    QVERIFY(f.Label5->isVisible());
    QCOMPARE(f.Label5->text(), U("Error. Try again"));
    QVERIFY(f.Label5->width() != russianWidth);
    for (TLabel* label : {f.Label4, f.Label5, f.Label6}) {
      QCOMPARE(label->width(), label->sizeHint().width());
      QCOMPARE(label->x(), TSDIAppForm::CentredLeft(f.width(), label->width()));
    }
    QVERIFY(!f.Label6->isVisible());
    QVERIFY(!f.Label4->isVisible());
    // Nothing else moves.
    QCOMPARE(f.Button_Start->x(), 317);
    QCOMPARE(f.ComboBox_Port->x(), 243);

    // Back to Russian; the same rule, also at another client width.
    f.resize(900, 560);
    PickLanguage(f, 0);
    for (TLabel* label : {f.Label4, f.Label5, f.Label6}) {
      QCOMPARE(label->x(), TSDIAppForm::CentredLeft(900, label->width()));
    }
  }

  // Two groups are told apart: leftBottom keeps its distances to the left and lower edges, while
  // bottomOnly keeps its distance to the lower edge and the position of its centre as a fraction
  // of the width. Label1 belongs to neither and must not move.
  void resizingKeepsTheAnchors() {
    TSDIAppForm& f = *form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    const QList<QWidget*> leftBottom{f.Image2, f.CGauge1, f.Label3, f.ComboBox_Port, f.Button_Start,
                                     f.ComboBox_File, f.ComboBox_Lang};
    const QList<QWidget*> bottomOnly{f.Label4, f.Label5, f.Label6};
    QMap<QWidget*, QRect> before;
    for (QWidget* w : leftBottom + bottomOnly) before[w] = w->geometry();
    const QRect hiddenBefore = f.Label1->geometry();

    f.resize(1000, 700);
    // The window system may deliver the resize later, so the test waits until Image1 has followed,
    // as the sign that the layout has run.
    QTRY_COMPARE(f.Image1->geometry(), QRect(0, 0, 1000, 700));
    for (QWidget* w : leftBottom) {
      QCOMPARE(w->x(), before[w].x());
      QCOMPARE(700 - w->y(), 506 - before[w].y());
      QCOMPARE(w->size(), before[w].size());
    }
    for (QWidget* w : bottomOnly) {
      // The distance to the lower edge stays: Label4 at y 143 is 506 - 143 = 363 above it, so at a
      // height of 700 it belongs at 337.
      QCOMPARE(700 - w->y(), 506 - before[w].y());
      const double fractionBefore = (before[w].x() + before[w].width() / 2.0) / 750.0;
      const double fractionAfter = (w->x() + w->width() / 2.0) / 1000.0;
      QVERIFY2(qAbs(fractionAfter - fractionBefore) < 1.0 / 1000, qPrintable(w->objectName()));
    }
    QCOMPARE(f.Label1->geometry(), hiddenBefore);

    // Smaller, down to a single pixel, then back: everything returns to the
    // pixel, also after the result labels were placed at the tiny size.
    for (const QSize& smaller : {QSize(600, 450), QSize(1, 1)}) {
      f.resize(smaller);
      QTRY_COMPARE(f.Image1->size(), smaller);
      // Russian is picked while the window is tiny, which places the result labels at that size
      // without altering their texts, so the widths recorded in before still apply.
      PickLanguage(f, 0);
      f.resize(750, 506);
      QTRY_COMPARE(f.Image1->geometry(), QRect(0, 0, 750, 506));
      for (QWidget* w : leftBottom + bottomOnly) QCOMPARE(w->geometry(), before[w]);
    }
  }

  void gaugeClampsProgress_data() {
    QTest::addColumn<int>("value");
    QTest::addColumn<int>("shown");
    QTest::newRow("inside") << 57 << 57;
    QTest::newRow("lower limit") << 0 << 0;
    QTest::newRow("upper limit") << 100 << 100;
    QTest::newRow("above") << 101 << 100;
    QTest::newRow("far above") << 5000 << 100;
    QTest::newRow("negative") << -3 << 0;
  }
  void gaugeClampsProgress() {
    QFETCH(int, value);
    QFETCH(int, shown);
    form->CGauge1->SetProgress(value);
    QCOMPARE(form->CGauge1->Progress(), shown);
    QCOMPARE(form->CGauge1->PercentDone(), shown);
  }

  void gaugeRepaintsOnlyWhenTheShownValueChanges() {
    TCGauge gauge;
    gauge.resize(200, 20);
    gauge.show();
    QVERIFY(QTest::qWaitForWindowExposed(&gauge));

    // Counts paint events on their way to the gauge. Returning false lets each event through, so
    // the gauge still paints.
    struct PaintCounter : QObject {
      int paints = 0;
      bool eventFilter(QObject*, QEvent* e) override {
        if (e->type() == QEvent::Paint) ++paints;
        return false;
      }
    } counter;
    gauge.installEventFilter(&counter);
    // Paints still queued from showing the gauge are handled here, before the counter is set to
    // zero; otherwise they would be charged to the calls below.
    QCoreApplication::processEvents();
    counter.paints = 0;

    gauge.SetProgress(0);
    gauge.SetProgress(-10);  // clamped to what is already shown
    QCoreApplication::processEvents();
    QCOMPARE(counter.paints, 0);

    // 40 percent of 200 pixels is 80, so x = 10 lies in the filled part and x = 190 in the rest.
    gauge.SetProgress(40);
    QTRY_VERIFY(counter.paints > 0);
    const QImage picture = gauge.grab().toImage();
    QCOMPARE(QColor(picture.pixel(10, 10)), QColor(72, 121, 163));
    QCOMPARE(QColor(picture.pixel(190, 10)), QColor(50, 50, 50));
  }

  // The input alternates names and pattern lists, split by "|", with ";" between patterns. The
  // output puts the patterns in brackets after the name, with blanks between them and ";;" between
  // entries. The blank pattern after "*.frw;" is dropped, and "*.*" becomes "*", which also
  // matches names without a dot.
  void dialogFilterConversion_data() {
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QString>("qtFilter");
    QTest::newRow("English") << U("Firmware files .frw|*.frw; |All files|*.*")
                             << U("Firmware files .frw (*.frw);;All files (*)");
    QTest::newRow("Russian") << U("Файлы прошивки .frw|*.frw; |Все файлы|*.*")
                             << U("Файлы прошивки .frw (*.frw);;Все файлы (*)");
    QTest::newRow("several patterns") << U("Images|*.bin;*.hex|Text|*.txt")
                                      << U("Images (*.bin *.hex);;Text (*.txt)");
  }
  void dialogFilterConversion() {
    QFETCH(QString, filter);
    QFETCH(QString, qtFilter);
    QCOMPARE(TOpenDialog::ToQtFilter(filter), qtFilter);
  }

  void closeWithoutAPortOpen() {
    TSDIAppForm& f = *form;
    f.show();
    QVERIFY(QTest::qWaitForWindowExposed(&f));
    QVERIFY(f.close());
    QVERIFY(!f.isVisible());
    QVERIFY(!f.PortHandle);
    // The closing status is set even without a port, so a missing port must not end the handlers
    // early.
    QCOMPARE(f.UpdateStatus.load(), ravik::StatusClosing);
    QVERIFY(messages.empty());
  }

  void closeHandlersClosePortOnce_data() {
    QTest::addColumn<QString>("how");
    QTest::newRow("window closed") << "close";
    QTest::newRow("FileExit1Execute") << "exit";
    QTest::newRow("window destroyed") << "destroy";
  }
  void closeHandlersClosePortOnce() {
    QFETCH(QString, how);
    // The test shares ownership of the log, so the counts can be read after the port and even the
    // window are gone.
    auto log = std::make_shared<PortLog>();
    form->PortHandle = std::make_shared<CountingPort>(log);
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    if (how == "close") {
      QVERIFY(form->close());
    } else if (how == "exit") {
      form->FileExit1Execute(form.get());
    } else {
      // The window is destroyed without a close() before it, so its destruction alone has to close
      // the port.
      form.reset();
    }
    QCOMPARE(log->destroyed, 1);
    QCOMPARE(log->cancels, 1);
    if (form) {
      QVERIFY(!form->isVisible());
      QVERIFY(!form->PortHandle);
      QCOMPARE(form->UpdateStatus.load(), ravik::StatusClosing);
      form.reset();  // FormDestroy finds the port closed
      QCOMPARE(log->destroyed, 1);
      QCOMPARE(log->cancels, 1);
    }
  }

  void eachCloseHandlerOnItsOwn() {
    auto log = std::make_shared<PortLog>();
    TSDIAppForm& f = *form;
    f.PortHandle = std::make_shared<CountingPort>(log);
    bool canClose = true;
    f.FormCloseQuery(&f, canClose);
    QVERIFY(canClose);
    QCOMPARE(log->destroyed, 1);
    QCOMPARE(f.UpdateStatus.load(), ravik::StatusClosing);
    // Set back to StatusOk so that the next handler has to set StatusClosing by itself; the old
    // value would hide a handler that does nothing.
    f.UpdateStatus.store(ravik::StatusOk);
    f.FormClose(&f);
    QCOMPARE(f.UpdateStatus.load(), ravik::StatusClosing);
    f.UpdateStatus.store(ravik::StatusOk);
    f.FormDestroy(&f);
    QCOMPARE(f.UpdateStatus.load(), ravik::StatusClosing);
    // Still one: the two later handlers met an empty PortHandle.
    QCOMPARE(log->destroyed, 1);
    QCOMPARE(log->cancels, 1);
  }

  void realMessageBox() {
    // The default box: no owner window, no icon, OK only, the exact caption.
    QString title, text;
    bool ownerless = false;
    bool okOnly = false;
    // ShowMessageBox() returns after the box is answered, so the answer must come from a timer
    // that fires in the box's own event loop. A tick that comes before the box is up does nothing
    // and the next one tries again.
    QTimer answer;
    answer.setInterval(5);
    connect(&answer, &QTimer::timeout, this, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      if (!box) return;
      answer.stop();
      title = box->windowTitle();
      text = box->text();
      // Copied out while the box is up; the comparisons run after the call has returned.
      ownerless = box->parentWidget() == nullptr;
      okOnly = box->standardButtons() == QMessageBox::Ok && box->icon() == QMessageBox::NoIcon;
      box->button(QMessageBox::Ok)->click();
    });
    answer.start();
    TSDIAppForm::ShowMessageBox(U("Ошибка порта (1)"), U("Ошибка"));
    QCOMPARE(title, U("Ошибка"));
    QCOMPARE(text, U("Ошибка порта (1)"));
    QVERIFY(ownerless);
    QVERIFY(okOnly);
  }

  // The About operation runs what the program handed to the window (start-up
  // hands it the about box, shown modally: tests/app), once per request; with
  // nothing handed over it does nothing.
  void aboutOperation() {
    // Calling an empty std::function throws, so the handler has to test it first.
    form->ShowAbout = nullptr;
    form->HelpAbout1Execute(form.get());

    int shown = 0;
    form->ShowAbout = [&shown] { ++shown; };
    form->HelpAbout1Execute(form.get());
    QCOMPARE(shown, 1);
    form->HelpAbout1Execute(form.get());
    QCOMPARE(shown, 2);
  }
};

// Supplies main() with the QApplication that widgets need. The .moc file follows because Q_OBJECT
// is used in a source file, and the generated code needs the class definition above it.
QTEST_MAIN(TestMainWindow)
#include "test_main_window.moc"
