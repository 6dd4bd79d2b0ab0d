#include "session/update/update_installer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>

#include "runtime/text.h"

extern char** environ;

namespace cp {
namespace {

std::vector<std::string> SplitCommandLine(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  bool inWord = false;
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quoted) {
      if (c == '\\' && i + 1 < line.size()) {
        word += line[++i];
      } else if (c == '"') {
        quoted = false;
      } else {
        word += c;
      }
    } else if (c == '"') {
      quoted = true;
      inWord = true;
    } else if (std::isspace(static_cast<unsigned char>(c))) {
      if (inWord) words.push_back(std::move(word));
      word.clear();
      inWord = false;
    } else {
      word += c;
      inWord = true;
    }
  }
  if (inWord) words.push_back(std::move(word));
  return words;
}

// Writes all of `value` to `fd`, ignoring failures (the reader sees a short read).
void WriteErrno(int fd, int value) {
  ssize_t unused = ::write(fd, &value, sizeof(value));
  (void)unused;
}

}  // namespace

std::vector<std::string> InstallerRestartArguments(std::string_view restartCommandLine) {
  const std::vector<std::string> words = SplitCommandLine(restartCommandLine);
  std::vector<std::string> kept;
  for (size_t i = 0; i < words.size(); ++i) {
    const std::string lower = AsciiLower(words[i]);
    if (i > 0 && (lower == "/login_name" || lower == "/login_password")) {
      ++i;  // and its value
      continue;
    }
    kept.push_back(words[i]);
  }
  return kept;
}

int CDetachedInstallerLauncher::Launch(int fd, const std::string& path,
                                       const std::vector<std::string>& arguments) {
  if (fd < 0) return EBADF;
  if (::fchmod(fd, S_IRWXU) != 0) return errno;

  // Everything the children need is prepared before fork: only
  // async-signal-safe calls happen between fork and exec.
  std::vector<std::string> words = {path};
  words.insert(words.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);

  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return errno;
  const pid_t child = ::fork();
  if (child < 0) {
    const int error = errno;
    ::close(report[0]);
    ::close(report[1]);
    return error;
  }
  if (child == 0) {
    ::close(report[0]);
    if (::setsid() < 0) {
      WriteErrno(report[1], errno);
      ::_exit(1);
    }
    const pid_t grandchild = ::fork();
    if (grandchild < 0) {
      WriteErrno(report[1], errno);
      ::_exit(1);
    }
    if (grandchild > 0) ::_exit(0);
    const int devNull = ::open("/dev/null", O_RDWR);
    if (devNull >= 0) {
      ::dup2(devNull, STDIN_FILENO);
      ::dup2(devNull, STDOUT_FILENO);
      if (devNull > STDERR_FILENO) ::close(devNull);
    }
    // Sockets and files of the panel stay behind; the installer's own
    // descriptor stays open across the exec, since a script is read by its
    // interpreter through it (/dev/fd/N).
    ::close_range(STDERR_FILENO + 1, ~0U, CLOSE_RANGE_CLOEXEC);
    if (fd > STDERR_FILENO && ::fcntl(fd, F_SETFD, 0) != 0) {
      WriteErrno(report[1], errno);
      ::_exit(127);
    }
    ::fexecve(fd, argv.data(), environ);
    WriteErrno(report[1], errno);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  int error = 0;
  ssize_t n;
  do {
    n = ::read(report[0], &error, sizeof(error));
  } while (n < 0 && errno == EINTR);
  ::close(report[0]);
  if (n == static_cast<ssize_t>(sizeof(error))) return error != 0 ? error : EIO;
  return 0;
}

}  // namespace cp
