/*
 * Turns a line of text into a ConsoleCommand and gathers such lines from a descriptor without
 * waiting for input. ParseConsoleCommand splits off the verb and offers it to the audio commands,
 * then to the key and window commands, and last to the table of talk and listen verbs. The audio
 * and key stages answer in one of three ways: a command, nothing with an error text for a
 * malformed command of their own, or nothing with an empty error to let the next stage try.
 * CConsoleReader keeps the bytes read so far and returns one finished line per call, so its caller
 * asks again until it gets none.
 */
#include "panel/headless/headless_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "config/label_info.h"
#include "panel/command_line.h"
#include "panel/logic/panel_types.h"
#include "panel/logic/selector_panel.h"
#include "panel/logic/window_commands.h"
#include "runtime/text.h"

namespace cp {
namespace {

// Counted without the newline: a line of 256 characters is accepted, one of 257 is dropped.
constexpr size_t kMaxLineChars = 256;

struct Verb {
  const char* word;
  MessageId identifier;
  const char* name;
  uint8_t function;
};

constexpr Verb kVerbs[] = {
    {"talk", SELECTOR_TALK_ON, "SELECTOR_TALK_ON", kSelectorFunctionTalk},
    {"talk-off", SELECTOR_TALK_OFF, "SELECTOR_TALK_OFF", kSelectorFunctionTalk},
    {"listen", SELECTOR_LISTEN_ON, "SELECTOR_LISTEN_ON", kSelectorFunctionListen},
    {"listen-off", SELECTOR_LISTEN_OFF, "SELECTOR_LISTEN_OFF", kSelectorFunctionListen},
};

std::optional<ConsoleCommand> MakeAudioCommand(ConsoleCommand::Kind kind, int value) {
  ConsoleCommand c;
  c.kind = kind;
  c.value = value;
  return c;
}

// The audio commands; none (with `error` empty) when `verb` is not one.
std::optional<ConsoleCommand> ParseAudioCommand(const std::string& verb,
                                                const std::string& argument, std::string& error) {
  if (verb == "capture" || verb == "speaker") {
    const auto kind = verb == "capture" ? ConsoleCommand::kCapture : ConsoleCommand::kSpeaker;
    if (argument == "on") return MakeAudioCommand(kind, 1);
    if (argument == "off") return MakeAudioCommand(kind, 0);
    error = "expected " + verb + " on|off";
    return std::nullopt;
  }
  if (verb == "volume") {
    // 0 or a negative number of at most four digits.
    const bool negative = argument.starts_with('-');
    // The sign is set aside and the rest checked and converted. `-600` gives digits `600`,
    // magnitude 600 and value -600; `-5000` still passes, `-5001` fails the lower limit, and `5`
    // fails because a number without a sign must be 0.
    const std::string digits = negative ? argument.substr(1) : argument;
    const bool ok = !digits.empty() && digits.size() <= 4 &&
                    digits.find_first_not_of("0123456789") == std::string::npos;
    const int magnitude = ok ? DecimalToInt(digits) : -1;
    if (!ok || (!negative && magnitude != 0) || -magnitude < kConsoleVolumeMin) {
      error = "expected a volume from -5000 to 0 (hundredths of a dB)";
      return std::nullopt;
    }
    return MakeAudioCommand(ConsoleCommand::kVolume, -magnitude);
  }
  if (verb == "audio") {
    if (argument == "restart") return MakeAudioCommand(ConsoleCommand::kAudioRestart, 0);
    if (argument == "stats") return MakeAudioCommand(ConsoleCommand::kAudioStats, 0);
    error = "expected audio restart|stats";
    return std::nullopt;
  }
  return std::nullopt;
}

// A decimal of at most `digits` digits in [min, max], else -1.
int SmallNumber(const std::string& text, size_t digits, int min, int max) {
  // The length is checked before the conversion, so a long run of digits cannot overflow. Leading
  // zeros count: with four digits allowed, `0012` is 12 and `00012` is refused. -1 can mean
  // failure because the callers' ranges start at 0 or above.
  if (text.empty() || text.size() > digits ||
      text.find_first_not_of("0123456789") != std::string::npos) {
    return -1;
  }
  const int v = DecimalToInt(text);
  return v >= min && v <= max ? v : -1;
}

struct WindowVerb {
  const char* word;
  uint32_t command;
};
// ParseKeyCommand takes a command value of 0 to mean that no word matched, so a row whose command
// is 0 could never be chosen.
constexpr WindowVerb kWindowVerbs[] = {
    {"compact", window_commands::IDM_COMPACT},
    {"expand", window_commands::IDM_EXPAND},
    {"always-on-top", window_commands::IDM_ALWAYS_ON_TOP},
    {"status-strip", window_commands::IDM_STATUS_WINDOW},
    {"microphone", window_commands::IDM_MICROPHONE},
    {"speaker", window_commands::IDM_SPEAKER},
    {"select-microphone", window_commands::IDM_SELECT_MICROPHONE},
    {"master-volume-up", window_commands::IDM_MASTER_VOLUME_UP},
    {"master-volume-down", window_commands::IDM_MASTER_VOLUME_DOWN},
    {"selector-volume-reset", window_commands::IDM_SELECTOR_VOLUME_RESET},
    {"reveal-inactive", window_commands::IDM_REVEAL_INACTIVE_SELECTORS_BUTTON},
    {"statistics", window_commands::IDM_STATISTICS},
    {"logout", window_commands::IDM_LOGOUT},
};

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    const size_t start = i;
    while (i < text.size() && text[i] != ' ' && text[i] != '\t') ++i;
    // Blanks at the end leave i equal to start, so no empty word is added; ` 12  1 ` gives `12`
    // and `1`.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// The selector-key commands; none (with `error` empty) when `verb` is not one.
std::optional<ConsoleCommand> ParseKeyCommand(const std::string& verb, const std::string& argument,
                                              std::string& error) {
  const std::vector<std::string> w = Words(argument);
  ConsoleCommand c;
  if (verb == "keys") {
    if (!w.empty()) error = "expected keys without arguments";
    c.kind = ConsoleCommand::kKeys;
    return error.empty() ? std::optional(c) : std::nullopt;
  }
  if (verb == "press" || verb == "release") {
    c.kind = verb == "press" ? ConsoleCommand::kPress : ConsoleCommand::kRelease;
    const size_t most = verb == "press" ? 2 : 1;
    c.index = w.empty() ? -1 : SmallNumber(w[0], 4, 0, 1099);
    c.zone = w.size() == 2 ? SmallNumber(w[1], 1, 0, 2) : -1;
    // A zone of -1 is correct when no zone was given, so it counts as an error just when two words
    // are present: `press 12` gives index 12 and zone -1, while `press 12 3` is refused.
    if (w.empty() || w.size() > most || c.index < 0 || (w.size() == 2 && c.zone < 0)) {
      error = verb == "press" ? "expected press <selector index 0-1099> [zone 0-2]"
                              : "expected release <selector index 0-1099>";
      return std::nullopt;
    }
    return c;
  }
  if (verb == "mode") {
    c.kind = ConsoleCommand::kMode;
    if (w.size() == 1 && w[0] == "party-line") c.value = selector_commands::IDM_PARTY_LINE_MODE;
    if (w.size() == 1 && w[0] == "assign") c.value = selector_commands::IDM_ASSIGNMENT_MODE;
    if (w.size() == 1 && w[0] == "arrange") c.value = selector_commands::IDM_ARRANGE_MODE;
    if (c.value == 0) {
      error = "expected mode party-line|assign|arrange";
      return std::nullopt;
    }
    return c;
  }
  if (verb == "page") {
    c.kind = ConsoleCommand::kPage;
    if (w.size() == 1 && w[0] == "next") c.value = 1;
    if (w.size() == 1 && (w[0] == "prev" || w[0] == "previous")) c.value = -1;
    if (c.value == 0) error = "expected page next|prev";
    return error.empty() ? std::optional(c) : std::nullopt;
  }
  if (verb == "controls") {
    c.kind = ConsoleCommand::kControls;
    if (!w.empty()) error = "expected controls without arguments";
    return error.empty() ? std::optional(c) : std::nullopt;
  }
  if (verb == "control") {
    c.kind = ConsoleCommand::kControl;
    c.index = w.size() == 1 ? SmallNumber(w[0], 2, 0, kControlKeyCount - 1) : -1;
    if (c.index < 0) error = "expected control <key 0-24>";
    return error.empty() ? std::optional(c) : std::nullopt;
  }
  if (verb == "assign") {
    c.kind = ConsoleCommand::kAssign;
    const int label = w.size() == 2 ? SmallNumber(w[0], 5, kFirstLabelId, kLastLabelId) : -1;
    if (w.size() == 2) c.value = w[1] == "talk" ? 1 : w[1] == "listen" ? 2 : w[1] == "both" ? 3 : 0;
    if (label < 0 || c.value == 0) {
      error = "expected assign <label 10000-29999> talk|listen|both";
      return std::nullopt;
    }
    c.labelId = static_cast<uint16_t>(label);
    return c;
  }
  if (verb == "window" || verb == "logout") {
    c.kind = ConsoleCommand::kWindow;
    const std::string name = verb == "logout" && w.empty() ? "logout" : w.size() == 1 ? w[0] : "";
    for (const WindowVerb& v : kWindowVerbs) {
      if (name == v.word) c.value = static_cast<int>(v.command);
    }
    if (c.value == 0) {
      error = verb == "logout" ? "expected logout without arguments"
                               : "expected window compact|expand|always-on-top|status-strip|"
                                 "microphone|speaker|select-microphone|master-volume-up|"
                                 "master-volume-down|selector-volume-reset|reveal-inactive|"
                                 "statistics|logout";
    }
    return error.empty() ? std::optional(c) : std::nullopt;
  }
  if (verb == "hotkey") {
    c.kind = ConsoleCommand::kHotKey;
    bool ok = (w.size() == 2 || w.size() == 3) && (w[0] == "down" || w[0] == "up");
    c.down = ok && w[0] == "down";
    c.value = ok ? SmallNumber(w[1], 3, 1, 255) : -1;
    ok = ok && c.value > 0;
    if (ok && w.size() == 3) {
      const std::string& mods = w[2];
      size_t start = 0;
      // Each turn takes the text up to the next plus sign. `ctrl+alt` gives `ctrl`, then start 5
      // and `alt`; `alt+` leaves start equal to the size, and the empty last part is refused. The
      // <= in the condition is what lets that part be seen.
      while (ok && start <= mods.size()) {
        const size_t plus = mods.find('+', start);
        const std::string m =
            mods.substr(start, plus == std::string::npos ? std::string::npos : plus - start);
        if (m == "alt") {
          c.alt = true;
        } else if (m == "ctrl") {
          c.ctrl = true;
        } else if (m == "shift") {
          c.shift = true;
        } else {
          ok = false;
        }
        if (plus == std::string::npos) break;
        start = plus + 1;
      }
    }
    if (!ok) {
      error = "expected hotkey down|up <code 1-255> [alt+ctrl+shift]";
      return std::nullopt;
    }
    return c;
  }
  return std::nullopt;
}

}  // namespace

// `error` must be empty on entry: the tests between the stages take any text in it as a failure of
// the stage just tried and could refuse a good command.
std::optional<ConsoleCommand> ParseConsoleCommand(std::string_view line, std::string& error) {
  const std::string text = Trim(line);
  if (text.empty()) return std::nullopt;
  const size_t space = text.find_first_of(" \t");
  const std::string verb = AsciiLower(text.substr(0, space));
  const std::string argument = space == std::string::npos ? "" : Trim(text.substr(space));
  // `quit` followed by anything matches no later stage either, so it ends as an unknown command
  // and the panel keeps running.
  if (verb == "quit" && argument.empty()) return ConsoleCommand{ConsoleCommand::kQuit, {}, {}, 0};
  if (auto audio = ParseAudioCommand(verb, AsciiLower(argument), error)) return audio;
  // Stops here when the verb belonged to the audio commands but its argument was wrong; going on
  // would replace the precise message with the unknown-command one.
  if (!error.empty()) return std::nullopt;
  if (auto key = ParseKeyCommand(verb, AsciiLower(argument), error)) return key;
  if (!error.empty()) return std::nullopt;
  for (const Verb& v : kVerbs) {
    if (verb != v.word) continue;
    // Limiting the text to five digits keeps the number small before it is converted; anything
    // else becomes -1 and fails the range test, which also makes the later cast to 16 bits exact.
    const bool digits = !argument.empty() && argument.size() <= 5 &&
                        argument.find_first_not_of("0123456789") == std::string::npos;
    const int label = digits ? DecimalToInt(argument) : -1;
    if (!IsLabelIdInRange(label)) {
      error = "expected a label ID from 10000 to 29999";
      return std::nullopt;
    }
    ConsoleCommand c;
    c.labelId = static_cast<uint16_t>(label);
    c.requestName = v.name;
    c.request = SelectorRequest(v.identifier, MakeSelectorAssignment(c.labelId, v.function, false));
    return c;
  }
  error =
      "unknown command (talk, talk-off, listen, listen-off <label>; capture on|off; speaker "
      "on|off; volume <N>; audio restart|stats; press <i> [zone]; release <i>; keys; mode "
      "party-line|assign|arrange; hotkey down|up <code> [mods]; page next|prev; control <key>; "
      "controls; window <command>; assign <label> talk|listen|both; logout; quit)";
  return std::nullopt;
}

// Serves lines from pending_ first and touches the descriptor once no newline is left there, so
// several lines from one read come out over several calls.
std::optional<std::string> CConsoleReader::Next() {
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      // overlong_ marks this text as the tail of a line whose start was thrown away. For 600
      // characters, a first read of 512 is cleared below, the next brings the last 88 and the
      // newline, and those 88 are dropped here although they are short.
      if (overlong_ || line.size() > kMaxLineChars) {
        overlong_ = false;
        continue;
      }
      return line;
    }
    if (pending_.size() > kMaxLineChars) {
      pending_.clear();
      overlong_ = true;
    }
    if (ended_ || fd_ < 0) return std::nullopt;
    pollfd p{fd_, POLLIN, 0};
    // A timeout of 0 makes this a mere check. POLLHUP counts as readable so that read can return 0
    // and the end of input is noticed.
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
    // Text after the last newline stays in pending_ and is never returned, so a final command
    // needs its newline.
    if (n <= 0) {
      ended_ = true;
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace cp
