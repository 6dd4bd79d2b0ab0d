// What the headless panel prints: one readable line per event on standard
// output, flushed at once, so that a controlling program (or a test) can
// follow it; and the same events as JSON objects for the control socket.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/core_events.h"

namespace cp {

class CHeadlessOutput {
 public:
  explicit CHeadlessOutput(std::FILE* stream = stdout) : stream_(stream) {}
  // Every line goes to `observer` instead of a stream (tests).
  explicit CHeadlessOutput(std::function<void(const std::string&)> observer)
      : stream_(nullptr), observer_(std::move(observer)) {}
  // Writes `line` and a newline, then flushes; safe from any thread. A
  // control character or invalid UTF-8 that reached `line` unescaped is
  // written escaped (as EscapeText does, backslashes left alone), so that
  // one call is always one line on the terminal.
  void Line(const std::string& line);

 private:
  std::mutex lock_;
  std::FILE* stream_;
  std::function<void(const std::string&)> observer_;
};

// Text from the server made safe to print in one line: a backslash becomes
// \\, newline, carriage return and tab become \n, \r and \t, every other
// control character (U+0000-U+001F, U+007F and the C1 controls
// U+0080-U+009F) and every byte that is not part of valid UTF-8 becomes
// \xNN (two lower-case hex digits per byte). `quote`, when not NUL, is
// written as \xNN as well, so that a text printed between quotes cannot
// close them early. Valid UTF-8 otherwise passes unchanged.
std::string EscapeText(std::string_view text, char quote = '\0');

// "selector status label=10002 status=2 state=1", "rebuild selectors",
// "state 4 logged in" and the like: one readable line per event; empty for
// an event that prints nothing.
std::string FormatEventLine(const CoreEvent& event);

// The event as one JSON object (no newline): "event" (its name), "command"
// when it came from a panel command, its fields, and "text", the readable
// line.
std::string FormatEventJson(const CoreEvent& event);

// A dialog the core asks the headless panel to show, as a line ("window
// assignment-window 1", "window dial-pad 3 123") and as a JSON object for
// the control socket ("event": "DIALOG").
std::string FormatDialogLine(const DialogRequest& request, int window);
std::string FormatDialogJson(const DialogRequest& request, int window, const std::string& line);

// "state 5 failed: <error text>": a session state with its name and, when
// given, the error text.
std::string FormatSessionState(int32_t state, const std::string& errorText);

}  // namespace cp
