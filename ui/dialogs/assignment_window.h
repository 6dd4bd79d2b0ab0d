// The selector assignment window: the systems, the categories of the chosen
// system and the labels of the chosen category, and the three buttons that
// append a new selector ("Split Talk/Listen", "Talk Only", "Listen Only").
// A view of CAssignmentModel, which holds every rule; the window sends the
// model's filter requests, refills its labels when the server says the lists
// changed, and restores and saves its placement "ClientSelectorAssignment".
//
// Cancel, Escape and the close box cancel (the assignment mode ends); a
// close by the panel (the mode ended) tells nobody. On the hardware panel
// models it opens maximised without a system menu.
#pragma once

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>

#include <functional>
#include <memory>

#include "core/assignment_model.h"

namespace cp {
class CConfigurationData;
class CSettingsStore;
}  // namespace cp

namespace cp::ui {

class QtPlacement;

inline constexpr char kAssignmentPlacement[] = "ClientSelectorAssignment";

struct AssignmentWindowSetup {
  QString title;
  bool hardwareModel = false;
  bool neverShown = false;  // "/ipc_enable": the panel runs without appearing
};

struct AssignmentWindowActions {
  // A request for the server (the filter 2016).
  std::function<void(const PanelRequest&)> send;
  // A new selector: label and function 1 talk, 2 listen, 3 both.
  std::function<void(int label, int function)> chosen;
  // The operator cancelled (Cancel, Escape, the close box).
  std::function<void()> cancelled;
};

class AssignmentWindow : public QDialog {
  Q_OBJECT

 public:
  AssignmentWindow(const CConfigurationData& config, CSettingsStore& store,
                   AssignmentWindowSetup setup, AssignmentWindowActions actions, QWidget* parent);
  // Saves the placement if the window was not closed before.
  ~AssignmentWindow() override;

  // Shows the window; the first time it restores its placement, fills the
  // systems and categories and sends the filter.
  void Open();
  // The server's lists changed: the labels are refilled.
  void ListsChanged();
  // Closed by the panel: saves the placement, empties the lists and goes;
  // asked during a refill, once the refill ends.
  void CloseByPanel();

  const CAssignmentModel& Model() const { return model_; }
  QComboBox& Systems() { return *systems_; }
  QComboBox& Categories() { return *categories_; }
  QComboBox& Labels() { return *labels_; }
  QPushButton& SplitButton() { return *split_; }
  QPushButton& TalkButton() { return *talk_; }
  QPushButton& ListenButton() { return *listen_; }
  QPushButton& CancelButton() { return *cancel_; }

 public slots:
  // Cancel, Escape and the close box.
  void reject() override;

 private:
  void Send(const PanelRequest& request);
  void ShowSystems();
  void ShowCategories();
  void ShowLabels();
  void ShowButtons();
  void Choose(int function);
  // Saves the placement, empties the lists and deletes the window.
  void Finish();
  void SavePlacement();

  CAssignmentModel model_;
  CSettingsStore& store_;
  AssignmentWindowSetup setup_;
  AssignmentWindowActions actions_;
  std::unique_ptr<QtPlacement> placement_;
  QLabel* systemsLabel_ = nullptr;
  QComboBox* systems_ = nullptr;
  QComboBox* categories_ = nullptr;
  QComboBox* labels_ = nullptr;
  QPushButton* split_ = nullptr;
  QPushButton* talk_ = nullptr;
  QPushButton* listen_ = nullptr;
  QPushButton* cancel_ = nullptr;
  bool opened_ = false;
  bool cancelled_ = false;
  bool closing_ = false;
  bool finished_ = false;
};

}  // namespace cp::ui
