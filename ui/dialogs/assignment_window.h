// The selector assignment window: the labels of the system to choose a new
// selector from, with the mode it gets (talk, listen, talk and listen).
// Each choice and the operator's closing of the window go to the core as
// dialog answers.
#pragma once

#include <QDialog>

#include <functional>

namespace cp {
class CConfigurationData;
}

namespace cp::ui {

class AssignmentWindow : public QDialog {
  Q_OBJECT

 public:
  // `chosen` gets the label and the selector mode (1, 2 or 3) of each choice.
  AssignmentWindow(const CConfigurationData& config, std::function<void(int, int)> chosen,
                   QWidget* parent);
};

}  // namespace cp::ui
