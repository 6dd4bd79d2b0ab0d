/*
 * Announces the end of the panel to other programs on the session bus in a fixed order: signal,
 * file deletion, signal. The result speaks for the two signals alone; a file that cannot be
 * deleted is logged and does not change it.
 */
#include "ui/ipc_announcer.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDir>
#include <QFile>

#include "panel/ipc_message.h"
#include "runtime/log.h"

namespace cp::ui {
namespace {

// True means that the message was queued on the connection, not that anyone received it.
bool SendSignal(QDBusConnection& bus, uint32_t first, uint32_t second) {
  QDBusMessage message = QDBusMessage::createSignal(QString::fromLatin1(kIpcBusPath),
                                                    QString::fromLatin1(kIpcBusInterface),
                                                    QString::fromLatin1(kIpcMessageName));
  // Both values are uint32_t, so they travel as D-Bus type u.
  message << first << second;
  return bus.send(message);
}

}  // namespace

bool AnnouncePanelEnd(const QString& programDirectory) {
  QDBusConnection bus = QDBusConnection::sessionBus();
  const bool connected = bus.isConnected();
  if (!connected) {
    LogMessage("***WARNING*** No D-Bus session bus: the end of the panel is not announced (%s)",
               bus.lastError().message().toUtf8().constData());
  }
  bool sent = connected && SendSignal(bus, 3, 0);
  const QString file = QDir(programDirectory).filePath(QString::fromLatin1(kIpcConfigurationFile));
  if (QFile::exists(file) && !QFile::remove(file)) {
    LogMessage("***WARNING*** Could not delete %s", file.toUtf8().constData());
  }
  if (connected) {
    // SendSignal stands first so that the second signal goes out even when the first one failed.
    sent = SendSignal(bus, 1, 1) && sent;
    // A round trip to the bus: both signals have left before the program ends.
    if (bus.interface() != nullptr) (void)bus.interface()->isServiceRegistered(bus.baseService());
  }
  return sent;
}

}  // namespace cp::ui
