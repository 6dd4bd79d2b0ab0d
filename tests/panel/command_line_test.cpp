#include "panel/command_line.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "tests/support/log_capture.h"
#include "tests/support/temp_dir.h"

namespace cp {
namespace {

CommandLine Parse(std::vector<std::string> args) {
  return ParseCommandLine("/opt/panel/bin/controlpanel", args);
}

TEST(CommandLine, SwitchesMatchInAnyCase) {
  const CommandLine cl = Parse({"/DEBUG", "/NoControls", "/groupPTT", "/nocallnotification",
                                "/IPC_Enable", "/NoDirectSound", "stray", "/unknown"});
  EXPECT_TRUE(cl.options.debugLog);
  EXPECT_TRUE(cl.options.noControls);
  EXPECT_TRUE(cl.options.groupPtt);
  EXPECT_TRUE(cl.options.noCallNotification);
  EXPECT_TRUE(cl.options.ipcEnabled);
  EXPECT_EQ(cl.options.panelModel, kClientTypeDesktopPanel);
  EXPECT_EQ(cl.options.ipcMessage, 0u);
  EXPECT_FALSE(cl.options.credentialsFromCommandLine);

  const CommandLine none = Parse({});
  EXPECT_FALSE(none.options.debugLog || none.options.noControls || none.options.groupPtt ||
               none.options.noCallNotification || none.options.ipcEnabled);
  EXPECT_TRUE(none.profile.empty());
}

TEST(CommandLine, ModelOptionsAndTheLastOneWins) {
  const struct {
    std::vector<std::string> args;
    uint8_t model;
  } cases[] = {
      {{"/modelk2"}, 13},
      {{"/modelk3"}, 15},
      {{"/MODELK4"}, 20},
      {{"/modelk5"}, 14},
      {{"/modelk6"}, 21},
      {{"/modelk7"}, 22},
      {{"/modelk4", "/modelk2"}, 13},
      {{"/modelk8"}, 10},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse(c.args).options.panelModel, c.model) << c.args.back();
  }
  EXPECT_TRUE(IsHardwarePanelModel(13));
  EXPECT_TRUE(IsHardwarePanelModel(22));
  EXPECT_FALSE(IsHardwarePanelModel(10));
  EXPECT_FALSE(IsHardwarePanelModel(12));
  EXPECT_FALSE(IsHardwarePanelModel(16));
}

TEST(CommandLine, PortIsADecimalCutToItsLow16Bits) {
  const struct {
    const char* value;
    uint16_t port;
  } cases[] = {
      {"2000", 2000}, {"65535", 65535},       {"65536", 0},  {"65537", 1},
      {"abc", 0},     {"12ab", 12},           {"  +80", 80}, {"-1", 65535},
      {"", 0},        {"99999999999", 65535}, {"0", 0},      {"0x10", 0},
      {"1e3", 1},     {"-2147483648", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Parse({"/ip_port", c.value}).serverPort, c.port) << c.value;
  }
  // The last one wins, even when it gives nothing.
  EXPECT_EQ(Parse({"/ip_port", "2000", "/IP_PORT", "x"}).serverPort, 0);
}

TEST(CommandLine, ValuesAreTakenVerbatimAndCutToTheirBuffers) {
  const std::string longName = "Ab" + std::string(30, 'c');
  const CommandLine cl =
      Parse({"/Profile", std::string(70, 'P'), "/IP_ADDRESS", std::string(60, '9'), "/login_name",
             longName, "/LOGIN_PASSWORD", "Pw\xC3\xA9" + std::string(30, 'x')});
  EXPECT_EQ(cl.profile, std::string(59, 'P'));
  EXPECT_EQ(cl.serverAddress, std::string(50, '9'));
  EXPECT_EQ(cl.loginName, longName.substr(0, 20));
  // Characters, not bytes: the two-byte letter counts once and is kept whole.
  EXPECT_EQ(cl.loginPassword, "Pw\xC3\xA9" + std::string(17, 'x'));

  const CommandLine caps = Parse({"/login_name", "JoeSmith", "/profile", "/DEBUG"});
  EXPECT_EQ(caps.loginName, "JoeSmith");
  EXPECT_EQ(caps.profile, "/DEBUG");  // a value, not an option
  EXPECT_FALSE(caps.options.debugLog);
}

TEST(CommandLine, RepeatedValueOptionsKeepTheLast) {
  const CommandLine cl =
      Parse({"/profile", "A", "/profile", "B", "/login_password", "one", "/login_password", "two",
             "/ip_address", "1.1.1.1", "/ip_address", "2.2.2.2"});
  EXPECT_EQ(cl.profile, "B");
  EXPECT_EQ(cl.loginPassword, "two");
  EXPECT_EQ(cl.serverAddress, "2.2.2.2");
  EXPECT_EQ(cl.secretArguments, (std::vector<size_t>{5, 7}));  // both passwords are secrets
}

TEST(CommandLine, AValueOptionWithoutItsValueIsIgnoredAndLogged) {
  for (const char* option :
       {"/profile", "/ip_address", "/ip_port", "/login_name", "/login_password"}) {
    test::LogCapture log;
    const CommandLine cl = Parse({"/debug", option});
    EXPECT_TRUE(cl.options.debugLog);
    EXPECT_TRUE(cl.profile.empty() && cl.serverAddress.empty() && cl.loginName.empty() &&
                cl.loginPassword.empty() && cl.serverPort == 0);
    EXPECT_TRUE(log.Contains(std::string("option ") + option + " has no value")) << option;
  }
}

TEST(CommandLine, RestartLineQuotesTheProgramAndKeepsEveryArgumentButTheCredentials) {
  EXPECT_EQ(Parse({"/profile", "Studio", "/DEBUG"}).options.restartCommandLine,
            "\"/opt/panel/bin/controlpanel\" /profile Studio /DEBUG");
  EXPECT_EQ(Parse({}).options.restartCommandLine, "\"/opt/panel/bin/controlpanel\"");
  // Words that would not split back into themselves are quoted.
  EXPECT_EQ(Parse({"/profile", "Front Desk", "", "a\"b$c"}).options.restartCommandLine,
            "\"/opt/panel/bin/controlpanel\" /profile \"Front Desk\" \"\" \"a\\\"b\\$c\"");
  const std::string line = Parse({std::string(300, 'z')}).options.restartCommandLine;
  EXPECT_EQ(line.size(), 259u);
  EXPECT_EQ(line.substr(0, 31), "\"/opt/panel/bin/controlpanel\" z");

  // The line goes to an update installer: no credential option or value in
  // any form, whatever the value looks like.
  const struct {
    std::vector<std::string> args;
    const char* line;
  } credentials[] = {
      {{"/login_name", "joe", "/login_password", "Hunter2pw", "/profile", "S"}, " /profile S"},
      {{"/LOGIN_PASSWORD", "Hunter2pw", "/debug"}, " /debug"},
      {{"/login_password", "/debug", "/nocontrols"}, " /nocontrols"},
      {{"/Login_Password_File", "/home/joe/pw", "/ip_port", "2000"}, " /ip_port 2000"},
      {{"/login_password", "-", "/login_name", "joe"}, ""},
      {{"/profile", "/login_password", "Hunter2pw"}, " /profile /login_password Hunter2pw"},
      {{"/debug", "/login_password"}, " /debug"},
  };
  for (const auto& c : credentials) {
    EXPECT_EQ(Parse(c.args).options.restartCommandLine,
              std::string("\"/opt/panel/bin/controlpanel\"") + c.line)
        << c.args.front() << " " << c.args[1];
  }
}

TEST(CommandLine, ThePasswordComesFromTheLastPasswordOption) {
  const struct {
    std::vector<std::string> args;
    PasswordSource source;
    const char* password;
    const char* file;
    std::vector<size_t> secrets;
  } cases[] = {
      {{"/login_name", "joe"}, PasswordSource::kNone, "", "", {}},
      {{"/login_password", "pw"}, PasswordSource::kArgument, "pw", "", {1}},
      {{"/login_password", "-"}, PasswordSource::kStandardInput, "", "", {}},
      {{"/LOGIN_PASSWORD_FILE", "/run/pw"}, PasswordSource::kFile, "", "/run/pw", {}},
      {{"/login_password", "pw", "/login_password_file", "/f"},
       PasswordSource::kFile,
       "",
       "/f",
       {1}},
      {{"/login_password_file", "/f", "/login_password", "pw"},
       PasswordSource::kArgument,
       "pw",
       "/f",
       {3}},
      {{"/login_password", "pw", "/login_password", "-"},
       PasswordSource::kStandardInput,
       "",
       "",
       {1}},
  };
  for (const auto& c : cases) {
    const CommandLine cl = Parse(c.args);
    EXPECT_EQ(cl.passwordSource, c.source) << c.args.back();
    EXPECT_EQ(cl.loginPassword, c.password) << c.args.back();
    EXPECT_EQ(cl.passwordFile, c.file) << c.args.back();
    EXPECT_EQ(cl.secretArguments, c.secrets) << c.args.back();
  }
}

// Password files in a folder of their own.
class PasswordFile : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const std::string& contents, mode_t mode = 0600) {
    const std::string path = dir_.File(name);
    std::ofstream(path, std::ios::binary) << contents;
    chmod(path.c_str(), mode);
    return path;
  }
  // The password read from `path`, or "refused: <reason>".
  static std::string Read(const std::string& path) {
    std::string password = "stale";
    std::string error;
    if (ReadPasswordFile(path, password, error)) return password;
    EXPECT_TRUE(password.empty()) << path;
    return "refused: " + error;
  }
  test::TempDir dir_;
};

