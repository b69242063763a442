#pragma once

// The window's texts as Qt strings. The table itself lives in the core
// (texts/texts.h), shared with the command line.

#include <QString>

#include "texts/outcome_texts.h"
#include "texts/texts.h"

namespace ravik::ui {

using namespace ravik::texts;

inline QString Pick(const BilingualText& text, uint8_t language) {
  return QString::fromUtf8(PickUtf8(text, language));
}

inline QString Text(const char* text) { return QString::fromUtf8(text); }

}  // namespace ravik::ui
