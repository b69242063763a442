// Style files and style lookup: the embedded files' header and contents,
// the format's refusals, lookup by name and the colours start-up applies.

#include "style_file.h"
#include "visual_style.h"

#include <QApplication>
#include <QFile>
#include <QImage>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyle>
#include <QTest>

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace {

// Checks style files as a format, the lookup of embedded styles by name, and what applying a style
// does to the palette, the application's style and drawn buttons. A file is a 13-byte header
// followed by a zlib stream holding a text body. Refused bodies are GoodBody with one thing
// changed, so that a refusal can be tied to its reason. Messages from the style code reach the
// tests through a sink that init() sets and cleanup() removes. Bytes lends the readers a view of a
// QByteArray, valid only while that array lives unchanged.
std::span<const std::uint8_t> Bytes(const QByteArray& data) {
  return {reinterpret_cast<const std::uint8_t*>(data.constData()), static_cast<std::size_t>(data.size())};
}

// Independent of the code under test: plain zlib uncompress.
QByteArray Uncompress(const QByteArray& compressed) {
  // Sets the largest body this helper can unpack, 65536 bytes; a longer one makes uncompress()
  // fail and gives an empty result, which the caller reports.
  QByteArray out(64 * 1024, '\0');
  // Goes in as the room available and comes back as the number of bytes written, which the array
  // is then cut to.
  uLongf size = static_cast<uLongf>(out.size());
  if (uncompress(reinterpret_cast<Bytef*>(out.data()), &size,
                 reinterpret_cast<const Bytef*>(compressed.constData()),
                 static_cast<uLong>(compressed.size())) != Z_OK) {
    return {};
  }
  out.resize(static_cast<qsizetype>(size));
  return out;
}

// Gives the sixteen colours consecutive numbers, from 1,2,3 for Window to 46,47,48 for
// TitleTextInactive, so that a colour read into the wrong field shows. The body ends with a line
// break, so a test can append a further line directly.
std::string GoodBody(const std::string& name = "Test Style") {
  return "RavikStyle 1\nName=" + name +
         "\nWindow=1,2,3\nField=4,5,6\nBorder=7,8,9\nButton=10,11,12\nButtonText=13,14,15\n"
         "ButtonHot=16,17,18\nButtonHotText=19,20,21\nButtonDisabled=22,23,24\n"
         "ButtonDisabledText=25,26,27\nFocusMark=28,29,30\nSelection=31,32,33\n"
         "SelectionText=34,35,36\nText=37,38,39\nTextDisabled=40,41,42\nTitleText=43,44,45\n"
         "TitleTextInactive=46,47,48\n";
}

// Changes the first occurrence only. `from` must be present: otherwise find() returns npos and
// replace() throws std::out_of_range, so a row cannot quietly test an unchanged body.
std::string Replace(std::string text, const std::string& from, const std::string& to) {
  text.replace(text.find(from), from.size(), to);
  return text;
}

}  // namespace

class TestVisualStyle : public QObject {
  Q_OBJECT

 private slots:
  void init() {
    // init() runs before each data row as well as each plain test, so messages from one row never
    // count in the next.
    messages.clear();
    ravik::SetStyleMessageSink([this](const QString& message) { messages << message; });
  }
  // The sink captures this object, so it is taken out after each run rather than left to outlive
  // it.
  void cleanup() { ravik::SetStyleMessageSink({}); }

  void embeddedFileStartsWithHeaderAndInflatesToItsName_data() {
    QTest::addColumn<QString>("resource");
    QTest::addColumn<QString>("styleName");
    // The resource name and the name stored in the style differ; FindStyle and TrySetStyle go by
    // the stored name.
    QTest::newRow("ONYXBLUEMY") << "ONYXBLUEMY" << "OnyxBlue_My";
    QTest::newRow("AURICMY") << "AURICMY" << "Auric_My";
    QTest::newRow("CYANDUSK") << "CYANDUSK" << "Cyan Dusk";
  }
  void embeddedFileStartsWithHeaderAndInflatesToItsName() {
    QFETCH(QString, resource);
    QFETCH(QString, styleName);
    QVERIFY(ravik::EmbeddedStyleResources().contains(resource));
    QFile file(":/VCLSTYLE/" + resource);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();
    // The header is exactly 13 characters with no terminator, so the zlib stream starts at offset
    // 13.
    QCOMPARE(data.left(13), QByteArray("VCL_STYLE 2.0"));
    const QByteArray body = Uncompress(data.mid(13));
    QVERIFY2(!body.isEmpty(), "the body after the header is not a zlib stream");
    // Compares whole lines, so a longer name that merely starts with the expected one does not
    // match.
    QVERIFY(body.split('\n').contains("Name=" + styleName.toUtf8()));
    // Reads the same bytes with the code under test, which must find the name that plain zlib
    // showed.
    const auto style = ravik::ReadStyleFile(Bytes(data));
    QVERIFY(style);
    QCOMPARE(QString::fromStdString(style->name), styleName);
  }

