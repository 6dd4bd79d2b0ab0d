/*
 * Keeps a profile's password in a small text file and puts the desktop's store in front of it. The
 * layered store asks the desktop first and turns to the file when the desktop is absent, has
 * failed or, for a lookup, has no entry. On the file side, Lookup reads everything into one wiped
 * buffer and scans it by line, while Store builds a single line and swaps the file under a lock.
 * One atomic flag remembers that the desktop failed.
 */
#include "config/secret_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "config/desktop_secret_store.h"
#include "config/secret_wipe.h"
#include "config/settings_file.h"
#include "config/settings_key.h"
#include "config/settings_text.h"
#include "runtime/log.h"
#include "runtime/text.h"

namespace cp {
namespace {

constexpr const char kSecretsFileName[] = "secrets.conf";
constexpr const char kPasswordValueName[] = "Password";
constexpr size_t kMaxSecretFileBytes = 4096;

// The secret file is read and written here rather than through
// SettingsDocument: every buffer that holds the secret is allocated once
// (no copies left behind by growth) and wiped before it is released. The
// text is the settings file format ("Password = string \"...\"", see
// settings_text.h), and writers take the same "<file>.lock" as SettingsFile.

std::string_view StripBlanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) {
    s.remove_suffix(1);
  }
  return s;
}

bool SameNameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The reverse of the quoted form into `out` (emptied and reserved first, so
// the text lands in one block that can be wiped).
bool Unquote(std::string_view q, std::string& out) {
  // Wiping comes before reserve, which may move to a larger block and release the old one.
  WipeString(out);
  out.reserve(q.size());
  return UnquoteSettingsStringInto(q, out);
}

enum class ReadResult { kRead, kMissing, kFailed };

// The whole file into `text`, which is sized once.
ReadResult ReadSecretFile(const std::string& path, std::string& text) {
  // O_NONBLOCK keeps a FIFO planted in place of the file from stalling us.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return ReadResult::kMissing;
    LogMessage("ERROR: Cannot read the secret file %s (errno %d)", path.c_str(), errno);
    return ReadResult::kFailed;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) ||
      st.st_size > static_cast<off_t>(kMaxSecretFileBytes)) {
    LogMessage("ERROR: The secret file %s is not a regular file of at most %d bytes", path.c_str(),
               static_cast<int>(kMaxSecretFileBytes));
    ::close(fd);
    return ReadResult::kFailed;
  }
  // One byte over the limit, so a file that grew after fstat is noticed: 4097 bytes read means too
  // large, 4096 is still accepted.
  text.resize(kMaxSecretFileBytes + 1);
  size_t used = 0;
  while (used < text.size()) {
    const ssize_t r = ::read(fd, text.data() + used, text.size() - used);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      LogMessage("ERROR: Cannot read the secret file %s (errno %d)", path.c_str(), errno);
      ::close(fd);
      return ReadResult::kFailed;
    }
    if (r == 0) break;
    used += static_cast<size_t>(r);
  }
  ::close(fd);
  if (used > kMaxSecretFileBytes) {
    LogMessage("ERROR: The secret file %s is larger than %d bytes", path.c_str(),
               static_cast<int>(kMaxSecretFileBytes));
    return ReadResult::kFailed;
  }
  text.resize(used);  // shrinking keeps the block
  return ReadResult::kRead;
}

bool WriteAll(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t w = ::write(fd, text.data(), text.size());
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    text.remove_prefix(static_cast<size_t>(w));
  }
  return true;
}

// Replaces the file with `text` under the writer lock: a temporary file in
// the same folder, flushed and renamed over it.
bool ReplaceSecretFile(const std::string& path, std::string_view text) {
  // The lock has its own file because the rename below puts a new file at `path`; a lock held on
  // the old one would not stop a writer that opens the new one.
  const std::string lockPath = path + ".lock";
  const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (lock < 0) {
    LogMessage("ERROR: Cannot open the lock file %s (errno %d)", lockPath.c_str(), errno);
    return false;
  }
  int r;
  do {
    r = ::flock(lock, LOCK_EX);
  } while (r < 0 && errno == EINTR);
  bool ok = r == 0;
  // Saved at once, since the clean-up calls that follow can overwrite errno.
  int error = ok ? 0 : errno;
  const std::string temp = path + ".tmp";
  if (ok) {
    ::unlink(temp.c_str());  // left by a writer that died
    // Mode 0600 applies from creation, before any secret byte is written, and the rename carries
    // it over to `path`.
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    ok = fd >= 0;
    if (!ok) error = errno;
    if (ok) {
      // Flushing before the rename keeps a crash from leaving `path` naming a file whose contents
      // never reached the disk.
      ok = WriteAll(fd, text) && ::fsync(fd) == 0;
      if (!ok) error = errno;
      if (::close(fd) != 0 && ok) {
        ok = false;
        error = errno;
      }
      if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        ok = false;
        error = errno;
      }
      if (!ok) ::unlink(temp.c_str());
    }
  }
  ::flock(lock, LOCK_UN);
  ::close(lock);
  if (!ok) {
    LogMessage("ERROR: Cannot write the secret file %s (errno %d)", path.c_str(), error);
    return false;
  }
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  // A folder that cannot be opened does not turn the result into a failure, as the new file is
  // already in place.
  if (const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);  // the rename itself made durable
    ::close(dir);
  }
  return true;
}

}  // namespace

COwnerOnlySecretFile::COwnerOnlySecretFile(std::string userRoot) : userRoot_(std::move(userRoot)) {}

std::string COwnerOnlySecretFile::PathFor(const std::string& profile) const {
  return userRoot_ + "/" + profile + "/" + kSecretsFileName;
}

