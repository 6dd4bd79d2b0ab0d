// Launching an installer for real, and the arguments it is given.
#include "session/update/update_installer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <thread>

#include "session/update/update_verifier.h"
#include "tests/session/update_test_support.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

using Words = std::vector<std::string>;

TEST(InstallerArgumentsTest, TheRestartLineLosesOnlyTheCredentials) {
  struct Case {
    const char* line;
    Words expected;
  };
  const Case cases[] = {
      {"\"/opt/cp/controlpanel\"", {"/opt/cp/controlpanel"}},
      {"\"/opt/cp/controlpanel\" /profile Studio /login_name bob /login_password s3 /debug",
       {"/opt/cp/controlpanel", "/profile", "Studio", "/debug"}},
      {"\"/a b/panel\" /LOGIN_NAME \"Ann Lee\" /Login_Password \"p w\" /ip_address 10.0.0.1",
       {"/a b/panel", "/ip_address", "10.0.0.1"}},
      {"\"/p\" /profile \"say \\\"hi\\\"\" /login_password", {"/p", "/profile", "say \"hi\""}},
      {"\"/p\" \"\" /nocontrols", {"/p", "", "/nocontrols"}},
      // A line cut inside a quoted word keeps what it has.
      {"\"/p\" /profile \"Stud", {"/p", "/profile", "Stud"}},
  };
  for (const Case& c : cases) EXPECT_EQ(InstallerRestartArguments(c.line), c.expected) << c.line;
}

// Starts the file at `path` through a descriptor, as the update does.
int LaunchFile(IInstallerLauncher& launcher, const std::string& path, const Words& arguments) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  const int result = launcher.Launch(fd, path, arguments);
  if (fd >= 0) ::close(fd);
  return result;
}

// Waits (bounded) for a file the launched program writes.
std::string AwaitFile(const std::string& path) {
  for (int i = 0; i < 500 && !std::filesystem::exists(path); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return test::ReadFileBytes(path);
}

TEST(InstallerLauncherTest, StartsTheInstallerDetachedWithItsArguments) {
  test::TempDir dir;
  const std::string installer = dir.File("setup.sh");
  const std::string marker = dir.File("marker");
  test::WriteBinaryFile(installer,
                        "#!/bin/sh\n"
                        "{ printf '%s\\n' \"$@\"; cut -d' ' -f6 /proc/$$/stat; } > " +
                            marker + ".tmp\nmv " + marker + ".tmp " + marker + "\n");
  ::chmod(installer.c_str(), 0644);
  CDetachedInstallerLauncher launcher;
  ASSERT_EQ(LaunchFile(launcher, installer, {"/opt/cp/controlpanel", "two words"}), 0);
  const std::string text = AwaitFile(marker);
  const std::string session = std::to_string(::getsid(0));
  EXPECT_EQ(text.rfind("/opt/cp/controlpanel\ntwo words\n", 0), 0u) << text;
  EXPECT_EQ(text.find("\n" + session + "\n"), std::string::npos) << "runs in a session of its own";
  struct stat st {};
  ASSERT_EQ(stat(installer.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(InstallerLauncherTest, FailuresToStartAreReported) {
  test::TempDir dir;
  CDetachedInstallerLauncher launcher;
  EXPECT_EQ(LaunchFile(launcher, dir.File("missing"), {}), EBADF);
  test::WriteBinaryFile(dir.File("garbage"), std::string("\x7f\x01\x02 not a program"));
  EXPECT_EQ(LaunchFile(launcher, dir.File("garbage"), {}), ENOEXEC);
}

// What runs is the file open on the descriptor, not whatever has its name by then.
TEST(InstallerLauncherTest, TheFileOnTheDescriptorRuns) {
  test::TempDir dir;
  const std::string installer = dir.File("setup.sh");
  const std::string marker = dir.File("marker");
  test::WriteBinaryFile(installer, "#!/bin/sh\necho checked > " + marker + ".tmp\nmv " + marker +
                                       ".tmp " + marker + "\n");
  const int fd = ::open(installer.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  test::WriteBinaryFile(installer + ".new", "#!/bin/sh\necho swapped > " + marker + "\n");
  std::filesystem::rename(installer + ".new", installer);
  CDetachedInstallerLauncher launcher;
  EXPECT_EQ(launcher.Launch(fd, installer, {}), 0);
  ::close(fd);
  EXPECT_EQ(AwaitFile(marker), "checked\n");
}

TEST(UpdateVerifierTest, DetachedSignaturesVerifyOnlyTheSignedBytesUnderTheRightKey) {
  test::TempDir dir;
  test::UpdateSigningKey key;
  test::UpdateSigningKey otherKey;
  const std::string file = dir.File("setup.sh");
  test::WriteBinaryFile(file, "#!/bin/sh\n");
  test::WriteBinaryFile(file + ".sig", key.Sign("#!/bin/sh\n"));
  const std::string hex = key.PublicKeyHex();
  EXPECT_EQ(VerifyDetachedSignature(file, file + ".sig", hex), SignatureCheck::kValid);
  std::string upper = hex;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(VerifyDetachedSignature(file, file + ".sig", " " + upper + "\n"),
            SignatureCheck::kValid);
  EXPECT_EQ(VerifyDetachedSignature(file, file + ".sig", otherKey.PublicKeyHex()),
            SignatureCheck::kBadSignature);
  EXPECT_EQ(VerifyDetachedSignature(file, file + ".sig", ""), SignatureCheck::kNoKey);
  EXPECT_EQ(VerifyDetachedSignature(file, file + ".sig", hex.substr(2)), SignatureCheck::kBadKey);
  EXPECT_EQ(VerifyDetachedSignature(file, dir.File("none.sig"), hex), SignatureCheck::kNoSignature);
  EXPECT_EQ(VerifyDetachedSignature(dir.File("none"), file + ".sig", hex),
            SignatureCheck::kUnreadable);
  test::WriteBinaryFile(file, "#!/bin/sh\n\n");
  EXPECT_EQ(VerifyDetachedSignature(file, file + ".sig", hex), SignatureCheck::kBadSignature);
  auto longer = key.Sign("#!/bin/sh\n\n");
  longer.push_back(0);
  test::WriteBinaryFile(file + ".sig", longer);
  EXPECT_EQ(VerifyDetachedSignature(file, file + ".sig", hex), SignatureCheck::kNoSignature);
}

}  // namespace
}  // namespace cp
