#include "ui/windowed_panel.h"

#include <QApplication>
#include <QIcon>
#include <QLineEdit>
#include <QMessageBox>
#include <QScreen>
#include <QSessionManager>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "config/panel_models.h"
#include "config/product_names.h"
#include "config/secret_wipe.h"
#include "config/settings_store.h"
#include "integration/video_player.h"
#include "panel/core_parts.h"
#include "runtime/log.h"
#include "session/update/update_messages.h"
#include "ui/dialogs/configuration_dialog.h"
#include "ui/dialogs/question_box.h"
#include "ui/dialogs/update_dialog.h"
#include "ui/ipc_announcer.h"
#include "ui/panel_images.h"
#include "ui/portal_hot_keys.h"
#include "ui/qt_placement.h"
#include "ui/run_window.h"

namespace cp::ui {
namespace {

constexpr char kLoginPlacement[] = "Login";
constexpr int kCredentialFieldChars = 20;
constexpr int32_t kSessionFailedState = 5;

// The configuration dialog over the login dialog: no login is due while it
// is open; after OK the credential fields follow the domain setting.
void OpenLoginConfiguration(LoginDialog& login, CSettingsStore& store, CPanelCore& core,
                            const WindowedPanelOptions& panelOptions, QObject* context) {
  if (login.findChild<ConfigurationDialog*>() != nullptr) return;
  ConfigurationDialogOptions options;
  options.layout = IsHardwarePanelModel(core.PanelModel()) ? ConfigurationLayout::kHardware
                                                           : ConfigurationLayout::kDesktop;
  options.title =
      PanelWindowTitle(QStringLiteral("Control Panel Configuration"), store.GetProfileName());
  options.serverFromCommandLine = GetStartupOptions().serverFromCommandLine;
  options.deviceChanges = [&core] { return core.DeviceChanges(); };
  auto* dialog = new ConfigurationDialog(store, core.Sound(), options, &login);
  dialog->setAttribute(Qt::WA_DeleteOnClose);
  core.Session().SetConfigurationDialogOpen(true);
  // Also when the login dialog goes first and takes this one with it.
  QObject::connect(dialog, &QObject::destroyed, context,
                   [&core] { core.Session().SetConfigurationDialogOpen(false); });
  const bool credentialsFromCommandLine = panelOptions.credentialsFromCommandLine;
  QPointer<LoginDialog> owner(&login);
  QObject::connect(dialog, &QDialog::accepted, context,
                   [owner, &store, credentialsFromCommandLine] {
                     if (owner) {
                       owner->SetFieldsEnabled(!credentialsFromCommandLine &&
                                               !store.GetUseDomainAuthentication());
                     }
                   });
  dialog->open();
}

}  // namespace

QString PanelWindowTitle(const QString& caption, const std::string& profile) {
  const QString product = QString::fromLatin1(kProductName);
  if (profile.empty()) return QStringLiteral("%1 %2").arg(product, caption);
  return QStringLiteral("%1 %2 - %3").arg(product, caption, QString::fromStdString(profile));
}

WindowedPanel::WindowedPanel(CoreParts parts, const WindowedPanelOptions& options, QObject* parent)
    : QObject(parent), store_(*parts.store), options_(options), images_(FindImagesFolder()) {
  if (!images_.Ok()) LogMessage("***ERROR*** No panel images found; the keys are drawn empty");
  parts.automaticLogin = store_.GetAutomaticLogin();
  parts.dialogs = this;
  core_ = std::make_unique<CPanelCore>(parts);
  notifier_ = std::make_unique<QSocketNotifier>(core_->WakeHandle(), QSocketNotifier::Read);
  connect(notifier_.get(), &QSocketNotifier::activated, this, [this] { Pump(); });
  timer_.setSingleShot(true);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] { Pump(); });
  // Hot keys pressed while another program has the keyboard; which of them
  // are taken machine-wide is the grab rule's choice.
  hotKeyRule_ = std::make_unique<HotKeyGrabRule>(store_.GetGlobalHotKeysUnrestricted());
  if (hotKeyRule_->Unrestricted()) {
    LogMessage(
        "***NOTICE*** GlobalHotKeysUnrestricted: every selector hot key is taken machine-wide");
  }
  hotKeys_ = ChooseGlobalHotKeyService();
  hotKeys_->SetHandler([this](uint8_t code, bool down, HotKeyModifiers modifiers) {
    // The main window's refresh takes the split-screen window along.
    if (!finished_ && core_->HotKey(code, down, modifiers) && panel_) panel_->Refresh();
  });
