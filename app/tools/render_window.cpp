// Renders the main window, as start-up leaves it, to a PNG without a display:
//   ravik-render-window --lang ru|en OUT.png
//   ravik-render-window --lang ru|en --geometry
// The README's screenshots come from here; --geometry prints every control's
// rectangle in client pixels instead ("Name left top width height"), which
// the Windows window's tests compare theirs with.

#include "sdi_main.h"
#include "window_layout.h"
#include "startup.h"
#include "visual_style.h"

#include <QApplication>
#include <QComboBox>
#include <QPixmap>

#include <cstring>
#include <iostream>
#include <string>

namespace {

int Usage() {
  std::cerr << "usage: ravik-render-window --lang ru|en OUT.png\n";
  return 2;
}

// What a user's pick of "English" in the language list does.
void SwitchToEnglish(TSDIAppForm& window) {
  window.ComboBox_Lang->setCurrentIndex(1);
  window.ComboBox_LangSelect(window.ComboBox_Lang);
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 4 || std::strcmp(argv[1], "--lang") != 0) return Usage();
  const std::string language = argv[2];
  if (language != "ru" && language != "en") return Usage();
  const QString outputPath = QString::fromLocal8Bit(argv[3]);

  // The window is drawn the same way whatever display the caller has.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  const auto application = ravik::CreateApplication(argc, argv);
  ravik::SetStyleMessageSink([](const QString& message) { std::cerr << message.toStdString() << "\n"; });
  ravik::StartUp();
  if (language == "en") SwitchToEnglish(*SDIAppForm);
  QCoreApplication::processEvents();

  if (std::strcmp(argv[3], "--geometry") == 0) {
    for (const ravik::ui::ControlLayout& layout : ravik::ui::kLayout) {
      const QWidget* control = SDIAppForm->findChild<QWidget*>(QLatin1String(layout.name));
      if (!control) continue;
      const QRect r = control->geometry();
      std::cout << layout.name << ' ' << r.x() << ' ' << r.y() << ' ' << r.width() << ' ' << r.height() << '\n';
    }
    ravik::ShutDown();
    return 0;
  }
  const bool saved = SDIAppForm->grab().save(outputPath, "PNG");
  ravik::ShutDown();
  if (!saved) {
    std::cerr << "ravik-render-window: cannot write " << argv[3] << "\n";
    return 1;
  }
  return 0;
}
