/*
 * Loads, rewrites and deletes one settings file so that other processes can use it at the same
 * time. Update and Delete work under a WriterLock; Load takes none and relies on Replace swapping
 * in a finished file by rename. An update runs lock, load, change, replace in that order, and a
 * failure at any step before the rename leaves the old file in place.
 */
#include "config/settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "runtime/log.h"

namespace cp {
namespace {

constexpr off_t kMaxSettingsFileBytes = 4 * 1024 * 1024;

mode_t FileMode(SettingsFile::Access access) {
  return access == SettingsFile::Access::kOwnerOnly ? 0600 : 0644;
}

// "/etc/a.conf" gives "/etc", "/a.conf" gives "/" and "a.conf" gives "."; Replace needs the folder
// to flush the rename.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// write may take only part of the data, so the loop goes on from `done`. On an error errno is left
// set for the caller to report.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t w = ::write(fd, text.data() + done, text.size() - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

// Holds the exclusive writer lock of one settings file while alive.
class WriterLock {
 public:
  WriterLock(const std::string& path, mode_t mode) {
    // The lock needs a file of its own: Replace renames a new file over the settings file, so a
    // lock on that would stay with the old inode and a later writer would not meet it.
    const std::string lockPath = path + ".lock";
    fd_ = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, mode);
    // A lock file made by another account may only be readable to us; flock
    // works on a read-only descriptor too.
    if (fd_ < 0) fd_ = ::open(lockPath.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ < 0) {
      LogMessage("ERROR: Cannot open the settings lock file %s (errno %d)", lockPath.c_str(),
                 errno);
      return;
    }
    int r;
    do {
      // Waits without a time limit until the other holder lets go; a signal only restarts the
      // wait.
      r = ::flock(fd_, LOCK_EX);
    } while (r < 0 && errno == EINTR);
    if (r < 0) {
      LogMessage("ERROR: Cannot lock the settings file %s (errno %d)", path.c_str(), errno);
      ::close(fd_);
      // Held() reads this descriptor, so -1 reports the failure and keeps the destructor from
      // closing it twice.
      fd_ = -1;
    }
  }
  ~WriterLock() {
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }
  // A copy would unlock and close the same descriptor a second time.
  WriterLock(const WriterLock&) = delete;
  WriterLock& operator=(const WriterLock&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

SettingsFile::SettingsFile(std::string path, Access access)
    : path_(std::move(path)), access_(access) {}

bool SettingsFile::Load(SettingsDocument& doc) const {
  // Cleared first, so a caller gets an empty document, not stale values, when the read fails.
  doc = SettingsDocument();
  // O_NONBLOCK keeps a FIFO planted in place of the file from stalling us.
  const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // Counting a missing file as success is what lets Update create it.
    if (errno == ENOENT) return true;
    LogMessage("ERROR: Cannot read the settings file %s (errno %d)", path_.c_str(), errno);
    return false;
  }
  struct stat st {};
  // The check is made on the open descriptor, so it concerns the very file that is read below,
  // even if the path is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxSettingsFileBytes) {
    LogMessage("ERROR: The settings file %s is not a regular file of at most %lld bytes",
               path_.c_str(), static_cast<long long>(kMaxSettingsFileBytes));
    ::close(fd);
    return false;
  }
  std::string text;
  char buf[8192];
  for (;;) {
    const ssize_t r = ::read(fd, buf, sizeof(buf));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      LogMessage("ERROR: Cannot read the settings file %s (errno %d)", path_.c_str(), errno);
      ::close(fd);
      return false;
    }
    if (r == 0) break;
    text.append(buf, static_cast<size_t>(r));
    if (text.size() > static_cast<size_t>(kMaxSettingsFileBytes)) break;
  }
  ::close(fd);
  std::vector<int> bad;
  doc = SettingsDocument::Parse(text, &bad);
  for (int line : bad) {
    LogMessage("WARNING: Skipped unreadable line %d of the settings file %s", line, path_.c_str());
  }
  return true;
}

bool SettingsFile::Replace(const std::string& text) const {
  const std::string temp = path_ + ".tmp";
  // Only the holder of the writer lock gets here; a temporary file left by a
  // writer that died is removed so that the new one is made with our mode.
  ::unlink(temp.c_str());
  const int fd =
      ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, FileMode(access_));
  if (fd < 0) {
    LogMessage("ERROR: Cannot write the settings file %s (errno %d)", temp.c_str(), errno);
    return false;
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the new name on
  // an incomplete file.
  bool ok = WriteAll(fd, text) && ::fsync(fd) == 0;
  // Saved now because the close and unlink calls below may change errno.
  int error = ok ? 0 : errno;
  if (::close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (ok && ::rename(temp.c_str(), path_.c_str()) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    LogMessage("ERROR: Cannot replace the settings file %s (errno %d)", path_.c_str(), error);
    ::unlink(temp.c_str());
    return false;
  }
  // Make the rename itself durable.
  const int dir = ::open(FolderOf(path_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A folder that cannot be opened does not fail the call, since the new file is already in place.
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return true;
}

// `change` must not call Update or Delete for the same path: they would open the lock file anew,
// and flock would wait forever for the lock held here.
bool SettingsFile::Update(const std::function<bool(SettingsDocument&)>& change) const {
  WriterLock lock(path_, FileMode(access_));
  if (!lock.Held()) return false;
  SettingsDocument doc;
  if (!Load(doc)) return false;  // never overwrite what we could not read
  if (!change(doc)) return false;
  return Replace(doc.Format());
}

bool SettingsFile::Delete() const {
  // Without the lock, a writer that had already loaded the file could put it back after the
  // removal.
  WriterLock lock(path_, FileMode(access_));
  if (!lock.Held()) return false;
  if (::unlink(path_.c_str()) != 0 && errno != ENOENT) {
    LogMessage("ERROR: Cannot remove the settings file %s (errno %d)", path_.c_str(), errno);
    return false;
  }
  return true;
}

}  // namespace cp
