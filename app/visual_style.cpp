#include "visual_style.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QStyle>
#include <QStyleFactory>

#include <span>
#include <utility>

static void InitStyleResources() {
  // Resources of a static library must be registered by hand, and outside
  // any namespace.
  Q_INIT_RESOURCE(ravik_styles);
}

namespace ravik {

namespace {

const QString kStyleDirectory = QStringLiteral(":/VCLSTYLE");

void ShowStyleMessageBox(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                  QMessageBox::Ok);
  box.exec();
}

StyleMessageSink& MessageSink() {
  static StyleMessageSink sink = ShowStyleMessageBox;
  return sink;
}

QString& ActiveName() {
  static QString name;
  return name;
}

QColor ToQColor(Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

QString Css(Rgb colour) {
  return QStringLiteral("rgb(%1, %2, %3)").arg(colour.red).arg(colour.green).arg(colour.blue);
}

std::optional<StyleDescription> ReadStyleResource(const QString& resourceName) {
  QFile file(kStyleDirectory + QLatin1Char('/') + resourceName);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  const QByteArray bytes = file.readAll();
  return ReadStyleFile(std::span(reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                                 static_cast<std::size_t>(bytes.size())));
}

}  // namespace

StyleMessageSink SetStyleMessageSink(StyleMessageSink sink) {
  if (!sink) sink = ShowStyleMessageBox;
  return std::exchange(MessageSink(), std::move(sink));
}

QStringList EmbeddedStyleResources() {
  InitStyleResources();
  return QDir(kStyleDirectory).entryList(QDir::Files, QDir::Name);
}

std::optional<StyleDescription> FindStyle(const QString& styleName) {
  for (const QString& resourceName : EmbeddedStyleResources()) {
    auto style = ReadStyleResource(resourceName);
    if (style && QString::fromStdString(style->name).compare(styleName, Qt::CaseInsensitive) == 0) {
      return style;
    }
  }
  return std::nullopt;
}

bool TrySetStyle(const QString& styleName, bool showErrorDialog) {
  auto* application = qobject_cast<QApplication*>(QCoreApplication::instance());
  if (!application) return false;
  const auto style = FindStyle(styleName);
  if (!style) {
    if (showErrorDialog) MessageSink()(QStringLiteral("Style '%1' not found").arg(styleName));
    return false;
  }
  QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
  QApplication::setPalette(StylePalette(style->colours));
  application->setStyleSheet(StyleSheet(style->colours));
  ActiveName() = QString::fromStdString(style->name);
  return true;
}

QString ActiveStyleName() { return ActiveName(); }

QPalette StylePalette(const StyleColours& colours) {
  const QColor window = ToQColor(colours.window);
  const QColor field = ToQColor(colours.field);
  const QColor border = ToQColor(colours.border);
  const QColor text = ToQColor(colours.text);
  const QColor textDisabled = ToQColor(colours.textDisabled);

  QPalette palette;
  for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
    palette.setColor(group, QPalette::Window, window);
    palette.setColor(group, QPalette::Button, window);
    palette.setColor(group, QPalette::Base, field);
    palette.setColor(group, QPalette::AlternateBase, field.lighter(112));
    palette.setColor(group, QPalette::ToolTipBase, field);
    palette.setColor(group, QPalette::Light, window.lighter(140));
    palette.setColor(group, QPalette::Midlight, window.lighter(120));
    palette.setColor(group, QPalette::Mid, border.lighter(130));
    palette.setColor(group, QPalette::Dark, border);
    palette.setColor(group, QPalette::Shadow, border.darker(150));
    palette.setColor(group, QPalette::Highlight, ToQColor(colours.selection));
    palette.setColor(group, QPalette::HighlightedText, ToQColor(colours.selectionText));
    palette.setColor(group, QPalette::Link, ToQColor(colours.focusMark));
    palette.setColor(group, QPalette::LinkVisited, ToQColor(colours.focusMark));
    palette.setColor(group, QPalette::PlaceholderText, textDisabled);
    palette.setColor(group, QPalette::BrightText, Qt::white);

    const QColor groupText = group == QPalette::Disabled ? textDisabled : text;
    palette.setColor(group, QPalette::WindowText, groupText);
    palette.setColor(group, QPalette::Text, groupText);
    palette.setColor(group, QPalette::ButtonText, groupText);
    palette.setColor(group, QPalette::ToolTipText, groupText);
  }
  return palette;
}

QString StyleSheet(const StyleColours& colours) {
  // Only push buttons need a sheet: their face is lighter than the window
  // and turns blue when hot, which a palette cannot say.
  return QStringLiteral(
             "QPushButton { background-color: %1; color: %2; border: 1px solid %3;"
             " border-radius: 3px; padding: 3px 10px; }\n"
             "QPushButton:hover, QPushButton:pressed, QPushButton:focus"
             " { background-color: %4; color: %5; }\n"
             "QPushButton:focus { border: 1px solid %6; }\n"
             "QPushButton:disabled { background-color: %7; color: %8; border: 1px solid %3; }\n")
      .arg(Css(colours.button), Css(colours.buttonText), Css(colours.border), Css(colours.buttonHot),
           Css(colours.buttonHotText), Css(colours.focusMark), Css(colours.buttonDisabled),
           Css(colours.buttonDisabledText));
}

}  // namespace ravik
