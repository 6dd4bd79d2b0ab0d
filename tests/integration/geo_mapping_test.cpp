// The geo-mapping page: what it holds (the form, its two fields, every value
// escaped), where it lives (an owner-only file in a folder only the user can
// enter, refused otherwise), how it is opened (the opener gets its path as
// the only argument) and that it is gone 10 s after the key, on the core's
// clock. A headless Chromium opens a real page and posts it to a loop-back
// HTTP server of the test's own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "core/panel_core.h"
#include "integration/geo_mapping_page.h"
#include "panel/logic/scheme_tables.h"
#include "tests/core/simulator_core_fixture.h"
#include "tests/support/log_capture.h"
#include "tests/support/offset_clock.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

using test::TempDir;

bool WaitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A shell script at `path` (made executable).
void WriteScript(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0700);
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

// A runtime folder of the test's own (0700, the user's), with an opener that
// writes how it was called into "opened".
struct PageFolder {
  PageFolder() {
    ::chmod(dir.Path().c_str(), 0700);
    runtime = dir.File("run");
    ::mkdir(runtime.c_str(), 0700);
    WriteScript(dir.File("opener"), "printf '%s|%s' \"$#\" \"$1\" > " + dir.File("opened"));
    options.opener = dir.File("opener");
    options.runtimeDirectory = runtime;
  }
  std::string Folder() const { return runtime + "/" + kGeoMappingFolder; }
  std::string Page() const { return Folder() + "/" + kGeoMappingFile; }
  TempDir dir;
  std::string runtime;
  GeoMappingOptions options;
};

GeoMappingLogin Login(std::string user, std::string password) {
  GeoMappingLogin login;
  login.address = 0x7F000001;
  login.port = 8088;
  login.user = std::move(user);
  login.password = std::move(password);
  return login;
}

TEST(GeoMappingPage, TheFormPostsBothFieldsEscaped) {
  const std::optional<std::string> page =
      GeoMappingPageText(Login("op\"><script>x</script>", "p&w'<\xC3\xA9\xE2\x82\xAC\t"));
  ASSERT_TRUE(page.has_value());
  EXPECT_NE(page->find("charset=iso-8859-1"), std::string::npos);
  EXPECT_NE(page->find("<form method=\"post\" action=\"http://127.0.0.1:8088/geomapping/Login\">"),
            std::string::npos)
      << *page;
  EXPECT_NE(page->find("name=\"user\" value=\"op&quot;&gt;&lt;script&gt;x&lt;/script&gt;\""),
            std::string::npos)
      << *page;
  // é is U+00E9, the euro sign has no ISO-8859-1 form, the tab stays a tab.
  EXPECT_NE(page->find("name=\"pass\" value=\"p&amp;w&#39;&lt;&#233;?&#9;\""), std::string::npos)
      << *page;
  EXPECT_EQ(page->find("<script>x"), std::string::npos);
  EXPECT_NE(page->find("document.forms[0].submit()"), std::string::npos);

  EXPECT_FALSE(GeoMappingPageText(Login(std::string(300, '&'), "x")).has_value())
      << "longer than 1023 characters";
}

