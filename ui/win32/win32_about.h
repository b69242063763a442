#pragma once

#include "win32_text.h"

namespace ravik::ui {

// The about box: "About", its panel with the four placeholder labels and an
// empty picture, and OK. Laid out at 120 pixels per inch and scaled to the
// screen's; centred on the screen; English only. Shows it modally over
// `owner` and returns when it is closed (OK, Enter, Escape or its close
// button).
void ShowAboutBox(HINSTANCE instance, HWND owner);

}  // namespace ravik::ui
