#include "core/panel_windows.h"

#include <algorithm>
#include <deque>
#include <string>
#include <string_view>

#include "config/configuration_data.h"
#include "config/label_info.h"
#include "config/settings_store.h"
#include "core/audio_control.h"
#include "core/key_looks.h"
#include "core/panel_core.h"
#include "core/panel_windows_parts.h"
#include "runtime/log.h"
#include "session/dispatch/panel_commands.h"
#include "session/dispatch/panel_requests.h"
#include "session/protocol/message_ids.h"
#include "session/server_session.h"

namespace cp {
namespace {

CoreEvent Event(CoreEventBody body) {
  return CoreEvent{0, std::move(body)};
}

// The headless panel's page: kHeadlessPageRows rows of unit keys.
constexpr PixelSize kHeadlessCell{100, 100};

}  // namespace

CPanelWindows::View::View(CPanelWindows& w, int i)
    : index(i),
      services(std::make_unique<PanelServices>(w, *this)),
      host(std::make_unique<WindowHost>(w, *this)) {}

CPanelWindows::View::~View() = default;

// One panel window as the core keeps it: its selector keys and their
// logic, its window logic, the commands they posted to it, its pages.

void CPanelWindows::StartView(View& view) {
  WindowOptions options = parts_.core.windowOptions;
  options.split = view.index == kSplitWindow;
  options.groupPtt = parts_.core.groupPtt;
  options.geoMappingAvailable = parts_.core.geoMapping != nullptr;
  view.window = std::make_unique<PanelWindowLogic>(options, parts_.store, parts_.clock, *view.host,
                                                   parts_.windowAudio, parts_.sessionLink);
  view.window->BeginStart();
  SelectorPanelEnvironment env{parts_.config, parts_.sets, *view.services, parts_.clock};
  env.ownClient = parts_.session.ClientNumber();
  env.splitWindow = options.split;
  env.groupPtt = parts_.core.groupPtt;
  env.noCallNotification = parts_.core.noCallNotification;
  env.emptyPositionsAsBlank = IsVersionBelow(parts_.session.ServerVersion(), 4, 0, 0, 125);
  view.selectors = std::make_unique<CSelectorPanel>(env);
  view.looks.Forget();
  view.selectors->RebuildSelectors();
  // The main window starts the audio and its timers (blink, connection
  // watchdog); the split-screen window only its blink.
  view.window->FinishStart();
}

bool CPanelWindows::CreateSplitWindow() {
  if (split_) return true;
  // The front-end opens the window first, so the window's own requests
  // that follow find it.
  Request(req::SplitWindow{true});
  split_ = std::make_unique<View>(*this, kSplitWindow);
  StartView(*split_);
  LogMessage("Split-screen window opened for selectors %d to %d",
             split_->selectors->FirstSelector(), split_->selectors->EndSelector() - 1);
  return true;
}

void CPanelWindows::DestroySplitWindow() {
  if (!split_) return;
  split_->window->End();
  split_.reset();
  Request(req::SplitWindow{false});
}

CPanelWindows::View* CPanelWindows::ViewOf(int window) const {
  if (window == kMainWindow) return main_->selectors ? main_.get() : nullptr;
  if (window == kSplitWindow) return split_.get();
  return nullptr;
}

CPanelWindows::View* CPanelWindows::OtherView(const View& view) const {
  return ViewOf(view.index == kMainWindow ? kSplitWindow : kMainWindow);
}

CPanelWindows::View* CPanelWindows::ViewOfSelector(int i) const {
  for (View* v : {main_.get(), split_.get()}) {
    if (v && v->selectors && i >= v->selectors->FirstSelector() &&
        i < v->selectors->EndSelector() && v->selectors->Key(i).exists) {
      return v;
    }
  }
  return nullptr;
}

const CSelectorPanel* CPanelWindows::Selectors(int window) const {
  const View* v = ViewOf(window);
  return v ? v->selectors.get() : nullptr;
}

const PanelWindowLogic* CPanelWindows::Window(int window) const {
  const View* v = ViewOf(window);
  return v ? v->window.get() : nullptr;
}

const SelectorLayoutOutput& CPanelWindows::CurrentLayout(int window) const {
  static const SelectorLayoutOutput kNone;
  const View* v = ViewOf(window);
  return v ? v->layout : kNone;
}

void CPanelWindows::Relayout(View& view, std::optional<int> bringIntoView) {
  if (!view.selectors) return;
  std::vector<SelectorKeyInput> inputs(static_cast<size_t>(kMaxSelectors));
  const PixelSize cell = view.geometry ? view.geometry->second : kHeadlessCell;
  for (int i = 0; i < kMaxSelectors; ++i) {
    inputs[static_cast<size_t>(i)] = LayoutInputOf(view.selectors->Key(i), cell);
  }
  SelectorArea area;
  if (view.geometry) {
    area = view.geometry->first;
  } else {
    area.rect = KeyRect{0, 0, selectorsPerRow_ * cell.width + 2 * kSelectorAreaInset,
                        kHeadlessPageRows * cell.height + 2 * kSelectorAreaInset};
  }
  view.layout = LayoutSelectors(inputs, area, view.layout.page, bringIntoView);
  for (int i = 0; i < kMaxSelectors; ++i) {
    PanelKey& k = view.selectors->Key(i);
    const SelectorKeyOutput& o = view.layout.keys[static_cast<size_t>(i)];
    k.rect = o.rect;
    k.zoneRects = o.zones;
    k.onPage = o.onPage;
  }
}

void CPanelWindows::RefreshFeatureKeys(View& view) {
  if (!view.window) return;
  view.window->RefreshFeatureKeys(parts_.config.GetClientOptions(parts_.session.ClientNumber()),
                                  parts_.session.ServerVersion(), view.layout.hasNextPage,
                                  view.layout.notFirstPage);
}

void CPanelWindows::SetSelectorGeometry(const SelectorArea& area, PixelSize cell, int window) {
  View* v = ViewOf(window);
  // The main window's geometry outlives its panels (it is the same window).
  if (!v && window == kMainWindow) v = main_.get();
  if (!v) return;
  v->geometry = std::make_pair(area, cell);
  const bool hadNext = v->layout.hasNextPage;
  const bool notFirst = v->layout.notFirstPage;
  Relayout(*v);
  if (hadNext != v->layout.hasNextPage || notFirst != v->layout.notFirstPage) {
    RefreshFeatureKeys(*v);
  }
}

bool CPanelWindows::TurnPage(int delta, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const int target = v->layout.page + delta;
  if (target < 0 || target >= static_cast<int>(v->layout.pages.starts.size())) return false;
  v->layout.page = target;
  Relayout(*v);
  Request(req::Page{v->layout.page}, v->index);
  RefreshFeatureKeys(*v);
  return true;
}

void CPanelWindows::MicrophoneFollowsTalk() {
  int talking = 0;
  for (int w : {kMainWindow, kSplitWindow}) {
    if (const View* v = ViewOf(w)) talking += v->selectors->ActiveTalkCount();
  }
  if (talking == 0 || parts_.audio.MicrophoneOn()) return;
  LogMessage("%d selectors in talk as the audio starts: microphone on", talking);
  main_->services->EnableCaptureStreaming();
  main_->services->ShowMicrophoneKey(true);
}

bool CPanelWindows::SetSelectorsPerRow(int perRow) {
  if (!open_ || !main_->selectors || perRow < kMinimumColumns || perRow > kMaxSelectors) {
    return false;
  }
  SelectorConfiguration record = parts_.config.GetSelectorConfigurationRecord();
  if (record.GetSelectorsPerRow() == perRow) return false;
  record.SetSelectorsPerRow(perRow);
  parts_.config.StoreSelectorConfiguration(record.Bytes());
  selectorsPerRow_ = perRow;
  return SendPanelRequest(parts_.session.SessionQueue(),
                          PanelRequest{CONFIGURATION_DATA_CLIENT_SELECTORS, 0,
                                       parts_.config.GetSelectorConfiguration()});
}

void CPanelWindows::TakeDialogAnswer(const ev::DialogAnswered& answered) {
  View* v = ViewOf(answered.window);
  if (!open_ || v == nullptr) return;
  const int window = answered.window;
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, answer::ConfigurationClosed>) {
          v->window->OnConfigurationDialogClosed(a.changed);
        } else if constexpr (std::is_same_v<A, answer::StatisticsClosed>) {
          statisticsOpen_ = false;
        } else if constexpr (std::is_same_v<A, answer::NewSelector>) {
          NewSelector(a.label, a.mode, window);
        } else if constexpr (std::is_same_v<A, answer::AssignmentCancelled>) {
          // The assignment window's cancel ends the mode, as its key does.
          const PanelMode mode = v->selectors->Modes().Mode();
          if (mode == PanelMode::kAssignPick || mode == PanelMode::kAssignPlace) {
            WindowCommand(window_commands::IDM_ASSIGNMENT_MODE, 0, window);
          }
        } else if constexpr (std::is_same_v<A, answer::Dial>) {
          v->window->OnDial(a.digits);
        } else if constexpr (std::is_same_v<A, answer::DialPadClosed>) {
          v->window->OnDialPadClosed();
        } else if constexpr (std::is_same_v<A, answer::DialPadDigits>) {
          v->window->OnDialPadDigits(a.digits);
        } else if constexpr (std::is_same_v<A, answer::ShutdownQuestion>) {
          if (a.yes) v->host->Shutdown();
        }
      },
      answered.answer);
  RunWindowCommands();
}

