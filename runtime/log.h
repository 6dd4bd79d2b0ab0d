// The one diagnostic log of the process.
//
// Every line goes to the debug channel (standard error, or a hook a test
// installs) and, when a line sink is installed, to that sink first (the
// activity-log writer). Formats are printf-style UTF-8; lengths are counted in
// characters. Filtered calls (LogError/LogInfo/LogDetail) consult the debug
// filter before formatting, so a suppressed call costs only the filter test.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#define CP_PRINTF(fmt_idx, arg_idx) __attribute__((format(printf, fmt_idx, arg_idx)))

namespace cp {

// Tag of every filtered message of the control connection:
// tag field 1 = 0, field 2 = 13 ("Connection Handler"), field 3 = 63, field 4 = 0.
inline constexpr uint32_t ConnectionLogTag = 0x000DFC00;

inline constexpr int kLogLevelError = 0;
inline constexpr int kLogLevelWarning = 1;
inline constexpr int kLogLevelInfo = 2;
inline constexpr int kLogLevelDetail = 3;

inline constexpr size_t kLogLineChars = 999;        // longest message / line
inline constexpr size_t kLogPrefixChars = 50;       // longest prefix
inline constexpr size_t kActivityEntryUnits = 300;  // longest activity-log entry
inline constexpr int kDebugFilterCapacity = 256;
inline constexpr uint32_t kDefaultDebugFilterWord = 0xBFFFFFFF;

void LogMessage(const char* format, ...) CP_PRINTF(1, 2);
void LogError(uint32_t tag, const char* format, ...) CP_PRINTF(2, 3);
void LogInfo(uint32_t tag, const char* format, ...) CP_PRINTF(2, 3);
void LogDetail(uint32_t tag, const char* format, ...) CP_PRINTF(2, 3);
void LogMessageV(const char* format, va_list args);

// Replaces the text put in front of every line (cut to 50 characters).
void SetLogPrefix(std::string_view prefix);
std::string GetLogPrefix();

// Receives every finished line (without the trailing newline) before it goes
// to the debug channel; nullptr clears it.
using LogSink = void (*)(const char* line);
void SetLogSink(LogSink sink);
LogSink GetLogSink();

// Debug channel: standard error unless a hook is installed (tests use it to
// collect lines). The hook receives the line as passed to the channel,
// including the newline where one is added.
using DebugChannel = void (*)(const char* text);
void SetDebugChannel(DebugChannel channel);

// One decoded filter word.
struct DebugFilterEntry {
  uint32_t raw = 0;
  bool enabled = false;
  uint8_t level = 0;  // bits 29-30
  uint8_t tag1 = 0;   // bits 26-28, wildcard 7
  uint16_t tag2 = 0;  // bits 16-25, wildcard 1023
  uint8_t tag3 = 0;   // bits 10-15, wildcard 63
  uint16_t tag4 = 0;  // bits 0-9, wildcard 1023
};
DebugFilterEntry DecodeDebugFilterWord(uint32_t word);

// Replaces the whole filter. A count of 0 or less lets nothing through; more
// than 256 words are cut to the first 256 (logged).
void SetDebugFilter(int16_t count, const uint32_t* words);
// True when a filtered call of `level` with `tag` would be written.
bool DebugFilterPasses(int level, uint32_t tag);
int DebugFilterCount();

// Activity log "Debug_Log_YYYY-MM-DD_HH-MM-SS_<pid>.txt" (UTF-16LE with
// BOM): a name of its own for every panel, even two started in the same
// second. The file is opened append-only, owner-only (0600) and never through
// a symbolic link; an existing entry of that name is used only when it is a
// regular file of this user. Returns 0 or a 0x8007xxxx error code; on
// success installs the writer as sink.
int32_t OpenActivityLog(const std::string& directory);
// Largest activity log: once an entry would take the file beyond it, one
// last notice is written and further entries are dropped until the next
// OpenActivityLog.
inline constexpr uint64_t kActivityLogMaxBytes = 64u * 1024u * 1024u;
// Replaces the limit (tests); 0 restores kActivityLogMaxBytes.
void SetActivityLogMaxBytes(uint64_t bytes);
void CloseActivityLog();
// The activity-log writer: one entry per call, one write per entry.
// Returns 0, or an error code when the write failed. Writes nothing (and
// returns 0) when no activity log is open.
int32_t WriteActivityLogLine(const char* line);
// Sink adapter around WriteActivityLogLine.
void ActivityLogSink(const char* line);
std::string ActivityLogPath();

// Builds one activity-log entry as UTF-16 code units (at most 300) for the
// given local time parts; exposed for tests.
size_t FormatActivityEntry(char16_t* out, int month, int day, int year, int hour, int minute,
                           int second, int millisecond, const char* line);

// Application-data files.
// Creates <data home>/<company>[/<product>] and returns it; empty on failure.
// The data home is $XDG_DATA_HOME, else $HOME/.local/share.
std::string PrepareAppDataDirectory(const std::string& company, const std::string& product);
void WriteAppDataFile(const std::string& name, const std::string& directory, size_t length,
                      const void* data);
bool AppDataFileChecksum(const std::string& name, const std::string& directory, uint16_t& sum);

}  // namespace cp
