// ConfigurationDialog: the local settings in a window, in the desktop layout
// and in the hardware panel layout (larger font, no display or hardware
// boxes, maximised without a system menu). A thin view over
// CConfigurationModel, which holds every rule: each control shows the
// model's state and hands the operator's action to it.
//
// It never runs a loop of its own: the opener calls open() and hears
// finished(); AudioChanged() then says whether the audio should restart.
// The warnings of OK and of the end are shown in boxes that do not wait.
// While it is open the device lists follow endpoints that come and go. The
// hardware layout has the login dialog's on-screen keyboard for its edits.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QString>
#include <QTimer>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/configuration_model.h"

class QCheckBox;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;
class QWidget;

namespace cp {
class CSettingsStore;
class ISoundSystem;
}  // namespace cp

namespace cp::ui {

enum class ConfigurationLayout {
  kDesktop,   // 133
  kHardware,  // 625: the hardware panel models
};

struct ConfigurationDialogOptions {
  ConfigurationLayout layout = ConfigurationLayout::kDesktop;
  QString title = QStringLiteral("Control Panel Configuration");
  bool serverFromCommandLine = false;
  // The endpoint change count (CPanelCore::DeviceChanges); polled while
  // open, the lists are filled again when it moves. nullptr: not followed.
  std::function<uint64_t()> deviceChanges;
  // For tests (nullptr: the machine's addresses, the resolver).
  std::function<std::vector<std::string>()> localAddresses;
  std::function<bool(const std::string&)> resolve;
};

// The dialog numbers of the two layouts (as the window logic asks for them).
inline constexpr int kDialogConfiguration = 133;
inline constexpr int kDialogConfigurationHardware = 625;
// How often an open dialog looks at the device change count.
inline constexpr int kDeviceChangePollMs = 250;

class ConfigurationDialog : public QDialog {
  Q_OBJECT

 public:
  ConfigurationDialog(CSettingsStore& store, ISoundSystem& sound,
                      ConfigurationDialogOptions options, QWidget* parent = nullptr);
  ~ConfigurationDialog() override;

  // OK (accepted) or Cancel/close (rejected): stores what OK stores, shows
  // the warnings, then closes.
  void done(int result) override;

  const CConfigurationModel& Model() const { return *model_; }
  ConfigurationLayout Layout() const { return options_.layout; }
  // Valid once finished: an audio setting differs from the dialog's start.
  bool AudioChanged() const { return audioChanged_; }
  // Lists the devices again at once (also done when the count moves).
  void RefreshDevices();

  // --- Controls, for tests ---
  QComboBox* AddressList() const { return address_; }
  QLineEdit* ServerEdit() const { return server_; }
  QLineEdit* PortEdit() const { return port_; }
  QLineEdit* ScalingEdit() const { return scaling_; }
  QCheckBox* DomainBox() const { return domain_; }
  QComboBox* SchemeList() const { return scheme_; }
  QComboBox* StyleList() const { return style_; }
  QCheckBox* FullScreenBox() const { return fullScreen_; }
  QCheckBox* AlwaysOnTopBox() const { return alwaysOnTop_; }
  QCheckBox* TouchScreenBox() const { return touchScreen_; }
  QCheckBox* Hsu9Box() const { return hsu9_; }
  QComboBox* MicrophoneList(int n) const { return Path(n).microphone; }
  QComboBox* ConnectorList(int n) const { return Path(n).connector; }
  QComboBox* SpeakerList(int n) const { return Path(n).speaker; }
  QSlider* LevelSlider(int n) const { return Path(n).level; }
  QLabel* LevelLabel(int n) const { return Path(n).levelText; }
  QCheckBox* OverrideBox(int n) const { return Path(n).override; }
  QLabel* IntegratedLabel(int n) const { return Path(n).integrated; }
  QWidget* DeviceControls(int n) const { return Path(n).devices; }
  // The on-screen keyboard of the hardware layout (none on the desktop): it
  // shows while one of the three edits has the focus and types into it.
  bool KeyboardVisible() const;
  QPushButton* KeyboardKey(int id) const;
  QPushButton* OkButton() const { return ok_; }
  QPushButton* CancelButton() const { return cancel_; }

 signals:
  // A warning box was shown with `text`.
  void warned(const QString& text);

 private:
  struct PathWidgets {
    QGroupBox* group = nullptr;
    QCheckBox* override = nullptr;
    QLabel* integrated = nullptr;
    QWidget* devices = nullptr;
    QComboBox* microphone = nullptr;
    QComboBox* connector = nullptr;
    QSlider* level = nullptr;
    QLabel* levelText = nullptr;
    QComboBox* speaker = nullptr;
  };

  const PathWidgets& Path(int n) const { return paths_[n == 1 ? 0 : 1]; }
  PathWidgets& Path(int n) { return paths_[n == 1 ? 0 : 1]; }
  QGroupBox* BuildPath(int n);
  void Connect();
  // Every control from the model.
  void ShowModel();
  void Warn(const std::string& text);
  void PollDevices();
  void BuildKeyboard();
  void OnFocusChanged(QWidget* now);
  void OnKeyboardKey(int code, const QString& normal, const QString& shifted);

  ConfigurationDialogOptions options_;
  std::unique_ptr<CConfigurationModel> model_;
  QComboBox* address_ = nullptr;
  QLineEdit* server_ = nullptr;
  QLineEdit* port_ = nullptr;
  QCheckBox* domain_ = nullptr;
  QComboBox* scheme_ = nullptr;
  QComboBox* style_ = nullptr;
  QLineEdit* scaling_ = nullptr;
  QCheckBox* fullScreen_ = nullptr;
  QCheckBox* alwaysOnTop_ = nullptr;
  QCheckBox* touchScreen_ = nullptr;
  QCheckBox* hsu9_ = nullptr;
  std::array<PathWidgets, 2> paths_;
  QPushButton* ok_ = nullptr;
  QPushButton* cancel_ = nullptr;
  QGroupBox* keyboard_ = nullptr;
  std::vector<std::pair<int, QPushButton*>> keys_;
  QLineEdit* target_ = nullptr;
  bool shifted_ = false;
  QMetaObject::Connection focusConnection_;
  QTimer devicePoll_;
  uint64_t deviceChanges_ = 0;
  bool finishing_ = false;
  bool audioChanged_ = false;
};

}  // namespace cp::ui
