#include "runtime/log.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "runtime/text.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

class LogTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetDefaults(); }
  void TearDown() override { ResetDefaults(); }
  static void ResetDefaults() {
    const uint32_t word = kDefaultDebugFilterWord;
    SetDebugFilter(1, &word);
    SetLogPrefix("");
    CloseActivityLog();
  }
  test::LogCapture capture_;
};

TEST_F(LogTest, MessageIsCutTo999CharactersAndLosesItsNewlineOnlyWhenFull) {
  LogMessage("%s", std::string(1500, 'a').c_str());
  LogMessage("%s", std::string(998, 'b').c_str());
  const auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(999, 'a'));  // full line: no newline
  EXPECT_EQ(lines[1], std::string(998, 'b') + "\n");
}

TEST_F(LogTest, PrefixPlusMessageIsCutAt999AndCountsCharactersNotBytes) {
  SetLogPrefix("{joe}: ");
  LogMessage("%s", std::string(995, 'x').c_str());
  // Multi-byte characters are counted as one each and never split.
  LogMessage("%s", std::string(1200, 'y').insert(0, "\xC3\xA9\xC3\xA9").c_str());
  const auto lines = capture_.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], "{joe}: " + std::string(992, 'x'));
  EXPECT_EQ(Utf8Length(lines[1]), 999u);
  EXPECT_EQ(lines[1].substr(0, 11), "{joe}: \xC3\xA9\xC3\xA9");
}

TEST_F(LogTest, PrefixIsCutTo50Characters) {
  SetLogPrefix(std::string(80, 'p'));
  EXPECT_EQ(GetLogPrefix(), std::string(50, 'p'));
}

TEST_F(LogTest, SinkSeesLineWithoutNewlineBeforeTheChannel) {
  static std::vector<std::string> sunk;
  sunk.clear();
  SetLogSink([](const char* line) { sunk.emplace_back(line); });
  LogMessage("hello %d", 7);
  SetLogSink(nullptr);
  ASSERT_EQ(sunk.size(), 1u);
  EXPECT_EQ(sunk[0], "hello 7");
  EXPECT_TRUE(capture_.Contains("hello 7\n"));
}

struct FilterCase {
  const char* name;
  std::vector<uint32_t> words;
  bool error, info, detail;  // ConnectionLogTag calls that pass
};

TEST_F(LogTest, DebugFilterTable) {
  const FilterCase cases[] = {
      {"default", {kDefaultDebugFilterWord}, true, false, false},
      {"everything", {0x7FFFFFFF}, true, true, true},
      {"nothing", {}, false, false, false},
      // level 2, tag field 2 = 13, other fields wildcards
      {"level2-module13",
       {(2u << 29) | (7u << 26) | (13u << 16) | (63u << 10) | 1023u},
       true,
       true,
       false},
      // level 3 but another module: nothing of ours passes
      {"other-module",
       {(3u << 29) | (7u << 26) | (12u << 16) | (63u << 10) | 1023u},
       false,
       false,
       false},
      // level 0, tag field 4 must be 0 (ours is): errors only
      {"field4-exact",
       {(0u << 29) | (7u << 26) | (1023u << 16) | (63u << 10) | 0u},
       true,
       false,
       false},
      // first entry misses, second matches
      {"second-entry", {0x00000000, 0x7FFFFFFF}, true, true, true},
  };
  for (const auto& c : cases) {
    SetDebugFilter(static_cast<int16_t>(c.words.size()), c.words.data());
    capture_.Clear();
    LogError(ConnectionLogTag, "E");
    LogInfo(ConnectionLogTag, "I");
    LogDetail(ConnectionLogTag, "D");
    EXPECT_EQ(capture_.Contains("E"), c.error) << c.name;
    EXPECT_EQ(capture_.Contains("I"), c.info) << c.name;
    EXPECT_EQ(capture_.Contains("D"), c.detail) << c.name;
  }
}

TEST_F(LogTest, FilterWordDecodesItsFields) {
  const DebugFilterEntry e = DecodeDebugFilterWord(0xBFFFFFFF);
  EXPECT_EQ(e.level, 1);
  EXPECT_TRUE(e.enabled);
  EXPECT_EQ(e.tag1, 7);
  EXPECT_EQ(e.tag2, 1023);
  EXPECT_EQ(e.tag3, 63);
  EXPECT_EQ(e.tag4, 1023);
  EXPECT_FALSE(DecodeDebugFilterWord(0x1FFFFFFF).enabled);  // level 0: stored as not enabled
}