TEST_F(PasswordFile, OneLineWithoutItsLineEndCutTo20Characters) {
  const struct {
    const char* contents;
    const char* password;
  } cases[] = {
      {"Hunter2pw\n", "Hunter2pw"},
      {"Hunter2pw", "Hunter2pw"},
      {"Hunter2pw\r\n", "Hunter2pw"},
      {" spaced out \n", " spaced out "},
      {"\n", ""},
      {"", ""},
      {"abcdefghijklmnopqrstuvwxyz\n", "abcdefghijklmnopqrst"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(Write("pw", c.contents)), c.password) << c.contents;
}

TEST_F(PasswordFile, AnythingOthersCouldReadOrChangeIsRefused) {
  const std::string good = Write("good", "Hunter2pw\n");
  const std::string link = dir_.File("link");
  std::filesystem::create_symlink(good, link);
  const struct {
    std::string path;
    const char* reason;
  } cases[] = {
      {Write("group-readable", "Hunter2pw\n", 0640),
       "may be read or changed by other accounts (mode 0640)"},
      {Write("other-readable", "Hunter2pw\n", 0604), "(mode 0604)"},
      {Write("group-writable", "Hunter2pw\n", 0620), "(mode 0620)"},
      {link, "is a symbolic link"},
      {dir_.Path(), "is not a regular file"},
      {dir_.File("missing"), "cannot be opened"},
      {Write("two-lines", "Hunter2pw\nsecond\n"), "holds more than one line"},
      {Write("nul", std::string("Hunter2pw\0x", 11)), "holds more than one line"},
      {Write("large", std::string(1025, 'x')), "is longer than 1024 bytes"},
  };
  for (const auto& c : cases) {
    const std::string result = Read(c.path);
    EXPECT_NE(result.find("refused: The password file " + c.path), std::string::npos) << result;
    EXPECT_NE(result.find(c.reason), std::string::npos) << result;
    EXPECT_EQ(result.find("Hunter2pw"), std::string::npos) << result;
  }
  EXPECT_EQ(Read(Write("largest", std::string(1024, 'x'))), std::string(20, 'x'));
}

TEST_F(PasswordFile, AFileOfAnotherAccountIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a file to another account";
  const std::string path = Write("theirs", "Hunter2pw\n");
  ASSERT_EQ(chown(path.c_str(), 65534, 65534), 0);
  EXPECT_EQ(Read(path),
            "refused: The password file " + path + " belongs to another account (uid 65534)");
}

// Standard input through a pipe: the password line, then whatever follows.
std::string ReadLineFrom(const std::string& input, std::string& rest, std::string& error) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  EXPECT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  close(fds[1]);
  std::string password = "stale";
  if (!ReadPasswordLine(fds[0], password, error)) password = "refused";
  char buffer[256];
  rest.clear();
  for (ssize_t n; (n = read(fds[0], buffer, sizeof(buffer))) > 0;) rest.append(buffer, n);
  close(fds[0]);
  return password;
}

