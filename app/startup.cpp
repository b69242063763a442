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

std::unique_ptr<QApplication> CreateApplication(int /*ignoredArgc*/, char* /*ignoredArgv*/[]) {
  fixedArgc = 1;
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
