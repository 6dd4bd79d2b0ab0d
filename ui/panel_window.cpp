#include "ui/panel_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegion>
#include <QResizeEvent>
#include <QScreen>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>

#include "config/label_info.h"
#include "config/settings_store.h"
#include "panel/logic/key_layout.h"
#include "panel/logic/window_commands.h"
#include "panel/startup_options.h"
#include "runtime/log.h"
#include "session/dispatch/panel_commands.h"
#include "ui/dialogs/about_box.h"
#include "ui/dialogs/assignment_window.h"
#include "ui/dialogs/configuration_dialog.h"
#include "ui/dialogs/dial_pad.h"
#include "ui/dialogs/question_box.h"
#include "ui/key_codes.h"
#include "ui/qt_placement.h"
#include "ui/windowed_panel.h"

namespace cp::ui {

using namespace window_commands;

namespace {

// The window positions stored per window.
const char* PlacementName(int window) {
  return window == kSplitWindow ? "SplitScreen" : "Main";
}
// How long the sizing must pause before the window takes whole key columns.
constexpr int kSnapDelayMs = 250;

}  // namespace

KeyPanelScheme SchemeFromSettings(CSettingsStore& store, CPanelCore& core) {
  KeyPanelScheme scheme =
      SchemeFromSettings(store, core.Configuration(), core.Session().ServerVersion());
  for (int slot : {kImageSelectorArea, kImageKeyBackground, kImageLogo}) {
    const ServerImageDecision& d = core.ServerImage(slot);
    if (d.action == ServerImageDecision::Action::kLoadFile) {
      scheme.serverImages[static_cast<size_t>(slot)] = d.path;
    }
  }
  return scheme;
}

KeyPanelScheme SchemeFromSettings(CSettingsStore& store, const CConfigurationData& config,
                                  const VersionRecord& serverVersion) {
  KeyPanelScheme scheme;
  scheme.schemeScale = SchemeScale(store.GetGraphicScheme());
  scheme.selectorScale = SelectorScale(store.GetSelectorScaling(), scheme.schemeScale);
  scheme.style = SelectorStyleFromText(store.GetSelectorStyle());
  scheme.colours =
      ApplyUserInterfaceSettings(scheme.style, config.GetUserInterfaceSettings(), serverVersion);
  // The indication colours of the server addresses record, where it names
  // any.
  scheme.colours =
      ApplyIndicationColours(scheme.colours, config.GetServerAddresses().GetIndicationColours());
  scheme.fullScreen = store.GetMaximizeWindow();
  return scheme;
}

PanelWindow::PanelWindow(CPanelCore& core, const PanelImages& images, CSettingsStore& store,
                         const PanelWindowSetup& setup)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint),
      core_(core),
      store_(store),
      setup_(setup),
      placement_(std::make_unique<QtPlacement>(*this)) {
  setWindowTitle(setup.windowTitle);
  setAttribute(Qt::WA_DeleteOnClose, false);
  setFocusPolicy(Qt::StrongFocus);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  view_ = new KeyPanelView(images, this);
  view_->setFocusPolicy(Qt::NoFocus);
  view_->SetUp(setup.scheme);
  view_->SetInput(this);
  view_->SetTitle(setup.ownName);
  layout->addWidget(view_, 1);
  status_ = new QLabel(this);
  status_->setFixedHeight(kStatusStripHeight);
  status_->setStyleSheet(QStringLiteral("QLabel { color: #00ff00; background: black; }"));
  status_->hide();
  layout->addWidget(status_);
  snap_.setSingleShot(true);
  snap_.setInterval(kSnapDelayMs);
  connect(&snap_, &QTimer::timeout, this, [this] { SnapToColumns(); });
  // The meters are the main window's: reading them takes the peaks.
  view_->SetMetersEnabled(setup.window == kMainWindow);
  meterTick_.setInterval(kMeterTickMs);
  connect(&meterTick_, &QTimer::timeout, this, [this] { TickMeters(); });
  ConnectSelectors();
  Refresh();
}

