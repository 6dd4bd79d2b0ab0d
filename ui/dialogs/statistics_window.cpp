#include "ui/dialogs/statistics_window.h"

namespace cp::ui {

QString StatisticsText(const VoiceStatistics& s) {
  return QStringLiteral(
             "Packets received: %1\nPackets lost: %2\nBytes sent: %3\nBytes received: %4\n"
             "Underruns: %5\nBuffered: %6 ms\nDevice latency: %7 ms")
      .arg(s.packetsReceived)
      .arg(s.packetsLost)
      .arg(s.bytesSent)
      .arg(s.bytesReceived)
      .arg(s.underruns)
      .arg(s.playoutBufferedMs)
      .arg(s.deviceLatencyMs);
}

StatisticsWindow::StatisticsWindow(QWidget* parent)
    : QMessageBox(QMessageBox::NoIcon, QStringLiteral("Statistics"), QString(), QMessageBox::Close,
                  parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
}

}  // namespace cp::ui
