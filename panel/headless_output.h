// What the headless panel prints: one line per event on standard output,
// flushed at once, so that a controlling program (or a test) can follow it.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

#include "runtime/wake_event.h"
#include "session/dispatch/session_hooks.h"

namespace cp {

class CHeadlessOutput {
 public:
  explicit CHeadlessOutput(std::FILE* stream = stdout) : stream_(stream) {}
  // Writes `line` and a newline, then flushes; safe from any thread.
  void Line(const std::string& line);

 private:
  std::mutex lock_;
  std::FILE* stream_;
};

// "command 33003 IDM_SELECTOR_STATUS label=10002 status=2 state=1" and the
// like: the command, its name and its parameter decoded where it packs fields.
std::string FormatPanelCommand(uint32_t command, uint32_t parameter);

// "state 5 failed: <error text>": a session state with its name and, when
// given, the error text.
std::string FormatSessionState(int32_t state, const std::string& errorText);

// The headless "panel window": prints every command posted to it and
// remembers an audio change for the panel's loop to handle.
class CHeadlessCommandSink final : public IPanelCommandSink {
 public:
  explicit CHeadlessCommandSink(CHeadlessOutput& out) : out_(out) {}
  void PostPanelCommand(uint32_t command, uint32_t parameter) override;
  // True once after IDM_AUDIO_CHANGED was posted (several posts count once).
  bool TakeAudioChanged() {
    wake_.Reset();
    return audioChanged_.exchange(false);
  }
  // Readable once an audio change waits for the panel's loop.
  int WakeHandle() const { return wake_.Fd(); }

 private:
  CHeadlessOutput& out_;
  std::atomic<bool> audioChanged_{false};
  WakeEvent wake_;
};

}  // namespace cp