TEST(GeoMappingPage, AnOwnerOnlyFileInAPrivateFolderOpenedByPathAndDeleted) {
  PageFolder f;
  // A page of an earlier run, left as a link to a file elsewhere: replaced,
  // never followed.
  ::mkdir(f.Folder().c_str(), 0700);
  std::ofstream(f.dir.File("elsewhere")) << "untouched";
  ASSERT_EQ(::symlink(f.dir.File("elsewhere").c_str(), f.Page().c_str()), 0);
  // The file's mode is the service's own, whatever the umask.
  const mode_t umask = ::umask(0277);

  CGeoMappingPage service(f.options);
  ASSERT_TRUE(service.OpenPage(Login("demo", "secret")));
  EXPECT_EQ(service.PagePath(), f.Page());
  struct stat st {};
  ASSERT_EQ(::lstat(f.Page().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());
  ASSERT_EQ(::stat(f.Folder().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(ReadFile(f.dir.File("elsewhere")), "untouched");
  EXPECT_NE(ReadFile(f.Page()).find("value=\"secret\""), std::string::npos);

  ASSERT_TRUE(WaitUntil([&] { return Exists(f.dir.File("opened")); }));
  EXPECT_TRUE(WaitUntil([&] { return ReadFile(f.dir.File("opened")) == "1|" + f.Page(); }))
      << ReadFile(f.dir.File("opened"));

  service.DeletePage();
  EXPECT_FALSE(Exists(f.Page()));
  EXPECT_TRUE(service.PagePath().empty());
  ::umask(umask);
}

TEST(GeoMappingPage, FoldersOthersCouldEnterAreRefused) {
  struct Case {
    const char* name;
    std::function<void(PageFolder&)> prepare;
  };
  const Case cases[] = {
      {"page folder open to the group", [](PageFolder& f) { ::mkdir(f.Folder().c_str(), 0750); }},
      {"page folder of another owner",
       [](PageFolder& f) {
         ::mkdir(f.Folder().c_str(), 0700);
         ASSERT_EQ(::chown(f.Folder().c_str(), 65534, 65534), 0);
       }},
      {"page folder is a link",
       [](PageFolder& f) {
         ::mkdir(f.dir.File("other").c_str(), 0700);
         ::symlink(f.dir.File("other").c_str(), f.Folder().c_str());
       }},
      {"runtime folder writable by all", [](PageFolder& f) { ::chmod(f.runtime.c_str(), 0777); }},
      {"no runtime folder", [](PageFolder& f) { f.options.runtimeDirectory = "relative/run"; }},
  };
  if (::geteuid() != 0) GTEST_SKIP() << "the other-owner case needs root to hand a folder away";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageFolder f;
    c.prepare(f);
    test::LogCapture log;
    CGeoMappingPage service(f.options);
    EXPECT_FALSE(service.OpenPage(Login("demo", "secret")));
    EXPECT_TRUE(service.PagePath().empty());
    EXPECT_FALSE(Exists(f.Page()) || Exists(f.dir.File("other/") + kGeoMappingFile));
    EXPECT_FALSE(Exists(f.dir.File("opened"))) << "the opener was not started";
    EXPECT_TRUE(log.Contains("CControlPanelDlg::ActivateGeoMapping: ***ERROR***"));
  }
}

// The page is written (and must go again) even when no browser starts; the
// failure is logged, at once or when the opener has ended.
TEST(GeoMappingPage, AnOpenerThatFailsIsLogged) {
  struct Case {
    const char* name;
    const char* script;  // null: no such program
    const char* logged;
  };
  for (const Case& c : {Case{"missing", nullptr, "Open browser failed: 2"},
                        Case{"exit 3", "exit 3", "Open browser failed: 3"}}) {
    SCOPED_TRACE(c.name);
    PageFolder f;
    if (c.script != nullptr) {
      WriteScript(f.dir.File("failing"), c.script);
      f.options.opener = f.dir.File("failing");
    } else {
      f.options.opener = f.dir.File("no-such-opener");
    }
    test::LogCapture log;
    CGeoMappingPage service(f.options);
    EXPECT_TRUE(service.OpenPage(Login("demo", "secret")));
    EXPECT_TRUE(Exists(f.Page()));
    EXPECT_TRUE(WaitUntil([&] {
      service.ReapOpeners();
      return service.RunningOpeners() == 0;
    }));
    EXPECT_TRUE(log.Contains(std::string("CControlPanelDlg::ActivateGeoMapping: ") + c.logged))
        << c.logged;
    service.DeletePage();
    EXPECT_FALSE(Exists(f.Page()));
  }
}

// One HTTP request on loop-back: the request line and the body.
class OneRequestServer {
 public:
  OneRequestServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    ::listen(fd_, 4);
    thread_ = std::thread([this] { Serve(); });
  }
  ~OneRequestServer() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  uint16_t Port() const { return port_; }
  bool Done() const { return done_; }
  std::string RequestLine() const {
    std::lock_guard<std::mutex> g(lock_);
    return requestLine_;
  }
  std::string Body() const {
    std::lock_guard<std::mutex> g(lock_);
    return body_;
  }

 private:
  void Serve() {
    while (!stop_ && !done_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string data;
      char buffer[4096];
      size_t headerEnd = std::string::npos;
      size_t wanted = 0;
      for (;;) {
        pollfd q{c, POLLIN, 0};
        if (::poll(&q, 1, 5000) <= 0) break;
        const ssize_t n = ::read(c, buffer, sizeof(buffer));
        if (n <= 0) break;
        data.append(buffer, static_cast<size_t>(n));
        if (headerEnd == std::string::npos &&
            (headerEnd = data.find("\r\n\r\n")) != std::string::npos) {
          const size_t at = data.find("Content-Length: ");
          wanted = at != std::string::npos && at < headerEnd
                       ? std::strtoul(data.c_str() + at + 16, nullptr, 10)
                       : 0;
        }
        if (headerEnd != std::string::npos && data.size() >= headerEnd + 4 + wanted) break;
      }
      const std::string reply = "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok";
      (void)!::write(c, reply.data(), reply.size());
      ::close(c);
      if (headerEnd == std::string::npos || data.rfind("POST ", 0) != 0) continue;  // favicon ...
      std::lock_guard<std::mutex> g(lock_);
      requestLine_ = data.substr(0, data.find("\r\n"));
      body_ = data.substr(headerEnd + 4, wanted);
      done_ = true;
    }
  }

  int fd_ = -1;
  uint16_t port_ = 0;
  std::thread thread_;
  std::atomic<bool> stop_{false};
  std::atomic<bool> done_{false};
  mutable std::mutex lock_;
  std::string requestLine_;
  std::string body_;
};

bool HaveChromium() {
  return std::system("command -v chromium >/dev/null 2>&1") == 0;
}

TEST(GeoMappingPage, ABrowserPostsTheCredentialsToTheService) {
  if (!HaveChromium()) {
    GTEST_SKIP() << "chromium is not installed (Debian package chromium): the page is not opened "
                    "in a browser here";
  }
  OneRequestServer server;
  PageFolder f;
  // The desktop's opener, as a headless browser with a profile of its own.
  WriteScript(f.dir.File("browser"),
              "exec chromium --headless --no-sandbox --disable-gpu "
              "--user-data-dir=" +
                  f.dir.File("profile") + " --dump-dom \"$1\" >/dev/null 2>&1");
  f.options.opener = f.dir.File("browser");
  CGeoMappingPage service(f.options);
  GeoMappingLogin login = Login("op&1", "pa\"ss<\xC3\xA9>");
  login.port = server.Port();
  ASSERT_TRUE(service.OpenPage(login));
  ASSERT_TRUE(WaitUntil([&] { return server.Done(); }, 60000)) << "no form was posted";
  EXPECT_EQ(server.RequestLine(), "POST /geomapping/Login HTTP/1.1");
  // Form encoding of the page's character set: é is the single byte E9.
  EXPECT_EQ(server.Body(), "user=op%261&pass=pa%22ss%3C%E9%3E");
  EXPECT_TRUE(WaitUntil(
      [&] {
        service.ReapOpeners();
        return service.RunningOpeners() == 0;
      },
      60000));
}

// The core's side: key 16 shows with the service, its click writes the page
// with the stored credentials and the server's service address, and the
// page is gone 10 s later on the core's clock.
class GeoMappingCoreTest : public test::SimulatorCoreTest {
 protected:
  std::string SimulatorConfig() const override {
    return test::DemoConfigWith(
        {{R"("secondaryAudioPort": 0)",
          R"("secondaryAudioPort": 0, "geoMapping": "127.0.0.9", "geoMappingPort": 8123)"}});
  }
  void Configure(CoreParts& parts) const override {
    parts.clock = &clock;
    parts.geoMapping = service;
  }
  PageFolder folder;
  std::shared_ptr<CGeoMappingPage> service = std::make_shared<CGeoMappingPage>(folder.options);
  mutable test::OffsetClock clock;
};

TEST_F(GeoMappingCoreTest, TheKeyWritesThePageAndItIsGoneTenSecondsLater) {
  OpenPanel();
  ASSERT_NE(core->Window(), nullptr);
  ASSERT_TRUE(core->Window()->ControlKeys()[control_key::kKeyGeoMapping].Shown());
  const uint32_t clicked = clock.NowMs();
  core->ControlKeyClicked(control_key::kKeyGeoMapping);
  ASSERT_TRUE(Exists(folder.Page()));
  const std::string page = ReadFile(folder.Page());
  EXPECT_NE(page.find("action=\"http://127.0.0.9:8123/geomapping/Login\""), std::string::npos)
      << page;
  EXPECT_NE(page.find("name=\"user\" value=\"demo\""), std::string::npos) << page;
  EXPECT_NE(page.find("name=\"pass\" value=\"demo\""), std::string::npos) << page;

  // Small steps, so the connection keeps hearing the server on this clock
  // (which also runs on in real time).
  while (clock.NowMs() - clicked < 9500) {
    clock.Advance(200);
    driver->PollFor(20);
  }
  EXPECT_TRUE(Exists(folder.Page())) << "gone before its 10 s";
  clock.Advance(10100 - (clock.NowMs() - clicked));
  driver->PollFor(200);
  EXPECT_TRUE(driver->All<ev::PanelClosed>().empty())
      << "deleted by the timer, not the panel's end";
  EXPECT_FALSE(Exists(folder.Page()));
}

}  // namespace
}  // namespace cp
