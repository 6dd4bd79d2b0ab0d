// WindowedPanel: the login-then-panel cycle in windows over one panel core.
// The login dialog is open while the core's login dialog is; a successful
// login replaces it with the main panel window; a logout or a lost
// connection brings a new login dialog; closing the panel, or cancelling a
// login dialog (its close box, ten Shift presses), ends the cycle.
//
// The core is driven from the Qt event loop: a socket notifier on its wake
// descriptor and a timer at its next wait run Poll; nothing here waits for
// the session or the sound server.
#pragma once

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>

#include <memory>

#include "core/panel_core.h"
#include "panel/logic/global_hot_key_service.h"
#include "panel/logic/hot_key_grab.h"
#include "ui/login_dialog.h"
#include "ui/panel_images.h"
#include "ui/panel_window.h"

namespace cp::ui {

class UpdateDialog;

struct WindowedPanelOptions {
  QString programDirectory;
  bool ipcEnabled = false;  // "/ipc_enable"
  bool credentialsFromCommandLine = false;
};

// "Teskal Control Panel - Studio" (the caption after the product name, and
// the profile when there is one).
QString PanelWindowTitle(const QString& caption, const std::string& profile);

class WindowedPanel : public QObject, public IPanelDialogs {
  Q_OBJECT

 public:
  // `parts.store` is the settings store; the window fills the prompts.
  WindowedPanel(CoreParts parts, const WindowedPanelOptions& options, QObject* parent = nullptr);
  ~WindowedPanel() override;

  // Opens the first login dialog.
  void Start();
  // Runs the core's due work and its events now (the wake descriptor's
  // notifier and the timer at the core's next wait call it).
  void Pump();
  bool Finished() const { return finished_; }
  // Ends the cycle now (logout, windows closed); `finished` follows.
  void Quit() { Finish(); }

  LoginDialog* Login() const { return login_; }
  PanelWindow* Panel() const { return panel_; }
  // The split-screen window while the main window has one (null otherwise).
  PanelWindow* Split() const { return split_; }
  // The machine-wide selector hot keys (grabbed on an X11 display) while a
  // panel is open: the keys of the core's table that the grab rule lets go.
  const IGlobalHotKeyService& HotKeys() const { return *hotKeys_; }
  CPanelCore& Core() { return *core_; }
  // The update download's dialog once a download began (null before).
  UpdateDialog* Update() const { return update_.get(); }
  const PanelImages& Images() const { return images_; }

 signals:
  // The cycle ended; the program may quit.
  void finished();

 private:
  void Handle(const CoreEvent& event);
  void OpenLogin();
  void CloseLogin();
  void OpenPanel(const ev::PanelOpened& opened);
  void ClosePanel();
  void OpenSplit();
  void CloseSplit();
  // After one window took the core's state, the other takes it too.
  void RefreshPeer(PanelWindow* window);
  // The open window a request or a key change is for (null when none).
  PanelWindow* WindowOf(int window) const { return window == kSplitWindow ? split_ : panel_; }
  // Grabs the open panel's hot keys on the display (none without a panel).
  void GrabHotKeys();
  void Finish();
  void AskUpdate(uint32_t version);
  // IPanelDialogs: shown in the window they are for.
  void ShowDialog(const DialogRequest& request, int window) override;

  CSettingsStore& store_;
  WindowedPanelOptions options_;
  PanelImages images_;
  std::unique_ptr<CPanelCore> core_;
  std::unique_ptr<QSocketNotifier> notifier_;
  QTimer timer_;
  QPointer<LoginDialog> login_;
  QPointer<PanelWindow> panel_;
  QPointer<PanelWindow> split_;
  std::unique_ptr<UpdateDialog> update_;
  std::unique_ptr<IGlobalHotKeyService> hotKeys_;
  std::unique_ptr<HotKeyGrabRule> hotKeyRule_;
  bool finished_ = false;
  bool pumping_ = false;
  bool refreshingPeer_ = false;
};

}  // namespace cp::ui
