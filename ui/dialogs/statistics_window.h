// The statistics window: the voice counters of the running audio, opened
// from the statistics key or menu, refreshed every second by the core while
// it is open, and closed by the operator (the core is told) or by the core.
#pragma once

#include <QMessageBox>
#include <QString>

#include "session/login/client_statistics.h"

namespace cp::ui {

// The figures as the window shows them.
QString StatisticsText(const VoiceStatistics& s);

class StatisticsWindow : public QMessageBox {
  Q_OBJECT

 public:
  explicit StatisticsWindow(QWidget* parent);
  void ShowFigures(const VoiceStatistics& s) { setText(StatisticsText(s)); }
};

}  // namespace cp::ui