#ifndef QT_NO_SESSIONMANAGER
  // The desktop's logout (its session manager): a hardware model refuses it
  // where the session manager lets it, and asks the shutdown question.
  connect(qApp, &QGuiApplication::commitDataRequest, this, [this](QSessionManager& manager) {
    if (finished_ || core_->QueryEndSession()) return;
    if (manager.allowsInteraction()) {
      manager.cancel();
      manager.release();
    }
    Pump();
  });
#endif
}

WindowedPanel::~WindowedPanel() {
  Finish();
}

void WindowedPanel::Start() {
  core_->Start();
  Pump();
}

void WindowedPanel::Pump() {
  if (finished_ || pumping_) return;
  pumping_ = true;
  for (const CoreEvent& event : core_->Poll()) {
    Handle(event);
    if (finished_) break;
  }
  if (!finished_ && panel_) panel_->Refresh();  // and the split-screen window with it
  if (!finished_) GrabHotKeys();
  pumping_ = false;
  if (!finished_ && core_->QuitRequested()) Finish();
  if (!finished_) timer_.start(static_cast<int>(core_->NextWaitMs()));
}

void WindowedPanel::Handle(const CoreEvent& event) {
  if (std::holds_alternative<ev::LoginDialogOpened>(event.body)) {
    OpenLogin();
  } else if (const auto* status = std::get_if<ev::LoginStatus>(&event.body)) {
    if (!login_) return;
    login_->SetStatus(QString::fromStdString(status->text));
    if (status->text == LoginDialog::kStatusAttempting) login_->SetLoginEnabled(false);
  } else if (const auto* state = std::get_if<ev::SessionState>(&event.body)) {
    if (login_ && state->state == kSessionFailedState) {
      login_->ShowFailure(QString::fromStdString(state->errorText));
    }
  } else if (const auto* opened = std::get_if<ev::PanelOpened>(&event.body)) {
    OpenPanel(*opened);
  } else if (std::holds_alternative<ev::PanelClosed>(event.body)) {
    ClosePanel();
  } else if (const auto* request = std::get_if<ev::WindowRequest>(&event.body)) {
    const auto* split = std::get_if<req::SplitWindow>(&request->body);
    if (split != nullptr && request->window == kMainWindow) {
      if (split->open) {
        OpenSplit();
      } else {
        CloseSplit();
      }
    } else if (PanelWindow* window = WindowOf(request->window)) {
      window->HandleEvent(event);
    }
  } else if (const auto* changed = std::get_if<ev::KeysChanged>(&event.body)) {
    if (PanelWindow* window = WindowOf(changed->window)) window->HandleEvent(event);
  } else {
    if (panel_) panel_->HandleEvent(event);
    if (split_) split_->HandleEvent(event);
  }
}

// --- Login dialog --------------------------------------------------------------