PanelWindow::~PanelWindow() {
  if (opened_) store_.SaveWindowPlacement(*placement_, PlacementName(setup_.window), true);
  if (menu_) delete menu_.data();
  if (notice_) delete notice_.data();
  if (statistics_) {
    disconnect(statistics_, nullptr, this, nullptr);
    delete statistics_.data();
  }
}

void PanelWindow::ConnectSelectors() {
  const CSelectorPanel* panel = core_.Selectors(setup_.window);
  if (panel == connected_) return;
  connected_ = panel;
  if (panel == nullptr) {
    view_->SetSelectorSource({}, {});
    return;
  }
  view_->SetSelectorSource(
      std::span<const PanelKey>(&panel->Key(0), static_cast<size_t>(kMaxSelectors)),
      [this](const SelectorArea& area, PixelSize cell) -> const SelectorLayoutOutput& {
        core_.SetSelectorGeometry(area, cell, setup_.window);
        return core_.CurrentLayout(setup_.window);
      });
}

void PanelWindow::Open() {
  store_.RestoreWindowPlacement(*placement_, PlacementName(setup_.window), true);
  if (!opened_) {
    // Keys that appear in the bottom bar later (a further page, the feature
    // keys) widen the window so the whole bar stays in it; the window's own
    // sizing, not the operator's, so the selectors per row stay.
    connect(
        view_, &KeyPanelView::barWidthGrew, this,
        [this](int needed) {
          const PanelWindowLogic* logic = core_.Window(setup_.window);
          const bool fullScreen = logic != nullptr && logic->FullScreen();
          if (isMaximized() || fullScreen || width() >= needed) return;
          sizingToColumns_ = true;
          resize(needed, height());
          sizingToColumns_ = false;
        },
        Qt::QueuedConnection);
  }
  opened_ = true;
  const PanelWindowLogic* logic = core_.Window(setup_.window);
  if (logic != nullptr) {
    if (logic->AlwaysOnTop()) setWindowFlag(Qt::WindowStaysOnTopHint, true);
    SetStatusStrip(logic->StatusStripShown());
  }
  if (setup_.neverShown) return;
  if (logic != nullptr && logic->FullScreen()) {
    showMaximized();
  } else {
    show();
  }
  view_->LayOut();
  if (setup_.window == kMainWindow) {
    meterClock_.start();
    meterTick_.start();
  }
}

void PanelWindow::TickMeters() {
  // The peaks are taken on every tick, so hidden meters show nothing stale
  // when they come back.
  const auto elapsed = static_cast<uint32_t>(meterClock_.restart());
  const AudioLevelPeaks peaks = core_.AudioLevels();
  microphoneMeter_.Update(peaks.microphone, elapsed);
  receivedMeter_.Update(peaks.received, elapsed);
  if (isVisible()) view_->SetMeterLevels(microphoneMeter_.Fraction(), receivedMeter_.Fraction());
}

// --- Core events -------------------------------------------------------------

void PanelWindow::HandleEvent(const CoreEvent& event) {
  if (const auto* changed = std::get_if<ev::KeysChanged>(&event.body)) {
    view_->KeysChanged(changed->selectors);
    return;
  }
  if (const auto* request = std::get_if<ev::WindowRequest>(&event.body)) {
    ApplyWindowRequest(*request);
    return;
  }
  if (std::holds_alternative<ev::AssignmentListsChanged>(event.body)) {
    if (assignment_) assignment_->ListsChanged();
    return;
  }
  if (std::holds_alternative<ev::PanelRefresh>(event.body)) {
    if (event.command == IDM_REFRESH_INDICATION_COLOURS ||
        event.command == IDM_REFRESH_USER_INTERFACE_SETTINGS) {
      // New colours (and with the user-interface settings new images and
      // spacing): the scheme is set up again from what the server sent.
      LogMessage("CControlPanelDlg::OnCommand: %s", event.command == IDM_REFRESH_INDICATION_COLOURS
                                                        ? "IDM_REFRESH_INDICATION_COLOURS"
                                                        : "IDM_REFRESH_USER_INTERFACE_SETTINGS");
      view_->SetUp(SchemeFromSettings(store_, core_));
    }
    ConnectSelectors();
    view_->LayOut();
  }
}

