#include "visual_style.h"

#include "texts/texts.h"

#include <QApplication>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>
#include <QStyleOption>

#include <span>
#include <utility>
#include <vector>

static void InitStyleResources() {
  // Resources of a static library must be registered by hand, and outside
  // any namespace.
  Q_INIT_RESOURCE(ravik_styles);
}

namespace ravik {

namespace {

const QString kStyleDirectory = QStringLiteral(":/VCLSTYLE");

// exec blocks, so with this sink TrySetStyle returns only after the user has closed the box.
void ShowStyleMessageBox(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                  QMessageBox::Ok);
  box.exec();
}

// Built on first use and returned by reference, so SetStyleMessageSink can replace it in place.
StyleMessageSink& MessageSink() {
  static StyleMessageSink sink = ShowStyleMessageBox;
  return sink;
}

// Stays empty until TrySetStyle succeeds; TAboutBox relies on that to decide whether to set its
// own black text.
QString& ActiveName() {
  static QString name;
  return name;
}

QColor ToQColor(Rgb colour) { return QColor(colour.red, colour.green, colour.blue); }

}  // namespace

StyleMessageSink SetStyleMessageSink(StyleMessageSink sink) {
  // Keeps the stored sink callable, so TrySetStyle needs no check; calling an empty std::function
  // would throw.
  if (!sink) sink = ShowStyleMessageBox;
  return std::exchange(MessageSink(), std::move(sink));
}

QStringList EmbeddedStyleResources() {
  // Must precede the listing: unregistered resources are not visible to QDir, and FindStyle would
  // find nothing.
  InitStyleResources();
  return QDir(kStyleDirectory).entryList(QDir::Files, QDir::Name);
}

std::optional<StyleDescription> FindStyle(const QString& styleName) {
  std::vector<QByteArray> contents;
  for (const QString& resourceName : EmbeddedStyleResources()) {
    QFile file(kStyleDirectory + QLatin1Char('/') + resourceName);
    if (file.open(QIODevice::ReadOnly)) contents.push_back(file.readAll());
  }
  std::vector<std::span<const std::uint8_t>> files;
  for (const QByteArray& bytes : contents) {
    files.emplace_back(reinterpret_cast<const std::uint8_t*>(bytes.constData()), static_cast<std::size_t>(bytes.size()));
  }
  return FindStyleByName(files, styleName.toStdString());
}

bool TrySetStyle(const QString& styleName, bool showErrorDialog) {
  if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return false;
  const auto style = FindStyle(styleName);
  if (!style) {
    if (showErrorDialog) MessageSink()(QString::fromStdString(ravik::texts::StyleNotFoundText(styleName.toStdString())));
    return false;
  }
  QApplication::setStyle(new StyledButtons(style->colours));
  QApplication::setPalette(StylePalette(style->colours));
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
    // Uses the window colour, not colours.button: that one is for push buttons, which
    // StyledButtons paints without this role.
    palette.setColor(group, QPalette::Button, window);
    palette.setColor(group, QPalette::Base, field);
    // lighter and darker work in percent of the HSV value: lighter(112) turns a value of 50 into
    // 56, darker(150) turns 90 into 60. Black stays black under both.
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

    // Text is the only thing that sets the disabled group apart; the roles above are equal in all
    // three.
    const QColor groupText = group == QPalette::Disabled ? textDisabled : text;
    palette.setColor(group, QPalette::WindowText, groupText);
    palette.setColor(group, QPalette::Text, groupText);
    palette.setColor(group, QPalette::ButtonText, groupText);
    palette.setColor(group, QPalette::ToolTipText, groupText);
  }
  return palette;
}

namespace {

// False for a null widget as well, so drawing without a widget falls through to Fusion.
bool IsPushButton(const QWidget* widget) { return qobject_cast<const QPushButton*>(widget) != nullptr; }

// One of these flags is enough. Callers test for disabled first, since a disabled button may still
// carry such a flag.
bool IsHot(const QStyleOption& option) {
  return option.state & (QStyle::State_MouseOver | QStyle::State_Sunken | QStyle::State_On |
                         QStyle::State_HasFocus);
}

}  // namespace

// The proxy owns the Fusion style it wraps. The colours are copied, as TrySetStyle's description
// is gone once it returns.
StyledButtons::StyledButtons(const StyleColours& colours)
    : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))), colours_(colours) {}

void StyledButtons::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                                  QPainter* painter, const QWidget* widget) const {
  if (element == PE_PanelButtonCommand && IsPushButton(widget)) {
    const bool enabled = option->state & State_Enabled;
    const Rgb face = !enabled ? colours_.buttonDisabled : IsHot(*option) ? colours_.buttonHot : colours_.button;
    const bool focused = enabled && (option->state & State_HasFocus);
    // The painter belongs to the caller, so its pen, brush and hints must be put back.
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ToQColor(focused ? colours_.focusMark : colours_.border), 1));
    painter->setBrush(ToQColor(face));
    // A 1-pixel pen is centred on its path. Moving the edges in by half a pixel keeps the border
    // inside the rectangle and sharp: a width of 80 runs from 0.5 to 79.5, and the line covers 0
    // to 80.
    painter->drawRoundedRect(QRectF(option->rect).adjusted(0.5, 0.5, -0.5, -0.5), 2, 2);
    painter->restore();
    return;
  }
  QProxyStyle::drawPrimitive(element, option, painter, widget);
}

void StyledButtons::drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                                const QWidget* widget) const {
  if (element == CE_PushButtonLabel && IsPushButton(widget)) {
    // The cast gives null when the option is of another kind; the label is then drawn with its
    // colours unchanged.
    if (const auto* button = qstyleoption_cast<const QStyleOptionButton*>(option)) {
      const bool enabled = option->state & State_Enabled;
      const Rgb text = !enabled ? colours_.buttonDisabledText
                       : IsHot(*option) ? colours_.buttonHotText
                                        : colours_.buttonText;
      // The option is const and the caller's, so the colour goes into a copy.
      QStyleOptionButton recoloured(*button);
      // Set in all three groups, so the chosen colour holds whichever group the base style reads.
      for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        recoloured.palette.setColor(group, QPalette::ButtonText, ToQColor(text));
      }
      // Calls the base class by name; a plain drawControl would come back here and recurse without
      // end.
      QProxyStyle::drawControl(element, &recoloured, painter, widget);
      return;
    }
  }
  QProxyStyle::drawControl(element, option, painter, widget);
}

}  // namespace ravik
