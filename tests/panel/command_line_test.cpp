#include "panel/command_line.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/support/log_capture.h"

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

TEST(CommandLine, RestartLineQuotesTheProgramAndKeepsEveryArgument) {
  EXPECT_EQ(Parse({"/profile", "Studio", "/DEBUG"}).options.restartCommandLine,
            "\"/opt/panel/bin/controlpanel\" /profile Studio /DEBUG");
  EXPECT_EQ(Parse({}).options.restartCommandLine, "\"/opt/panel/bin/controlpanel\"");
  // Words that would not split back into themselves are quoted.
  EXPECT_EQ(Parse({"/profile", "Front Desk", "", "a\"b$c"}).options.restartCommandLine,
            "\"/opt/panel/bin/controlpanel\" /profile \"Front Desk\" \"\" \"a\\\"b\\$c\"");
  const std::string line = Parse({std::string(300, 'z')}).options.restartCommandLine;
  EXPECT_EQ(line.size(), 259u);
  EXPECT_EQ(line.substr(0, 31), "\"/opt/panel/bin/controlpanel\" z");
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