void PanelWindow::Refresh() {
  ConnectSelectors();
  const PanelWindowLogic* logic = core_.Window(setup_.window);
  if (logic == nullptr) {
    emit refreshed();
    return;
  }
  const auto& keys = logic->ControlKeys();
  if (!haveControlKeys_ || keys != controlKeys_) {
    bool visibility = !haveControlKeys_;
    for (size_t k = 0; k < keys.size(); ++k) {
      visibility = visibility || keys[k].Shown() != controlKeys_[k].Shown();
    }
    controlKeys_ = keys;
    haveControlKeys_ = true;
    view_->SetControlKeys(keys);
    if (visibility) view_->LayOut();
  }
  view_->SetSliderPercent(logic->SliderPercent());
  view_->SetControlsShown(logic->ControlsShown());
  emit refreshed();
}

namespace {

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

}  // namespace

void PanelWindow::ApplyWindowRequest(const ev::WindowRequest& request) {
  std::visit(Overloaded{
                 [this](const req::Topmost& r) {
                   setWindowFlag(Qt::WindowStaysOnTopHint, r.on);
                   ShowAgain();
                 },
                 [this](const req::Caption& r) { SetCaption(r.shown); },
                 [this](const req::Region& r) { ApplyRegion(r.region); },
                 [this](const req::ControlKeys& r) {
                   view_->SetControlsShown(r.shown);
                   view_->LayOut();
                   ApplyRegion(region_);
                 },
                 [this](const req::ShowState& r) {
                   if (setup_.neverShown) return;
                   if (r.state == static_cast<int>(WindowShowState::kMaximised)) {
                     showMaximized();
                   } else if (r.state == static_cast<int>(WindowShowState::kMinimised)) {
                     showMinimized();
                   } else {
                     showNormal();
                   }
                 },
                 [this](const req::StatusStrip& r) { SetStatusStrip(r.shown); },
                 [this](const req::SystemCommand& r) {
                   SystemCommand(static_cast<int>(r.command), r.parameter);
                 },
                 [](const req::Beep&) { QApplication::beep(); },
                 [this](const req::ControlKeysChanged& r) {
                   Refresh();
                   if (r.layOutBottomBar) view_->LayOut();
                 },
                 [this](const req::LayOutKeys& r) { SizeToColumns(r.selectorsPerRow); },
                 [this](const req::Page&) {
                   Refresh();
                   view_->LayOut();
                 },
                 [this](const req::BringKeyIntoView&) {
                   Refresh();
                   view_->LayOut();
                 },
                 [this](const req::RefreshFeatureKeys&) {
                   Refresh();
                   view_->LayOut();
                 },
                 [this](const req::BringToFront&) {
                   if (!setup_.neverShown) {
                     raise();
                     activateWindow();
                   }
                 },
                 [this](const req::Message& r) { Notice(QString::fromStdString(r.text)); },
                 [this](const req::Closed&) { emit closed(); },
                 // The control keys' looks are taken by the next refresh.
                 [this](const req::MicrophoneKey&) { Refresh(); },
                 [this](const req::ControlKeyLook&) { Refresh(); },
                 [this](const req::Shutdown&) { Refresh(); },
                 // Opened and closed by the program's front-end, not by a window.
                 [](const req::SplitWindow&) {},
             },
             request.body);
}

