// What the panel core tells its front-end: typed events, one queue of them,
// drained on the owner's thread. Every event keeps the panel command number
// it came from (0 when it has none) and a name for the log.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "runtime/wake_event.h"

namespace cp {

// The panel's windows: the main window and, when the own selector record
// names a split point, the split-screen window holding the selectors from
// that point on. Selector indices are the same in both, so a selector key
// belongs to the one window whose range holds its index.
inline constexpr int kMainWindow = 0;
inline constexpr int kSplitWindow = 1;

namespace ev {

// The session's state changed (0 initial ... 5 failed), with the error text
// of a failed or pending attempt.
struct SessionState {
  int32_t state = 0;
  std::string errorText;
};
// The login dialog's status line ("Attempting to connect to Stavrel...",
// "Login Name required." ...).
struct LoginStatus {
  std::string text;
};
// A login dialog opened (at start-up and after every panel).
struct LoginDialogOpened {};
// The login succeeded: the panel is open.
struct PanelOpened {
  uint16_t clientNumber = 0;
  std::string clientName;
  int selectors = 0;
  int labels = 0;
  std::string serverVersion;
};
// The panel ended: `connectionLost`, else a logout.
struct PanelClosed {
  bool connectionLost = false;
};
struct SelectorStatus {
  uint16_t labelId = 0;
  uint8_t status = 0;
  uint8_t state = 0;
};
struct LabelIndication {
  uint16_t labelId = 0;
  uint16_t flag = 0;
};
struct CallNotification {
  uint32_t client = 0;
  bool on = false;
};
struct RemoteRelease {
  uint16_t labelId = 0;
  bool talk = false;  // else listen
};
// A parameterless command (rebuild selectors, configuration changed, colours,
// user-interface settings, party-line members, shutdown request, audio
// changed); the event's command tells which.
struct PanelRefresh {};
struct AssignmentListsChanged {};
// The result of an audio operation run on the audio worker.
struct AudioResult {
  enum Op { kConnect, kStart, kRestart, kCapture, kSpeaker, kVolume } op = kStart;
  bool ok = false;       // the operation succeeded
  bool running = false;  // audio is started afterwards
  int outputLevel = 0;
  bool capture = false;  // capture streaming afterwards
  bool speaker = false;  // kSpeaker: what was asked for
  std::string text;      // what went wrong, when not ok
  // The audio's state afterwards, for the control keys.
  bool graph = false;  // the audio graph exists
  bool captureCreated = false;
  bool speakerAvailable = false;
  bool headsetOutputFound = false;
  bool speakerConnected = false;
  int audioPath = 1;  // 1 headset, 2 speakerphone
  int inputDevicesPresent = 0;
};
// The optional-update question (also shown as dlg::UpdateQuestion).
struct UpdateQuestion {
  uint32_t version = 0;
};
struct UpdateDownloadStarting {
  uint32_t version = 0;
  bool optional = false;
};
struct UpdateProgress {
  uint32_t blocksReceived = 0;
  uint32_t totalBlocks = 0;
  std::string component;
  uint32_t bytesReceived = 0;  // of all components
  uint32_t totalBytes = 0;
  uint32_t componentBytes = 0;  // the component's size
  bool finished = false;        // ended; `failure` says why nothing was installed
  std::string failure{};
  uint32_t download = 0;  // 1 for the run's first download, 2 for the next ...
};
struct UpdateInstallerLaunched {};
}  // namespace ev

// What the panel logic asks of its window, one kind each, for the front-end
// to apply with its window manager's means.
namespace req {
struct Topmost {
  bool on = false;
};
// Adds or removes the caption bar (the keys stay where they are).
struct Caption {
  bool shown = false;
};
// 0 no region, 1 the whole window, 2 the selector area (compact).
struct Region {
  int region = 0;
};
struct ControlKeys {
  bool shown = false;
};
// 0 normal, 1 maximised, 2 minimised.
struct ShowState {
  int state = 0;
};
struct StatusStrip {
  bool shown = false;
};
// A system command to hand back with CPanelCore::SystemCommand, with its
// parameter (a control key's mark says the key already shows its new
// look): 61472 minimise, 61488 maximise, 61536 close, 61728 restore.
struct SystemCommand {
  uint32_t command = 0;
  uint32_t parameter = 0;
};
struct Beep {};
// The control keys changed; `layOutBottomBar` when one changed its
// visibility.
struct ControlKeysChanged {
  bool layOutBottomBar = false;
};
// The page now shown.
struct Page {
  int page = 0;
};
// The operator agreed to shut down: the program ends.
struct Shutdown {};
// The panel window was closed: the program ends.
struct Closed {};
struct MicrophoneKey {
  bool on = false;
};
struct BringToFront {};
// Apply the selectors per row, size the window and lay out every key.
struct LayOutKeys {
  int selectorsPerRow = 0;
};
struct BringKeyIntoView {
  int selector = 0;
};
struct RefreshFeatureKeys {};
struct ControlKeyLook {
  int key = 0;
  int look = 0;
};
struct Message {
  std::string text;
};
// Open or close the split-screen window (main window only); its own
// requests follow with window kSplitWindow.
struct SplitWindow {
  bool open = false;
};
}  // namespace req

using WindowRequestBody =
    std::variant<req::Topmost, req::Caption, req::Region, req::ControlKeys, req::ShowState,
                 req::StatusStrip, req::SystemCommand, req::Beep, req::ControlKeysChanged,
                 req::Page, req::Shutdown, req::Closed, req::MicrophoneKey, req::BringToFront,
                 req::LayOutKeys, req::BringKeyIntoView, req::RefreshFeatureKeys,
                 req::ControlKeyLook, req::Message, req::SplitWindow>;

// A dialog the core asks the front-end to show (through IPanelDialogs);
// the operator's answer comes back with CPanelCore::AnswerDialog.
namespace dlg {
// The configuration dialog (layout 133 desktop, 625 hardware models);
// answered by answer::ConfigurationClosed.
struct Configuration {
  int layout = 133;
};
// The statistics window: open (or bring up), refresh its figures, close.
// Closing it by hand is answered by answer::StatisticsClosed.
struct Statistics {
  enum Action : uint8_t { kOpen, kRefresh, kClose } action = kOpen;
  // kOpen: the large layout of the hardware panel models (maximised, no
  // system menu).
  bool large = false;
};
// The labels to choose a new selector from (selector assignment mode):
// answered by answer::NewSelector for each choice, or
// answer::AssignmentCancelled when the operator closes it. On the hardware
// panel models it opens maximised without a system menu.
struct Assignment {
  bool shown = false;
  bool hardwareModel = false;
};
// The dial pad for `selector` (layout 613, or 628 in full screen), starting
// with `digits`; answered by answer::Dial or answer::DialPadClosed, and by
// answer::DialPadDigits whenever its field loses the focus.
struct DialPad {
  bool shown = false;
  int selector = -1;
  int layout = 613;
  std::string digits;
};
struct About {};
// The optional-update question of the login (the login waits for it):
// answered by answer::UpdateQuestion.
struct UpdateQuestion {
  uint32_t version = 0;
};
// The download of an update: blocks and bytes received of the totals, the
// component and its size; once `finished`, why nothing was installed
// (`failure`, empty when the installer was started); `download` tells one
// download from the next. Its Cancel is answer::UpdateCancel.
struct UpdateProgress {
  uint32_t blocksReceived = 0;
  uint32_t totalBlocks = 0;
  std::string component;
  uint32_t bytesReceived = 0;
  uint32_t totalBytes = 0;
  uint32_t componentBytes = 0;
  bool finished = false;
  std::string failure{};
  uint32_t download = 0;
};
// The server's shutdown request: answered by answer::ShutdownQuestion.
struct ShutdownQuestion {
  std::string text;
  std::string title;
};
}  // namespace dlg

using DialogRequest =
    std::variant<dlg::Configuration, dlg::Statistics, dlg::Assignment, dlg::DialPad, dlg::About,
                 dlg::UpdateQuestion, dlg::UpdateProgress, dlg::ShutdownQuestion>;

namespace answer {
struct ConfigurationClosed {
  bool changed = false;
};
struct StatisticsClosed {};
// Label and selector mode (1 talk, 2 listen, 3 both).
struct NewSelector {
  int label = 0;
  int mode = 0;
};
struct AssignmentCancelled {};
struct Dial {
  std::string digits;
};
struct DialPadClosed {};
// The dial pad's field lost the focus: its text becomes the kept digits.
struct DialPadDigits {
  std::string digits;
};
struct ShutdownQuestion {
  bool yes = false;
};
struct UpdateQuestion {
  bool download = false;
};
// The update download's Cancel.
struct UpdateCancel {};
}  // namespace answer

using DialogAnswer =
    std::variant<answer::ConfigurationClosed, answer::StatisticsClosed, answer::NewSelector,
                 answer::AssignmentCancelled, answer::Dial, answer::DialPadClosed,
                 answer::DialPadDigits, answer::ShutdownQuestion, answer::UpdateQuestion,
                 answer::UpdateCancel>;

// Where the core shows its dialogs: the front-end opens the dialog (never a
// nested modal loop) and returns; the operator's answer comes back later
// through CPanelCore::AnswerDialog, which the core takes as an event on its
// next Poll.
class IPanelDialogs {
 public:
  virtual ~IPanelDialogs() = default;
  virtual void ShowDialog(const DialogRequest& request, int window) = 0;
};

namespace ev {

// `window`: kMainWindow or kSplitWindow, the window the request is for.
struct WindowRequest {
  WindowRequestBody body;
  int window = kMainWindow;
};
// An answer of a dialog, queued for the core's next Poll.
struct DialogAnswered {
  DialogAnswer answer;
  int window = kMainWindow;
};

// Selector keys whose look changed (any change of what a key shows):
// repaint exactly these in `window`.
struct KeysChanged {
  std::vector<int> selectors;
  int window = kMainWindow;
};

}  // namespace ev

using CoreEventBody =
    std::variant<ev::SessionState, ev::LoginStatus, ev::LoginDialogOpened, ev::PanelOpened,
                 ev::PanelClosed, ev::SelectorStatus, ev::LabelIndication, ev::CallNotification,
                 ev::RemoteRelease, ev::PanelRefresh, ev::AssignmentListsChanged, ev::AudioResult,
                 ev::UpdateQuestion, ev::UpdateDownloadStarting, ev::UpdateProgress,
                 ev::UpdateInstallerLaunched, ev::WindowRequest, ev::KeysChanged,
                 ev::DialogAnswered>;

struct CoreEvent {
  uint32_t command = 0;  // the panel command it came from, 0 for none
  CoreEventBody body;
  uint32_t parameter = 0;  // the command's parameter as posted
};

// The name and numbers of a window request for logs and the headless
// console, as "topmost" 1, "system-command" 61472 with text "2684395520",
// "message" 0 with its text.
struct WindowRequestText {
  const char* what = "";
  int value = 0;
  std::string text;
};
WindowRequestText DescribeWindowRequest(const WindowRequestBody& body);

// The same of a dialog request: "configuration-dialog" 133,
// "assignment-window" 1, "dial-pad" with the selector and the digits ...
WindowRequestText DescribeDialog(const DialogRequest& request);

// "IDM_SELECTOR_STATUS" for an event from a panel command, else the event's
// own name ("SESSION_STATE", "AUDIO_RESULT", ...).
const char* CoreEventName(const CoreEvent& event);

// The event a panel command becomes (the command and its decoded parameter).
CoreEvent EventFromPanelCommand(uint32_t command, uint32_t parameter);

// The front-end's queue: pushed from any thread, drained on the owner's
// thread; its descriptor polls readable while events wait.
class CCoreEventQueue {
 public:
  void Push(CoreEvent event);
  // Everything queued, oldest first.
  std::vector<CoreEvent> Drain();
  // Makes the descriptor readable without an event (something else is due).
  void Wake() { wake_.Signal(); }
  int WakeHandle() const { return wake_.Fd(); }

 private:
  std::mutex lock_;
  std::vector<CoreEvent> events_;
  WakeEvent wake_;
};

}  // namespace cp
