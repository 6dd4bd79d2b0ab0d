// The download of a software update: the component being fetched, a
// progress bar fed by the byte counts and a Cancel that stops the download
// (the login then goes on). When the download ends without the installer
// started the dialog stays and says why (a failed signature check, a
// cancel, a lost connection); it never offers to run anything itself.
#pragma once

#include <QDialog>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

#include "core/core_events.h"

namespace cp::ui {

class UpdateDialog : public QDialog {
  Q_OBJECT

 public:
  // For download number `download` of the run (dlg::UpdateProgress).
  explicit UpdateDialog(uint32_t download = 0, QWidget* parent = nullptr);
  uint32_t Download() const { return download_; }

  // The download as it stands (dlg::UpdateProgress); ignored once cancelled.
  void ShowProgress(const dlg::UpdateProgress& progress);
  // The download ended (the bar stays where it got to).
  bool Finished() const { return finished_; }
  // The operator pressed Cancel (or closed it) while it was running.
  bool Cancelled() const { return cancelled_; }

  QProgressBar* Bar() const { return bar_; }
  QLabel* Component() const { return component_; }
  // The line that says why nothing was installed (hidden until then).
  QLabel* Outcome() const { return outcome_; }
  QPushButton* CancelButton() const { return cancel_; }

 signals:
  // Cancel while the download runs.
  void cancelled();

 public slots:
  void reject() override;

 private:
  QProgressBar* bar_ = nullptr;
  QLabel* component_ = nullptr;
  QLabel* outcome_ = nullptr;
  QPushButton* cancel_ = nullptr;
  uint32_t download_;
  bool finished_ = false;
  bool cancelled_ = false;
};

}  // namespace cp::ui
