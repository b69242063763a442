#pragma once

// Reading what the window manager set on a top-level window, the way a user's
// tools see it.

#include <QLatin1String>
#include <QProcess>
#include <QString>
#include <QWidget>

// Every wait for the window manager ends within this.
inline constexpr int kWindowManagerMs = 10000;

// A property of a top-level window as xprop prints it after the '='; empty
// when the window does not have it.
inline QString WindowProperty(QWidget* window, const char* name) {
  QProcess xprop;
  xprop.start(QStringLiteral("xprop"),
              {QStringLiteral("-id"), QString::number(window->winId()), QLatin1String(name)});
  if (!xprop.waitForFinished(kWindowManagerMs)) {
    xprop.kill();
    xprop.waitForFinished(kWindowManagerMs);
    return QString();
  }
  const QString line = QString::fromLatin1(xprop.readAllStandardOutput());
  return line.contains(QLatin1Char('=')) ? line.section(QLatin1Char('='), 1).trimmed() : QString();
}