TEST(PasswordLine, TakesOneLineAndLeavesTheRestOfTheInput) {
  std::string rest, error;
  EXPECT_EQ(ReadLineFrom("Hunter2pw\nkeys\nquit\n", rest, error), "Hunter2pw");
  EXPECT_EQ(rest, "keys\nquit\n");  // the headless console still gets its commands
  EXPECT_EQ(ReadLineFrom("Hunter2pw\r\n", rest, error), "Hunter2pw");
  EXPECT_EQ(ReadLineFrom("no line end", rest, error), "no line end");
  EXPECT_EQ(ReadLineFrom("\n", rest, error), "");
  EXPECT_EQ(ReadLineFrom("abcdefghijklmnopqrstuvwxyz\n", rest, error), "abcdefghijklmnopqrst");

  EXPECT_EQ(ReadLineFrom("", rest, error), "refused");
  EXPECT_NE(error.find("No password on standard input"), std::string::npos) << error;
  EXPECT_EQ(ReadLineFrom(std::string(2000, 'x') + "\nkeys\n", rest, error), "refused");
  EXPECT_NE(error.find("longer than 1024 bytes"), std::string::npos) << error;
  EXPECT_EQ(rest, "keys\n");
  EXPECT_EQ(ReadLineFrom(std::string("a\0b\n", 4), rest, error), "refused");
  EXPECT_NE(error.find("NUL"), std::string::npos) << error;
}

TEST(CommandLine, ProgramFolder) {
  EXPECT_EQ(Parse({}).options.programDirectory, "/opt/panel/bin");
  EXPECT_EQ(ProgramDirectoryOf("/controlpanel"), "/");
  EXPECT_EQ(ProgramDirectoryOf("controlpanel"), ".");
}

TEST(CommandLine, ScrubbingWipesOnlyTheGivenWordsOfAContiguousArgumentArea) {
  // The kernel lays the arguments out one after another, each ending in NUL.
  char area[] = "prog\0/login_password\0hunter2\0/profile\0hunter2\0";
  char* argv[] = {area, area + 5, area + 21, area + 29, area + 38, nullptr};
  const CommandLine cl = Parse({"/login_password", "hunter2", "/profile", "hunter2"});
  std::vector<size_t> positions;
  for (size_t p : cl.secretArguments) positions.push_back(p + 1);
  ScrubArguments(5, argv, positions);
  const std::string after(area, sizeof(area) - 1);
  EXPECT_EQ(after, std::string("prog\0/login_password\0\0\0\0\0\0\0\0\0/profile\0hunter2\0", 46));
  ScrubArguments(5, argv, std::vector<size_t>{9});  // out of range: nothing happens
}

}  // namespace
}  // namespace cp
