#include "ui/dialogs/question_box.h"

#include <utility>

#include "session/update/update_dialog_text.h"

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

QString UpdateQuestionCaption() {
  return QString::fromLatin1(kUpdateQuestionCaption);
}

QString UpdateQuestionText() {
  return QString::fromLatin1(kUpdateQuestionText);
}

}  // namespace cp::ui
