// The panel without windows ("/headless"): a thin console on the panel core,
// which runs the login-then-panel cycle (automatic login, re-connection,
// audio) exactly as the windowed program does.
//
// Standard output receives one readable line per core event ("state 4
// logged in", "selector status label=10002 status=2 state=1", "rebuild
// selectors") and per console reply; standard input takes the commands of
// headless_console.h. With "/control_socket PATH" the same commands are
// taken on a local socket that also receives every event as a JSON line
// (headless_control_socket.h). Optional updates are declined, mandatory ones
// downloaded (and launched only when their signature verifies). SIGINT and
// SIGTERM end it, logging out first.
#pragma once

#include <atomic>

#include "audio/sound_system.h"
#include "runtime/clock.h"

namespace cp {

class CSettingsStore;
class CHeadlessOutput;
struct StartupOptions;

// Runs until `stop` is set, "quit" is read, or an update installer has been
// launched. Returns the process exit code: 0, or 1 when the control socket
// could not be opened.
int RunHeadlessPanel(CSettingsStore& store, const StartupOptions& options, ISoundSystem& sound,
                     CHeadlessOutput& out, int consoleFd, const std::atomic<bool>& stop,
                     const IClock& clock = SystemClock::Instance());

// The program's headless run: SIGINT/SIGTERM handlers, standard input and
// output.
int RunHeadless(CSettingsStore& store, const StartupOptions& options, ISoundSystem& sound);

}  // namespace cp