void CPanelWindows::QueryEndSession() {
  if (!open_ || !main_->window) return;
  (void)main_->window->OnQueryEndSession();
  RunWindowCommands();
}

// The session's panel commands: those of the selector logic go to the main
// window's; the others are the window's (the audio change, run above) or
// the front-end's, which acts on the event itself.
void CPanelWindows::ServerCommand(const CoreEvent& event) {
  std::optional<Command> command = ParseCommand(event.command, event.parameter);
  if (command && OwnerOf(*command, parts_.core.groupPtt) == CommandOwner::kSelectors) {
    if (auto* members = std::get_if<cmd::PartyLineMembers>(&*command)) {
      members->response = parts_.session.SelectorSets().membership.Snapshot();
    }
    main_->selectors->HandleCommand(*command);
  }
  RunWindowCommands();
}

void CPanelWindows::RunWindowCommands() {
  // A command may post further ones; a bound keeps a loop from running away.
  for (int n = 0; n < 10000; ++n) {
    View* v = nullptr;
    for (int w : {kMainWindow, kSplitWindow}) {
      View* candidate = ViewOf(w);
      if (candidate && !candidate->commands.empty()) {
        v = candidate;
        break;
      }
    }
    if (!v) break;
    Command command = std::move(v->commands.front());
    v->commands.pop_front();
    RunWindowCommand(*v, std::move(command));
  }
}