void PanelWindow::ShowDialog(const DialogRequest& request) {
  std::visit(
      Overloaded{
          [this](const dlg::Configuration& d) {
            if (setup_.neverShown || findChild<ConfigurationDialog*>() != nullptr) {
              core_.AnswerDialog(answer::ConfigurationClosed{false}, setup_.window);
              return;
            }
            ConfigurationDialogOptions options;
            options.layout = d.layout == kDialogConfigurationHardware
                                 ? ConfigurationLayout::kHardware
                                 : ConfigurationLayout::kDesktop;
            options.title = PanelWindowTitle(QStringLiteral("Control Panel Configuration"),
                                             store_.GetProfileName());
            options.serverFromCommandLine = GetStartupOptions().serverFromCommandLine;
            options.deviceChanges = [this] { return core_.DeviceChanges(); };
            auto* dialog = new ConfigurationDialog(store_, core_.Sound(), options, this);
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            connect(dialog, &QDialog::finished, this, [this, dialog] {
              core_.AnswerDialog(answer::ConfigurationClosed{dialog->AudioChanged()},
                                 setup_.window);
            });
            dialog->open();
          },
          [this](const dlg::Statistics& d) {
            switch (d.action) {
              case dlg::Statistics::kOpen:
                OpenStatistics(d.large);
                break;
              case dlg::Statistics::kRefresh:
                if (statistics_) {
                  statistics_->AddSample(SampleFromVoiceStatistics(core_.AudioCounters()));
                }
                break;
              case dlg::Statistics::kClose:
                // Destroyed by the core (shown or already hidden): nothing
                // to tell it.
                if (statistics_) statistics_->deleteLater();
                statistics_ = nullptr;
                break;
            }
          },
          [this](const dlg::Assignment& d) { ShowAssignmentWindow(d); },
          [this](const dlg::DialPad& d) {
            // One pad at a time: a pad still open is closed by the panel.
            for (DialPad* open : findChildren<DialPad*>(QString(), Qt::FindDirectChildrenOnly)) {
              if (!open->Ended()) open->CloseQuietly();
            }
            if (!d.shown) return;
            auto* pad =
                new DialPad(PanelWindowTitle(QStringLiteral("Dial Pad"), store_.GetProfileName()),
                            d.layout, d.digits, this);
            connect(pad, &DialPad::dialled, this, [this](const QString& digits) {
              core_.AnswerDialog(answer::Dial{digits.toStdString()}, setup_.window);
            });
            connect(pad, &DialPad::closedByOperator, this,
                    [this] { core_.AnswerDialog(answer::DialPadClosed{}, setup_.window); });
            connect(pad, &DialPad::digitsKept, this, [this](const QString& digits) {
              core_.AnswerDialog(answer::DialPadDigits{digits.toStdString()}, setup_.window);
            });
            if (!setup_.neverShown) {
              pad->Present(DialPadScreen(core_.PanelModel(), frameGeometry().left()));
            }
          },
          // The login's dialogs: the program's front-end shows them.
          [](const dlg::UpdateQuestion&) {},
          [](const dlg::UpdateProgress&) {},
          [this](const dlg::About&) {
            // Modal to the panel, without a loop of its own.
            auto* box = new AboutBox(this);
            box->setAttribute(Qt::WA_DeleteOnClose);
            if (!setup_.neverShown) box->open();
          },
          [this](const dlg::ShutdownQuestion& d) {
            auto* box = new QuestionBox(
                QString::fromStdString(d.title), QString::fromStdString(d.text),
                [this](bool yes) {
                  core_.AnswerDialog(answer::ShutdownQuestion{yes}, setup_.window);
                },
                this);
            lastQuestion_ = box;
            if (setup_.neverShown) return;
            box->show();
          },
      },
      request);
}

void PanelWindow::OpenStatistics(bool large) {
  // Refreshed every second while open (the window logic's timer); its
  // "Close" hides it and tells the core, whose timer then destroys it and
  // hands the statistics key back. The first sample only primes the rates;
  // a window the operator closed before is not taken up again.
  if (statistics_ && statistics_->ClosedByOperator()) {
    statistics_->deleteLater();
    statistics_ = nullptr;
  }
  if (!statistics_) {
    StatisticsWindowSetup setup;
    setup.title =
        PanelWindowTitle(QStringLiteral("Control Panel Statistics"), store_.GetProfileName());
    setup.clientName = QString::fromStdString(core_.Session().ClientName());
    setup.large = large;
    statistics_ = new StatisticsWindow(
        setup, [this] { core_.AnswerDialog(answer::StatisticsClosed{}, setup_.window); }, this);
  }
  statistics_->AddSample(SampleFromVoiceStatistics(core_.AudioCounters()));
  if (!setup_.neverShown) statistics_->show();
}

