// Draws the window's background, the logo and the application icon (the
// window's copy and the icon theme's sizes).
// Run it to regenerate the PNGs kept in resources/artwork:
//   QT_QPA_PLATFORM=offscreen ravik-make-artwork resources/artwork
// The drawing uses only shapes and a fixed-seed generator so the output
// does not change from run to run (the logo's letters use DejaVu Sans).

#include <QDir>
#include <QFont>
#include <QGuiApplication>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QTextStream>

#include <cstdint>

namespace {

// A small linear congruential generator: the same sequence on every machine,
// unlike std::default_random_engine's distributions.
class FixedRandom {
 public:
  explicit FixedRandom(std::uint32_t seed) : state_(seed) {}
  // The state wraps modulo 2^32 by unsigned arithmetic. The low bits of such a generator repeat
  // soonest, so only the top 24 are used, giving a value from 0 up to but not including 1.
  double Next() {
    state_ = state_ * 1664525u + 1013904223u;
    return static_cast<double>(state_ >> 8) / static_cast<double>(1u << 24);
  }
  double Between(double low, double high) { return low + (high - low) * Next(); }

 private:
  std::uint32_t state_;
};

QPainterPath FirTree(double centreX, double baseY, double width, double height) {
  QPainterPath tree;
  const int tiers = 4;
  for (int tier = 0; tier < tiers; ++tier) {
    const double tierBottom = baseY - height * 0.12 - tier * height * 0.2;
    const double tierTop = tierBottom - height * 0.42;
    const double halfWidth = width * 0.5 * (1.0 - tier * 0.2);
    QPainterPath tierPath;
    tierPath.moveTo(centreX - halfWidth, tierBottom);
    // A straight edge would be about 0.27 of the height up at this x; the control point sits at
    // 0.08, which makes the sides sag inwards.
    tierPath.quadTo(centreX - halfWidth * 0.35, tierBottom - height * 0.08, centreX, tierTop);
    tierPath.quadTo(centreX + halfWidth * 0.35, tierBottom - height * 0.08, centreX + halfWidth,
                    tierBottom);
    tierPath.closeSubpath();
    tree = tree.united(tierPath);
  }
  tree.addRect(QRectF(centreX - width * 0.04, baseY - height * 0.14, width * 0.08, height * 0.14));
  return tree;
}

// Each tree takes four numbers from random in a fixed order: height, width, base offset, step.
// Adding or dropping a draw changes the rest of this row and any row drawn later with the same
// generator.
void DrawForestRow(QPainter& painter, FixedRandom& random, const QSize& size, double baseY,
                   double minHeight, double maxHeight, const QColor& colour) {
  QPainterPath row;
  double x = random.Between(-20.0, 0.0);
  // x is a tree's centre, so the row runs past the right edge to leave no gap there. minHeight
  // must be positive for x to advance; at 45 the smallest step is 45 * 0.42 * 0.45, about 8.5
  // pixels.
  while (x < size.width() + 30) {
    const double height = random.Between(minHeight, maxHeight);
    const double width = height * random.Between(0.42, 0.55);
    // Merging the trees and filling them once keeps a translucent colour from being laid down
    // twice where they overlap.
    row = row.united(FirTree(x, baseY + random.Between(0.0, 6.0), width, height));
    x += width * random.Between(0.45, 0.9);
  }
  row.addRect(QRectF(0, baseY, size.width(), size.height() - baseY));
  painter.fillPath(row, colour);
}

QImage DrawBackground() {
  const QSize size(768, 553);
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);

  QLinearGradient sky(0, 0, 0, size.height());
  sky.setColorAt(0.0, QColor(38, 42, 48));
  sky.setColorAt(0.6, QColor(47, 52, 60));
  sky.setColorAt(1.0, QColor(40, 46, 56));
  painter.fillRect(QRect(QPoint(0, 0), size), sky);

  // A faint glow behind the forest so the trees read as silhouettes.
  QRadialGradient glow(size.width() * 0.5, size.height() * 0.95, size.width() * 0.6);
  // Both stops share one colour and differ only in alpha, so the glow fades out without a visible
  // rim at its radius of about 461 pixels.
  glow.setColorAt(0.0, QColor(63, 114, 167, 70));
  glow.setColorAt(1.0, QColor(63, 114, 167, 0));
  painter.fillRect(QRect(QPoint(0, 0), size), glow);

  FixedRandom random(0x52415649u);
  // Painted back to front: each row stands lower, has shorter trees and is more opaque than the
  // one before.
  DrawForestRow(painter, random, size, 520, 90, 150, QColor(40, 70, 110, 150));
  DrawForestRow(painter, random, size, 535, 70, 120, QColor(46, 88, 138, 210));
  DrawForestRow(painter, random, size, 548, 45, 85, QColor(58, 110, 165, 255));
  return image;
}