void WindowedPanel::OpenLogin() {
  CloseLogin();
  const bool touch = store_.GetMaximizeWindow() && store_.GetTouchScreen();
  auto* dialog = new LoginDialog(touch ? LoginLayout::kTouch : LoginLayout::kDesktop);
  dialog->setAttribute(Qt::WA_DeleteOnClose, false);
  dialog->setWindowTitle(
      PanelWindowTitle(QStringLiteral("Control Panel Login"), store_.GetProfileName()));
  QtPlacement placement(*dialog);
  store_.RestoreWindowPlacement(placement, kLoginPlacement, false);
  dialog->setWindowFlag(Qt::WindowStaysOnTopHint, store_.GetAlwaysOnTop());
  {
    // The stored password is wiped once the dialog has its own copy.
    std::string password = store_.GetPassword(kCredentialFieldChars);
    dialog->SetCredentials(QString::fromStdString(store_.GetUserName(kCredentialFieldChars)),
                           QString::fromStdString(password));
    WipeString(password);
  }
  dialog->SetAutomaticLogin(store_.GetAutomaticLogin());
  dialog->SetFieldsEnabled(!options_.credentialsFromCommandLine &&
                           !store_.GetUseDomainAuthentication());
  connect(dialog, &LoginDialog::loginRequested, this, [this] {
    if (!login_ || !login_->CheckLoginName()) return;
    if (!login_->NameField()->isEnabled()) {
      core_->RequestLogin();  // the stored credentials
      return;
    }
    // What was typed is stored only once the server accepts it.
    auto typed = std::make_shared<TypedCredentials>();
    typed->name = login_->LoginName().toStdString();
    QByteArray password = login_->Password().toUtf8();
    typed->password.assign(password.constData(), static_cast<size_t>(password.size()));
    WipeBytes(password.data(), static_cast<size_t>(password.size()));
    core_->RequestLogin(std::move(typed));
  });
  connect(dialog, &LoginDialog::automaticLoginChanged, this, [this](bool on) {
    store_.SetAutomaticLogin(on);
    core_->SetAutomaticLogin(on);
    if (on) core_->RequestLogin();
  });
  connect(dialog, &LoginDialog::configureRequested, this, [this] {
    if (login_) OpenLoginConfiguration(*login_, store_, *core_, options_, this);
  });
  // Closing the dialog or ten Shift presses: the program ends.
  connect(dialog, &QDialog::rejected, this, [this] { Finish(); });
  login_ = dialog;
  if (store_.GetMaximizeWindow()) {
    dialog->showFullScreen();
  } else {
    dialog->show();
  }
  // No server to log in to: the configuration dialog once (the login
  // carries on without one when it is still empty afterwards).
  if (store_.GetServerIPAddress().empty()) {
    OpenLoginConfiguration(*dialog, store_, *core_, options_, this);
  }
}

void WindowedPanel::CloseLogin() {
  if (!login_) return;
  LoginDialog* dialog = login_;
  login_ = nullptr;
  disconnect(dialog, nullptr, this, nullptr);
  QtPlacement placement(*dialog);
  store_.SaveWindowPlacement(placement, kLoginPlacement, false);
  dialog->hide();
  dialog->deleteLater();
}

// --- Panel -----------------------------------------------------------------------

void WindowedPanel::OpenPanel(const ev::PanelOpened& opened) {
  CloseLogin();
  ClosePanel();
  PanelWindowSetup setup;
  setup.scheme = SchemeFromSettings(store_, *core_);
  setup.windowTitle = PanelWindowTitle(QStringLiteral("Control Panel"), store_.GetProfileName());
  setup.ownName = QString::fromStdString(opened.clientName);
  setup.neverShown = options_.ipcEnabled;
  auto* window = new PanelWindow(*core_, images_, store_, setup);
  // Queued: the window is deleted by Finish, not inside its own handler.
  connect(
      window, &PanelWindow::closed, this, [this] { Finish(); }, Qt::QueuedConnection);
  connect(window, &PanelWindow::refreshed, this, [this] { RefreshPeer(split_); });
  panel_ = window;
  window->Open();
}

// The split-screen window: opened and closed by the main window's rebuild
// (the selector record's split point), its own requests follow.
void WindowedPanel::OpenSplit() {
  if (split_ || !panel_) return;
  PanelWindowSetup setup;
  setup.scheme = SchemeFromSettings(store_, *core_);
  setup.windowTitle = PanelWindowTitle(QStringLiteral("Control Panel"), store_.GetProfileName());
  setup.neverShown = options_.ipcEnabled;
  setup.window = kSplitWindow;
  split_ = new PanelWindow(*core_, images_, store_, setup);
  connect(split_, &PanelWindow::refreshed, this, [this] { RefreshPeer(panel_); });
  split_->Open();
}

