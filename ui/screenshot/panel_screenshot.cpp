// Draws the panel window logged in to a running simulator and writes it as a
// PNG: the pictures of the looks in the README come from here
// (scripts/screenshots.sh). Offscreen; the settings live in a temporary
// folder.
//
//   panel-screenshot PORT STYLE OUT.png
//     STYLE: Modern, Classic or "Modern Plus"
#include <QApplication>
#include <QTemporaryDir>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "audio/memory_sound_system.h"
#include "config/secret_store.h"
#include "config/settings_store.h"
#include "ui/windowed_panel.h"

int main(int argc, char** argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: panel-screenshot PORT STYLE OUT.png\n");
    return 2;
  }
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  const int port = std::atoi(argv[1]);
  const std::string style = argv[2];
  const QString out = QString::fromLocal8Bit(argv[3]);

  QTemporaryDir dir;
  cp::SettingsLocations locations;
  locations.machineWideBase = (dir.path() + QStringLiteral("/machine")).toStdString();
  locations.userBase = (dir.path() + QStringLiteral("/user")).toStdString();
  cp::CSettingsStore store(locations, std::make_shared<cp::COwnerOnlySecretFile>(
                                          (dir.path() + QStringLiteral("/secrets")).toStdString()));
  store.SetServerIPAddress("127.0.0.1");
  store.SetDataIpPort(static_cast<uint16_t>(port));
  store.SetUserName("demo");
  store.SetPassword("demo");
  store.SetAutomaticLogin(true);
  store.SetSelectorStyle(style);

  cp::MemorySoundSystem sound;
  cp::CoreParts parts;
  parts.store = &store;
  parts.sound = &sound;
  cp::ui::WindowedPanel panel(parts, {});
  int result = 1;
  QTimer poll;
  QTimer::singleShot(20000, &app, [&] {
    std::fprintf(stderr, "panel-screenshot: no panel within 20 s\n");
    QApplication::exit(1);
  });
  int settled = 0;
  QObject::connect(&poll, &QTimer::timeout, &app, [&] {
    cp::ui::PanelWindow* window = panel.Panel();
    if (window == nullptr) return;
    if (++settled < 10) return;  // let the layout and the first paint settle
    result = window->grab().save(out) ? 0 : 1;
    if (result != 0) std::fprintf(stderr, "panel-screenshot: cannot write %s\n", argv[3]);
    QApplication::exit(result);
  });
  poll.start(50);
  panel.Start();
  return QApplication::exec();
}
