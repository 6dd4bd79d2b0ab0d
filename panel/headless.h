// The panel without windows ("/headless"): the login-then-panel cycle of the
// windowed program, driven by its timers but with nothing shown.
//
// It logs in with the stored (or command-line) credentials as the login
// dialog does with automatic login: at once, when a login is due (checked
// every 100 ms), and on the automatic-login timer (5, 10, 15 s, then every
// 30 s) while logged out or failed. Once logged in it enables statistics and
// watches the connection every 100 ms; a lost connection returns to a fresh
// login, which the session's automatic re-connection makes due at once.
// Optional updates are declined, mandatory ones downloaded (and launched
// only when their signature verifies).
//
// Standard output receives one line per session state change ("state 4
// logged in"), per panel command ("command 33003 IDM_SELECTOR_STATUS ...")
// and per console request; standard input takes the commands of
// headless_console.h. SIGINT and SIGTERM end it, logging out first.
#pragma once

#include <atomic>

#include "runtime/clock.h"

namespace cp {

class CSettingsStore;
class CHeadlessOutput;
struct StartupOptions;

// Runs until `stop` is set, "quit" is read, or an update installer has been
// launched. Returns the process exit code (0).
int RunHeadlessPanel(CSettingsStore& store, const StartupOptions& options, CHeadlessOutput& out,
                     int consoleFd, const std::atomic<bool>& stop,
                     const IClock& clock = SystemClock::Instance());

// The program's headless run: SIGINT/SIGTERM handlers, standard input and
// output.
int RunHeadless(CSettingsStore& store, const StartupOptions& options);

}  // namespace cp
