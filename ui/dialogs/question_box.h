// A yes/no question that never runs a loop of its own: it opens, returns at
// once, and hands the operator's answer to `answered` when a button is
// pressed (closing it counts as no). The server's shutdown request and the
// optional-update question are asked this way.
#pragma once

#include <QMessageBox>

#include <functional>

namespace cp::ui {

class QuestionBox : public QMessageBox {
  Q_OBJECT

 public:
  QuestionBox(const QString& title, const QString& text, std::function<void(bool yes)> answered,
              QWidget* parent);
};

// The optional-update question: its caption and text.
QString UpdateQuestionCaption();
QString UpdateQuestionText();

}  // namespace cp::ui
