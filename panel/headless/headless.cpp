/*
 * Runs the panel core behind a text console and an optional local socket. RunHeadless installs the
 * signal handlers and passes standard input and a stop flag to RunHeadlessPanel, whose
 * CHeadlessPanel owns the core and loops in Run: print waiting events, execute console lines,
 * serve socket clients, then wait. Both inputs meet in Execute, so a command acts alike from
 * either one; only the delivery of its replies differs. The core calls back into the same object
 * through ShowDialog, which answers some dialogs itself. The socket opens before the core starts
 * and closes after the core's last events have been shown.
 */
#include "panel/headless/headless.h"

#include <unistd.h>

#include <csignal>
#include <string>
#include <vector>

#include "config/settings_store.h"
#include "core/panel_core.h"
#include "panel/core_parts.h"
#include "panel/headless/headless_console.h"
#include "panel/headless/headless_control_socket.h"
#include "panel/headless/headless_output.h"
#include "panel/startup_options.h"
#include "session/update/update_messages.h"

namespace cp {
namespace {

// Called from CHeadlessPanel's initializer list, so `dialogs` may point to an object still under
// construction. The clock and the dialogs are stored as plain pointers, so both must outlive the
// core built from these parts.
CoreParts MakeCoreParts(CSettingsStore& store, const StartupOptions& options, ISoundSystem& sound,
                        const IClock& clock, IPanelDialogs* dialogs) {
  CoreParts parts = CorePartsFromOptions(store, options, sound);
  parts.clock = &clock;
  parts.dialogs = dialogs;
  parts.automaticLogin = true;  // there is nobody to press LOGIN
  return parts;
}

// The headless panel shows its dialogs as lines ("window assignment-window
// 1", "window dial-pad 3 123" ...) and answers what it cannot show as the
// panel's defaults: the configuration dialog closes unchanged, the shutdown
// question is answered no.
class CHeadlessPanel final : public IPanelDialogs {
 public:
  // core_ receives `this` before control_ and quit_ are initialised, since members are built in
  // declaration order. ShowDialog uses control_, so it must not be called until this constructor
  // has finished.
  CHeadlessPanel(CSettingsStore& store, const StartupOptions& options, ISoundSystem& sound,
                 CHeadlessOutput& out, const IClock& clock)
      : options_(options),
        out_(out),
        clock_(clock),
        core_(MakeCoreParts(store, options, sound, clock, this)) {}

  void ShowDialog(const DialogRequest& request, int window) override;

  int Run(int consoleFd, const std::atomic<bool>& stop);

 private:
  void Show(const CoreEvent& event);
  // Nothing else here calls Poll, so an event caused by a command is printed by a later ShowAll,
  // after the command's reply.
  void ShowAll() {
    for (const CoreEvent& e : core_.Poll()) Show(e);
  }
  // The reply lines of one command.
  std::vector<std::string> Execute(const ConsoleCommand& command);
  std::vector<std::string> AudioCommand(const ConsoleCommand& command);
  std::vector<std::string> KeyCommand(const ConsoleCommand& command);
  std::vector<std::string> KeyList() const;
  // The page line and the keys of one window's current page.
  void KeyListOf(const CSelectorPanel& panel, int window, std::vector<std::string>& lines) const;
  std::vector<std::string> ControlList() const;
  std::vector<std::string> WindowCommand(const ConsoleCommand& command);
  void HandleConsole(CConsoleReader& console);
  std::vector<std::string> HandleControlLine(const std::string& line);

