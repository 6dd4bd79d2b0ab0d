// The simulator's ready file: written through no link planted beside it or
// at its own name, readable whole, and nothing left behind.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"
#include "tests/tools/sim_test_support.h"
#include "tools/stavrel-sim/net_server.h"
#include "tools/stavrel-sim/ready_file.h"

namespace cp::sim::test {
namespace {

namespace fs = std::filesystem;
using cp::test::ReadFileBytes;
using cp::test::TempDir;

// Checks how the ready file is written, through NetServer::Open and through WriteReadyFile
// directly. The fixture makes a folder for the file and a victim file outside it; tests then
// compare the victim's text and the folder's sorted listing, since directory order is unspecified.
// A leftover temporary file shows up as an extra name.
std::vector<std::string> Entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class ReadyFileTest : public ::testing::Test {
 protected:
  ReadyFileTest() { std::ofstream(outside) << "precious"; }
  TempDir dir;
  // Members are initialised in the order declared: dir, folder, then ready and outside. The
  // constructor body runs last, so `outside` has its path by then.
  const std::string folder = [this] {
    fs::create_directory(dir.File("run"));
    return dir.File("run");
  }();
  const std::string ready = folder + "/ready";
  const std::string outside = dir.File("outside.txt");
};

TEST_F(ReadyFileTest, ServerWritesItsPortsThroughNoPlantedLink) {
  // The temporary name the simulator used to write through, and the file itself.
  fs::create_symlink(outside, ready + ".tmp");
  // Both links lead to the existing victim, so writing through either would change its text.
  fs::create_symlink(outside, ready);

  CollectingSink events;
  SimCore core(DemoConfig(), SystemClock::Instance(), events);
  NetServer server(core, events);
  NetOptions options;
  options.port = 0;
  options.controlPort = 0;
  options.readyFile = ready;
  std::string error;
  ASSERT_TRUE(server.Open(options, error)) << error;

  EXPECT_EQ(ReadFileBytes(outside), "precious");
  EXPECT_FALSE(fs::is_symlink(ready));
  EXPECT_EQ(ReadFileBytes(ready), "tcp_port=" + std::to_string(server.TcpPort()) +
                                      "\naudio_port=" + std::to_string(server.AudioPort()) +
                                      "\ncontrol_port=" + std::to_string(server.ControlPort()) +
                                      "\n");
  // ready.tmp is the planted link, neither used nor removed.
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"ready", "ready.tmp"}));
}

TEST_F(ReadyFileTest, FailuresAreReportedAndLeaveNothingBehind) {
  std::string error;
  EXPECT_FALSE(WriteReadyFile(dir.File("missing/ready"), "x", error));
  EXPECT_NE(error.find("No such file or directory"), std::string::npos) << error;

  fs::create_directory(ready);  // a folder where the file should be
  // Cleared so that the text checked next must come from this call.
  error.clear();
  // A file cannot be renamed over a folder. The failure comes after the text was written, so the
  // listing below also proves that the temporary file was removed.
  EXPECT_FALSE(WriteReadyFile(ready, "x", error));
  EXPECT_NE(error.find("renaming"), std::string::npos) << error;
  EXPECT_EQ(Entries(folder), std::vector<std::string>{"ready"});

  error.clear();
  // The path ends in a slash and so names no file.
  EXPECT_FALSE(WriteReadyFile(folder + "/", "x", error));
  EXPECT_FALSE(error.empty());

  // A file is replaced whole.
  const std::string other = folder + "/other";
  ASSERT_TRUE(WriteReadyFile(other, "a much longer first text\n", error)) << error;
  // The second text is shorter on purpose: overwriting in place without truncating would leave the
  // tail of the first.
  ASSERT_TRUE(WriteReadyFile(other, "short\n", error)) << error;
  EXPECT_EQ(ReadFileBytes(other), "short\n");
  EXPECT_EQ(Entries(folder), (std::vector<std::string>{"other", "ready"}));
}

}  // namespace
}  // namespace cp::sim::test
