#include "tools/stavrel-sim/ready_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace cp::sim {
namespace {

constexpr int kTemporaryNameTries = 8;

std::string Failure(const std::string& what, int error) {
  return what + ": " + std::strerror(error);
}

std::string RandomSuffix() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
    value = static_cast<uint64_t>(::getpid()) << 32 ^ static_cast<uint64_t>(::time(nullptr));
  }
  char text[24];
  std::snprintf(text, sizeof(text), "%016llx", static_cast<unsigned long long>(value));
  return text;
}

}  // namespace

std::string ReadyFileText(uint16_t tcp, uint16_t audio, uint16_t control) {
  return "tcp_port=" + std::to_string(tcp) + "\naudio_port=" + std::to_string(audio) +
         "\ncontrol_port=" + std::to_string(control) + "\n";
}

bool WriteReadyFile(const std::string& path, const std::string& text, std::string& error) {
  if (path.empty() || path.back() == '/') {
    error = "'" + path + "' names no file";
    return false;
  }
  // The temporary file lives in PATH's own folder, so the rename stays there.
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
    temporary = folder + "." + base + "." + RandomSuffix();
    fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0 && errno != EEXIST) {
      error = Failure("creating " + temporary, errno);
      return false;
    }
  }
  if (fd < 0) {
    error = "creating a temporary file beside " + path + ": every name tried exists";
    return false;
  }
  size_t done = 0;
  int writeError = 0;
  while (done < text.size() && writeError == 0) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) writeError = errno;
    if (w == 0) writeError = EIO;
    if (w > 0) done += static_cast<size_t>(w);
  }
  if (::close(fd) != 0 && writeError == 0) writeError = errno;
  if (writeError != 0) {
    error = Failure("writing " + temporary, writeError);
    ::unlink(temporary.c_str());
    return false;
  }
  if (::rename(temporary.c_str(), path.c_str()) != 0) {
    error = Failure("renaming " + temporary + " to " + path, errno);
    ::unlink(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace cp::sim