TEST_F(LogTest, NegativeCountLetsNothingThroughAndOversizedFilterIsCut) {
  const uint32_t all = 0x7FFFFFFF;
  SetDebugFilter(-3, &all);
  EXPECT_FALSE(DebugFilterPasses(kLogLevelError, ConnectionLogTag));
  std::vector<uint32_t> many(300, 0);
  many[299] = 0x7FFFFFFF;  // beyond the 256 kept: must not count
  SetDebugFilter(300, many.data());
  EXPECT_EQ(DebugFilterCount(), 256);
  EXPECT_FALSE(DebugFilterPasses(kLogLevelError, ConnectionLogTag));
}

TEST_F(LogTest, SuppressedCallDoesNotFormat) {
  // Formatting the bad pointer would crash.
  SetDebugFilter(0, nullptr);
  LogDetail(ConnectionLogTag, "%s", reinterpret_cast<const char*>(uintptr_t{1}));
  EXPECT_TRUE(capture_.Lines().empty());
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return names;
}

std::u16string DecodeUtf16Le(const std::string& bytes, size_t from) {
  std::u16string out;
  for (size_t i = from; i + 1 < bytes.size(); i += 2) {
    out += static_cast<char16_t>(static_cast<uint8_t>(bytes[i]) |
                                 (static_cast<uint8_t>(bytes[i + 1]) << 8));
  }
  return out;
}

TEST_F(LogTest, ActivityLogFileFormat) {
  test::TempDir dir;
  ASSERT_EQ(OpenActivityLog(dir.Path()), 0);
  const auto names = ListDir(dir.Path());
  ASSERT_EQ(names.size(), 1u);
  // Debug_Log_YYYY-MM-DD_HH-MM-SS_<pid>.txt
  const std::string tail = "_" + std::to_string(getpid()) + ".txt";
  EXPECT_EQ(names[0].size(), std::string("Debug_Log_2026-03-09_14-05-07").size() + tail.size());
  EXPECT_EQ(names[0].rfind("Debug_Log_", 0), 0u);
  EXPECT_EQ(names[0].substr(names[0].size() - tail.size()), tail);
  struct stat st {};
  ASSERT_EQ(stat(dir.File(names[0]).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  SetLogPrefix("{op}: ");
  LogMessage("short line \xE2\x82\xAC");
  LogMessage("%s", std::string(400, 'z').c_str());
  CloseActivityLog();
  LogMessage("after close");

  const std::string bytes = test::ReadFileBytes(dir.File(names[0]));
  ASSERT_GE(bytes.size(), 2u);
  EXPECT_EQ(static_cast<uint8_t>(bytes[0]), 0xFF);
  EXPECT_EQ(static_cast<uint8_t>(bytes[1]), 0xFE);
  const std::string text = Utf16ToUtf8(DecodeUtf16Le(bytes, 2));
  const size_t first = text.find("\r\n");
  ASSERT_NE(first, std::string::npos);
  const std::string entry1 = text.substr(0, first);
  // MM/DD/YYYY HH:MM:SS.mmm - line
  ASSERT_GE(entry1.size(), 26u);
  EXPECT_EQ(entry1[2], '/');
  EXPECT_EQ(entry1[5], '/');
  EXPECT_EQ(entry1[10], ' ');
  EXPECT_EQ(entry1[19], '.');
  EXPECT_EQ(entry1.substr(23), " - {op}: short line \xE2\x82\xAC");
  // The long entry is cut to 300 characters and loses its line end.
  const std::string entry2 = text.substr(first + 2);
  EXPECT_EQ(Utf8Length(entry2), 300u);
  EXPECT_EQ(entry2.find("\r\n"), std::string::npos);
  EXPECT_EQ(text.find("after close"), std::string::npos);
}

void WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Names the activity log could get when opened within the next seconds.
std::vector<std::string> UpcomingLogNames(const std::string& dir) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (std::time_t t = now; t <= now + 2; ++t) {
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[128];
    std::snprintf(name, sizeof(name), "%s/Debug_Log_%04d-%02d-%02d_%02d-%02d-%02d_%d.txt",
                  dir.c_str(), tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                  tm.tm_sec, static_cast<int>(getpid()));
    names.emplace_back(name);
  }
  return names;
}

TEST_F(LogTest, ActivityLogNeverTruncatesNorFollowsLinks) {
  // A file of that name already there is appended to, not emptied.
  test::TempDir dir;
  for (const std::string& name : UpcomingLogNames(dir.Path())) WriteFile(name, "old!");
  ASSERT_EQ(OpenActivityLog(dir.Path()), 0);
  LogMessage("new line");
  const std::string path = ActivityLogPath();
  CloseActivityLog();
  const std::string bytes = test::ReadFileBytes(path);
  EXPECT_EQ(bytes.substr(0, 4), "old!");
  EXPECT_NE(Utf16ToUtf8(DecodeUtf16Le(bytes, 4)).find(" - new line\r\n"), std::string::npos);

  // A link of that name is not followed: its target stays as it was.
  test::TempDir linked;
  const std::string target = linked.File("target");
  WriteFile(target, "precious");
  for (const std::string& name : UpcomingLogNames(linked.Path())) {
    ASSERT_EQ(symlink(target.c_str(), name.c_str()), 0);
  }
  EXPECT_NE(OpenActivityLog(linked.Path()), 0);
  EXPECT_EQ(GetLogSink(), nullptr);
  LogMessage("must not reach the target");
  EXPECT_EQ(test::ReadFileBytes(target), "precious");
}

// Two panels started in the same second write two files.
TEST_F(LogTest, TwoProcessesGetTwoActivityLogs) {
  test::TempDir dir;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) _exit(OpenActivityLog(dir.Path()) == 0 ? 0 : 1);
  ASSERT_EQ(OpenActivityLog(dir.Path()), 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(ListDir(dir.Path()).size(), 2u);
}

TEST_F(LogTest, ActivityLogStopsAtItsSizeLimitWithOneNotice) {
  test::TempDir dir;
  SetActivityLogMaxBytes(4096);
  ASSERT_EQ(OpenActivityLog(dir.Path()), 0);
  const std::string path = ActivityLogPath();
  for (int i = 0; i < 200; ++i) LogMessage("line %03d of a log that grows", i);
  CloseActivityLog();
  SetActivityLogMaxBytes(0);
  const std::string bytes = test::ReadFileBytes(path);
  EXPECT_LE(bytes.size(), 4096u);
  EXPECT_GT(bytes.size(), 3000u);
  const std::string text = Utf16ToUtf8(DecodeUtf16Le(bytes, 2));
  const std::string notice = "Activity log limit of 4096 bytes reached ... no further lines";
  ASSERT_NE(text.find(notice), std::string::npos);
  EXPECT_EQ(text.find(notice), text.rfind(notice));
  EXPECT_EQ(text.find("line 199"), std::string::npos);
  EXPECT_TRUE(capture_.Contains("line 199")) << "the debug channel still has every line";
}

TEST_F(LogTest, ConcurrentLinesDoNotMix) {
  test::TempDir dir;
  ASSERT_EQ(OpenActivityLog(dir.Path()), 0);
  const std::string path = ActivityLogPath();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) LogMessage("thread %d line %03d %s", t, i, "payload");
    });
  }
  for (auto& th : threads) th.join();
  CloseActivityLog();
  const std::string text = Utf16ToUtf8(DecodeUtf16Le(test::ReadFileBytes(path), 2));
  size_t entries = 0, pos = 0;
  while ((pos = text.find("\r\n", pos)) != std::string::npos) {
    ++entries;
    pos += 2;
  }
  EXPECT_EQ(entries, 800u);
  EXPECT_EQ(capture_.Count(" payload\n"), 800);
}