// The status starts as kNotFound, which is what a missing file or a file without a usable line
// returns; an empty root or a failed read gives kUnavailable.
SecretLookup COwnerOnlySecretFile::Lookup(const std::string& profile) {
  SecretLookup result;
  if (userRoot_.empty()) {
    result.status = SecretStatus::kUnavailable;
    return result;
  }
  std::string text;
  WipeOnExit wipeText(text);
  const ReadResult read = ReadSecretFile(PathFor(profile), text);
  if (read == ReadResult::kFailed) result.status = SecretStatus::kUnavailable;
  if (read != ReadResult::kRead) return result;
  // The first readable "Password = string ..." line; anything else is skipped.
  std::string_view rest(text);
  while (!rest.empty()) {
    const size_t end = rest.find('\n');
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end + 1);
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos ||
        !SameNameIgnoringCase(StripBlanks(line.substr(0, eq)), kPasswordValueName)) {
      continue;
    }
    std::string_view value = StripBlanks(line.substr(eq + 1));
    constexpr std::string_view kType = "string";
    // The type word must be followed by a blank. From `Password = string "abc"` the value is
    // `string "abc"`, and cutting 6 characters and the blank leaves `"abc"`; `strings "abc"` is
    // skipped. The size test keeps the index in range.
    if (value.substr(0, kType.size()) != kType || value.size() == kType.size() ||
        (value[kType.size()] != ' ' && value[kType.size()] != '\t')) {
      continue;
    }
    value = StripBlanks(value.substr(kType.size()));
    if (Unquote(value, result.value)) {
      result.status = SecretStatus::kFound;
      return result;
    }
    // A failed decode may have left partial text, which must not be returned alongside kNotFound.
    WipeString(result.value);
  }
  return result;
}

bool COwnerOnlySecretFile::Store(const std::string& profile, std::string_view secret) {
  if (userRoot_.empty()) return false;
  if (!MakeFolders(userRoot_ + "/" + profile, 0700)) {
    LogMessage("ERROR: Cannot create the folder of %s", PathFor(profile).c_str());
    return false;
  }
  // Cuts at the first NUL, as the desktop store does by passing a C string; without one, find
  // gives npos and the whole secret stays.
  secret = secret.substr(0, secret.find('\0'));
  constexpr std::string_view kPrefix = "Password = string ";
  std::string text;
  WipeOnExit wipeText(text);
  // Room for the worst case, so the appends never move the text and leave an unwiped copy: 10
  // bytes need 18 + 40 + 3 = 61, the 3 being two quotes and the newline.
  text.reserve(kPrefix.size() + 4 * secret.size() + 3);  // every byte may become \xHH
  text += kPrefix;
  AppendQuotedSettingsString(secret, text);
  text += '\n';
  return ReplaceSecretFile(PathFor(profile), text);
}

bool COwnerOnlySecretFile::Remove(const std::string& profile) {
  if (userRoot_.empty()) return true;
  return SettingsFile(PathFor(profile), SettingsFile::Access::kOwnerOnly).Delete();
}

CLayeredSecretStore::CLayeredSecretStore(std::unique_ptr<ISecretStore> desktop,
                                         std::unique_ptr<ISecretStore> file)
    : desktop_(std::move(desktop)), file_(std::move(file)) {}

bool CLayeredSecretStore::DesktopUsable() const {
  return desktop_ && !desktopUnavailable_.load(std::memory_order_acquire);
}

void CLayeredSecretStore::MarkDesktopUnavailable() {
  // exchange returns the earlier value, so the warning is logged once even when several threads
  // fail together.
  if (!desktopUnavailable_.exchange(true)) {
    LogMessage(
        "WARNING: The desktop secret service is not available; "
        "the password is kept in a file readable by this account only");
  }
}

SecretLookup CLayeredSecretStore::Lookup(const std::string& profile) {
  if (DesktopUsable()) {
    SecretLookup r = desktop_->Lookup(profile);
    if (r.status == SecretStatus::kFound) return r;
    if (r.status == SecretStatus::kUnavailable) MarkDesktopUnavailable();
  }
  // Also reached when the desktop answered kNotFound, so a password saved while it was down is
  // still found.
  return file_->Lookup(profile);
}

bool CLayeredSecretStore::Store(const std::string& profile, std::string_view secret) {
  if (DesktopUsable()) {
    if (desktop_->Store(profile, secret)) {
      // Removed only after the desktop has taken the secret, so a failed store there does not cost
      // the profile its file copy.
      file_->Remove(profile);
      return true;
    }
    // Any failure retires the desktop for this instance, so later look-ups read the file written
    // below and not an older desktop entry.
    MarkDesktopUnavailable();
  }
  return file_->Store(profile, secret);
}

bool CLayeredSecretStore::Remove(const std::string& profile) {
  bool gone = file_->Remove(profile);
  // desktop_->Remove stands left of && so that it runs even when the file's removal failed.
  if (DesktopUsable()) gone = desktop_->Remove(profile) && gone;
  return gone;
}

std::shared_ptr<ISecretStore> MakeDefaultSecretStore(const std::string& userRoot) {
  std::unique_ptr<ISecretStore> desktop;
  // An unset or empty address leaves `desktop` null, which DesktopUsable reports as unusable, so
  // no call waits for a time-out.
  if (const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS"); bus && bus[0]) {
    desktop = std::make_unique<CDesktopSecretStore>();
  }
  return std::make_shared<CLayeredSecretStore>(std::move(desktop),
                                               std::make_unique<COwnerOnlySecretFile>(userRoot));
}

}  // namespace cp
