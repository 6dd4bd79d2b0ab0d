#include "runtime/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <shared_mutex>

#include "runtime/errors.h"
#include "runtime/text.h"

namespace cp {
namespace {

constexpr size_t kBufBytes = 4 * 1000 + 8;  // 1000 characters of up to 4 bytes

struct FilterState {
  int count = 1;
  uint32_t raw[kDebugFilterCapacity] = {kDefaultDebugFilterWord};
  DebugFilterEntry entries[kDebugFilterCapacity] = {};
};

struct LogState {
  std::mutex prefixMutex;
  char prefix[kLogPrefixChars * 4 + 1] = {};
  std::atomic<LogSink> sink{nullptr};
  std::atomic<DebugChannel> channel{nullptr};

  std::shared_mutex filterMutex;
  FilterState filter;

  std::mutex fileMutex;  // guards open/close, not the single writes
  std::atomic<int> fd{-1};
  std::string path;
  std::atomic<uint64_t> fileBytes{0};  // bytes in the file, counted as they are written
  std::atomic<uint64_t> maxBytes{kActivityLogMaxBytes};
  std::atomic<bool> full{false};

  LogState() { filter.entries[0] = DecodeDebugFilterWord(kDefaultDebugFilterWord); }
};

LogState& State() {
  static LogState state;
  return state;
}

void WriteDebugChannel(const char* text) {
  if (DebugChannel ch = State().channel.load(std::memory_order_acquire)) {
    ch(text);
    return;
  }
  // One write call per line so lines of different threads do not mix.
  const size_t len = std::strlen(text);
  const ssize_t ignored = ::write(STDERR_FILENO, text, len);
  (void)ignored;
}

void Emit(const char* format, va_list args) {
  char message[kBufBytes];
  const int n = std::vsnprintf(message, sizeof(message), format, args);
  if (n < 0) message[0] = '\0';
  message[Utf8PrefixBytes(message, kLogLineChars)] = '\0';

  char line[kBufBytes + 2];
  size_t used = 0;
  {
    std::lock_guard<std::mutex> lock(State().prefixMutex);
    const size_t plen = std::strlen(State().prefix);
    std::memcpy(line, State().prefix, plen);
    used = plen;
  }
  const size_t mlen = std::strlen(message);
  const size_t room = sizeof(line) - 2 - used;
  const size_t copy = mlen < room ? mlen : room;
  std::memcpy(line + used, message, copy);
  used += copy;
  line[used] = '\0';
  const size_t cut = Utf8PrefixBytes(std::string_view(line, used), kLogLineChars);
  line[cut] = '\0';

  if (LogSink sink = State().sink.load(std::memory_order_acquire)) sink(line);

  if (Utf8Length(std::string_view(line, cut)) < kLogLineChars) {
    line[cut] = '\n';
    line[cut + 1] = '\0';
  }
  WriteDebugChannel(line);
}

void EmitFiltered(int level, uint32_t tag, const char* format, va_list args) {
  if (!DebugFilterPasses(level, tag)) return;
  Emit(format, args);
}

}  // namespace

void LogMessageV(const char* format, va_list args) {
  Emit(format, args);
}

void LogMessage(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Emit(format, args);
  va_end(args);
}

void LogError(uint32_t tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitFiltered(kLogLevelError, tag, format, args);
  va_end(args);
}

void LogInfo(uint32_t tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitFiltered(kLogLevelInfo, tag, format, args);
  va_end(args);
}

void LogDetail(uint32_t tag, const char* format, ...) {
  va_list args;
  va_start(args, format);
  EmitFiltered(kLogLevelDetail, tag, format, args);
  va_end(args);
}

void SetLogPrefix(std::string_view prefix) {
  const size_t n = Utf8PrefixBytes(prefix, kLogPrefixChars);
  std::lock_guard<std::mutex> lock(State().prefixMutex);
  std::memcpy(State().prefix, prefix.data(), n);
  State().prefix[n] = '\0';
}

std::string GetLogPrefix() {
  std::lock_guard<std::mutex> lock(State().prefixMutex);
  return State().prefix;
}

void SetLogSink(LogSink sink) {
  State().sink.store(sink, std::memory_order_release);
}
LogSink GetLogSink() {
  return State().sink.load(std::memory_order_acquire);
}
void SetDebugChannel(DebugChannel channel) {
  State().channel.store(channel, std::memory_order_release);
}

DebugFilterEntry DecodeDebugFilterWord(uint32_t w) {
  DebugFilterEntry e;
  e.raw = w;
  e.enabled = (w & (1u << 29)) || (w & (1u << 30));
  e.level = static_cast<uint8_t>((w >> 29) & 0x3);
  e.tag1 = static_cast<uint8_t>((w >> 26) & 0x7);
  e.tag2 = static_cast<uint16_t>((w >> 16) & 0x3FF);
  e.tag3 = static_cast<uint8_t>((w >> 10) & 0x3F);
  e.tag4 = static_cast<uint16_t>(w & 0x3FF);
  return e;
}

void SetDebugFilter(int16_t count, const uint32_t* words) {
  int n = count;
  if (n > kDebugFilterCapacity) {
    LogMessage("WARNING: Debug filter of %d words cut to %d", n, kDebugFilterCapacity);
    n = kDebugFilterCapacity;
  }
  std::unique_lock<std::shared_mutex> lock(State().filterMutex);
  FilterState& f = State().filter;
  for (int i = 0; i < n && words; ++i) {
    f.raw[i] = words[i];
    f.entries[i] = DecodeDebugFilterWord(words[i]);
  }
  f.count = words ? n : (n > 0 ? 0 : n);
}

bool DebugFilterPasses(int level, uint32_t t) {
  const uint32_t t1 = (t >> 26) & 0x7, t2 = (t >> 16) & 0x3FF, t3 = (t >> 10) & 0x3F,
                 t4 = t & 0x3FF;
  std::shared_lock<std::shared_mutex> lock(State().filterMutex);
  const FilterState& f = State().filter;
  for (int i = 0; i < f.count; ++i) {
    const DebugFilterEntry& e = f.entries[i];
    if (!(e.level == 3 || e.level >= level)) continue;
    if (e.tag1 != 7 && e.tag1 != t1) continue;
    if (e.tag2 != 1023 && e.tag2 != t2) continue;
    if (e.tag3 != 63 && e.tag3 != t3) continue;
    if (e.tag4 != 1023 && e.tag4 != t4) continue;
    return true;
  }
  return false;
}

int DebugFilterCount() {
  std::shared_lock<std::shared_mutex> lock(State().filterMutex);
  return State().filter.count;
}

// ---------------------------------------------------------------------------
// Activity log

int32_t OpenActivityLog(const std::string& directory) {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char path[260 * 4];
  std::snprintf(path, sizeof(path), "%s/%s_%04d-%02d-%02d_%02d-%02d-%02d_%d.txt", directory.c_str(),
                "Debug_Log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                tm.tm_sec, static_cast<int>(::getpid()));
  path[Utf8PrefixBytes(path, 259)] = '\0';

  const int fd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int code = SystemErrorFromErrno(errno);
    LogMessage("ERROR:  Unable to create Activity Log file: %s (0x%x)", path, code);
    return HResultFromSystemError(code);
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
    const int code = SystemErrorFromErrno(EPERM);
    ::close(fd);
    LogMessage("ERROR:  Unable to create Activity Log file: %s (0x%x)", path, code);
    return HResultFromSystemError(code);
  }
  const unsigned char bom[2] = {0xFF, 0xFE};
  if (st.st_size == 0 && ::write(fd, bom, 2) != 2) {
    const int code = SystemErrorFromErrno(errno);
    ::close(fd);
    LogMessage("ERROR:  Unable to create Activity Log file: %s (0x%x)", path, code);
    return HResultFromSystemError(code);
  }
  {
    std::lock_guard<std::mutex> lock(State().fileMutex);
    State().fileBytes.store(st.st_size == 0 ? 2 : static_cast<uint64_t>(st.st_size));
    State().full.store(false);
    const int old = State().fd.exchange(fd);
    if (old >= 0) ::close(old);
    State().path = path;
  }
  SetLogSink(&ActivityLogSink);
  return 0;
}

void CloseActivityLog() {
  SetLogSink(nullptr);
  std::lock_guard<std::mutex> lock(State().fileMutex);
  const int fd = State().fd.exchange(-1);
  if (fd >= 0) ::close(fd);
}

std::string ActivityLogPath() {
  std::lock_guard<std::mutex> lock(State().fileMutex);
  return State().fd.load() >= 0 ? State().path : std::string();
}

size_t FormatActivityEntry(char16_t* out, int month, int day, int year, int hour, int minute,
                           int second, int millisecond, const char* line) {
  char head[64];
  std::snprintf(head, sizeof(head), "%02d/%02d/%02d %02d:%02d:%02d.%03d - ", month, day, year, hour,
                minute, second, millisecond);
  size_t n = Utf8ToUtf16(head, out, kActivityEntryUnits);
  n += Utf8ToUtf16(line, out + n, kActivityEntryUnits - n);
  n += Utf8ToUtf16("\r\n", out + n, kActivityEntryUnits - n);
  return n;
}

void SetActivityLogMaxBytes(uint64_t bytes) {
  State().maxBytes.store(bytes != 0 ? bytes : kActivityLogMaxBytes);
}

namespace {

// Writes one entry (UTF-16LE) in one write call.
int32_t WriteEntry(int fd, const char16_t* units, size_t n) {
  uint8_t bytes[kActivityEntryUnits * 2];
  for (size_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  // O_APPEND makes each single write land whole at the end of the file.
  if (::write(fd, bytes, n * 2) < 0) return HResultFromSystemError(SystemErrorFromErrno(errno));
  return 0;
}

}  // namespace

int32_t WriteActivityLogLine(const char* line) {
  const int fd = State().fd.load(std::memory_order_acquire);
  if (fd < 0 || State().full.load(std::memory_order_acquire)) return 0;
  struct timeval tv {};
  gettimeofday(&tv, nullptr);
  std::tm tm{};
  const std::time_t secs = tv.tv_sec;
  localtime_r(&secs, &tm);
  char16_t units[kActivityEntryUnits];
  const size_t n =
      FormatActivityEntry(units, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
                          tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000), line);
  // Room is kept below the limit for the one notice that ends a full log.
  const uint64_t limit = State().maxBytes.load(std::memory_order_relaxed);
  const uint64_t reserve = kActivityEntryUnits * 2;
  const uint64_t before = State().fileBytes.fetch_add(n * 2, std::memory_order_acq_rel);
  if (before + n * 2 + reserve > limit) {
    if (State().full.exchange(true, std::memory_order_acq_rel)) return 0;
    char notice[160];
    std::snprintf(notice, sizeof(notice),
                  "***WARNING*** Activity log limit of %llu bytes reached ... no further lines",
                  static_cast<unsigned long long>(limit));
    const size_t m =
        FormatActivityEntry(units, tm.tm_mon + 1, tm.tm_mday, tm.tm_year + 1900, tm.tm_hour,
                            tm.tm_min, tm.tm_sec, static_cast<int>(tv.tv_usec / 1000), notice);
    return WriteEntry(fd, units, m);
  }
  return WriteEntry(fd, units, n);
}

void ActivityLogSink(const char* line) {
  (void)WriteActivityLogLine(line);
}

// ---------------------------------------------------------------------------
// Application-data files

namespace {
bool MakeDir(const std::string& path) {
  if (::mkdir(path.c_str(), 0755) == 0) return true;
  if (errno != EEXIST) return false;
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool MakeDirs(const std::string& path) {
  for (size_t pos = 1; pos <= path.size(); ++pos) {
    if (pos == path.size() || path[pos] == '/') {
      if (!MakeDir(path.substr(0, pos))) return false;
    }
  }
  return true;
}
}  // namespace

std::string PrepareAppDataDirectory(const std::string& company, const std::string& product) {
  std::string base;
  if (const char* x = std::getenv("XDG_DATA_HOME"); x && x[0] == '/') {
    base = x;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    base = std::string(home) + "/.local/share";
  } else {
    LogMessage("***ERROR*** Failed to get the Application Data Base directory ... Error Code: 0x%x",
               2);
    return {};
  }
  std::string dir = base + "/" + company;
  if (!MakeDirs(dir)) {
    LogMessage(
        "***ERROR*** Creation of Application Data directory '%s' failed ... Error Code: 0x%x",
        dir.c_str(), SystemErrorFromErrno(errno));
    return {};
  }
  if (product.empty()) return dir;
  dir += "/" + product;
  if (!MakeDir(dir)) {
    LogMessage(
        "***ERROR*** Creation of Application Data directory '%s' failed ... Error Code: 0x%x",
        dir.c_str(), SystemErrorFromErrno(errno));
    return {};
  }
  return dir;
}

void WriteAppDataFile(const std::string& name, const std::string& directory, size_t length,
                      const void* data) {
  (void)MakeDir(directory);
  // Written under a temporary name and renamed, so a reader never sees half a file.
  const std::string path = directory + "/" + name;
  const std::string temp = path + ".tmp." + std::to_string(::getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return;
  const auto* p = static_cast<const uint8_t*>(data);
  size_t done = 0;
  while (done < length) {
    const ssize_t w = ::write(fd, p + done, length - done);
    if (w <= 0) break;
    done += static_cast<size_t>(w);
  }
  const bool ok = done == length && ::fsync(fd) == 0;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

bool AppDataFileChecksum(const std::string& name, const std::string& directory, uint16_t& sum) {
  const std::string path = directory + "/" + name;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    ::close(fd);
    return false;
  }
  uint32_t total = 0;
  off_t remaining = st.st_size;
  uint8_t buf[8192];
  while (remaining > 0) {
    const ssize_t r = ::read(fd, buf, sizeof(buf));
    if (r <= 0) {
      ::close(fd);
      return false;
    }
    for (ssize_t i = 0; i < r; ++i) total += buf[i];
    remaining -= r;
  }
  ::close(fd);
  sum = static_cast<uint16_t>(total & 0xFFFF);
  return true;
}

}  // namespace cp