void WindowedPanel::RefreshPeer(PanelWindow* window) {
  if (window == nullptr || refreshingPeer_) return;
  refreshingPeer_ = true;
  window->Refresh();
  refreshingPeer_ = false;
}

void WindowedPanel::CloseSplit() {
  if (!split_) return;
  PanelWindow* window = split_;
  split_ = nullptr;
  window->hide();
  delete window;  // saves the "SplitScreen" placement
}

void WindowedPanel::ClosePanel() {
  CloseSplit();
  if (!panel_) return;
  PanelWindow* window = panel_;
  panel_ = nullptr;
  disconnect(window, nullptr, this, nullptr);
  window->hide();
  delete window;  // saves the "Main" placement
  if (options_.ipcEnabled) AnnouncePanelEnd(options_.programDirectory);
}

void WindowedPanel::GrabHotKeys() {
  std::vector<GlobalHotKey> keys;
  if (panel_) {
    for (const auto& [code, combination] : core_->RegisteredHotKeys()) {
      keys.push_back(GlobalHotKey{code, combination, core_->HotKeySelectorName(code, combination)});
    }
  }
  hotKeys_->SetKeys(hotKeyRule_->Filter(keys));
}

void WindowedPanel::Finish() {
  if (finished_) return;
  finished_ = true;
  hotKeys_->SetKeys({});
  timer_.stop();
  if (notifier_) notifier_->setEnabled(false);
  core_->Shutdown();
  (void)core_->Poll();
  ClosePanel();
  CloseLogin();
  emit finished();
}

// --- Questions -----------------------------------------------------------------

void WindowedPanel::AskUpdate(uint32_t version) {
  LogMessage("Update %s offered: asking", VersionWordText(version).c_str());
  auto* box = new QuestionBox(
      UpdateQuestionCaption(), UpdateQuestionText(),
      [this](bool yes) { core_->AnswerDialog(answer::UpdateQuestion{yes}); }, login_);
  box->open();
}

void WindowedPanel::ShowDialog(const DialogRequest& request, int window) {
  // The update's question and progress belong to the login dialog.
  if (const auto* question = std::get_if<dlg::UpdateQuestion>(&request)) {
    AskUpdate(question->version);
    return;
  }
  if (const auto* progress = std::get_if<dlg::UpdateProgress>(&request)) {
    // Each download has its dialog; one that ended without installing stays
    // to say why until it is closed or the next download begins.
    if (!update_ || update_->Download() != progress->download) {
      update_ = std::make_unique<UpdateDialog>(progress->download);
      connect(update_.get(), &UpdateDialog::cancelled, this,
              [this] { core_->AnswerDialog(answer::UpdateCancel{}); });
      if (!options_.ipcEnabled) update_->show();
    }
    update_->ShowProgress(*progress);
    return;
  }
  if (PanelWindow* w = WindowOf(window)) {
    w->ShowDialog(request);
    return;
  }
  // The end of the session on a hardware model while the login dialog is
  // open: the dialog asks (command 33013).
  if (const auto* shutdown = std::get_if<dlg::ShutdownQuestion>(&request); shutdown && login_) {
    auto* box = new QuestionBox(
        QString::fromStdString(shutdown->title), QString::fromStdString(shutdown->text),
        [this](bool yes) { core_->AnswerDialog(answer::ShutdownQuestion{yes}); }, login_);
    box->open();
    return;
  }
  // No window to show it in (the panel is closing): the answers of a
  // dialog closed at once.
  if (std::holds_alternative<dlg::Configuration>(request)) {
    core_->AnswerDialog(answer::ConfigurationClosed{false}, window);
  } else if (std::holds_alternative<dlg::ShutdownQuestion>(request)) {
    core_->AnswerDialog(answer::ShutdownQuestion{false}, window);
  }
}

// --- Entry point ----------------------------------------------------------------

