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
// The optional-update question; answer with CPanelCore::AnswerUpdateQuestion.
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
};
struct UpdateInstallerLaunched {};
// A request of the panel logic to its window, for the front-end. `what`:
//   "topmost" 0/1, "caption" 0/1, "region" (0 none, 1 the whole window,
//   2 the selector area), "control-keys" 0/1 shown, "show-state" (0 normal,
//   1 maximised, 2 minimised), "status-strip" 0/1, "system-command" (value:
//   61472 minimise, 61488 maximise, 61536 close, 61728 restore, 16 about;
//   text: the parameter to pass back with CPanelCore::SystemCommand),
//   "beep", "control-keys-changed" (value 1: lay out the bottom bar again),
//   "configuration-dialog" (value: the dialog), "statistics" (open),
//   "statistics-refresh", "close-secondary", "dial-pad" (value: selector,
//   text: the digits last dialled), "dial-pad-close", "page" (value: the
//   page now shown), "shutdown", "closed" (the panel window was closed: the
//   program ends), "microphone-key" 0/1, "bring-to-front",
//   "lay-out-keys" (value: selectors per row), "bring-key-into-view"
//   (value: selector), "refresh-feature-keys", "control-key-look" (value:
//   key, text: look), "message" (text), "assignment-window" 1/0 (show or
//   close the labels to choose a new selector from; the choice goes to
//   CPanelCore::NewSelector), "split-window" 1/0 (open or close the
//   split-screen window; its own requests follow with window 1).
// `window`: kMainWindow or kSplitWindow, the window the request is for.
struct WindowRequest {
  std::string what;
  int value = 0;
  std::string text;
  int window = kMainWindow;
};
// Selector keys whose look changed (blink phase, state): repaint these in
// `window` (as WindowRequest's).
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
                 ev::UpdateInstallerLaunched, ev::WindowRequest, ev::KeysChanged>;

struct CoreEvent {
  uint32_t command = 0;  // the panel command it came from, 0 for none
  CoreEventBody body;
  uint32_t parameter = 0;  // the command's parameter as posted
};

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
