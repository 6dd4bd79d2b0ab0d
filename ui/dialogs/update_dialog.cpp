#include "ui/dialogs/update_dialog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

#include "session/update/update_dialog_text.h"

namespace cp::ui {
namespace {

constexpr int kMinimumWidth = 380;

}  // namespace

UpdateDialog::UpdateDialog(uint32_t download, QWidget* parent)
    : QDialog(parent), download_(download) {
  setWindowTitle(QString::fromLatin1(kUpdateDialogCaption));
  setModal(false);
  setMinimumWidth(kMinimumWidth);

  component_ = new QLabel(this);
  bar_ = new QProgressBar(this);
  bar_->setRange(0, kUpdateProgressSteps);
  bar_->setValue(0);
  bar_->setTextVisible(false);
  outcome_ = new QLabel(this);
  outcome_->setWordWrap(true);
  outcome_->hide();
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  connect(cancel_, &QPushButton::clicked, this, &UpdateDialog::reject);

  auto* grid = new QGridLayout;
  grid->addWidget(new QLabel(QStringLiteral("Downloading:"), this), 0, 0);
  grid->addWidget(component_, 0, 1);
  grid->addWidget(new QLabel(QStringLiteral("Progress"), this), 1, 0);
  grid->addWidget(bar_, 1, 1);
  grid->setColumnStretch(1, 1);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(cancel_);
  auto* column = new QVBoxLayout(this);
  column->addLayout(grid);
  column->addWidget(outcome_);
  column->addLayout(buttons);
}

void UpdateDialog::ShowProgress(const dlg::UpdateProgress& progress) {
  if (cancelled_ || finished_) return;
  const QString component =
      QString::fromStdString(UpdateDownloadingText(progress.component, progress.componentBytes));
  if (component_->text() != component) component_->setText(component);
  bar_->setValue(UpdateProgressValue(progress.bytesReceived, progress.totalBytes));
  if (!progress.finished) return;
  finished_ = true;
  if (progress.failure.empty()) {
    outcome_->setText(QStringLiteral("The update has been downloaded; its installer is starting."));
  } else {
    outcome_->setText(QString::fromStdString(UpdateNotInstalledText(progress.failure)));
  }
  outcome_->show();
  cancel_->setText(QStringLiteral("Close"));
}

void UpdateDialog::reject() {
  if (!finished_ && !cancelled_) {
    cancelled_ = true;
    emit cancelled();
  }
  QDialog::reject();
}

}  // namespace cp::ui
