#pragma once

// The program's start: the application object, its identity, the look, and
// the two windows. main.cpp only calls RunApplication; the steps are split
// out so tests can drive them inside their own application.

#include <memory>

#include "ravik_version.h"
#include "texts/texts.h"

class QApplication;

namespace ravik {

inline constexpr char kProgramName[] = "ravik-update";
inline constexpr const char* kApplicationName = texts::kApplicationName;
inline constexpr const char* kApplicationVersion = kVersion;

// Qt's own high-DPI scaling off, whatever the environment asks for
// (QT_SCALE_FACTOR, QT_SCREEN_SCALE_FACTORS, the screen's DPI): the windows
// are laid out in device pixels. Must run before the application object.
void KeepPixelsAsLaidOut();

// Creates the application object from a fixed command line holding only the
// program name. The real arguments are ignored on purpose: Qt would act on
// options such as -platform, -style, -reverse or -qwindowtitle. Qt's scaling
// is turned off first (KeepPixelsAsLaidOut).
std::unique_ptr<QApplication> CreateApplication(int ignoredArgc, char* ignoredArgv[]);

// With the application object in place: names and version, resources, the
// "OnyxBlue_My" style, then SDIAppForm (shown) and AboutBox (hidden).
void StartUp();

// Destroys AboutBox and SDIAppForm, last created first.
void ShutDown();

// The whole program: CreateApplication, StartUp, the event loop until the
// main window closes, ShutDown. Returns 0.
int RunApplication(int ignoredArgc, char* ignoredArgv[]);

}  // namespace ravik