  void onlyTheThreeStylesAreEmbedded() {
    // The order counts too: the list is compared element by element.
    QCOMPARE(ravik::EmbeddedStyleResources(), QStringList({"AURICMY", "CYANDUSK", "ONYXBLUEMY"}));
  }

  void packedBodyReadsBack() {
    const auto file = ravik::PackStyleFile(GoodBody());
    std::string error;
    const auto style = ravik::ReadStyleFile(file, &error);
    QVERIFY2(style, error.c_str());
    QCOMPARE(style->name, std::string("Test Style"));
    // Checks the first and last colours of the body. The extra parentheses keep the commas inside
    // the braces from splitting the macro's arguments.
    QCOMPARE(style->colours.window, (ravik::Rgb{1, 2, 3}));
    QCOMPARE(style->colours.titleTextInactive, (ravik::Rgb{46, 47, 48}));
  }

  void badBodyIsRefused_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("reason");
    const std::string good = GoodBody();
    // The reason is only a fragment that the error message must contain, so the words around it
    // may change.
    auto row = [](const char* name, const std::string& body, const char* reason) {
      QTest::newRow(name) << QString::fromStdString(body) << reason;
    };
    row("wrong first line", Replace(good, "RavikStyle 1", "RavikStyle 2"), "does not begin");
    row("no name", Replace(good, "Name=Test Style\n", ""), "no Name");
    row("empty name", Replace(good, "Name=Test Style", "Name="), "name is repeated or empty");
    // The body already has a Name line, so the appended one is the second.
    row("repeated name", good + "Name=Other\n", "name is repeated or empty");
    row("missing colour", Replace(good, "FocusMark=28,29,30\n", ""), "FocusMark is missing");
    row("repeated colour", good + "Window=1,1,1\n", "unknown or repeated key \"Window\"");
    row("unknown key", good + "Glow=1,1,1\n", "unknown or repeated key \"Glow\"");
    // 256 is the first value that does not fit a colour component.
    row("component above 255", Replace(good, "Window=1,2,3", "Window=1,256,3"), "not red,green,blue");
    row("two components", Replace(good, "Window=1,2,3", "Window=1,2"), "not red,green,blue");
    row("four components", Replace(good, "Window=1,2,3", "Window=1,2,3,4"), "not red,green,blue");
    row("negative", Replace(good, "Window=1,2,3", "Window=-1,2,3"), "not red,green,blue");
    row("line without equals", good + "Window\n", "has no '='");
  }
  void badBodyIsRefused() {
    QFETCH(QString, body);
    QFETCH(QString, reason);
    std::string error;
    QVERIFY(!ravik::ParseStyleBody(body.toStdString(), &error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
  }

  void badFileIsRefused_data() {
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("reason");
    const auto packed = ravik::PackStyleFile(GoodBody());
    // Copies the bytes, so the rows built from it do not depend on `packed`, which ends with this
    // function.
    const QByteArray good(reinterpret_cast<const char*>(packed.data()), static_cast<qsizetype>(packed.size()));
    QTest::newRow("empty") << QByteArray() << "does not begin";
    // Keeps the good body behind the altered header, so only the header can cause the refusal.
    QTest::newRow("other header") << QByteArray("VCL_STYLE 1.0").append(good.mid(13)) << "does not begin";
    QTest::newRow("header only") << good.left(13) << "damaged or cut short";
    // A zlib stream ends with a four-byte checksum, so cutting five bytes removes that and the
    // last byte of compressed data.
    QTest::newRow("cut short") << good.left(good.size() - 5) << "damaged or cut short";
    // Offsets 13 and 14 hold the two-byte zlib header, which stays intact; the damage starts with
    // the first compressed block. The low three bits of 0xff mark a final block of type 3, which
    // deflate reserves, so inflating must fail. The edit is made on a copy because replace() works
    // in place.
    QTest::newRow("damaged") << QByteArray(good).replace(15, 4, "\xff\xff\xff\xff") << "damaged";
    QTest::newRow("trailing bytes") << good + "x" << "bytes follow";
    // One byte over the limit. A single repeated letter compresses to very little, so the refusal
    // has to come from the inflated size, not from the size of the file.
    const std::string huge(ravik::kMaxStyleBodyBytes + 1, 'a');
    const auto bomb = ravik::PackStyleFile(huge);
    QTest::newRow("inflates too far")
        << QByteArray(reinterpret_cast<const char*>(bomb.data()), static_cast<qsizetype>(bomb.size()))
        << "beyond";
  }
  void badFileIsRefused() {
    QFETCH(QByteArray, file);
    QFETCH(QString, reason);
    std::string error;
    QVERIFY(!ravik::ReadStyleFile(Bytes(file), &error));
    QVERIFY2(QString::fromStdString(error).contains(reason), error.c_str());
  }

  // The lookup both windows make: the first readable file whose own name
  // matches, passing over one that cannot be read.
  void lookupPassesOverUnreadableFiles() {
    const std::vector<std::uint8_t> damaged{'V', 'C', 'L', '_', 'S', 'T', 'Y', 'L', 'E', ' ', '2', '.', '0', 1, 2, 3};
    const auto other = ravik::PackStyleFile(GoodBody("Other"));
    const auto wanted = ravik::PackStyleFile(GoodBody("OnyxBlue_My"));
    const auto second = ravik::PackStyleFile(GoodBody("ONYXBLUE_MY"));
    const std::vector<std::span<const std::uint8_t>> files{damaged, other, wanted, second};
    const auto found = ravik::FindStyleByName(files, "onyxblue_my");
    QVERIFY(found);
    QCOMPARE(found->name, std::string("OnyxBlue_My"));
    QVERIFY(!ravik::FindStyleByName(files, "Missing"));
    QVERIFY(!ravik::FindStyleByName(std::span(files).first(2), "OnyxBlue_My"));
  }

  void styleIsFoundWithoutRegardToCase_data() {
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("found");
    QTest::newRow("exact") << "OnyxBlue_My" << "OnyxBlue_My";
    QTest::newRow("lower case") << "onyxblue_my" << "OnyxBlue_My";
    QTest::newRow("upper case") << "ONYXBLUE_MY" << "OnyxBlue_My";
    QTest::newRow("name with a space") << "cyan DUSK" << "Cyan Dusk";
    QTest::newRow("auric") << "auric_my" << "Auric_My";
  }
  void styleIsFoundWithoutRegardToCase() {
    QFETCH(QString, asked);
    QFETCH(QString, found);
    const auto style = ravik::FindStyle(asked);
    QVERIFY(style);
    QCOMPARE(QString::fromStdString(style->name), found);
  }

  void missingStyleIsReportedAndChangesNothing_data() {
    QTest::addColumn<QString>("asked");
    QTest::addColumn<QString>("message");
    QTest::newRow("unknown") << "Windows10" << "Style 'Windows10' not found";
    // Ignoring case is not enough to match here: the resource name lacks the underscore of
    // OnyxBlue_My.
    QTest::newRow("resource name, not style name") << "ONYXBLUEMY" << "Style 'ONYXBLUEMY' not found";
    QTest::newRow("trailing space") << "OnyxBlue_My " << "Style 'OnyxBlue_My ' not found";
    QTest::newRow("empty") << "" << "Style '' not found";
    // The name must appear in the message unchanged, even when it looks like a format placeholder.
    QTest::newRow("percent sign") << "%1 %s" << "Style '%1 %s' not found";
    QTest::newRow("cyrillic") << "Стиль" << "Style 'Стиль' not found";
  }
  void missingStyleIsReportedAndChangesNothing() {
    QFETCH(QString, asked);
    QFETCH(QString, message);
    // Taken before the failed calls, so the checks at the end hold whichever style an earlier test
    // left active.
    const QString styleBefore = ravik::ActiveStyleName();
    const QPalette paletteBefore = QApplication::palette();
    const QStyle* lookBefore = QApplication::style();

    QVERIFY(!ravik::TrySetStyle(asked, true));
    QCOMPARE(messages, QStringList{message});
    // With false as the second argument the failure is silent, so the count stays at the one
    // message from the call before.
    QVERIFY(!ravik::TrySetStyle(asked, false));
    QCOMPARE(messages.size(), 1);

    QCOMPARE(ravik::ActiveStyleName(), styleBefore);
    QCOMPARE(QApplication::palette(), paletteBefore);
    // Compares pointers: the very same style object must still be installed, not merely one that
    // looks alike.
    QCOMPARE(QApplication::style(), lookBefore);
  }

  void onyxBlueGivesTheTableColours() {
    QVERIFY(ravik::TrySetStyle(ravik::kStartUpStyleName, true));
    QVERIFY(messages.isEmpty());
    QCOMPARE(ravik::ActiveStyleName(), QString("OnyxBlue_My"));
    // The installed style is a proxy that draws on top of Fusion, so the base has to be asked for
    // its name.
    const auto* look = qobject_cast<const QProxyStyle*>(QApplication::style());
    QVERIFY(look);
    QCOMPARE(look->baseStyle()->name(), QString("fusion"));

    const QPalette palette = QApplication::palette();
    // The colour group is given explicitly, because the disabled text colours checked below differ
    // from the active ones.
    QCOMPARE(palette.color(QPalette::Active, QPalette::Window), QColor(49, 52, 57));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Button), QColor(49, 52, 57));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Base), QColor(41, 44, 49));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Dark), QColor(32, 35, 39));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Highlight), QColor(68, 117, 157));
    QCOMPARE(palette.color(QPalette::Active, QPalette::HighlightedText), QColor(255, 255, 255));
    QCOMPARE(palette.color(QPalette::Active, QPalette::WindowText), QColor(255, 255, 255));
    QCOMPARE(palette.color(QPalette::Active, QPalette::Text), QColor(255, 255, 255));
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::WindowText), QColor(128, 128, 128));
    QCOMPARE(palette.color(QPalette::Disabled, QPalette::Text), QColor(128, 128, 128));
  }

  // A palette cannot give buttons their colours; check what actually gets drawn.
  void buttonsAreDrawnInTheTableColours_data() {
    QTest::addColumn<bool>("enabled");
    QTest::addColumn<bool>("down");
    QTest::addColumn<bool>("focused");
    QTest::addColumn<QColor>("face");
    QTest::addColumn<QColor>("text");
    QTest::addColumn<QColor>("edge");
    const QColor border(32, 35, 39);
    QTest::newRow("normal") << true << false << false << QColor(182, 184, 188) << QColor(24, 26, 29) << border;
    // Pressed and focused buttons share face and text colours; only the edge tells them apart.
    QTest::newRow("pressed") << true << true << false << QColor(63, 114, 167) << QColor(255, 255, 255) << border;
    QTest::newRow("focused") << true << false << true << QColor(63, 114, 167) << QColor(255, 255, 255)
                             << QColor(72, 121, 163);
    QTest::newRow("disabled") << false << false << false << QColor(56, 58, 62) << QColor(128, 128, 128) << border;
  }
  void buttonsAreDrawnInTheTableColours() {
    QFETCH(bool, enabled);
    QFETCH(bool, down);
    QFETCH(bool, focused);
    QFETCH(QColor, face);
    QFETCH(QColor, text);
    QFETCH(QColor, edge);
    QVERIFY(ravik::TrySetStyle(ravik::kStartUpStyleName, false));
    QPushButton button(QString::fromUtf8("\u2588\u2588\u2588\u2588"));  // solid blocks show the text colour
    button.setFont(QFont("DejaVu Sans", 20));
    button.resize(160, 50);
    button.setEnabled(enabled);
    button.setDown(down);
    // Only the focused row needs a shown, active window, since a hidden widget cannot hold the
    // focus; grab() can render the other rows without showing them.
    if (focused) {
      button.show();
      QVERIFY(QTest::qWaitForWindowActive(&button));
      button.setFocus();
      QTRY_VERIFY(button.hasFocus());
    }
    const QImage image = button.grab().toImage();
    // Samples three points: (6, 6) lies inside the edge and clear of the centred text, the middle
    // falls on the solid blocks, and row 0 is the top edge. For a 160 x 50 image the last two are
    // (80, 25) and (80, 0).
    QCOMPARE(image.pixelColor(6, 6), face);
    QCOMPARE(image.pixelColor(image.width() / 2, image.height() / 2), text);
    QCOMPARE(image.pixelColor(image.width() / 2, 0), edge);
  }

 private:
  QStringList messages;
};

QTEST_MAIN(TestVisualStyle)
#include "test_visual_style.moc"
