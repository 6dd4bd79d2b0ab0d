// PanelWindow: the main panel window over the panel core. A frameless
// window filled by the key panel view (and the status strip below it); it
// draws what the core holds (selector keys and their page, the window
// logic's control keys, slider and modes) and hands everything the operator
// does back to the core: pointer presses, control keys, both context menus,
// the keyboard. The core's window requests come back through HandleEvent
// and are applied with the window manager's means: caption, topmost, shape
// (setMask), show state, moving and sizing.
#pragma once

#include <QDialog>
#include <QElapsedTimer>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "core/panel_core.h"
#include "panel/logic/level_meter.h"
#include "ui/dialogs/assignment_window.h"
#include "ui/dialogs/statistics_window.h"
#include "ui/key_panel_view.h"

namespace cp {
class CSettingsStore;
}

namespace cp::ui {

class QtPlacement;

struct PanelWindowSetup {
  KeyPanelScheme scheme;
  QString windowTitle;
  QString ownName;          // the title key
  bool neverShown = false;  // "/ipc_enable": the panel runs without appearing
  // kMainWindow, or kSplitWindow for the split-screen window (selectors
  // from the split point on, an empty title key, its own placement).
  int window = kMainWindow;
};

// Scheme of the key panel from the stored settings and the server's
// user-interface settings.
KeyPanelScheme SchemeFromSettings(CSettingsStore& store, const CConfigurationData& config,
                                  const VersionRecord& serverVersion);
// The same, with the images the server supplies as the core decided them.
KeyPanelScheme SchemeFromSettings(CSettingsStore& store, CPanelCore& core);

inline constexpr int kStatusStripHeight = 16;
// How often the level meters read the core's levels while the window shows.
inline constexpr int kMeterTickMs = 50;

class PanelWindow : public QWidget, public IKeyPanelInput {
  Q_OBJECT

 public:
  PanelWindow(CPanelCore& core, const PanelImages& images, CSettingsStore& store,
              const PanelWindowSetup& setup);
  // Saves the "Main" (or "SplitScreen") placement.
  ~PanelWindow() override;

  // Restores the placement, sizes the window to its keys and shows it.
  void Open();
  // One event of the core while this window is open.
  void HandleEvent(const CoreEvent& event);
  // A dialog the core asks this window to show (see IPanelDialogs).
  void ShowDialog(const DialogRequest& request);
  // Takes the control keys, slider and modes from the window logic; call
  // after every batch of events and after every input.
  void Refresh();

  KeyPanelView& View() { return *view_; }
  QLabel& StatusStrip() { return *status_; }
  // The context menu open now (null when none).
  QMenu* OpenMenu() const { return menu_; }
  // The selector assignment window while it is open (null otherwise).
  ui::AssignmentWindow* AssignmentWindow() const { return assignment_; }
  // The statistics window while it is open (null otherwise).
  StatisticsWindow* Statistics() const { return statistics_; }
  // The last yes/no question asked (null once answered).
  QMessageBox* LastQuestion() const { return lastQuestion_; }
  // Text of the last notice shown ("message", configuration ...).
  const QString& LastNotice() const { return lastNotice_; }

 signals:
  // The operator (or the system) closed the window: the program ends.
  void closed();
  // The window took the core's state after an input or a batch of events;
  // an input here may have changed the other window's keys (a logout ends
  // the split-screen window's keys at once).
  void refreshed();

 protected:
  void closeEvent(QCloseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  // IKeyPanelInput.
  void SelectorPressed(int selectorIndex, int zone, int x, int y) override;
  void SelectorReleased(int selectorIndex, bool inside) override;
  void ControlKeyClicked(int key) override;
  void ControlKeyPressed(int key) override;
  void ControlKeyReleased(int key) override;
  void VolumeSliderMoved(int percent) override;
  void BackgroundPressed(int x, int y) override;
  void SizingEdgePressed(int side) override;
  void RightClicked(int key, int globalX, int globalY) override;
  void PointerOver(int key) override;

  void ApplyWindowRequest(const ev::WindowRequest& request);
  void SystemCommand(int command, uint32_t parameter);
  void ShowMenu(const std::vector<MenuItem>& items, const QPoint& at);
  void Notice(const QString& text);
  void OpenStatistics(bool large);
  // The labels to choose a new selector from (selector assignment mode).
  void ShowAssignmentWindow(const dlg::Assignment& request);
  void ShowAgain();
  void SetCaption(bool shown);
  void SetStatusStrip(bool shown);
  void ApplyRegion(int region);
  // Sizes the window to `columns` selector keys per row.
  void SizeToColumns(int columns);
  // After the operator sized the window: whole key columns, stored and sent.
  void SnapToColumns();
  void ConnectSelectors();
  bool HotKey(QKeyEvent* event, bool down);
  // Reads the core's levels into the meters' ballistics and the view.
  void TickMeters();

  CPanelCore& core_;
  CSettingsStore& store_;
  PanelWindowSetup setup_;
  KeyPanelView* view_ = nullptr;
  QLabel* status_ = nullptr;
  std::unique_ptr<QtPlacement> placement_;
  QPointer<QMenu> menu_;
  QPointer<QMessageBox> notice_;
  QPointer<StatisticsWindow> statistics_;
  QPointer<QMessageBox> lastQuestion_;
  QPointer<ui::AssignmentWindow> assignment_;
  QString lastNotice_;
  const CSelectorPanel* connected_ = nullptr;
  std::array<ControlKeyState, kControlKeyCount> controlKeys_{};
  bool haveControlKeys_ = false;
  int region_ = 0;
  // The last command came from a control key (not a menu).
  QTimer snap_;
  QTimer meterTick_;
  QElapsedTimer meterClock_;
  LevelMeterBallistics microphoneMeter_;
  LevelMeterBallistics receivedMeter_;
  bool sizingToColumns_ = false;
  // The control key whose press the core took (it acts while held): its
  // click does nothing more.
  int heldControlKey_ = -1;
  int releasedControlKey_ = -1;
  bool opened_ = false;
};

}  // namespace cp::ui
