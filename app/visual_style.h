#pragma once

// The program's look. Styles are embedded as files under ":/VCLSTYLE/"
// (ONYXBLUEMY, AURICMY, CYANDUSK); each carries its own name and colours
// (see style_file.h). Applying one sets, on the application, the Fusion
// style wrapped by StyledButtons and the style's palette, so every window,
// present or future, takes the look.
//
// No style sheet: an application style sheet makes Qt stop handing fonts
// and palettes from parent to child, and the text inside the window's
// editable combo boxes would fall back to the application font.

#include "style_file.h"

#include <QPalette>
#include <QProxyStyle>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace ravik {

// Where "Style '...' not found" goes. The default is a message box with no
// owner window; tests put a recorder here to read the exact text.
using StyleMessageSink = std::function<void(const QString& message)>;

// Installs `sink` and returns the one it replaces. An empty sink brings back
// the message box.
StyleMessageSink SetStyleMessageSink(StyleMessageSink sink);

// The resource names of the embedded styles, e.g. "ONYXBLUEMY".
QStringList EmbeddedStyleResources();

// Looks `styleName` up among the embedded styles' own names, ignoring letter
// case. A style file that cannot be read is passed over.
std::optional<StyleDescription> FindStyle(const QString& styleName);

// Applies the style called `styleName` to the whole application. When no
// style has that name it returns false, changes nothing, and, if
// `showErrorDialog`, reports "Style '<name>' not found" through the sink.
// Needs a QApplication; without one it returns false and reports nothing.
bool TrySetStyle(const QString& styleName, bool showErrorDialog);

// The name, as the style file spells it, of the style last applied; empty
// while the system's look is in use.
QString ActiveStyleName();

QPalette StylePalette(const StyleColours& colours);

// Fusion, except that push buttons take the style's own colours: a light
// face at rest, blue when hovered, pressed or focused, dark when disabled.
// A palette alone cannot say that.
class StyledButtons : public QProxyStyle {
 public:
  explicit StyledButtons(const StyleColours& colours);

  void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget = nullptr) const override;
  void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                   const QWidget* widget = nullptr) const override;

 private:
  StyleColours colours_;
};

}  // namespace ravik
