// The statistics window: the client name, the rates at the six counting
// points of the voice path (kbit/s in the last second) and the packet loss
// of both directions (last second, last minute, since login), refreshed
// every second by the core while it is open. "Close" (or Escape) only hides
// it and tells the core, whose timer then destroys it and hands the
// statistics key back.
//
// On the hardware panel models it uses the large layout: maximised, large
// type, no system menu.
#pragma once

#include <QDialog>
#include <QLineEdit>
#include <QString>

#include <functional>

#include "core/statistics_model.h"

namespace cp::ui {

struct StatisticsWindowSetup {
  QString title;       // the window title ("<product> Control Panel Statistics ...")
  QString clientName;  // from the login
  bool large = false;  // the hardware panel models' layout
};

class StatisticsWindow : public QDialog {
  Q_OBJECT

 public:
  // `hidden` runs when the operator closes the window (it is hidden then).
  StatisticsWindow(const StatisticsWindowSetup& setup, std::function<void()> hidden,
                   QWidget* parent);

  // The counters of the second that just ended.
  void AddSample(const StatisticsSample& sample);
  void ShowTexts(const StatisticsTexts& texts);
  bool Large() const { return large_; }
  // The operator closed (hid) it.
  bool ClosedByOperator() const { return closedByOperator_; }
  // A field by its object name ("clientName", "sendBeforeResampling", ...
  // "receiveLossSinceLogin"); null for an unknown name.
  const QLineEdit* Field(const char* name) const;

 protected:
  void reject() override;

 private:
  QLineEdit* AddField(const char* name);

  CStatisticsModel model_;
  std::function<void()> hidden_;
  bool large_ = false;
  bool closedByOperator_ = false;
};

}  // namespace cp::ui
