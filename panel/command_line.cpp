#include "panel/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>

#include "config/secret_wipe.h"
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
  kLoginPasswordFile,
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
    {"/login_password_file", Option::kLoginPasswordFile, true, 0},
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

// Options whose words stay out of the restart command line.
bool IsCredentialOption(Option option) {
  return option == Option::kLoginName || option == Option::kLoginPassword ||
         option == Option::kLoginPasswordFile;
}

// The first `maxChars` characters of `text` into `password`, which is wiped
// first; no temporary copy is made.
void AssignPassword(std::string& password, std::string_view text) {
  WipeString(password);
  password.assign(text.substr(0, Utf8PrefixBytes(text, kLoginOptionChars)));
}

std::string ErrnoText(int error) {
  return std::string(std::strerror(error));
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
  std::vector<std::string> restartWords;

  for (size_t i = 0; i < arguments.size(); ++i) {
    const std::string word = AsciiLower(arguments[i]);
    const OptionWord* opt = FindOption(word);
    if (!opt) {
      restartWords.push_back(arguments[i]);
      continue;  // unknown words are ignored silently
    }
    if (!IsCredentialOption(opt->option)) restartWords.push_back(arguments[i]);
    const std::string* value = nullptr;
    if (opt->takesValue) {
      if (i + 1 >= arguments.size()) {
        LogMessage("WARNING: Command-line option %s has no value and is ignored", word.c_str());
        break;
      }
      value = &arguments[++i];
      if (!IsCredentialOption(opt->option)) restartWords.push_back(*value);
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
        if (*value == "-") {
          WipeString(cl.loginPassword);
          cl.passwordSource = PasswordSource::kStandardInput;
        } else {
          AssignPassword(cl.loginPassword, *value);
          cl.passwordSource = PasswordSource::kArgument;
          cl.secretArguments.push_back(i);
        }
        break;
      case Option::kLoginPasswordFile:
        WipeString(cl.loginPassword);
        cl.passwordSource = PasswordSource::kFile;
        cl.passwordFile = *value;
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
  o.restartCommandLine = BuildRestartCommandLine(programPath, restartWords);
  return cl;
}

bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error) {
  WipeString(password);
  const std::string what = "The password file " + path;
  // O_NONBLOCK: a FIFO put in its place must not stall the start; it is
  // refused below as not a regular file.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    error = what + (e == ELOOP ? " is a symbolic link, which is not followed"
                               : " cannot be opened: " + ErrnoText(e));
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    error = what + " is not a regular file";
    return false;
  }
  if (st.st_uid != ::geteuid()) {
    ::close(fd);
    error = what + " belongs to another account (uid " + std::to_string(st.st_uid) + ")";
    return false;
  }
  if ((st.st_mode & 077) != 0) {
    ::close(fd);
    char mode[8];
    std::snprintf(mode, sizeof(mode), "%04o", static_cast<unsigned>(st.st_mode & 07777));
    error = what + " may be read or changed by other accounts (mode " + mode +
            "); make it owner-only (chmod 600)";
    return false;
  }
  char buffer[kPasswordInputMaxBytes + 1];
  size_t used = 0;
  bool failed = false;
  while (used < sizeof(buffer)) {
    const ssize_t r = ::read(fd, buffer + used, sizeof(buffer) - used);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) failed = true;
    if (r <= 0) break;
    used += static_cast<size_t>(r);
  }
  const int readError = errno;
  ::close(fd);
  std::string_view text(buffer, used);
  if (failed) {
    error = what + " cannot be read: " + ErrnoText(readError);
  } else if (used > kPasswordInputMaxBytes) {
    error = what + " is longer than " + std::to_string(kPasswordInputMaxBytes) + " bytes";
    failed = true;
  } else {
    // One line end closes the password; a second line is a mistake.
    if (!text.empty() && text.back() == '\n') text.remove_suffix(1);
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    if (text.find_first_of(std::string_view("\n\0", 2)) != std::string_view::npos) {
      error = what + " holds more than one line";
      failed = true;
    } else {
      AssignPassword(password, text);
    }
  }
  WipeBytes(buffer, sizeof(buffer));
  return !failed;
}

bool ReadPasswordLine(int fd, std::string& password, std::string& error) {
  WipeString(password);
  // On a terminal the typed password is not echoed.
  termios saved{};
  const bool terminal = ::isatty(fd) == 1 && ::tcgetattr(fd, &saved) == 0;
  if (terminal) {
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(fd, TCSAFLUSH, &quiet);
    std::fputs("Password: ", stderr);
    std::fflush(stderr);
  }
  // One byte at a time, so that nothing after the line is taken from the
  // input (the headless panel reads its commands from it).
  char buffer[kPasswordInputMaxBytes];
  size_t used = 0;
  bool any = false;
  bool tooLong = false;
  bool failed = false;
  int readError = 0;
  char c = 0;
  for (;;) {
    const ssize_t r = ::read(fd, &c, 1);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      failed = true;
      readError = errno;
    }
    if (r <= 0) break;
    any = true;
    if (c == '\n') break;
    if (used == sizeof(buffer)) {
      tooLong = true;  // the rest of the line is read and dropped
      continue;
    }
    buffer[used++] = c;
  }
  WipeBytes(&c, sizeof(c));
  if (terminal) {
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    std::fputs("\n", stderr);
  }
  std::string_view text(buffer, used);
  if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
  bool ok = false;
  if (failed) {
    error = "The password cannot be read from standard input: " + ErrnoText(readError);
  } else if (!any) {
    error = "No password on standard input (\"/login_password -\" reads one line)";
  } else if (tooLong) {
    error = "The password line on standard input is longer than " +
            std::to_string(kPasswordInputMaxBytes) + " bytes";
  } else if (text.find('\0') != std::string_view::npos) {
    error = "The password line on standard input holds a NUL byte";
  } else {
    AssignPassword(password, text);
    ok = true;
  }
  WipeBytes(buffer, sizeof(buffer));
  return ok;
}

bool ReadPassword(CommandLine& cl, std::string& error, int inputFd) {
  switch (cl.passwordSource) {
    case PasswordSource::kFile:
      return ReadPasswordFile(cl.passwordFile, cl.loginPassword, error);
    case PasswordSource::kStandardInput:
      return ReadPasswordLine(inputFd, cl.loginPassword, error);
    case PasswordSource::kNone:
    case PasswordSource::kArgument:
      break;
  }
  return true;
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
