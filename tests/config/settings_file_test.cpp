/*
 * Tests loading and updating a settings file when several processes or threads write it at once,
 * when its permissions matter, and when the path or a line in it cannot be read. The two
 * concurrency tests share RunWriter, which does the counted updates, and ExpectAllWritesSurvived,
 * which must run after all writers have ended. Each test works in a temporary directory of its
 * own, so the files found there come from that test alone.
 */
#include "config/settings_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

constexpr int kWriters = 6;
constexpr int kWritesEach = 25;

// Each writer owns one value name and counts it up; all of them also fight
// over one shared value.
bool RunWriter(const std::string& path, int writer) {
  // Each writer has its own SettingsFile object, so the writers have nothing in common but the
  // path, and exclusion cannot rest on a shared object.
  SettingsFile file(path);
  const std::string own = "Writer" + std::to_string(writer);
  for (int i = 0; i < kWritesEach; ++i) {
    const bool ok = file.Update([&](SettingsDocument& doc) {
      doc.Set(own, SettingsValue::Number(static_cast<uint32_t>(i)));
      doc.Set("Last", SettingsValue::String(own + "#" + std::to_string(i)));
      return true;
    });
    if (!ok) return false;
  }
  return true;
}

void ExpectAllWritesSurvived(const std::string& path) {
  SettingsDocument doc;
  ASSERT_TRUE(SettingsFile(path).Load(doc));
  for (int w = 0; w < kWriters; ++w) {
    const SettingsValue* v = doc.Find("Writer" + std::to_string(w));
    ASSERT_NE(v, nullptr) << w;
    // Writers count from 0, so 25 writes end at 24. A lower number means that a later update was
    // overwritten with older content.
    EXPECT_EQ(v->number, static_cast<uint32_t>(kWritesEach - 1)) << w;
  }
  ASSERT_NE(doc.Find("Last"), nullptr);
  // Any writer may come last, but the last write of all is also the last of its own writer, so the
  // text must end in #24.
  EXPECT_NE(doc.Find("Last")->text.find("#" + std::to_string(kWritesEach - 1)), std::string::npos);
  // Nothing but the file and its lock file remains.
  size_t entries = 0;
  for (const auto& e :
       std::filesystem::directory_iterator(std::filesystem::path(path).parent_path())) {
    const std::string name = e.path().filename();
    EXPECT_TRUE(name == "settings.conf" || name == "settings.conf.lock") << name;
    ++entries;
  }
  // The settings file and its lock file make two; a leftover temporary file would fail here.
  EXPECT_EQ(entries, 2u);
}

TEST(SettingsFile, WritersInSeveralProcessesLoseNoValue) {
  test::TempDir dir;
  const std::string path = dir.File("settings.conf");
  std::vector<pid_t> children;
  for (int w = 0; w < kWriters; ++w) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    // _exit skips the destructors and exit handlers the child inherited, among them that of dir,
    // which belongs to the parent while other children still write.
    if (pid == 0) _exit(RunWriter(path, w) ? 0 : 1);
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    // WIFEXITED comes first because a child killed by a signal has no exit status to look at.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  ExpectAllWritesSurvived(path);
}

TEST(SettingsFile, WritersInSeveralThreadsLoseNoValueAndReadersNeverSeeHalfAFile) {
  test::TempDir dir;
  const std::string path = dir.File("settings.conf");
  std::atomic<bool> writing{true};
  std::atomic<int> badReads{0};
  std::thread reader([&] {
    size_t seen = 0;
    while (writing.load()) {
      SettingsDocument doc;
      // The reader starts before the writers, so the file may not exist yet. Load has to succeed
      // then too, or the attempt counts as a bad read.
      if (!SettingsFile(path).Load(doc)) ++badReads;
      size_t present = 0;
      for (int w = 0; w < kWriters; ++w)
        present += doc.Find("Writer" + std::to_string(w)) != nullptr;
      // No writer removes a name, so the number of names found can only grow; going from 4 to 3
      // means that one was lost.
      if (present < seen) ++badReads;  // a value vanished: a torn or lost write
      seen = present;
    }
  });
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < kWriters; ++w) {
    writers.emplace_back([&, w] { failures += RunWriter(path, w) ? 0 : 1; });
  }
  for (auto& t : writers) t.join();
  // The flag is lowered only after all writers have been joined, and before the reader is, since
  // the reader loops until it sees the change.
  writing = false;
  reader.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(badReads.load(), 0);
  ExpectAllWritesSurvived(path);
}

TEST(SettingsFile, OwnerOnlyFilesAreCreated0600WhateverTheUmaskAndStaleTempFiles) {
  test::TempDir dir;
  const std::string path = dir.File("secrets.conf");
  // A temporary file left behind by a writer that died, readable by all.
  const std::string stale = path + ".tmp";
  ASSERT_EQ(close(open(stale.c_str(), O_WRONLY | O_CREAT, 0666)), 0);
  // The umask may have reduced the mode passed to open, so chmod sets it to exactly 0666.
  chmod(stale.c_str(), 0666);
  // With a umask of 0 nothing is masked out, and the 0600 checked below has to come from the code
  // under test.
  const mode_t old = umask(0);
  const bool ok =
      SettingsFile(path, SettingsFile::Access::kOwnerOnly).Update([](SettingsDocument& d) {
        return d.Set("Password", SettingsValue::String("pw"));
      });
  // The umask applies to the whole process, so it is put back before an ASSERT can leave the test.
  umask(old);
  ASSERT_TRUE(ok);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((path + ".lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0077, 0u);
  // Reusing the stale file would have kept its mode of 0666, so it must be replaced and not just
  // written to.
  EXPECT_FALSE(std::filesystem::exists(stale));
}

TEST(SettingsFile, SomethingOtherThanAFileIsRefusedWithoutBlockingOrBeingOverwritten) {
  test::TempDir dir;
  const std::string path = dir.File("settings.conf");
  // Opening a FIFO for reading normally blocks until a writer opens it, so a plain open in Load
  // would hang this test.
  ASSERT_EQ(mkfifo(path.c_str(), 0644), 0);
  test::LogCapture log;
  SettingsDocument doc;
  EXPECT_FALSE(SettingsFile(path).Load(doc));  // returns instead of waiting for a writer
  EXPECT_FALSE(SettingsFile(path).Update(
      [](SettingsDocument& d) { return d.Set("A", SettingsValue::Number(1)); }));
  struct stat st {};
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  // Still a FIFO, so Update did not rename a new file over it.
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_TRUE(log.Contains("is not a regular file"));
}

TEST(SettingsFile, UnreadableLinesAreLoggedByNumberAndTheRestIsRead) {
  test::TempDir dir;
  const std::string path = dir.File("settings.conf");
  {
    std::FILE* f = std::fopen(path.c_str(), "w");
    std::fputs("A = number 1\nPassword = string \"sec\\qret\"\nB = string \"two\"\n", f);
    std::fclose(f);
  }
  test::LogCapture log;
  SettingsDocument doc;
  ASSERT_TRUE(SettingsFile(path).Load(doc));
  EXPECT_EQ(doc.Find("A")->number, 1u);
  EXPECT_EQ(doc.Find("B")->text, "two");
  EXPECT_TRUE(log.Contains("line 2 of the settings file"));
  EXPECT_FALSE(log.Contains("sec"));  // never the text of the line
}

}  // namespace
}  // namespace cp
