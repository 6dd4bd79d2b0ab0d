#include "ui/dialogs/about_box.h"

#include "session/protocol/version.h"

namespace cp::ui {

AboutBox::AboutBox(QWidget* parent)
    : QMessageBox(QMessageBox::Information, QStringLiteral("About Control Panel"),
                  QString::fromStdString(AboutText()), QMessageBox::Ok, parent) {
  setAttribute(Qt::WA_DeleteOnClose);
  setModal(false);
}

}  // namespace cp::ui