void PanelWindow::SystemCommand(int command, uint32_t parameter) {
  if (static_cast<uint32_t>(command) == IDM_ABOUT) {
    ShowDialog(dlg::About{});
    return;
  }
  // The window logic takes the system command as the window manager would
  // hand it back (a control key's marks that it already shows its new look)
  // and answers with the show state to apply, or ends the panel on close.
  core_.SystemCommand(static_cast<uint32_t>(command), parameter, setup_.window);
}

void PanelWindow::ShowAgain() {
  if (!setup_.neverShown && opened_) show();
}

void PanelWindow::SetCaption(bool shown) {
  // The client area keeps its place on the screen: the keys stay where
  // they are, the frame grows or shrinks around them.
  const QRect client = geometry();
  setWindowFlag(Qt::FramelessWindowHint, !shown);
  setGeometry(client);
  ShowAgain();
}

void PanelWindow::SetStatusStrip(bool shown) {
  if (status_->isHidden() == !shown) return;
  status_->setVisible(shown);
  resize(width(), height() + (shown ? kStatusStripHeight : -kStatusStripHeight));
}

void PanelWindow::ApplyRegion(int region) {
  region_ = region;
  if (region == static_cast<int>(WindowRegion::kSelectorArea)) {
    setMask(QRegion(view_->CompactRegion().translated(view_->pos())));
  } else {
    clearMask();
  }
}

void PanelWindow::SizeToColumns(int columns) {
  const PanelWindowLogic* logic = core_.Window(setup_.window);
  if (columns <= 0 || isMaximized() || (logic != nullptr && logic->FullScreen())) {
    view_->LayOut();
    return;
  }
  const CSelectorPanel* panel = core_.Selectors(setup_.window);
  std::vector<SelectorKeyInput> keys;
  if (panel != nullptr) {
    for (int i = panel->FirstSelector(); i < panel->EndSelector(); ++i) {
      const PanelKey& k = panel->Key(i);
      if (!k.exists || k.hiddenByOption) continue;
      keys.push_back(LayoutInputOf(k, view_->SelectorCellSize()));
    }
  }
  WindowSizeInput in;
  in.columns = columns;
  in.key = view_->SelectorCellSize();
  in.spacingHorizontal = view_->Scheme().colours.spacingHorizontal;
  in.spacingVertical = view_->Scheme().colours.spacingVertical;
  in.topBarHeight = view_->TopBarHeight();
  in.bottomBarHeight = view_->BottomBarHeight();
  const QScreen* s = screen();
  in.workAreaHeight = s != nullptr ? s->availableGeometry().height() : 1080;
  in.keys = keys;
  const PixelSize size = WindowSizeForColumns(in);
  const int statusH = status_->isHidden() ? 0 : kStatusStripHeight;
  // Never narrower than the bottom bar with every key it shows.
  int width = std::max(view_->BarWidthNeeded(), size.width - kWindowFrameAllowance);
  // More columns than the screen holds: as many whole columns as fit.
  if (s != nullptr && width > s->availableGeometry().width()) {
    const int fitting = ColumnsForWidth(s->availableGeometry().width() + kWindowFrameAllowance,
                                        in.key.width, in.spacingHorizontal, 0);
    if (fitting < columns) {
      SizeToColumns(fitting);
      return;
    }
  }
  sizingToColumns_ = true;
  resize(width, size.height - kWindowFrameAllowance + statusH);
  sizingToColumns_ = false;
  view_->LayOut();
}

}  // namespace cp::ui
