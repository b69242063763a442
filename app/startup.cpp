#include "startup.h"

#include "about.h"
#include "ravik_resources.h"
#include "sdi_main.h"
#include "visual_style.h"

#include <QApplication>
#include <QIcon>

#include <string>

namespace ravik {

namespace {

// QApplication keeps references to argc and argv for its whole life.
int fixedArgc = 1;
std::string fixedProgramName = kProgramName;
char* fixedArgv[] = {fixedProgramName.data(), nullptr};

}  // namespace

void KeepPixelsAsLaidOut() {
  // Qt scales whole screens, never single windows: with its scaling on, the
  // main window would grow with the screen's DPI or with these settings.
  // Every window of the program is placed in device pixels instead; the about
  // box does its own scaling.
  qputenv("QT_ENABLE_HIGHDPI_SCALING", "0");
  // These two apply even with the scaling off.
  qunsetenv("QT_SCALE_FACTOR");
  qunsetenv("QT_SCREEN_SCALE_FACTORS");
}

std::unique_ptr<QApplication> CreateApplication(int /*ignoredArgc*/, char* /*ignoredArgv*/[]) {
  fixedArgc = 1;
  KeepPixelsAsLaidOut();
  return std::make_unique<QApplication>(fixedArgc, fixedArgv);
}

void StartUp() {
  QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
  QCoreApplication::setApplicationVersion(QString::fromLatin1(kApplicationVersion));
  QGuiApplication::setDesktopFileName(QString::fromLatin1(kProgramName));
  InitRavikResources();
  // Windows without an icon of their own, such as the about box, take this one.
  QApplication::setWindowIcon(QIcon(QStringLiteral(":/ravik/icon.png")));

  // A missing style has been reported by now; the system look stays.
  TrySetStyle(QString::fromLatin1(kStartUpStyleName), true);

  SDIAppForm = new TSDIAppForm;
  AboutBox = new TAboutBox;
  SDIAppForm->ShowAbout = [] {
    if (AboutBox) AboutBox->exec();
  };
  SDIAppForm->show();
}

void ShutDown() {
  delete AboutBox;
  AboutBox = nullptr;
  delete SDIAppForm;
  SDIAppForm = nullptr;
}

int RunApplication(int ignoredArgc, char* ignoredArgv[]) {
  const auto application = CreateApplication(ignoredArgc, ignoredArgv);
  StartUp();
  QApplication::exec();
  ShutDown();
  return 0;
}

}  // namespace ravik
