// The panel's windows as the core keeps them: the main window and, while the
// own selector record names a split point, the split-screen window, each
// with its selector keys and their logic, its window logic (control keys,
// menus, keyboard, modes, timers), its command queue and its pages. The
// windows run on the owner's thread; what they ask of the front-end goes out
// as events (window requests, key looks) and dialogs, what they ask of the
// server goes on the session queue, and their audio goes to the audio
// control.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/core_events.h"
#include "panel/logic/hot_key_table.h"
#include "panel/logic/key_layout.h"
#include "panel/logic/panel_command.h"
#include "panel/logic/selector_panel.h"
#include "panel/logic/selector_sets.h"
#include "panel/logic/window_logic.h"
#include "runtime/clock.h"

namespace cp {

class CAudioControl;
class CConfigurationData;
class CServerSession;
class CSettingsStore;
struct CoreParts;

// Rows of keys a page holds when no window reports its size (the headless
// panel pages as a window of this many rows of the selectors per row).
inline constexpr int kHeadlessPageRows = 8;

// What the windows use of the core around them.
struct PanelWindowsParts {
  CConfigurationData& config;
  CServerSession& session;
  CSettingsStore& store;
  const IClock& clock;
  const CoreParts& core;
  PanelSelectorSets& sets;
  CAudioControl& audio;
  IPanelAudio& windowAudio;
  IPanelSessionLink& sessionLink;
  // An event for the front-end.
  std::function<void(CoreEvent)> publish;
  // A dialog for the front-end (its answer comes back through
  // TakeDialogAnswer).
  std::function<void(const DialogRequest&, int window)> showDialog;
  // The operator agreed to shut down: the program ends.
  std::function<void()> quit;
};

class CPanelWindows {
 public:
  explicit CPanelWindows(PanelWindowsParts parts);
  ~CPanelWindows();
  CPanelWindows(const CPanelWindows&) = delete;
  CPanelWindows& operator=(const CPanelWindows&) = delete;

  // --- the panel's life ---
  // Builds the main window's logic and keys for the logged-in panel and
  // starts it (the split-screen window follows from its rebuild).
  void Open();
  // Ends both windows; the main window's geometry stays (it is the same
  // window for the next panel).
  void Close();
  bool IsOpen() const { return open_; }
  // The windows' timers (editing modes, window logic) on the injected clock.
  void Timers();
  // A window asked to end the panel (logout, lost connection, close), and
  // whether the program ends with it (the main window was closed).
  bool EndRequested() const { return endPanel_; }
  bool CloseRequested() const { return closeRequested_; }

  // --- what reaches the windows from the core ---
  // A panel command of the session (the server's indications, rebuilds,
  // party-line members): to the selector logic of the main window.
  void ServerCommand(const CoreEvent& event);
  // Audio devices or the server's audio options changed.
  void AudioChanged();
  // The audio worker reported a result: the audio keys follow it; once the
  // audio runs, selectors already in talk switch the microphone on.
  void AudioStateChanged(const ev::AudioResult& result);
  void TakeDialogAnswer(const ev::DialogAnswered& answered);
  // The desktop session is ending: the main window's end-of-session handler
  // (a hardware panel model asks the shutdown question).
  void QueryEndSession();
  // Tells each open window the keys whose look changed since it was last
  // told (KeysChanged events).
  void PublishKeyLooks();

  // --- the windows as the front-end drives them (see CPanelCore) ---
  const CSelectorPanel* Selectors(int window) const;
  bool HasSplitWindow() const { return split_ != nullptr; }
  const PanelWindowLogic* Window(int window) const;
  bool PressSelector(int i, int zone);
  bool ReleaseSelector(int i, bool inside);
  bool SelectorCommand(uint32_t command, uint32_t parameter);
  bool HotKey(uint8_t code, bool down, HotKeyModifiers modifiers);
  std::vector<std::pair<uint8_t, int>> RegisteredHotKeys() const;
  // The name of the selector a registered hot key works; empty when none.
  std::string HotKeySelectorName(uint8_t code, int combination) const;
  bool WindowCommand(uint32_t command, uint32_t parameter, int window);
  bool RunCommand(Command command, int window);
  bool SystemCommand(uint32_t command, uint32_t parameter, int window);
  void ControlKeyClicked(int key, int window);
  bool ControlKeyPressed(int key, int window);
  bool ControlKeyReleased(int key, int window);
  void VolumeSlider(int percent);
  bool KeyDown(int virtualKey, int window);
  bool Char(int character, int window);
  void SetHoveredKey(int key, int window);
  std::vector<MenuItem> PanelMenu(int window) const;
  std::vector<MenuItem> SelectorMenu(int selectorIndex);
  bool NewSelector(int label, int selectorMode, int window);
  void BackgroundClick(int y, int boundary, int window);
  void SetSelectorGeometry(const SelectorArea& area, PixelSize cell, int window);
  bool TurnPage(int delta, int window);
  const SelectorLayoutOutput& CurrentLayout(int window) const;
  int SelectorsPerRow() const { return selectorsPerRow_; }
  bool SetSelectorsPerRow(int perRow);

 private:
  class PanelServices;
  class WindowHost;
  struct View;

  void Request(WindowRequestBody body, int window = kMainWindow);
  void StartView(View& view);
  bool CreateSplitWindow();
  void DestroySplitWindow();
  // The open window `window` (null when it is not open).
  View* ViewOf(int window) const;
  // The window other than `view` (null when it is not open).
  View* OtherView(const View& view) const;
  // The open window whose keys hold selector index i (null when none does).
  View* ViewOfSelector(int i) const;
  void Relayout(View& view, std::optional<int> bringIntoView = std::nullopt);
  void RefreshFeatureKeys(View& view);
  // Runs the commands the logic posted to its windows (the main window's
  // first, then what it forwarded to the split-screen window).
  void RunWindowCommands();
  void RunWindowCommand(View& view, Command command);
  void MicrophoneFollowsTalk();

  PanelWindowsParts parts_;
  // The main window (always there; its keys and logic while a panel is
  // open) and the split-screen window (while the main window has one).
  std::unique_ptr<View> main_;
  std::unique_ptr<View> split_;
  bool open_ = false;
  bool endPanel_ = false;        // a window asked to end the panel
  bool closeRequested_ = false;  // ... and to end the program
  bool statisticsOpen_ = false;
  int selectorsPerRow_ = 8;
};

}  // namespace cp