void CPanelWindows::RunWindowCommand(View& view, Command command) {
  switch (OwnerOf(command, parts_.core.groupPtt)) {
    case CommandOwner::kWindow:
      if (view.window) view.window->OnCommand(command);
      return;
    case CommandOwner::kSelectors:
      if (view.selectors) view.selectors->HandleCommand(command);
      return;
    case CommandOwner::kPaging:
      TurnPage(std::get<cmd::TurnPage>(command).direction, view.index);
      return;
    case CommandOwner::kFrontEnd:
      // Reloading colours and images is the front-end's, on the session's
      // event; asked for in a window's queue it has nothing to do here.
      LogDetail(ConnectionLogTag, "%s is the front-end's: not run in the window",
                CommandName(command));
      return;
  }
}

bool CPanelWindows::WindowCommand(uint32_t command, uint32_t parameter, int window) {
  if (!open_ || !ViewOf(window)) return false;
  std::optional<Command> parsed = ParseCommand(command, parameter);
  return parsed && RunCommand(std::move(*parsed), window);
}

bool CPanelWindows::RunCommand(Command command, int window) {
  View* v = ViewOf(window);
  if (!open_ || !v) return false;
  v->commands.push_back(std::move(command));
  RunWindowCommands();
  return true;
}

bool CPanelWindows::SystemCommand(uint32_t command, uint32_t parameter, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const bool taken = v->window->OnSystemCommand(command, parameter);
  RunWindowCommands();
  return taken;
}

void CPanelWindows::ControlKeyClicked(int key, int window) {
  View* v = ViewOf(window);
  if (!v || key < 0 || key >= kControlKeyCount) return;
  const ControlKeyState k = v->window->ControlKeys()[static_cast<size_t>(key)];
  if (!k.Shown() || k.disabled || k.command == 0) return;
  if (key == control_key::kKeyMaximise) {
    // The two-look key switches its look and command in the window logic.
    v->window->OnControlKeyClicked(key);
  } else {
    // The editing-mode, page and other keys whose commands belong to the
    // selector logic or the pages take the way every command takes.
    if (std::optional<Command> c = ParseCommand(k.command, window_commands::kKeyParameterMarker)) {
      v->commands.push_back(std::move(*c));
    }
  }
  RunWindowCommands();
}

