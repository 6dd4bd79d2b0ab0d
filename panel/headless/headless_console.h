// The headless panel's small command language on standard input, one
// command a line:
//   talk <label>   talk-off <label>   listen <label>   listen-off <label>
//   capture on|off   speaker on|off   volume <N>   audio restart   audio stats
//   press <selector index> [zone]   release <selector index>   keys
//   mode party-line|assign|arrange
//   hotkey down|up <code> [alt+ctrl+shift]
//   page next|prev   control <key 0-24>   controls
//   window <command>   (compact, expand, always-on-top, status-strip,
//     microphone, speaker, select-microphone, master-volume-up,
//     master-volume-down, selector-volume-reset, reveal-inactive,
//     statistics, logout)
//   assign <label> talk|listen|both   (the assignment mode's new selector)
//   logout   quit
// Label IDs are decimal, 10000 to 29999.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "session/dispatch/panel_requests.h"

namespace cp {

struct ConsoleCommand {
  enum Kind {
    kRequest,
    kQuit,
    kCapture,  // value 1 on, 0 off
    kSpeaker,  // value 1 on, 0 off
    kVolume,   // value: output level, hundredths of a dB, -5000 to 0
    kAudioRestart,
    kAudioStats,
    kPress,    // index, zone (-1: none given)
    kRelease,  // index
    kKeys,
    kMode,      // value: the mode's command
    kHotKey,    // value: key code; down; modifiers
    kPage,      // value: +1 next, -1 previous
    kControl,   // index: control key 0-24
    kControls,  // list the control keys
    kWindow,    // value: the window command
    kAssign,    // labelId, value: selector mode 1-3
  } kind = kRequest;
  PanelRequest request;     // for kRequest
  std::string requestName;  // "SELECTOR_TALK_ON" ...
  uint16_t labelId = 0;
  int value = 0;   // for the audio commands
  int index = -1;  // selector index of press / release
  int zone = -1;
  bool down = false;
  bool alt = false;
  bool ctrl = false;
  bool shift = false;
};

// Lowest output level "volume" accepts (hundredths of a dB).
inline constexpr int kConsoleVolumeMin = -5000;

// Empty for a blank line; `error` tells what is wrong with any other line
// that is not a command.
std::optional<ConsoleCommand> ParseConsoleCommand(std::string_view line, std::string& error);

// Reads lines from a file descriptor without blocking. Lines longer than
// 256 characters are dropped; end of input stops reading for good.
class CConsoleReader {
 public:
  explicit CConsoleReader(int fd) : fd_(fd) {}
  // The next complete line, if one is available now.
  std::optional<std::string> Next();
  // The descriptor to wait on for more input; -1 once the input has ended.
  int WaitHandle() const { return ended_ ? -1 : fd_; }

 private:
  int fd_;
  bool ended_ = false;
  bool overlong_ = false;
  std::string pending_;
};

}  // namespace cp
