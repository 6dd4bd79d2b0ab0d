// What the headless panel prints: one readable line per event on standard
// output, flushed at once, so that a controlling program (or a test) can
// follow it; and the same events as JSON objects for the control socket.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <mutex>
#include <string>

#include "core/core_events.h"

namespace cp {

class CHeadlessOutput {
 public:
  explicit CHeadlessOutput(std::FILE* stream = stdout) : stream_(stream) {}
  // Every line goes to `observer` instead of a stream (tests).
  explicit CHeadlessOutput(std::function<void(const std::string&)> observer)
      : stream_(nullptr), observer_(std::move(observer)) {}
  // Writes `line` and a newline, then flushes; safe from any thread.
  void Line(const std::string& line);

 private:
  std::mutex lock_;
  std::FILE* stream_;
  std::function<void(const std::string&)> observer_;
};

// "selector status label=10002 status=2 state=1", "rebuild selectors",
// "state 4 logged in" and the like: one readable line per event; empty for
// an event that prints nothing.
std::string FormatEventLine(const CoreEvent& event);

// The event as one JSON object (no newline): "event" (its name), "command"
// when it came from a panel command, its fields, and "text", the readable
// line.
std::string FormatEventJson(const CoreEvent& event);

// "state 5 failed: <error text>": a session state with its name and, when
// given, the error text.
std::string FormatSessionState(int32_t state, const std::string& errorText);

}  // namespace cp
