// Pictures of windows and dialogs for the README and for looking at them:
// with CP_UI_SCREENSHOT_DIR set (scripts/screenshots.sh sets it), a test
// saves what it drew there as <name>.png; otherwise nothing is written.
#pragma once

#include <QByteArray>
#include <QString>
#include <QWidget>

namespace cp::ui {

inline void SavePicture(QWidget& w, const char* name) {
  const QByteArray dir = qgetenv("CP_UI_SCREENSHOT_DIR");
  if (dir.isEmpty()) return;
  w.grab().save(QString::fromLocal8Bit(dir) + "/" + QString::fromUtf8(name) + ".png");
}

// The same at the size its contents ask for.
inline void SaveFittedPicture(QWidget& w, const char* name) {
  if (qgetenv("CP_UI_SCREENSHOT_DIR").isEmpty()) return;
  w.adjustSize();
  SavePicture(w, name);
}

}  // namespace cp::ui
