/*
 * Queues calls on the application object, so Post returns before they run, even on the main
 * thread.
 */
#include "qt_dispatcher.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace ravik::ui {

void QtDispatcher::Post(std::function<void()> call) {
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) return;
  QMetaObject::invokeMethod(app, std::move(call), Qt::QueuedConnection);
}

}  // namespace ravik::ui