bool CPanelWindows::ControlKeyPressed(int key, int window) {
  View* v = ViewOf(window);
  if (!v || key < 0 || key >= kControlKeyCount) return false;
  const bool taken = v->window->OnControlKeyPressed(key);
  RunWindowCommands();
  return taken;
}

bool CPanelWindows::ControlKeyReleased(int key, int window) {
  View* v = ViewOf(window);
  if (!v || key < 0 || key >= kControlKeyCount) return false;
  const bool taken = v->window->OnControlKeyReleased(key);
  RunWindowCommands();
  return taken;
}

void CPanelWindows::VolumeSlider(int percent) {
  WindowCommand(window_commands::IDM_VOLUME_SLIDER,
                static_cast<uint32_t>(std::clamp(percent, 0, 100)), kMainWindow);
}

bool CPanelWindows::KeyDown(int virtualKey, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const bool consumed = v->window->OnKeyDown(virtualKey, v->hovered);
  RunWindowCommands();
  return consumed;
}

bool CPanelWindows::Char(int character, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const bool consumed = v->window->OnChar(character, v->hovered);
  RunWindowCommands();
  return consumed;
}

void CPanelWindows::SetHoveredKey(int key, int window) {
  View* v = ViewOf(window);
  if (!v) return;
  v->hovered = key >= 0 && key < kKeyCount ? key : -1;
  const bool selector = IsSelectorKey(v->hovered);
  if (selector) v->selectors->SetHoveredSelector(SelectorIndexOfKey(v->hovered));
  const bool disabled = selector && v->selectors->Key(SelectorIndexOfKey(v->hovered)).disabled;
  v->window->OnTouchPointer(v->hovered, disabled,
                            parts_.config.GetClientOptions(parts_.session.ClientNumber()));
}

bool CPanelWindows::NewSelector(int label, int selectorMode, int window) {
  View* v = ViewOf(window);
  if (!v) return false;
  const PanelMode mode = v->selectors->Modes().Mode();
  if (mode != PanelMode::kAssignPick && mode != PanelMode::kAssignPlace) return false;
  v->selectors->Modes().NewSelector(label, selectorMode);
  RunWindowCommands();
  return true;
}

void CPanelWindows::BackgroundClick(int y, int boundary, int window) {
  View* v = ViewOf(window);
  if (!v) return;
  v->selectors->Modes().BackgroundClick(y, boundary);
  RunWindowCommands();
}

std::vector<MenuItem> CPanelWindows::PanelMenu(int window) const {
  const View* v = ViewOf(window);
  return v ? v->window->PanelMenu() : std::vector<MenuItem>{};
}

std::vector<MenuItem> CPanelWindows::SelectorMenu(int selectorIndex) {
  View* v = ViewOfSelector(selectorIndex);
  if (!v) return {};
  const PanelKey& k = v->selectors->Key(selectorIndex);
  SelectorMenuInput in;
  in.keyDisabled = k.disabled;
  const int label = k.assignment.LabelId();
  if (const std::optional<LabelInfo> info = parts_.config.GetLabelInfo(label)) {
    in.labelType = info->Type();
    in.system = info->System();
    in.kind = info->Kind();
    in.clientType = info->ClientType();
    in.clientLoginDisabled = parts_.config.IsLabelLoginDisabled(label);
  }
  in.mayControlClientLogins =
      parts_.config.GetClientOptions(parts_.session.ClientNumber()).mayControlClientLogins();
  v->hovered = SelectorKeyNumber(selectorIndex);
  v->selectors->SetHoveredSelector(selectorIndex);
  return v->window->OnRightButton(v->hovered, in);
}

bool CPanelWindows::PressSelector(int i, int zone) {
  View* v = ViewOfSelector(i);
  if (!v) return false;
  if (zone < 0) {
    v->selectors->PressKeyWithoutPoint(i);
  } else {
    v->selectors->PressKeyInZone(i, zone);
  }
  RunWindowCommands();
  return true;
}

bool CPanelWindows::ReleaseSelector(int i, bool inside) {
  View* v = ViewOfSelector(i);
  if (!v) return false;
  v->selectors->ReleaseKey(i, inside);
  RunWindowCommands();
  return true;
}

