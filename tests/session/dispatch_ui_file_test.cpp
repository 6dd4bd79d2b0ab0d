// User-interface files written on the server's word: never through a link
// planted in the data folder, owner-only, and within the session's limits on
// files and bytes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runtime/byte_order.h"
#include "session/dispatch/panel_commands.h"
#include "session/dispatch/ui_file_store.h"
#include "session/protocol/message_ids.h"
#include "tests/session/dispatch_test_support.h"

namespace cp {
namespace {

namespace fs = std::filesystem;
using test::DispatchTest;
using test::ReadFileBytes;

// Builds the message body the tests send: a 48-byte header and then the data. The name sits at
// offset 0 as 16-bit little-endian units, at most 21 of them, so "logo.png" fills bytes 0 to 15
// and even a 21-character name leaves bytes 42 and 43 zero. The data size is at offset 44.
std::vector<uint8_t> UiFile(const std::string& name, const std::vector<uint8_t>& data) {
  std::vector<uint8_t> p(48, 0);
  for (size_t i = 0; i < name.size() && i < 21; ++i) WriteLe16(&p[2 * i], uint8_t(name[i]));
  WriteLe32(&p[44], static_cast<uint32_t>(data.size()));
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

void WriteText(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the caller goes on.
  std::ofstream(path, std::ios::binary) << text;
}

int Mode(const std::string& path) {
  struct stat st {};
  // lstat describes a link itself, not its target, so a link left at the path can't pass for the
  // file. If the call fails, the zeroed struct makes the result 0.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return static_cast<int>(st.st_mode & 07777);
}

// Every name in the folder (links and folders too).
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  // A directory iterator promises no order; sorting lets the tests compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}

class DispatchUiFileTest : public DispatchTest {
 protected:
  // With a umask of 0 the modes seen are those the code asked for: a file created as 0666 would
  // show as 0666 and fail the 0600 check.
  void SetUp() override { umask_ = ::umask(0); }  // the mode must not rest on the umask
  // The umask belongs to the whole process, so later tests would inherit the 0.
  void TearDown() override { ::umask(umask_); }
  // Counts the refresh commands posted since the last ClearPosted; reading doesn't clear them, so
  // the count runs on over several sends.
  size_t Refreshes() {
    size_t n = 0;
    for (const auto& [command, parameter] : context.Posted()) {
      n += command == IDM_REFRESH_USER_INTERFACE_SETTINGS;
    }
    return n;
  }
  mode_t umask_ = 0;
};

TEST_F(DispatchUiFileTest, FileIsOwnerOnlyInAFolderOfItsOwnWithNothingLeftBeside) {
  Send(USER_INTERFACE_FILE, UiFile("logo.png", {'P', 'N', 'G'}));
  EXPECT_EQ(ReadFileBytes(dir.File("data/logo.png")), "PNG");
  EXPECT_EQ(Mode(dir.File("data/logo.png")), 0600);
  EXPECT_EQ(Mode(dir.File("data")), 0700) << "a missing data folder is made owner-only";
  // The full listing also proves that no temporary file stayed behind.
  EXPECT_EQ(Entries(dir.File("data")), std::vector<std::string>{"logo.png"});
  EXPECT_EQ(Refreshes(), 1u);
}

TEST_F(DispatchUiFileTest, LinksPlantedAtTheTemporaryOrFinalNameAreNotFollowed) {
  ASSERT_TRUE(fs::create_directory(dir.File("data")));
  const std::string outside = dir.File("outside.txt");
  WriteText(outside, "precious");
  // Where the panel used to put its temporary file, and the final name.
  const std::string oldTemporary = "area.png.tmp." + std::to_string(::getpid());
  fs::create_symlink(outside, dir.File("data/" + oldTemporary));
  // Writing through this link would overwrite outside.txt. A rename onto the name replaces the
  // link and leaves its target alone.
  fs::create_symlink(outside, dir.File("data/area.png"));

  Send(USER_INTERFACE_FILE, UiFile("area.png", {'n', 'e', 'w'}));
  EXPECT_EQ(ReadFileBytes(outside), "precious");
  EXPECT_FALSE(fs::is_symlink(dir.File("data/area.png"))) << "the link itself is replaced";
  EXPECT_EQ(ReadFileBytes(dir.File("data/area.png")), "new");
  // The link at the old temporary name must survive too: the store neither uses nor removes what
  // it didn't create.
  EXPECT_TRUE(fs::is_symlink(dir.File("data/" + oldTemporary)));
}

TEST(UiFileStore, TemporaryNamesThatExistAreSkippedNeverOpened) {
  test::TempDir dir;
  const std::string outside = dir.File("outside.txt");
  WriteText(outside, "precious");
  ASSERT_TRUE(fs::create_directory(dir.File("data")));
  CUserInterfaceFileStore store(dir.File("data"));
  int next = 0;
  // Replaces the source of temporary names with a predictable one, so the links can be planted at
  // exactly the names to be tried. The counter is captured by reference and shows how many names
  // were asked for.
  store.SetTemporaryNameSource([&] { return ".t" + std::to_string(next++); });

  fs::create_symlink(outside, dir.File("data/.t0"));              // a link
  fs::create_symlink(dir.File("missing"), dir.File("data/.t1"));  // a dangling link
  EXPECT_EQ(store.Store("key.png", std::vector<uint8_t>{'k'}), "");
  // .t0 and .t1 are taken, so the third name, .t2, is used and then renamed to key.png.
  EXPECT_EQ(next, 3);
  EXPECT_EQ(ReadFileBytes(dir.File("data/key.png")), "k");
  EXPECT_EQ(ReadFileBytes(outside), "precious");
  // Opening the dangling link for creation without refusing links would have made this file.
  EXPECT_FALSE(fs::exists(dir.File("missing")));
  EXPECT_EQ(Entries(dir.File("data")), (std::vector<std::string>{".t0", ".t1", "key.png"}));

  // Every name tried is taken: nothing is written, nothing followed.
  next = 0;
  // The source now repeats a taken name, so the store has to give up after its fixed number of
  // tries instead of looping forever.
  store.SetTemporaryNameSource([&] {
    ++next;
    return ".t0";
  });
  const std::string problem = store.Store("logo.png", std::vector<uint8_t>{'l'});
  EXPECT_NE(problem.find("no temporary name"), std::string::npos) << problem;
  EXPECT_EQ(next, CUserInterfaceFileStore::kTemporaryNameTries);
  EXPECT_FALSE(fs::exists(dir.File("data/logo.png")));
  EXPECT_EQ(ReadFileBytes(outside), "precious");
  // Still 1 from key.png: a failed store isn't counted.
  EXPECT_EQ(store.StoredFiles(), 1u);
}

TEST(UiFileStore, AFolderAtTheFinalNameFailsCleanly) {
  test::TempDir dir;
  // A file can't be renamed over a folder, so this fails at the last step, when the temporary file
  // already exists and has to be removed again.
  ASSERT_TRUE(fs::create_directories(dir.File("data/logo.png")));
  CUserInterfaceFileStore store(dir.File("data"));
  const std::string problem = store.Store("logo.png", std::vector<uint8_t>{'l'});
  EXPECT_NE(problem.find("renaming"), std::string::npos) << problem;
  EXPECT_EQ(Entries(dir.File("data")), std::vector<std::string>{"logo.png"}) << "no leftovers";
  EXPECT_EQ(store.StoredFiles(), 0u);
  EXPECT_EQ(store.StoredBytes(), 0u);
}

TEST_F(DispatchUiFileTest, NamesBeyondThePlainOnesAreRefused) {
  // Two names begin with a dot, the second shaped like a temporary name; the third has 21
  // characters, one more than the limit. Log and posted commands are cleared for each, so an
  // earlier refusal can't stand in for a later one.
  for (const char* name : {".hidden", ".uifile-0123456789abcdef", "abcdefghijklmnopqrstu"}) {
    log.Clear();
    context.ClearPosted();
    Send(USER_INTERFACE_FILE, UiFile(name, {'x'}));
    EXPECT_TRUE(log.Contains("not written because")) << name;
    EXPECT_EQ(Refreshes(), 0u) << name;
  }
  // The name is checked before anything touches the disk, so not even the folder was made.
  EXPECT_FALSE(fs::exists(dir.File("data")));
  Send(USER_INTERFACE_FILE, UiFile("abcdefghijklmnopqrst", {'x'}));  // 20 characters
  EXPECT_EQ(ReadFileBytes(dir.File("data/abcdefghijklmnopqrst")), "x");
}

// 1 MiB and 16 files in all; a file sent again under its name replaces its size.
TEST_F(DispatchUiFileTest, TheSessionStoresAtMostSixteenFilesAndOneMebibyte) {
  // Ten of these make 990000 bytes, which leaves 58576 of the 1048576 allowed.
  const std::vector<uint8_t> big(99000, 'b');
  for (int i = 0; i < 10; ++i) Send(USER_INTERFACE_FILE, UiFile("f" + std::to_string(i), big));
  EXPECT_EQ(Refreshes(), 10u);

  log.Clear();
  Send(USER_INTERFACE_FILE, UiFile("f10", big));  // 1089000 bytes
  EXPECT_TRUE(log.Contains("USER_INTERFACE_FILE 'f10' not written because"));
  EXPECT_TRUE(log.Contains("more than the 1048576 allowed"));
  EXPECT_FALSE(fs::exists(dir.File("data/f10")));
  EXPECT_EQ(Refreshes(), 10u);

  Send(USER_INTERFACE_FILE, UiFile("f10", std::vector<uint8_t>(58576, 'c')));  // exactly 1 MiB
  EXPECT_TRUE(fs::exists(dir.File("data/f10")));
  // The total drops from 1048576 to 949577. Another 99000 would make 1048577, a single byte too
  // many, so the big files sent next are refused.
  Send(USER_INTERFACE_FILE, UiFile("f0", std::vector<uint8_t>(1, 's')));  // frees 98999
  EXPECT_EQ(ReadFileBytes(dir.File("data/f0")), "s");
  for (int i = 11; i < 16; ++i) Send(USER_INTERFACE_FILE, UiFile("f" + std::to_string(i), big));
  EXPECT_FALSE(fs::exists(dir.File("data/f11"))) << "over the bytes again";
  // Frees another 98999 bytes, so the limit on files, not on bytes, is what the rest of the test
  // meets.
  Send(USER_INTERFACE_FILE, UiFile("f1", std::vector<uint8_t>(1, 's')));
  for (int i = 11; i < 16; ++i) {
    Send(USER_INTERFACE_FILE, UiFile("f" + std::to_string(i), std::vector<uint8_t>(1, 'm')));
  }
  // f0 to f15: the count is now exactly at its limit.
  EXPECT_EQ(Entries(dir.File("data")).size(), 16u);

  log.Clear();
  context.ClearPosted();
  Send(USER_INTERFACE_FILE, UiFile("f16", std::vector<uint8_t>(1, 'x')));
  EXPECT_TRUE(log.Contains("most files allowed (16)"));
  EXPECT_FALSE(fs::exists(dir.File("data/f16")));
  EXPECT_EQ(Refreshes(), 0u);
  // Replacing a stored file adds no name, so it is allowed even when the count is full.
  Send(USER_INTERFACE_FILE, UiFile("f3", std::vector<uint8_t>(1, 'r')));  // a known name
  EXPECT_EQ(ReadFileBytes(dir.File("data/f3")), "r");
  EXPECT_EQ(Refreshes(), 1u);
}

}  // namespace
}  // namespace cp
