#include "panel/command_line.h"

#include <unistd.h>

#include <cctype>
#include <climits>
#include <cstring>

#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {
namespace {

enum class Option {
  kProfile,
  kDebug,
  kNoDirectSound,
  kNoControls,
  kGroupPtt,
  kNoCallNotification,
  kModel,
  kIpAddress,
  kIpPort,
  kLoginName,
  kLoginPassword,
  kIpcEnable,
  kHeadless,
  kControlSocket,
};

struct OptionWord {
  const char* word;  // lower case
  Option option;
  bool takesValue;
  uint8_t model;
};

constexpr OptionWord kOptions[] = {
    {"/profile", Option::kProfile, true, 0},
    {"/debug", Option::kDebug, false, 0},
    {"/nodirectsound", Option::kNoDirectSound, false, 0},
    {"/nocontrols", Option::kNoControls, false, 0},
    {"/groupptt", Option::kGroupPtt, false, 0},
    {"/nocallnotification", Option::kNoCallNotification, false, 0},
    {"/modelk2", Option::kModel, false, 13},
    {"/modelk3", Option::kModel, false, 15},
    {"/modelk4", Option::kModel, false, 20},
    {"/modelk5", Option::kModel, false, 14},
    {"/modelk6", Option::kModel, false, 21},
    {"/modelk7", Option::kModel, false, 22},
    {"/ip_address", Option::kIpAddress, true, 0},
    {"/ip_port", Option::kIpPort, true, 0},
    {"/login_name", Option::kLoginName, true, 0},
    {"/login_password", Option::kLoginPassword, true, 0},
    {"/ipc_enable", Option::kIpcEnable, false, 0},
    {"/headless", Option::kHeadless, false, 0},
    {"/control_socket", Option::kControlSocket, true, 0},
};

const OptionWord* FindOption(const std::string& lowerWord) {
  for (const OptionWord& o : kOptions) {
    if (lowerWord == o.word) return &o;
  }
  return nullptr;
}

bool NeedsQuoting(std::string_view word) {
  if (word.empty()) return true;
  for (unsigned char c : word) {
    if (std::isspace(c) || c == '"' || c == '\\' || c == '$' || c == '`') return true;
  }
  return false;
}

std::string Quoted(std::string_view word) {
  std::string out = "\"";
  for (char c : word) {
    if (c == '"' || c == '\\' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace

int32_t DecimalToInt(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  int64_t value = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > int64_t{INT32_MAX} + 1) break;  // saturated below
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  if (value < INT32_MIN) return INT32_MIN;
  return static_cast<int32_t>(value);
}

std::string ProgramDirectoryOf(const std::string& programPath) {
  const size_t slash = programPath.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return programPath.substr(0, slash);
}

std::string BuildRestartCommandLine(const std::string& programPath,
                                    std::span<const std::string> arguments) {
  std::string line = Quoted(programPath);
  for (const std::string& arg : arguments) {
    line += ' ';
    line += NeedsQuoting(arg) ? Quoted(arg) : arg;
  }
  return Utf8Cut(line, kRestartCommandLineChars);
}

CommandLine ParseCommandLine(const std::string& programPath,
                             std::span<const std::string> arguments) {
  CommandLine cl;
  StartupOptions& o = cl.options;
  o.programPath = programPath;
  o.programDirectory = ProgramDirectoryOf(programPath);
  o.restartCommandLine = BuildRestartCommandLine(programPath, arguments);

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string word = AsciiLower(arguments[i]);
    const OptionWord* opt = FindOption(word);
    if (!opt) continue;  // unknown words are ignored silently
    const std::string* value = nullptr;
    if (opt->takesValue) {
      if (i + 1 >= arguments.size()) {
        LogMessage("WARNING: Command-line option %s has no value and is ignored", word.c_str());
        break;
      }
      value = &arguments[++i];
    }
    switch (opt->option) {
      case Option::kProfile:
        cl.profile = Utf8Cut(*value, kProfileOptionChars);
        break;
      case Option::kDebug:
        o.debugLog = true;
        break;
      case Option::kNoDirectSound:
        break;
      case Option::kNoControls:
        o.noControls = true;
        break;
      case Option::kGroupPtt:
        o.groupPtt = true;
        break;
      case Option::kNoCallNotification:
        o.noCallNotification = true;
        break;
      case Option::kModel:
        o.panelModel = opt->model;
        break;
      case Option::kIpAddress:
        cl.serverAddress = Utf8Cut(*value, kServerAddressOptionChars);
        break;
      case Option::kIpPort:
        cl.serverPort = static_cast<uint16_t>(DecimalToInt(*value));
        break;
      case Option::kLoginName:
        cl.loginName = Utf8Cut(*value, kLoginOptionChars);
        break;
      case Option::kLoginPassword:
        cl.loginPassword = Utf8Cut(*value, kLoginOptionChars);
        cl.secretArguments.push_back(i);
        break;
      case Option::kIpcEnable:
        o.ipcEnabled = true;
        break;
      case Option::kHeadless:
        o.headless = true;
        break;
      case Option::kControlSocket:
        o.controlSocketPath = *value;
        break;
    }
  }
  return cl;
}

std::string CurrentProgramPath(const char* argv0) {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (n > 0) return std::string(path, static_cast<size_t>(n));
  return argv0 ? argv0 : "";
}

void ScrubArguments(int argc, char** argv, std::span<const size_t> positions) {
  for (size_t pos : positions) {
    if (pos < static_cast<size_t>(argc) && argv[pos]) {
      // Through a volatile pointer so that the stores are not dropped.
      volatile char* p = argv[pos];
      for (size_t k = 0, n = std::strlen(argv[pos]); k < n; ++k) p[k] = '\0';
    }
  }
}

}  // namespace cp
