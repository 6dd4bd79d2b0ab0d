// The About box: the product line with this build's version.
#pragma once

#include <QMessageBox>

namespace cp::ui {

class AboutBox : public QMessageBox {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent);
};

}  // namespace cp::ui