namespace {

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

// A local X display (":N" or ":N.S") whose socket is there, or any other
// (remote) display name.
std::atomic<int> g_stopPipe{-1};

extern "C" void OnWindowStopSignal(int) {
  const int fd = g_stopPipe.load();
  const char byte = 1;
  if (fd >= 0) (void)!::write(fd, &byte, 1);
}

bool XDisplayReachable(const std::string& display) {
  if (display.empty()) return false;
  if (display[0] != ':') return true;
  const std::string number = display.substr(1, display.find('.') - 1);
  return std::filesystem::exists("/tmp/.X11-unix/X" + number);
}

bool WaylandDisplayReachable(const std::string& display) {
  if (display.empty()) return false;
  if (display[0] == '/') return std::filesystem::exists(display);
  const std::string runtime = Environment("XDG_RUNTIME_DIR");
  return !runtime.empty() && std::filesystem::exists(runtime + "/" + display);
}

}  // namespace

bool DisplayAvailable() {
  const std::string platform = Environment("QT_QPA_PLATFORM");
  if (!platform.empty() && platform.rfind("xcb", 0) != 0 && platform.rfind("wayland", 0) != 0) {
    return true;  // offscreen, vnc and the like need no display
  }
  if (platform.rfind("xcb", 0) == 0) return XDisplayReachable(Environment("DISPLAY"));
  if (platform.rfind("wayland", 0) == 0) {
    return WaylandDisplayReachable(Environment("WAYLAND_DISPLAY"));
  }
  return XDisplayReachable(Environment("DISPLAY")) ||
         WaylandDisplayReachable(Environment("WAYLAND_DISPLAY"));
}

int RunWindowedPanel(CSettingsStore& store, const StartupOptions& options, ISoundSystem& sound) {
  int argc = 1;
  char name[] = "controlpanel";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  QApplication::setApplicationName(QStringLiteral("controlpanel"));
  QApplication::setDesktopFileName(QStringLiteral("controlpanel"));
  QApplication::setQuitOnLastWindowClosed(false);
  // Every window and dialog shows the program's icon: the installed theme's,
  // else the copy beside the panel's images.
  QIcon icon = QIcon::fromTheme(QStringLiteral("controlpanel"));
  if (icon.isNull()) icon = QIcon(FindImagesFolder() + QStringLiteral("/controlpanel-128.png"));
  QApplication::setWindowIcon(icon);

  CoreParts parts = CorePartsFromOptions(store, options, sound);
  // Camera keys open their streams in video windows of their own.
  CGstVideoPlayer videoPlayer;
  CVideoStreams video(videoPlayer);
  parts.video = &video;

  WindowedPanelOptions windowOptions;
  windowOptions.programDirectory = QString::fromStdString(options.programDirectory);
  windowOptions.ipcEnabled = options.ipcEnabled;
  windowOptions.credentialsFromCommandLine = options.credentialsFromCommandLine;
  WindowedPanel panel(parts, windowOptions);
  QObject::connect(&panel, &WindowedPanel::finished, &app, [] { QApplication::quit(); });
  // SIGINT and SIGTERM end the cycle as closing the window does (logout,
  // placements saved, the announcement of /ipc_enable).
  int pipeFds[2] = {-1, -1};
  std::unique_ptr<QSocketNotifier> stopNotifier;
  if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) == 0) {
    g_stopPipe.store(pipeFds[1]);
    struct sigaction action {};
    action.sa_handler = OnWindowStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    stopNotifier = std::make_unique<QSocketNotifier>(pipeFds[0], QSocketNotifier::Read);
    QObject::connect(stopNotifier.get(), &QSocketNotifier::activated, &panel,
                     [&panel] { panel.Quit(); });
  }
  panel.Start();
  if (!panel.Finished()) QApplication::exec();
  if (pipeFds[0] >= 0) {
    struct sigaction action {};
    action.sa_handler = SIG_DFL;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    g_stopPipe.store(-1);
    stopNotifier.reset();
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
  }
  return 0;
}

}  // namespace cp::ui