  const StartupOptions& options_;
  CHeadlessOutput& out_;
  const IClock& clock_;
  CPanelCore core_;
  CControlSocketServer control_;
  bool quit_ = false;
};

// The JSON broadcast comes before the filters, so socket clients also receive the events that the
// text output leaves out.
void CHeadlessPanel::Show(const CoreEvent& event) {
  control_.Broadcast(FormatEventJson(event));
  // Blink ticks and key-state bookkeeping are for drawing; `keys` and
  // `controls` show the result.
  if (std::holds_alternative<ev::KeysChanged>(event.body)) return;
  const auto* request = std::get_if<ev::WindowRequest>(&event.body);
  if (request != nullptr && std::holds_alternative<req::ControlKeysChanged>(request->body)) return;
  const std::string line = FormatEventLine(event);
  if (!line.empty()) out_.Line(line);
  if (const auto* question = std::get_if<ev::UpdateQuestion>(&event.body)) {
    // Declined as the dialog was shown (ShowDialog).
    out_.Line("update " + VersionWordText(question->version) + " optional: declined");
  }
}

// Called by the core through IPanelDialogs. Where this method answers a dialog, it does so with
// AnswerDialog before it returns, using the window number the request came with. Other dialogs are
// printed and broadcast but get no answer here.
void CHeadlessPanel::ShowDialog(const DialogRequest& request, int window) {
  // The update's question and progress print as their events do; nobody
  // is there to ask, so optional updates are declined.
  if (std::holds_alternative<dlg::UpdateQuestion>(request)) {
    core_.AnswerDialog(answer::UpdateQuestion{false}, window);
    return;
  }
  if (std::holds_alternative<dlg::UpdateProgress>(request)) return;
  const std::string line = FormatDialogLine(request, window);
  out_.Line(line);
  control_.Broadcast(FormatDialogJson(request, window, line));
  if (std::holds_alternative<dlg::Configuration>(request)) {
    core_.AnswerDialog(answer::ConfigurationClosed{false}, window);
  } else if (std::holds_alternative<dlg::ShutdownQuestion>(request)) {
    out_.Line("shutdown question answered no (nobody to ask)");
    core_.AnswerDialog(answer::ShutdownQuestion{false}, window);
  }
}

// Reached through Execute's default case, so a kind that no other case names ends here and gives
// no reply. The setters return an empty list too: nothing is printed on the console or sent to the
// socket client for them.
std::vector<std::string> CHeadlessPanel::AudioCommand(const ConsoleCommand& command) {
  switch (command.kind) {
    case ConsoleCommand::kCapture:
      core_.SetCapture(command.value != 0);
      return {};
    case ConsoleCommand::kSpeaker:
      core_.SetSpeaker(command.value != 0);
      return {};
    case ConsoleCommand::kVolume:
      core_.SetOutputVolume(command.value);
      return {};
    case ConsoleCommand::kAudioRestart:
      core_.RestartAudio();
      return {};
    case ConsoleCommand::kAudioStats: {
      const VoiceStatistics s = core_.AudioCounters();
      return {"audio stats received=" + std::to_string(s.packetsReceived) + " lost=" +
              std::to_string(s.packetsLost) + " bytes-sent=" + std::to_string(s.bytesSent) +
              " bytes-received=" + std::to_string(s.bytesReceived) + " underruns=" +
              std::to_string(s.underruns) + " buffered-ms=" + std::to_string(s.playoutBufferedMs) +
              " device-latency-ms=" + std::to_string(s.deviceLatencyMs)};
    }
    default:
      return {};
  }
}

// "key <index> '<label name>' label=<L> mode=<m> state=<s> blink=on|off
// indication=0|1[ disabled][ hidden]" for every key of the main window's
// current page, then (with a split-screen window) "split-screen page ..." and
// its page's keys. State bit 0 is part A (the single part, or the listen part
// of a talk-and-listen key), bit 1 part B (the talk part of a talk-and-listen
// key).
std::vector<std::string> CHeadlessPanel::KeyList() const {
  if (core_.Selectors() == nullptr) return {"keys unavailable (panel not open)"};
  std::vector<std::string> lines;
  size_t keys = 0;
  for (int window : {kMainWindow, kSplitWindow}) {
    const CSelectorPanel* panel = core_.Selectors(window);
    if (panel == nullptr) continue;
    // KeyListOf adds one page line before its keys, so the growth less one is the number of keys.
    // With 2 lines before and 15 after, 15 - 2 - 1 gives 12 keys.
    const size_t before = lines.size();
    KeyListOf(*panel, window, lines);
    keys += lines.size() - before - 1;
  }
  // Marks the end of the list for a reader that takes replies line by line; it comes even when no
  // key was listed.
  lines.push_back("keys end, " + std::to_string(keys) + " keys");
  return lines;
}

void CHeadlessPanel::KeyListOf(const CSelectorPanel& panel, int window,
                               std::vector<std::string>& lines) const {
  const SelectorLayoutOutput& layout = core_.CurrentLayout(window);
  lines.push_back(std::string(window == kSplitWindow ? "split-screen page " : "page ") +
                  std::to_string(layout.page + 1) + " of " +
                  std::to_string(layout.pages.starts.size()));
  for (int i = panel.FirstSelector(); i < panel.EndSelector(); ++i) {
    const PanelKey& k = panel.Key(i);
    // Row and page breaks only shape the layout. A key hidden by an option
    // has no place on any page; it is listed (marked hidden) with the page
    // its index falls in, so that its state can still be seen.
    const bool listed = k.onPage || (k.hiddenByOption && layout.pages.PageOf(i) == layout.page);
    if (!k.exists || !listed || k.emptyPosition == EmptyPosition::kRowBreak ||
        k.emptyPosition == EmptyPosition::kPageBreak) {
      continue;
    }
    std::string line =
        "key " + std::to_string(i) + " '" + EscapeText(k.texts[kTextName], '\'') +
        "' label=" + std::to_string(k.assignment.LabelId()) + " mode=" + std::to_string(k.keyMode) +
        " state=" + std::to_string(k.State()) + " blink=" + (k.blink.Blinking() ? "on" : "off") +
        " indication=" + (k.indication ? "1" : "0");
    if (k.disabled) line += " disabled";
    if (k.hidden || k.hiddenByOption) line += " hidden";
    lines.push_back(line);
  }
}

// "control <key> look=<look> [disabled]" for every control key shown.
std::vector<std::string> CHeadlessPanel::ControlList() const {
  const PanelWindowLogic* window = core_.Window();
  if (window == nullptr) return {"controls unavailable (panel not open)"};
  std::vector<std::string> lines;
  const auto& keys = window->ControlKeys();
  for (int key = 0; key < kControlKeyCount; ++key) {
    const ControlKeyState& k = keys[static_cast<size_t>(key)];
    if (!k.Shown()) continue;
    lines.push_back("control " + std::to_string(key) + " look=" + std::to_string(k.look) +
                    " command=" + std::to_string(k.command) + (k.disabled ? " disabled" : ""));
  }
  lines.push_back("controls end, master volume " + std::to_string(window->MasterVolume()) +
                  (window->ControlsShown() ? "" : ", compact"));
  return lines;
}

std::vector<std::string> CHeadlessPanel::WindowCommand(const ConsoleCommand& command) {
  if (core_.Window() == nullptr) return {"window unavailable (panel not open)"};
  switch (command.kind) {
    case ConsoleCommand::kControls:
      return ControlList();
    case ConsoleCommand::kPage:
      // command.value is 1 or -1 from the parser, and its sign also picks the word in the refusal.
      // On success the reply gives the page reached, counted from 1.
      if (!core_.TurnPage(command.value)) {
        return {"page " + std::string(command.value > 0 ? "next" : "prev") +
                " unavailable (no such page)"};
      }
      return {"page " + std::to_string(core_.Page() + 1)};
    case ConsoleCommand::kControl: {
      // The index is not checked here because the parser admits just 0 to kControlKeyCount - 1;
      // another caller would have to keep to that range. The state is copied before the click,
      // which may change it.
      const ControlKeyState k = core_.Window()->ControlKeys()[static_cast<size_t>(command.index)];
      if (!k.Shown() || k.disabled) {
        return {"control " + std::to_string(command.index) + " unavailable (not shown)"};
      }
      core_.ControlKeyClicked(command.index);
      return {"clicked control " + std::to_string(command.index)};
    }
    case ConsoleCommand::kWindow:
      core_.WindowCommand(static_cast<uint32_t>(command.value), 0);
      return {"window command " + std::to_string(command.value)};
    case ConsoleCommand::kAssign:
      if (!core_.NewSelector(command.labelId, command.value)) {
        return {"assign unavailable (not in the assignment mode)"};
      }
      return {"assigned " + std::to_string(command.labelId)};
    default:
      return {};
  }
}

std::vector<std::string> CHeadlessPanel::KeyCommand(const ConsoleCommand& command) {
  switch (command.kind) {
    case ConsoleCommand::kKeys:
      return KeyList();
    case ConsoleCommand::kPress:
      return {core_.PressSelector(command.index, command.zone)
                  ? "pressed " + std::to_string(command.index)
                  : "press " + std::to_string(command.index) + " unavailable (no such key)"};
    case ConsoleCommand::kRelease:
      return {core_.ReleaseSelector(command.index)
                  ? "released " + std::to_string(command.index)
                  : "release " + std::to_string(command.index) + " unavailable (no such key)"};
    case ConsoleCommand::kMode: {
      // The reply is read back from the panel after the command, so it gives the mode now in force
      // rather than the one asked for.
      const bool taken = core_.SelectorCommand(static_cast<uint32_t>(command.value), 0);
      const CSelectorPanel* panel = core_.Selectors();
      if (!taken || panel == nullptr) return {"mode unavailable (panel not open)"};
      return {"mode " + std::to_string(static_cast<int>(panel->Modes().Mode()))};
    }
    case ConsoleCommand::kHotKey: {
      HotKeyModifiers mods;
      mods.alt = command.alt;
      mods.ctrl = command.ctrl;
      mods.shift = command.shift;
      const bool consumed = core_.HotKey(static_cast<uint8_t>(command.value), command.down, mods);
      return {std::string("hotkey ") + (command.down ? "down " : "up ") +
              std::to_string(command.value) + (consumed ? " taken" : " not registered")};
    }
    default:
      return {};
  }
}

// Shared by HandleConsole and HandleControlLine, which differ in how they deliver the returned
// lines. A new command kind needs a case here, or it falls through to AudioCommand and is silently
// ignored.
std::vector<std::string> CHeadlessPanel::Execute(const ConsoleCommand& command) {
  switch (command.kind) {
    case ConsoleCommand::kKeys:
    case ConsoleCommand::kPress:
    case ConsoleCommand::kRelease:
    case ConsoleCommand::kMode:
    case ConsoleCommand::kHotKey:
      return KeyCommand(command);
    case ConsoleCommand::kPage:
    case ConsoleCommand::kControl:
    case ConsoleCommand::kControls:
    case ConsoleCommand::kWindow:
    case ConsoleCommand::kAssign:
      return WindowCommand(command);
    case ConsoleCommand::kQuit:
      // Nothing is shut down at this point; Run notices the flag and ends the core in order.
      quit_ = true;
      return {};
    case ConsoleCommand::kRequest: {
      const bool sent = core_.SendRequest(command.request);
      return {"request " + command.requestName + " " + std::to_string(command.labelId) +
              (sent ? " sent" : " dropped (not logged in)")};
    }
    default:
      return AudioCommand(command);
  }
}

// Runs the complete lines available now and returns when there are none, so it does not wait for
// input. The test of quit_ leaves lines that follow `quit` unexecuted.
void CHeadlessPanel::HandleConsole(CConsoleReader& console) {
  while (!quit_) {
    const auto line = console.Next();
    if (!line) return;
    std::string error;
    const auto command = ParseConsoleCommand(*line, error);
    if (!command) {
      if (!error.empty()) out_.Line("error " + error);
      continue;
    }
    for (const std::string& reply : Execute(*command)) out_.Line(reply);
  }
}

// The handler for one socket line: the same parse and Execute as the console, with each reply
// wrapped as a JSON object. An empty list means the client hears nothing, as for a blank line or
// an audio setter.
std::vector<std::string> CHeadlessPanel::HandleControlLine(const std::string& line) {
  std::string error;
  const auto command = ParseConsoleCommand(line, error);
  if (!command) {
    if (error.empty()) return {};
    return {ControlErrorJson(error)};
  }
  std::vector<std::string> replies;
  for (const std::string& reply : Execute(*command)) replies.push_back(ControlReplyJson(reply));
  // Execute gives no reply to quit, so the socket client gets this one; it is queued before Run
  // closes the socket.
  if (command->kind == ConsoleCommand::kQuit) replies.push_back(ControlReplyJson("quitting"));
  return replies;
}

int CHeadlessPanel::Run(int consoleFd, const std::atomic<bool>& stop) {
  // The socket is opened before core_.Start(), so a failure here ends the run with nothing started
  // that would need a shutdown.
  if (!options_.controlSocketPath.empty()) {
    std::string error;
    if (!control_.Open(options_.controlSocketPath, error)) {
      out_.Line("error control socket: " + error);
      return 1;
    }
    out_.Line("control socket " + control_.Path());
  }
  CConsoleReader console(consoleFd);
  out_.Line("headless panel started");
  core_.Start();
  const CControlSocketServer::Handler handler = [this](const std::string& line) {
    return HandleControlLine(line);
  };
  while (!stop.load() && !quit_ && !core_.QuitRequested()) {
    ShowAll();
    HandleConsole(console);
    control_.Service(handler);
    // Without this, a quit read in this pass would still sit through the wait below.
    if (quit_) break;
    // Input, a socket client and anything the core has for us end the wait.
    std::vector<int> fds = {console.WaitHandle(), core_.WakeHandle()};
    for (int fd : control_.WaitHandles()) fds.push_back(fd);
    clock_.WaitMs(core_.NextWaitMs(), fds);
  }
  // Events raised during Shutdown are picked up by the one further ShowAll, and the socket is
  // closed after that so its clients still receive them.
  core_.Shutdown();
  ShowAll();
  out_.Line("headless panel ended");
  control_.Close();
  return 0;
}

std::atomic<bool> g_stopRequested{false};

// Storing to a lock-free atomic is among the few things a signal handler may do; printing or
// calling the core from here could deadlock.
extern "C" void OnStopSignal(int) {
  g_stopRequested.store(true);
}

}  // namespace

int RunHeadlessPanel(CSettingsStore& store, const StartupOptions& options, ISoundSystem& sound,
                     CHeadlessOutput& out, int consoleFd, const std::atomic<bool>& stop,
                     const IClock& clock) {
  CHeadlessPanel panel(store, options, sound, out, clock);
  return panel.Run(consoleFd, stop);
}

int RunHeadless(CSettingsStore& store, const StartupOptions& options, ISoundSystem& sound) {
  // An atomic that used a lock could not be written from a signal handler, so the build fails
  // where bool is not lock-free.
  static_assert(std::atomic<bool>::is_always_lock_free);
  // Zeroed flags leave the handlers installed after the first signal, so a second SIGINT during
  // shutdown sets the flag again instead of killing the process.
  struct sigaction action {};
  action.sa_handler = OnStopSignal;
  sigemptyset(&action.sa_mask);
  sigaction(SIGINT, &action, nullptr);
  sigaction(SIGTERM, &action, nullptr);
  CHeadlessOutput out(stdout);
  return RunHeadlessPanel(store, options, sound, out, STDIN_FILENO, g_stopRequested);
}

}  // namespace cp