TEST_F(LogTest, ActivityLogInMissingFolderFailsWithErrorCode) {
  const int32_t rc = OpenActivityLog("/nonexistent-folder-for-test/x");
  EXPECT_EQ(static_cast<uint32_t>(rc) & 0xFFFF0000u, 0x80070000u);
  EXPECT_TRUE(capture_.Contains("ERROR:  Unable to create Activity Log file: "));
  EXPECT_EQ(GetLogSink(), nullptr);
}

TEST_F(LogTest, AppDataDirectoryAndFiles) {
  test::TempDir dir;
  setenv("XDG_DATA_HOME", dir.Path().c_str(), 1);
  EXPECT_EQ(PrepareAppDataDirectory("Ombry", ""), dir.Path() + "/Ombry");
  const std::string product = PrepareAppDataDirectory("Ombry", "Teskal Control Panel");
  EXPECT_EQ(product, dir.Path() + "/Ombry/Teskal Control Panel");
  struct stat st {};
  EXPECT_EQ(stat(product.c_str(), &st), 0);
  // A second call finds the folders already there: no error.
  EXPECT_EQ(PrepareAppDataDirectory("Ombry", "Teskal Control Panel"), product);

  const uint8_t data[] = {0xFF, 0xFF, 0x01, 0x02};
  WriteAppDataFile("image.png", product, sizeof(data), data);
  uint16_t sum = 0;
  ASSERT_TRUE(AppDataFileChecksum("image.png", product, sum));
  EXPECT_EQ(sum, (0xFF + 0xFF + 1 + 2) & 0xFFFF);
  EXPECT_FALSE(AppDataFileChecksum("missing.png", product, sum));
  EXPECT_EQ(ListDir(product).size(), 1u);  // no temporary file left behind

  // A company folder that cannot be made is reported and gives an empty path.
  ASSERT_EQ(chmod(dir.Path().c_str(), 0555), 0);
  if (geteuid() != 0) {
    EXPECT_EQ(PrepareAppDataDirectory("Other", ""), "");
    EXPECT_TRUE(capture_.Contains("***ERROR*** Creation of Application Data directory"));
  }
  chmod(dir.Path().c_str(), 0755);
  unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace cp
