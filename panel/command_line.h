// Reading the panel's command line. Pure functions apart from the program
// path look-up and the scrubbing of the process's own argument memory.
//
// Option words are matched without regard to case; a value is the next word,
// taken verbatim. The last of repeated options wins. Unknown words are
// ignored; an option that needs a value but stands last is ignored (logged).
//
// The password can come from the command line itself ("/login_password PW",
// visible to every local account until the panel wipes it), from an
// owner-only file ("/login_password_file PATH") or from one line of standard
// input ("/login_password -"); the last two never appear in the process's
// command line.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "panel/startup_options.h"

namespace cp {

inline constexpr size_t kProfileOptionChars = 59;
inline constexpr size_t kServerAddressOptionChars = 50;
inline constexpr size_t kLoginOptionChars = 20;
inline constexpr size_t kRestartCommandLineChars = 259;
// Longest password file or standard input line that is read at all.
inline constexpr size_t kPasswordInputMaxBytes = 1024;

enum class PasswordSource {
  kNone,           // no password option
  kArgument,       // "/login_password PW"
  kFile,           // "/login_password_file PATH"
  kStandardInput,  // "/login_password -"
};

struct CommandLine {
  // programPath, programDirectory, restartCommandLine, panelModel and the
  // flags of the switches.
  StartupOptions options;
  std::string profile;        // empty when "/profile" was not given
  std::string serverAddress;  // "/ip_address"
  uint16_t serverPort = 0;    // "/ip_port", low 16 bits of the decimal value
  std::string loginName;      // "/login_name"
  // "/login_password" (kArgument), or what ReadPassword read (kFile,
  // kStandardInput). Wipe it (WipeString) once it is stored.
  std::string loginPassword;
  PasswordSource passwordSource = PasswordSource::kNone;
  std::string passwordFile;  // "/login_password_file"
  // Positions in `arguments` of the words that carry a password.
  std::vector<size_t> secretArguments;
};

// `arguments` are the words after the program name.
CommandLine ParseCommandLine(const std::string& programPath,
                             std::span<const std::string> arguments);

// The quoted program path, then each argument after one blank; an argument
// that is empty or holds blanks, quotes, backslashes, '$' or '`' is quoted so
// that it splits back into the same word. Cut to 259 characters.
// ParseCommandLine hands it the arguments without the credential options
// ("/login_name", "/login_password", "/login_password_file" and their
// values): the line goes to an update installer, and the restarted panel
// finds the credentials in its settings.
std::string BuildRestartCommandLine(const std::string& programPath,
                                    std::span<const std::string> arguments);

// For kFile and kStandardInput: reads the password into cl.loginPassword
// (cut to 20 characters, without its line end). A file must be a regular
// file of this account that no other account may read or write, and is not
// followed through a symbolic link; standard input gives one line (without
// echo on a terminal). Returns false with the reason in `error` (the
// password is not in it) when it cannot be used. Nothing to read: true.
bool ReadPassword(CommandLine& cl, std::string& error, int inputFd = 0);

// The two readers behind ReadPassword.
bool ReadPasswordFile(const std::string& path, std::string& password, std::string& error);
bool ReadPasswordLine(int fd, std::string& password, std::string& error);

// Folder of a path: the text before its last '/'.
std::string ProgramDirectoryOf(const std::string& programPath);

// Decimal conversion like atoi: leading blanks, a sign, then digits up to the
// first other character; no digits give 0, overflow saturates.
int32_t DecimalToInt(std::string_view text);

// Path of the running executable (/proc/self/exe), or `argv0` when unknown.
std::string CurrentProgramPath(const char* argv0);

// Overwrites the given words of the process's argument vector with NULs, so
// that the process's command line as others see it no longer shows them.
// `positions` index `argv` itself.
void ScrubArguments(int argc, char** argv, std::span<const size_t> positions);

}  // namespace cp
