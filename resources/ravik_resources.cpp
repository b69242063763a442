#include "ravik_resources.h"

#include <QtCore/qglobal.h>

void InitRavikResources() {
  // Q_INIT_RESOURCE declares a function, so it must run outside any namespace.
  Q_INIT_RESOURCE(ravik_artwork);
}