bool CPanelWindows::SelectorCommand(uint32_t command, uint32_t parameter) {
  if (!main_->selectors) return false;
  const std::optional<Command> parsed = ParseCommand(command, parameter);
  if (!parsed || OwnerOf(*parsed, parts_.core.groupPtt) != CommandOwner::kSelectors) {
    RunWindowCommands();
    return false;
  }
  const bool handled = main_->selectors->HandleCommand(*parsed);
  RunWindowCommands();
  return handled;
}

// The hot keys are the main window's: its logic passes those of the
// split-screen window's selectors on to that window.
bool CPanelWindows::HotKey(uint8_t code, bool down, HotKeyModifiers modifiers) {
  if (!main_->selectors) return false;
  const HotKeyTable::Outcome o = parts_.sets.hotKeys.OnKeyEvent(code, down, modifiers);
  if (o.command != 0) {
    // The table speaks in numbers; its selector is bounded by the parse.
    if (std::optional<Command> c = ParseCommand(o.command, static_cast<uint32_t>(o.selector))) {
      main_->commands.push_back(std::move(*c));
    }
  }
  RunWindowCommands();
  return o.consumed;
}

std::vector<std::pair<uint8_t, int>> CPanelWindows::RegisteredHotKeys() const {
  std::vector<std::pair<uint8_t, int>> keys;
  if (!main_->selectors || !parts_.sets.hotKeys.AnyRegistered()) return keys;
  for (int code = 1; code < HotKeyTable::kCodes; ++code) {
    for (int combination = 0; combination < HotKeyTable::kCombinations; ++combination) {
      if (parts_.sets.hotKeys.Lookup(static_cast<uint8_t>(code), combination) >= 0) {
        keys.emplace_back(static_cast<uint8_t>(code), combination);
      }
    }
  }
  return keys;
}

std::string CPanelWindows::HotKeySelectorName(uint8_t code, int combination) const {
  if (!main_->selectors) return {};
  const int selector = parts_.sets.hotKeys.Lookup(code, combination);
  if (selector < 0 || selector >= kMaxSelectors) return {};
  return main_->selectors->Key(selector).texts[kTextName];
}

void CPanelWindows::PublishKeyLooks() {
  for (int w : {kMainWindow, kSplitWindow}) {
    View* v = ViewOf(w);
    if (!v) continue;
    std::vector<int> changed = v->looks.Changed(
        std::span<const PanelKey>(&v->selectors->Key(0), static_cast<size_t>(kMaxSelectors)));
    if (!changed.empty()) parts_.publish(Event(ev::KeysChanged{std::move(changed), w}));
  }
}

CPanelWindows::CPanelWindows(PanelWindowsParts parts)
    : parts_(std::move(parts)), main_(std::make_unique<View>(*this, kMainWindow)) {}

CPanelWindows::~CPanelWindows() = default;

void CPanelWindows::Request(WindowRequestBody body, int window) {
  parts_.publish(Event(ev::WindowRequest{std::move(body), window}));
}

void CPanelWindows::Open() {
  open_ = true;
  endPanel_ = false;
  statisticsOpen_ = false;
  StartView(*main_);
  RunWindowCommands();
}

void CPanelWindows::Close() {
  endPanel_ = false;
  DestroySplitWindow();
  if (main_->window) main_->window->End();
  open_ = false;
  main_->Clear();
}

void CPanelWindows::Timers() {
  for (int w : {kMainWindow, kSplitWindow}) {
    // Looked up again after each step: a command may close the split-screen
    // window.
    if (View* v = ViewOf(w)) v->selectors->Modes().Tick();
    RunWindowCommands();
    if (View* v = ViewOf(w)) v->window->Tick();
    RunWindowCommands();
  }
}

void CPanelWindows::AudioChanged() {
  if (main_->window) {
    RunWindowCommand(*main_, cmd::AudioChanged{});
    RunWindowCommands();
  } else {
    parts_.audio.Restart(true);
  }
}

void CPanelWindows::AudioStateChanged(const ev::AudioResult& result) {
  if (main_->window) main_->window->OnAudioStateChanged();
  // Talks forced on before the audio ran (restored at login, locked on by
  // their flags) found no capture to switch on: they do now.
  if (result.op == ev::AudioResult::kStart && result.running) MicrophoneFollowsTalk();
  RunWindowCommands();
}

}  // namespace cp