QImage DrawLogo() {
  const QSize size(148, 69);
  QImage image(size, QImage::Format_ARGB32);
  // A new QImage holds uninitialised pixels, and the areas no shape covers must come out
  // transparent.
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);

  // The mark: a chip with a downward arrow, the tool's one job.
  const QRectF chip(6, 14, 40, 40);
  painter.setPen(QPen(QColor(182, 184, 188), 2.0));
  painter.setBrush(QColor(49, 52, 57, 230));
  painter.drawRoundedRect(chip, 6, 6);
  painter.setPen(QPen(QColor(182, 184, 188), 2.0, Qt::SolidLine, Qt::RoundCap));
  for (int pin = 0; pin < 4; ++pin) {
    const double y = chip.top() + 8 + pin * 8;
    painter.drawLine(QPointF(chip.left() - 5, y), QPointF(chip.left(), y));
    painter.drawLine(QPointF(chip.right(), y), QPointF(chip.right() + 5, y));
  }
  QPainterPath arrow;
  arrow.moveTo(22, 22);
  arrow.lineTo(30, 22);
  arrow.lineTo(30, 33);
  arrow.lineTo(36, 33);
  arrow.lineTo(26, 45);
  arrow.lineTo(16, 33);
  arrow.lineTo(22, 33);
  arrow.closeSubpath();
  painter.fillPath(arrow, QColor(72, 121, 163));

  QFont word("DejaVu Sans");
  word.setBold(true);
  word.setPixelSize(26);
  word.setLetterSpacing(QFont::AbsoluteSpacing, 1.0);
  painter.setFont(word);
  painter.setPen(QColor(235, 238, 242));
  painter.drawText(QRectF(56, 8, 92, 34), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("RAVIK"));

  QFont caption("DejaVu Sans");
  caption.setPixelSize(13);
  caption.setLetterSpacing(QFont::AbsoluteSpacing, 2.0);
  painter.setFont(caption);
  painter.setPen(QColor(98, 150, 201));
  painter.drawText(QRectF(57, 40, 92, 20), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("UPDATE"));
  return image;
}

// The icon on a 240 x 240 grid. resources/artwork/icon.svg is the same drawing
// (moved by 8, 8 onto a 256 grid); change both together.
void PaintIcon(QPainter& painter) {
  painter.setRenderHint(QPainter::Antialiasing);

  QLinearGradient face(0, 0, 0, 240);
  face.setColorAt(0.0, QColor(63, 114, 167));
  face.setColorAt(1.0, QColor(34, 64, 99));
  painter.setPen(Qt::NoPen);
  painter.setBrush(face);
  painter.drawRoundedRect(QRectF(8, 8, 224, 224), 40, 40);

  const QRectF chip(62, 96, 116, 100);
  painter.setBrush(QColor(41, 44, 49));
  painter.setPen(QPen(QColor(182, 184, 188), 6));
  painter.drawRoundedRect(chip, 12, 12);
  painter.setPen(QPen(QColor(182, 184, 188), 8, Qt::SolidLine, Qt::RoundCap));
  for (int pin = 0; pin < 4; ++pin) {
    const double y = chip.top() + 20 + pin * 20;
    // The pins stop 6 units short of the chip, but the round cap adds 4 and the chip's outline
    // reaches out 3, so they still touch.
    painter.drawLine(QPointF(chip.left() - 22, y), QPointF(chip.left() - 6, y));
    painter.drawLine(QPointF(chip.right() + 6, y), QPointF(chip.right() + 22, y));
  }

  QPainterPath arrow;
  arrow.moveTo(104, 30);
  arrow.lineTo(136, 30);
  arrow.lineTo(136, 100);
  arrow.lineTo(160, 100);
  arrow.lineTo(120, 150);
  arrow.lineTo(80, 100);
  arrow.lineTo(104, 100);
  arrow.closeSubpath();
  // drawPath both strokes and fills. The pen has the colour of the chip's body, so the outline
  // stands out against the blue face and merges with the chip, where the arrow's tip ends.
  painter.setPen(QPen(QColor(41, 44, 49), 6, Qt::SolidLine, Qt::SquareCap, Qt::MiterJoin));
  painter.setBrush(QColor(255, 255, 255));
  painter.drawPath(arrow);
}

QImage DrawIcon() {
  QImage image(240, 240, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  PaintIcon(painter);
  return image;
}

// The icon theme's sizes: the 240 grid sits in the middle of a 256 grid with a
// clear margin, and each size is drawn from the shapes rather than resampled.
QImage DrawThemeIcon(int pixels) {
  QImage image(pixels, pixels, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  // Scaling comes before the shift, so the 8 counts in grid units: at 48 pixels it becomes 1.5
  // pixels, and the face runs from 3 to 45. In the other order it would be 8 pixels at every size.
  painter.scale(pixels / 256.0, pixels / 256.0);
  painter.translate(8, 8);
  PaintIcon(painter);
  return image;
}

bool Save(const QImage& image, const QDir& directory, const QString& name) {
  const QString path = directory.filePath(name);
  if (!image.save(path, "PNG")) {
    QTextStream(stderr) << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char* argv[]) {
  // Fonts need the application object, so it exists before anything is drawn. It also removes the
  // options it knows, such as -platform, from argc and argv, so the check below counts only what
  // remains.
  QGuiApplication application(argc, argv);
  if (argc != 2) {
    QTextStream(stderr) << "usage: ravik-make-artwork OUTPUT_DIRECTORY\n";
    return 2;
  }
  const QDir directory(QString::fromLocal8Bit(argv[1]));
  if (!directory.exists()) {
    QTextStream(stderr) << "no such directory: " << directory.path() << "\n";
    return 2;
  }
  // The chain stops at the first file that cannot be written; files saved before it stay on disk,
  // and the exit code is 1.
  bool written = Save(DrawBackground(), directory, QStringLiteral("background.png")) &&
                 Save(DrawLogo(), directory, QStringLiteral("logo.png")) &&
                 Save(DrawIcon(), directory, QStringLiteral("icon.png"));
  for (const int pixels : {48, 64, 128, 256}) {
    written = written && Save(DrawThemeIcon(pixels), directory, QStringLiteral("icon-%1.png").arg(pixels));
  }
  return written ? 0 : 1;
}
