// The About box: "About <product> Control Panel", the product line with
// this build's version and platform, the libraries the running program is
// linked with and their licences, and the program's own licence. Modal;
// "OK" (Enter or Escape) closes it.
#pragma once

#include <QDialog>
#include <QString>

#include <vector>

namespace cp::ui {

struct LibraryLicence {
  QString library;  // with its version where the library tells it
  QString licence;
};

// The libraries loaded into this process that the program's licences speak
// of (found among its loaded shared objects), plus the ones compiled in.
std::vector<LibraryLicence> LinkedLibraries();
// "All rights reserved." line of the program itself.
QString ProgramLicenceText();

class AboutBox : public QDialog {
  Q_OBJECT

 public:
  explicit AboutBox(QWidget* parent);
};

}  // namespace cp::ui
