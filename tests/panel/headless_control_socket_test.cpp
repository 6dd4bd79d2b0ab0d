// The control socket on its own: who may reach it, and clients that send
// nonsense or stop reading.
#include "panel/headless/headless_control_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace cp {
namespace {

int Connect(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(ControlSocketTest, OnlyAnOwnerOnlyPlaceIsAccepted) {
  test::TempDir dir;
  struct Case {
    const char* name;
    std::function<std::string()> prepare;  // returns the socket path
    bool opens;
  };
  const Case cases[] = {
      {"a missing folder is made owner-only", [&] { return dir.File("fresh") + "/c.sock"; }, true},
      {"a folder others may write to",
       [&] {
         std::filesystem::create_directories(dir.File("open"));
         ::chmod(dir.File("open").c_str(), 0777);
         return dir.File("open") + "/c.sock";
       },
       false},
      {"a file that is not a socket is never replaced",
       [&] {
         std::filesystem::create_directories(dir.File("file"));
         ::chmod(dir.File("file").c_str(), 0700);
         std::ofstream(dir.File("file") + "/c.sock") << "data";
         return dir.File("file") + "/c.sock";
       },
       false},
      {"a path too long for a socket", [&] { return dir.File(std::string(120, 'p')); }, false},
  };
  for (const Case& c : cases) {
    const std::string path = c.prepare();
    CControlSocketServer server;
    std::string error;
    EXPECT_EQ(server.Open(path, error), c.opens) << c.name << ": " << error;
    if (c.opens) {
      EXPECT_EQ(ModeOf(path), 0600u) << c.name;
      EXPECT_EQ(ModeOf(std::filesystem::path(path).parent_path()), 0700u) << c.name;
    } else {
      EXPECT_FALSE(error.empty()) << c.name;
    }
  }
  // A socket left behind by an earlier run (bound, never unlinked) is replaced.
  const std::string stale = dir.File("fresh") + "/stale.sock";
  const int old = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", stale.c_str());
  ASSERT_EQ(::bind(old, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
  ::close(old);
  CControlSocketServer again;
  std::string error;
  EXPECT_TRUE(again.Open(stale, error)) << error;
  const int client = Connect(stale);
  EXPECT_GE(client, 0);
  if (client >= 0) ::close(client);
}

// A listening Unix socket at `path` that is no panel's (nobody holds the lock).
int ListenAt(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::snprintf(a.sun_path, sizeof(a.sun_path), "%s", path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// One panel owns a socket path: a second is refused while the first runs
// and never removes what it does not own; the first removes only its own.
TEST(ControlSocketTest, ALiveSocketIsNeverTakenOver) {
  test::TempDir dir;
  const std::string path = dir.File("run") + "/c.sock";
  CControlSocketServer first;
  std::string error;
  ASSERT_TRUE(first.Open(path, error)) << error;
  EXPECT_EQ(ModeOf(path + ".lock"), 0600u);

  CControlSocketServer second;
  EXPECT_FALSE(second.Open(path, error));
  EXPECT_NE(error.find("another panel is serving the control socket"), std::string::npos) << error;
  EXPECT_FALSE(second.IsOpen());
  second.Close();
  // The first still answers on its path.
  const int client = Connect(path);
  ASSERT_GE(client, 0);
  for (int i = 0; i < 20 && first.ClientCount() == 0; ++i) {
    first.Service([](const std::string&) { return std::vector<std::string>{}; });
    usleep(1000);
  }
  EXPECT_EQ(first.ClientCount(), 1u);
  ::close(client);

  // Once it has ended, the path is free again: socket and lock are gone.
  first.Close();
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_FALSE(std::filesystem::exists(path + ".lock"));
  ASSERT_TRUE(second.Open(path, error)) << error;
  second.Close();

  // A socket somebody else listens on (without the lock) is not replaced.
  const int other = ListenAt(path);
  ASSERT_GE(other, 0);
  EXPECT_FALSE(second.Open(path, error));
  EXPECT_NE(error.find("another program is listening"), std::string::npos) << error;
  const int stillThere = Connect(path);
  EXPECT_GE(stillThere, 0) << "the other program's socket was removed";
  if (stillThere >= 0) ::close(stillThere);
  ::close(other);
  ::unlink(path.c_str());

  // A socket put in this panel's place while it ran is left alone at its end.
  ASSERT_TRUE(first.Open(path, error)) << error;
  ASSERT_EQ(::unlink(path.c_str()), 0);
  const int replacement = ListenAt(path);
  ASSERT_GE(replacement, 0);
  first.Close();
  EXPECT_TRUE(std::filesystem::exists(path)) << "another's socket was removed";
  ::close(replacement);
}

// The lock file beside the socket is only ever a private file of this user.
TEST(ControlSocketTest, ALockFileThatIsNotOursIsRefused) {
  test::TempDir dir;
  const std::string folder = dir.File("run");
  std::filesystem::create_directories(folder);
  ::chmod(folder.c_str(), 0700);
  const std::string path = folder + "/c.sock";
  std::string error;
  {
    // A symbolic link is not followed (its target is not created).
    ASSERT_EQ(::symlink((folder + "/elsewhere").c_str(), (path + ".lock").c_str()), 0);
    CControlSocketServer server;
    EXPECT_FALSE(server.Open(path, error));
    EXPECT_FALSE(error.empty());
    EXPECT_FALSE(std::filesystem::exists(folder + "/elsewhere"));
    EXPECT_FALSE(std::filesystem::exists(path));
    ::unlink((path + ".lock").c_str());
  }
  {
    // A lock file others may read is narrowed to the owner.
    std::ofstream(path + ".lock") << "";
    ::chmod((path + ".lock").c_str(), 0644);
    CControlSocketServer server;
    ASSERT_TRUE(server.Open(path, error)) << error;
    EXPECT_EQ(ModeOf(path + ".lock"), 0600u);
  }
}

TEST(ControlSocketTest, ARudeClientIsAnsweredOrDroppedButNeverWaitedFor) {
  test::TempDir dir;
  CControlSocketServer server;
  std::string error;
  const std::string path = dir.File("s") + "/c.sock";
  ASSERT_TRUE(server.Open(path, error)) << error;
  std::vector<std::string> seen;
  const CControlSocketServer::Handler echo = [&seen](const std::string& line) {
    seen.push_back(line);
    return std::vector<std::string>{ControlReplyJson(line)};
  };

  const int talker = Connect(path);
  const int sleeper = Connect(path);
  ASSERT_GE(talker, 0);
  ASSERT_GE(sleeper, 0);
  const std::string input = "one\r\n" + std::string(3000, 'z') + "\ntwo\n";
  ASSERT_EQ(::send(talker, input.data(), input.size(), 0), static_cast<ssize_t>(input.size()));
  for (int i = 0; i < 20 && seen.size() < 2; ++i) {
    server.Service(echo);
    usleep(2000);
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(server.ClientCount(), 2u);
  std::string got(4096, '\0');
  const ssize_t n = ::recv(talker, got.data(), got.size(), MSG_DONTWAIT);
  ASSERT_GT(n, 0);
  got.resize(static_cast<size_t>(n));
  EXPECT_EQ(got,
            "{\"reply\":\"one\"}\n{\"error\":\"line longer than 1024 bytes\"}\n"
            "{\"reply\":\"two\"}\n");

  // Events for clients: the one that reads keeps up, the one that never
  // reads is dropped once its backlog passes the bound, and no call blocks.
  const std::string event = "{\"event\":\"X\",\"text\":\"" + std::string(1000, 'e') + "\"}";
  const auto start = std::chrono::steady_clock::now();
  char sink[65536];
  for (int i = 0; i < 2000 && server.ClientCount() == 2; ++i) {
    server.Broadcast(event);
    while (::recv(talker, sink, sizeof(sink), MSG_DONTWAIT) > 0) {
    }
  }
  EXPECT_EQ(server.ClientCount(), 1u);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  // The dropped client sees its end of the stream.
  char c;
  ssize_t r;
  while ((r = ::recv(sleeper, &c, 1, 0)) > 0) {
  }
  EXPECT_EQ(r, 0);
  ::close(talker);
  ::close(sleeper);
  server.Close();
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace cp
