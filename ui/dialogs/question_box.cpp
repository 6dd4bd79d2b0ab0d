#include "ui/dialogs/question_box.h"

#include <utility>

namespace cp::ui {

QuestionBox::QuestionBox(const QString& title, const QString& text,
                         std::function<void(bool yes)> answered, QWidget* parent)
    : QMessageBox(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
  setDefaultButton(QMessageBox::No);
  connect(this, &QMessageBox::finished, this, [this, answered = std::move(answered)](int) {
    answered(clickedButton() == button(QMessageBox::Yes));
  });
}

QString UpdateQuestionText(const QString& versionText) {
  return QStringLiteral("A newer version (%1) of the Control Panel is available. Download it now?")
      .arg(versionText);
}

}  // namespace cp::ui
