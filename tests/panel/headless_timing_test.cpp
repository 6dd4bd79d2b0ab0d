// Timing of automatic login and the headless panel's small console language.
#include <gtest/gtest.h>
#include <unistd.h>

#include "core/auto_login_timer.h"
#include "panel/headless/headless_console.h"
#include "panel/headless/headless_output.h"
#include "session/protocol/frame.h"

namespace cp {
namespace {

// With no server reachable, requests go out 5, 10 and 15 s after the dialog
// opens and then every 30 s; while a login runs or succeeded, none.
TEST(AutoLoginTimerTest, RequestsAfterFiveTenFifteenSecondsThenEveryThirty) {
  ManualClock clock(7000);
  CAutoLoginTimer timer(clock);
  std::vector<uint32_t> requestTimes;
  for (uint32_t t = 0; t <= 120000; t += 100) {
    if (timer.Poll(5)) requestTimes.push_back(t);
    clock.Advance(100);
  }
  EXPECT_EQ(requestTimes, (std::vector<uint32_t>{5000, 10000, 15000, 45000, 75000, 105000}));

  ManualClock other;
  CAutoLoginTimer busy(other);
  for (const int32_t state : {0, 2, 3, 4}) {
    other.Advance(5000);
    EXPECT_FALSE(busy.Poll(state)) << state;
  }
  EXPECT_EQ(busy.Requests(), 0);
  other.Advance(5000);
  EXPECT_TRUE(busy.Poll(1)) << "logged out";
  EXPECT_EQ(busy.PeriodMs(), kAutoLoginFirstPeriodMs);
}

TEST(HeadlessConsoleTest, CommandsBecomeSelectorRequests) {
  std::string error;
  auto talk = ParseConsoleCommand("  TALK   10002 ", error);
  ASSERT_TRUE(talk);
  EXPECT_EQ(talk->request.identifier, 5000);
  EXPECT_EQ(talk->request.payload, (std::vector<uint8_t>{0x12, 0x27, 1, 0}));
  auto listenOff = ParseConsoleCommand("listen-off 29999", error);
  ASSERT_TRUE(listenOff);
  EXPECT_EQ(listenOff->request.identifier, 5003);
  EXPECT_EQ(listenOff->request.payload, (std::vector<uint8_t>{0x2F, 0x75, 2, 0}));
  EXPECT_EQ(ParseConsoleCommand("quit", error)->kind, ConsoleCommand::kQuit);
  EXPECT_FALSE(ParseConsoleCommand("   ", error));
  for (const char* bad : {"talk", "talk 9999", "talk 30000", "talk 1e4", "talk -10002",
                          "talk 100020", "sing 10002", "quit now"}) {
    error.clear();
    EXPECT_FALSE(ParseConsoleCommand(bad, error)) << bad;
    EXPECT_FALSE(error.empty()) << bad;
  }
}

TEST(HeadlessConsoleTest, LinesAreReadWithoutBlockingAndOverlongOnesDropped) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  CConsoleReader reader(fds[0]);
  EXPECT_FALSE(reader.Next()) << "nothing written yet, and no waiting";
  const std::string input = "talk 10002\npart" + std::string(300, 'x') + "\nquit\nlast";
  ASSERT_EQ(write(fds[1], input.data(), input.size()), static_cast<ssize_t>(input.size()));
  EXPECT_EQ(reader.Next(), "talk 10002");
  EXPECT_EQ(reader.Next(), "quit");
  EXPECT_FALSE(reader.Next()) << "an unfinished line waits";
  close(fds[1]);
  EXPECT_FALSE(reader.Next());
  close(fds[0]);
}

TEST(HeadlessOutputTest, EventsAreSpelledOutAsLinesAndJson) {
  struct Case {
    uint32_t command;
    uint32_t parameter;
    const char* line;
  };
  const Case cases[] = {
      {33003, 10002u + 2u * 65536u + 16777216u, "selector status label=10002 status=2 state=1"},
      {33005, 10003u + 65536u, "label indication label=10003 flag=1"},
      {33000, 4, "call notification on client=4"},
      {33020, 10004, "remote release listen label=10004"},
      {33002, 0, "rebuild selectors"},
      {33099, 5, "panel command 33099"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FormatEventLine(EventFromPanelCommand(c.command, c.parameter)), c.line) << c.command;
  }
  EXPECT_EQ(FormatSessionState(5, "Login rejected!"), "state 5 failed: Login rejected!");
  EXPECT_EQ(FormatSessionState(4, ""), "state 4 logged in");
  EXPECT_EQ(FormatEventJson(EventFromPanelCommand(33003, 10002u + 2u * 65536u + 16777216u)),
            "{\"command\":33003,\"event\":\"IDM_SELECTOR_STATUS\",\"label\":10002,\"on\":1,"
            "\"status\":2,\"text\":\"selector status label=10002 status=2 state=1\"}");
  // Texts from the server may be anything: the JSON stays valid.
  CoreEvent opened{0, ev::PanelOpened{3, std::string("Bad\xff\"name"), 1, 2, "4.1.2.300"}};
  const std::string json = FormatEventJson(opened);
  EXPECT_NE(json.find("\"event\":\"PANEL_OPENED\""), std::string::npos) << json;
  EXPECT_NE(json.find("Bad\xEF\xBF\xBD\\\"name"), std::string::npos) << json;
}

}  // namespace
}  // namespace cp
