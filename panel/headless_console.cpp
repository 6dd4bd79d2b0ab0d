#include "panel/headless_console.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "config/label_info.h"
#include "panel/command_line.h"
#include "runtime/text.h"

namespace cp {
namespace {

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

}  // namespace

std::optional<ConsoleCommand> ParseConsoleCommand(std::string_view line, std::string& error) {
  const std::string text = Trim(line);
  if (text.empty()) return std::nullopt;
  const size_t space = text.find_first_of(" \t");
  const std::string verb = AsciiLower(text.substr(0, space));
  const std::string argument = space == std::string::npos ? "" : Trim(text.substr(space));
  if (verb == "quit" && argument.empty()) return ConsoleCommand{ConsoleCommand::kQuit, {}, {}, 0};
  for (const Verb& v : kVerbs) {
    if (verb != v.word) continue;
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
  error = "unknown command (talk, talk-off, listen, listen-off <label>; quit)";
  return std::nullopt;
}

std::optional<std::string> CConsoleReader::Next() {
  for (;;) {
    const size_t newline = pending_.find('\n');
    if (newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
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
    if (::poll(&p, 1, 0) <= 0 || (p.revents & (POLLIN | POLLHUP)) == 0) return std::nullopt;
    char buffer[512];
    const ssize_t n = ::read(fd_, buffer, sizeof(buffer));
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) return std::nullopt;
    if (n <= 0) {
      ended_ = true;
      return std::nullopt;
    }
    pending_.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace cp
