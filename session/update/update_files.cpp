#include "session/update/update_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

namespace cp {

std::string TemporaryFolder() {
  const char* tmp = std::getenv("TMPDIR");
  std::string folder = tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  return folder;
}

std::string CreateUpdateDownloadFolder(const std::string& temporaryFolder, uint32_t versionWord,
                                       uint32_t nowMs) {
  char name[64];
  std::snprintf(name, sizeof(name), "%s_Update_0x%08x_(%08x)_XXXXXX", "TKP", versionWord, nowMs);
  std::string path = temporaryFolder + "/" + name;
  if (::mkdtemp(path.data()) == nullptr) return {};
  return path;
}

bool RemoveUpdateDownloadFolder(const std::string& folder) {
  if (folder.empty()) return true;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
  return !ec && !std::filesystem::exists(std::filesystem::symlink_status(folder, ec));
}

std::optional<uint64_t> FreeBytesAt(const std::string& folder) {
  struct statvfs st {};
  if (::statvfs(folder.c_str(), &st) != 0) return std::nullopt;
  return static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
}

int CComponentFile::Open(const std::string& path) {
  Close();
  // Any older file is removed first, so that its mode and links do not carry over.
  if (::unlink(path.c_str()) != 0 && errno != ENOENT) return errno;
  fd_ =
      ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, S_IRUSR | S_IWUSR);
  return fd_ < 0 ? errno : 0;
}

size_t CComponentFile::Write(std::span<const uint8_t> data) {
  if (fd_ < 0) {
    errno = EBADF;
    return 0;
  }
  size_t done = 0;
  while (done < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

int CComponentFile::Close() {
  if (fd_ < 0) return 0;
  const int rc = ::close(fd_);
  fd_ = -1;
  return rc == 0 ? 0 : errno;
}

}  // namespace cp
