// ravik-render-window: a picture of the start-up window per language, and a
// clear refusal of anything else on its command line.

#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Runs the ravik-render-window program as a child process and judges it by its exit code, its
// error output and the pictures it writes. RenderWindow starts it, waits and returns a Run, which
// the tests compare with 0 for a drawn picture, 1 for an output that cannot be written or 2 for a
// refused command line. The pictures go into one temporary directory, which is removed with the
// test object.
constexpr int kRunLimitMs = 60000;

struct Run {
  // Stays -1 when the program fails to start, crashes or runs too long, so it matches none of the
  // codes the tests expect.
  int exitCode = -1;
  QString errors;
};

Run RenderWindow(const QStringList& arguments) {
  QProcess process;
  process.start(QStringLiteral(RAVIK_RENDER_WINDOW_PATH), arguments);
  Run run;
  if (!process.waitForFinished(kRunLimitMs) || process.exitStatus() != QProcess::NormalExit) {
    process.kill();
    // kill() returns without waiting, so the process is given time to end before its QProcess is
    // destroyed.
    process.waitForFinished(kRunLimitMs);
    return run;
  }
  run.exitCode = process.exitCode();
  run.errors = QString::fromLocal8Bit(process.readAllStandardError());
  return run;
}

}  // namespace

class TestRenderWindow : public QObject {
  Q_OBJECT

 private slots:
  void initTestCase() { QVERIFY(directory.isValid()); }

  void drawsTheWindowInEachLanguage() {
    const QString russian = directory.filePath("ru.png");
    const QString english = directory.filePath("en.png");
    QCOMPARE(RenderWindow({"--lang", "ru", russian}).exitCode, 0);
    QCOMPARE(RenderWindow({"--lang", "en", english}).exitCode, 0);
    const QImage russianImage(russian);
    const QImage englishImage(english);
    // A missing or unreadable file loads as a null image of size 0 x 0 and fails here.
    QCOMPARE(russianImage.size(), QSize(750, 506));
    QCOMPARE(englishImage.size(), QSize(750, 506));
    QVERIFY2(russianImage != englishImage, "the two languages drew the same picture");
    // The dark field of the background, not an empty grab.
    const QColor corner = russianImage.pixelColor(5, 120);
    QVERIFY2(corner.lightness() < 80, qPrintable(corner.name()));
  }

  void refusesOtherCommandLines_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::newRow("nothing") << QStringList{};
    QTest::newRow("no output") << QStringList{"--lang", "ru"};
    QTest::newRow("unknown language") << QStringList{"--lang", "de", "out.png"};
    // Has three arguments, as a valid line does, so the count alone cannot be what refuses it.
    QTest::newRow("no --lang") << QStringList{"ru", "en", "out.png"};
    QTest::newRow("extra argument") << QStringList{"--lang", "en", "out.png", "more"};
  }
  void refusesOtherCommandLines() {
    QFETCH(QStringList, arguments);
    const Run run = RenderWindow(arguments);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.errors.contains("usage: ravik-render-window --lang ru|en OUT.png"), qPrintable(run.errors));
  }

  void reportsAnUnwritableOutput() {
    const Run run = RenderWindow({"--lang", "en", directory.filePath("missing/dir/out.png")});
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.errors.contains("cannot write"), qPrintable(run.errors));
  }

 private:
  QTemporaryDir directory;
};

QTEST_GUILESS_MAIN(TestRenderWindow)
#include "test_render_window.moc"
