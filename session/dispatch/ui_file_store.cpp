#include "session/dispatch/ui_file_store.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "runtime/text.h"
#include "session/protocol/plain_file_name.h"

namespace cp {
namespace {

std::string Failure(const char* what, const std::string& where, int error) {
  return std::string(what) + " '" + where + "' failed: " + std::strerror(error);
}

// The data folder, created (0700) when it is missing; -1 with errno set.
int OpenFolder(const std::string& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT && ::mkdir(directory.c_str(), 0700) == 0) {
    fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  }
  return fd;
}

bool WriteAll(int fd, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      if (w == 0) errno = EIO;
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

class FolderDescriptor {
 public:
  explicit FolderDescriptor(int fd) : fd_(fd) {}
  ~FolderDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FolderDescriptor(const FolderDescriptor&) = delete;
  FolderDescriptor& operator=(const FolderDescriptor&) = delete;
  int Get() const { return fd_; }

 private:
  int fd_;
};

}  // namespace

std::string RandomTemporaryUiFileName() {
  uint64_t value = 0;
  if (::getrandom(&value, sizeof(value), 0) != static_cast<ssize_t>(sizeof(value))) {
    // No random source: the exclusive create still keeps the write safe; the
    // name only has to differ from the one before.
    static std::atomic<uint64_t> counter{0};
    value = static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
            (counter.fetch_add(1) << 48) ^ static_cast<uint64_t>(::getpid());
  }
  char text[32];
  std::snprintf(text, sizeof(text), ".uifile-%016llx", static_cast<unsigned long long>(value));
  return text;
}

CUserInterfaceFileStore::CUserInterfaceFileStore(std::string directory, UiFileLimits limits)
    : directory_(std::move(directory)),
      limits_(limits),
      temporaryName_(&RandomTemporaryUiFileName) {}

const char* CUserInterfaceFileStore::NameProblem(const std::string& name) const {
  if (const char* problem = PlainFileNameProblem(name)) return problem;
  if (name.front() == '.') return "it starts with '.'";
  if (Utf8Length(name) > limits_.maxNameChars) return "it is too long";
  return nullptr;
}

std::string CUserInterfaceFileStore::Store(const std::string& name,
                                           std::span<const uint8_t> bytes) {
  if (const char* problem = NameProblem(name)) return problem;
  if (directory_.empty()) return "there is no data folder";

  const auto known = sizes_.find(name);
  const size_t replaced = known == sizes_.end() ? 0 : known->second;
  if (known == sizes_.end() && sizes_.size() >= limits_.maxFiles) {
    return "this session has stored the most files allowed (" + std::to_string(limits_.maxFiles) +
           ")";
  }
  const size_t others = storedBytes_ - replaced;
  if (bytes.size() > limits_.maxBytes || others > limits_.maxBytes - bytes.size()) {
    return "its " + std::to_string(bytes.size()) + " bytes would bring this session's files to " +
           std::to_string(others + bytes.size()) + " bytes, more than the " +
           std::to_string(limits_.maxBytes) + " allowed";
  }

  const FolderDescriptor folder(OpenFolder(directory_));
  if (folder.Get() < 0) return Failure("opening the data folder", directory_, errno);

  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < kTemporaryNameTries && fd < 0; ++attempt) {
    temporary = temporaryName_();
    fd = ::openat(folder.Get(), temporary.c_str(),
                  O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST) {
      return Failure("creating a temporary file in", directory_, errno);
    }
  }
  if (fd < 0) return "no temporary name in '" + directory_ + "' was free";

  bool ok = WriteAll(fd, bytes);
  int error = errno;
  if (ok && ::fsync(fd) != 0) {
    ok = false;
    error = errno;
  }
  ::close(fd);
  if (ok && ::renameat(folder.Get(), temporary.c_str(), folder.Get(), name.c_str()) != 0) {
    error = errno;
    ::unlinkat(folder.Get(), temporary.c_str(), 0);
    return Failure("renaming the file to", name, error);
  }
  if (!ok) {
    ::unlinkat(folder.Get(), temporary.c_str(), 0);
    return Failure("writing a temporary file in", directory_, error);
  }
  sizes_[name] = bytes.size();
  storedBytes_ = others + bytes.size();
  return {};
}

}  // namespace cp
