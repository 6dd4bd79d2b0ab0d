#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include "config/desktop_secret_store.h"
#include "config/secret_store.h"
#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

TEST(OwnerOnlySecretFile, KeepsOneSecretPerProfileReadableByItsOwnerOnly) {
  test::TempDir dir;
  COwnerOnlySecretFile file(dir.File("root"));
  EXPECT_EQ(file.Lookup("Default").status, SecretStatus::kNotFound);
  ASSERT_TRUE(file.Store("Default", "one"));
  ASSERT_TRUE(file.Store("Studio", "two\nlines \"quoted\""));
  ASSERT_TRUE(file.Store("Default", "uno"));
  EXPECT_EQ(file.Lookup("Default").value, "uno");
  EXPECT_EQ(file.Lookup("Studio").value, "two\nlines \"quoted\"");
  EXPECT_EQ(file.Lookup("Studio").status, SecretStatus::kFound);

  for (const char* profile : {"Default", "Studio"}) {
    struct stat st {};
    ASSERT_EQ(stat(file.PathFor(profile).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << profile;
    ASSERT_EQ(stat(std::filesystem::path(file.PathFor(profile)).parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0077, 0u) << "a folder made for the secret is private";
  }
  EXPECT_TRUE(file.Remove("Studio"));
  EXPECT_EQ(file.Lookup("Studio").status, SecretStatus::kNotFound);
  EXPECT_FALSE(std::filesystem::exists(file.PathFor("Studio")));
}

TEST(OwnerOnlySecretFile, WithoutAUserLocationNothingIsStored) {
  COwnerOnlySecretFile file("");
  EXPECT_FALSE(file.Store("Default", "x"));
  EXPECT_EQ(file.Lookup("Default").status, SecretStatus::kUnavailable);
}

class FakeDesktop : public ISecretStore {
 public:
  explicit FakeDesktop(bool available, int* calls) : available_(available), calls_(calls) {}
  SecretLookup Lookup(const std::string& p) override {
    ++*calls_;
    if (!available_) return {SecretStatus::kUnavailable, {}};
    auto it = secrets_.find(p);
    if (it == secrets_.end()) return {SecretStatus::kNotFound, {}};
    return {SecretStatus::kFound, it->second};
  }
  bool Store(const std::string& p, std::string_view s) override {
    ++*calls_;
    if (!available_) return false;
    secrets_[p] = std::string(s);
    return true;
  }
  bool Remove(const std::string& p) override {
    ++*calls_;
    secrets_.erase(p);
    return available_;
  }

 private:
  bool available_;
  int* calls_;
  std::map<std::string, std::string> secrets_;
};

TEST(LayeredSecretStore, AnUnavailableDesktopServiceFallsBackToTheFileAndIsNotAskedAgain) {
  test::TempDir dir;
  int calls = 0;
  test::LogCapture log;
  CLayeredSecretStore store(std::make_unique<FakeDesktop>(false, &calls),
                            std::make_unique<COwnerOnlySecretFile>(dir.Path()));
  EXPECT_EQ(store.Lookup("Default").status, SecretStatus::kNotFound);
  EXPECT_TRUE(store.Store("Default", "pw"));
  EXPECT_EQ(store.Lookup("Default").value, "pw");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(log.Count("desktop secret service is not available"), 1u);
  EXPECT_TRUE(std::filesystem::exists(dir.Path() + "/Default/secrets.conf"));
}

TEST(LayeredSecretStore, AnAvailableDesktopServiceTakesTheSecretAndTheFileCopyGoes) {
  test::TempDir dir;
  int calls = 0;
  auto file = std::make_unique<COwnerOnlySecretFile>(dir.Path());
  ASSERT_TRUE(file->Store("Default", "old"));
  CLayeredSecretStore store(std::make_unique<FakeDesktop>(true, &calls), std::move(file));
  EXPECT_EQ(store.Lookup("Default").value, "old");  // found in the file until moved
  EXPECT_TRUE(store.Store("Default", "new"));
  EXPECT_EQ(store.Lookup("Default").value, "new");
  EXPECT_FALSE(std::filesystem::exists(dir.Path() + "/Default/secrets.conf"));
}

// A session bus that accepts connections but never answers: every call must
// give up by itself instead of hanging the panel.
TEST(DesktopSecretStore, ASilentSessionBusCountsAsUnavailable) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "GLib is not built for ThreadSanitizer: its own locks read as races";
#endif
  test::TempDir dir;
  const std::string socketPath = dir.File("bus");
  const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", socketPath.c_str());
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
  ASSERT_EQ(listen(listener, 8), 0);

  const char* old = getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::string saved = old ? old : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + socketPath).c_str(), 1);
  {
    CDesktopSecretStore desktop(std::chrono::milliseconds(300));
    EXPECT_EQ(desktop.Lookup("Default").status, SecretStatus::kUnavailable);
    EXPECT_FALSE(desktop.Store("Default", "pw"));
  }
  if (old) {
    setenv("DBUS_SESSION_BUS_ADDRESS", saved.c_str(), 1);
  } else {
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
  }
  close(listener);
}

}  // namespace
}  // namespace cp
