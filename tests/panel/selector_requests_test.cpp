// Talk and listen requests of the selector keys: latch and momentary rules
// as requests, zones of talk-and-listen keys, microphone and speaker dimming
// following talk, video sources, group push-to-talk and the configuration
// refresh that re-requests latched keys.
#include <gtest/gtest.h>

#include "panel/logic/panel_command.h"
#include "panel/logic/selector_panel.h"
#include "session/protocol/message_ids.h"
#include "tests/panel/selector_panel_fixture.h"

namespace cp::test {
namespace {

class SelectorRequestsTest : public SelectorPanelFixture {
 protected:
  SelectorRequestsTest() {
    AddClientLabel(10002, 2, 10, "Desk 2");
    AddClientLabel(10003, 3, 10, "Momentary", /*stateFlags=*/0x01);
    AddLabel(10004, LabelAddress{0, 0, 1, 0, 0}, "PL 1");
    AddClientLabel(10005, 5, 150, "Camera");
    for (int c : {2, 3, 5}) ConnectClient(c);
  }
};

TEST_F(SelectorRequestsTest, TapLatchesAndHoldIsMomentary) {
  SetSelectors({{10002, 1}});
  MakePanel();
  Tap(0);
  ASSERT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON}));
  EXPECT_EQ(services.requests[0].payload, AssignmentBytes(10002, 1));
  EXPECT_FALSE(services.requests[0].byReference);
  EXPECT_TRUE(panel->Key(0).latchedA);

  // Tapping again switches off on the press.
  panel->PressKey(0, 0, 0);
  Pump();
  EXPECT_EQ(services.Ids().back(), SELECTOR_TALK_OFF);
  panel->ReleaseKey(0);
  Pump();
  EXPECT_EQ(services.requests.size(), 2u);

  services.requests.clear();
  Press(0, 0, 1000);
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON, SELECTOR_TALK_OFF}));
  EXPECT_EQ(panel->ActiveTalkCount(), 0);
}

TEST_F(SelectorRequestsTest, MomentaryOnlyTalkNeverLatches) {
  // By the label's flag, and by the selector's own flag bit 0.
  SetSelectors({{10003, 1}, {10002, 1, 0x01}, {10002, 2, 0x01}});
  MakePanel();
  for (int i : {0, 1}) {
    services.requests.clear();
    Tap(i);
    EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON, SELECTOR_TALK_OFF})) << i;
    EXPECT_EQ(panel->Key(i).State(), 0);
  }
  // The mark is a talk mark: a listen key latches.
  services.requests.clear();
  Tap(2);
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_LISTEN_ON}));
}

TEST_F(SelectorRequestsTest, ZonesOfTalkAndListenKeys) {
  struct Case {
    bool threeZones;
    int zone;
    std::vector<uint16_t> expected;
  } cases[] = {
      {false, 0, {SELECTOR_LISTEN_ON}}, {false, 1, {SELECTOR_TALK_ON}},
      {true, 0, {SELECTOR_LISTEN_ON}},  {true, 1, {SELECTOR_TALK_ON, SELECTOR_LISTEN_ON}},
      {true, 2, {SELECTOR_TALK_ON}},
  };
  SetSelectors({{10002, 3}});
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "three zones " << c.threeZones << ", zone " << c.zone);
    SetOwnOptions([&](std::span<uint8_t> b) { b[6] = c.threeZones ? 1 : 0; });
    services.requests.clear();
    MakePanel();
    EXPECT_EQ(panel->Key(0).zones, c.threeZones ? 3 : 2);
    Tap(0, c.zone);
    EXPECT_EQ(services.Ids(), c.expected);
    for (const SentRequest& r : services.requests) EXPECT_EQ(r.payload, AssignmentBytes(10002, 3));
    // The same by zone number, as a front-end without coordinates presses.
    Tap(0, c.zone);  // off again
    services.requests.clear();
    panel->PressKeyInZone(0, c.zone);
    clock.Advance(50);
    panel->ReleaseKey(0);
    Pump();
    EXPECT_EQ(services.Ids(), c.expected);
  }
}

TEST_F(SelectorRequestsTest, MicrophoneAndDimmingFollowTalk) {
  // Selector 1 is dim-exempt (flag bit 3).
  SetSelectors({{10002, 1}, {10004, 1, 0x08}});
  MakePanel();
  Tap(0);
  EXPECT_TRUE(services.streaming);
  EXPECT_EQ(services.events,
            (std::vector<std::string>{"layout 8", "mic key on", "enable", "dim on"}));
  Tap(1);
  EXPECT_EQ(services.Sent(SELECTOR_TALK_ON).back().payload, AssignmentBytes(10004, 1, true));
  EXPECT_EQ(panel->ActiveTalkCount(), 2);
  EXPECT_EQ(panel->DimmingTalkCount(), 1);

  services.events.clear();
  Tap(0);  // off: one talk left, so the microphone stays; dimming ends
  EXPECT_TRUE(services.streaming);
  EXPECT_EQ(services.events, (std::vector<std::string>{"dim off"}));
  Tap(1);  // the last talk off
  EXPECT_FALSE(services.streaming);
  EXPECT_EQ(services.events, (std::vector<std::string>{"dim off", "mic key off", "disable"}));
}

TEST_F(SelectorRequestsTest, NoMicrophoneSwitchingWithoutCaptureGraph) {
  services.graphRunning = false;
  SetSelectors({{10002, 1}});
  MakePanel();
  Tap(0);
  EXPECT_FALSE(services.streaming);
  EXPECT_FALSE(services.HasEvent("enable"));
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON}));
}

TEST_F(SelectorRequestsTest, VideoSourceListenStartsAStream) {
  SetSelectors({{10005, 2}});
  MakePanel();
  EXPECT_EQ(panel->Key(0).keyMode, kKeyModeToggle);
  Tap(0);
  Tap(0);
  EXPECT_TRUE(services.requests.empty());
  EXPECT_TRUE(services.HasEvent("video start 10005"));
  EXPECT_TRUE(services.HasEvent("video stop 10005"));

  services.videoSupport = false;
  MakePanel();
  EXPECT_TRUE(panel->Key(0).hidden);
}

// The microphone key with group push-to-talk: held down it talks and
// listens to every marked selector, released it ends all of that.
class GroupPushToTalkTest : public SelectorRequestsTest {
 protected:
  GroupPushToTalkTest() {
    groupPtt = true;
    AddClientLabel(10006, 6, 10, "Desk 6");
    ConnectClient(6);
  }
  bool MicrophoneKey(bool down) {
    const bool taken = panel->HandleCommand(cmd::Microphone{down});
    Pump();
    return taken;
  }
};

TEST_F(GroupPushToTalkTest, HoldingTheMicrophoneKeyTalksToTheMarkedSelectors) {
  // Talk, listen and a talk-and-listen key marked on its talk half only.
  SetSelectors({{10002, 1}, {10004, 2}, {10006, 3}});
  MakePanel();
  Tap(0);
  Tap(1);
  Tap(2, 1);
  EXPECT_TRUE(services.requests.empty());  // keys only mark their destinations
  EXPECT_EQ(panel->StateByte(0), 1);
  EXPECT_EQ(panel->StateByte(2), 2);

  services.events.clear();
  ASSERT_TRUE(MicrophoneKey(true));
  EXPECT_EQ(services.Ids(),
            (std::vector<uint16_t>{SELECTOR_TALK_ON, SELECTOR_LISTEN_ON, SELECTOR_TALK_ON}));
  EXPECT_EQ(services.requests[0].payload, AssignmentBytes(10002, 1));
  EXPECT_EQ(services.requests[1].payload, AssignmentBytes(10004, 2));
  EXPECT_EQ(services.requests[2].payload, AssignmentBytes(10006, 3));
  EXPECT_TRUE(services.streaming);
  EXPECT_TRUE(services.HasEvent("mic key on"));
  EXPECT_TRUE(panel->GroupPttMicrophoneOn());
  // A second press report (key repeat) asks nothing again.
  ASSERT_TRUE(MicrophoneKey(true));
  EXPECT_EQ(services.requests.size(), 3u);

  services.requests.clear();
  services.events.clear();
  ASSERT_TRUE(MicrophoneKey(false));
  EXPECT_EQ(services.Ids(),
            (std::vector<uint16_t>{SELECTOR_TALK_OFF, SELECTOR_LISTEN_OFF, SELECTOR_TALK_OFF}));
  EXPECT_FALSE(services.streaming);
  EXPECT_EQ(services.events.front(), "disable");
  EXPECT_TRUE(services.HasEvent("mic key off"));
  for (int i : {0, 1, 2}) {
    EXPECT_EQ(panel->StateByte(i), 0) << i;
    EXPECT_EQ(panel->Key(i).State(), 0) << i;
    EXPECT_FALSE(panel->Key(i).disabled) << i;
  }
  EXPECT_EQ(panel->ActiveTalkCount(), 0);
  EXPECT_FALSE(sets.talkLabels.TestBit(2));
  EXPECT_FALSE(sets.listenLabels.TestBit(4));

  // Released again with nothing on: nothing to send.
  services.requests.clear();
  ASSERT_TRUE(MicrophoneKey(false));
  EXPECT_TRUE(services.requests.empty());
}

TEST_F(GroupPushToTalkTest, AMarkTakenAwayWhileTalkingIsStillReleased) {
  SetSelectors({{10002, 1}, {10004, 1}});
  MakePanel();
  Tap(0);
  ASSERT_TRUE(MicrophoneKey(true));
  Tap(0);  // unmarked while the microphone key is held
  Tap(1);  // marked while held: it joins at the next press, not now
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON}));
  services.requests.clear();
  ASSERT_TRUE(MicrophoneKey(false));
  ASSERT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_OFF}));
  EXPECT_EQ(services.requests[0].payload, AssignmentBytes(10002, 1));
  EXPECT_EQ(panel->StateByte(1), 0);
}

TEST_F(GroupPushToTalkTest, MenuTogglesAndOnlyTheMainWindowTakesTheCommand) {
  SetSelectors({{10002, 1}});
  MakePanel();
  Tap(0);
  // The menu's command (no key state) toggles.
  ASSERT_TRUE(panel->HandleCommand(cmd::Microphone{}));
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON}));
  ASSERT_TRUE(panel->HandleCommand(cmd::Microphone{}));
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON, SELECTOR_TALK_OFF}));

  MakePanel(/*split=*/true);
  EXPECT_FALSE(panel->HandleCommand(cmd::Microphone{true}));
  groupPtt = false;
  MakePanel();
  EXPECT_FALSE(panel->HandleCommand(cmd::Microphone{true}));
}

TEST_F(SelectorRequestsTest, RefreshRequestsLatchedTalksAgainAndReleasesRemovedOnes) {
  SetSelectors({{10002, 1}, {10004, 1}, {10004, 2}});
  MakePanel();
  Tap(0);
  Tap(1);
  Tap(2);
  services.requests.clear();

  // The server removes the talk and listen keys of the party line.
  SetSelectors({{10002, 1}});
  panel->HandleCommand(cmd::ConfigurationChanged{});
  Pump();
  ASSERT_EQ(services.Ids(),
            (std::vector<uint16_t>{SELECTOR_TALK_OFF, SELECTOR_LISTEN_OFF, SELECTOR_TALK_ON}));
  EXPECT_EQ(services.requests[0].payload, LabelBytes(10004));  // 2-byte forms
  EXPECT_EQ(services.requests[1].payload, LabelBytes(10004));
  EXPECT_EQ(services.requests[2].payload, AssignmentBytes(10002, 1));
  EXPECT_TRUE(panel->Key(0).latchedA);
  EXPECT_FALSE(panel->Refreshing());
  EXPECT_EQ(panel->ActiveTalkCount(), 1);
  EXPECT_TRUE(services.streaming);
  EXPECT_FALSE(sets.talkLabels.TestBit(4));
  EXPECT_TRUE(sets.talkLabels.TestBit(2));
  EXPECT_EQ(restoreTalk.Snapshot().NextSetBit(BitSet::kNoBit), BitSet::kNoBit);
}

// The split-screen window's refresh comes forwarded by the main window, and
// a rebuild (the server's, or forwarded) may come before the reports of its
// reset keys: the refresh must go on until its own rebuild, so the keys send
// no "off" for talks and listens they carry on.
TEST_F(SelectorRequestsTest, RefreshSendsNoOffWhenARebuildComesBeforeItsReports) {
  SetSelectors({{10003, 1}, {10004, 1}, {10002, 3}}, /*split=*/1);
  MakePanel(/*split=*/true);
  Tap(1);
  Tap(2, 0);
  Tap(2, 1);
  ASSERT_EQ(panel->Key(2).State(), 3);
  services.requests.clear();

  sets.SaveForRestore();  // the main window's part of the refresh
  panel->HandleCommand(cmd::ConfigurationChanged{});
  panel->HandleCommand(cmd::Rebuild{});
  EXPECT_TRUE(panel->Refreshing());
  Pump();
  EXPECT_FALSE(panel->Refreshing());
  EXPECT_TRUE(services.Sent(SELECTOR_TALK_OFF).empty());
  EXPECT_TRUE(services.Sent(SELECTOR_LISTEN_OFF).empty());
  EXPECT_EQ(panel->Key(1).State(), 1);
  EXPECT_EQ(panel->Key(2).State(), 3);
  EXPECT_TRUE(panel->IsTalking(1));
  EXPECT_TRUE(panel->IsListening(2));
  EXPECT_EQ(panel->ActiveTalkCount(), 2);
  EXPECT_TRUE(services.streaming);
}

// The server's restore messages replace the shared restore sets, also while
// a refresh runs: the window's keys still find their own states, and a
// label that a key of the other window carries is not released.
TEST_F(SelectorRequestsTest, ARestoreArrivingDuringARefreshLosesNoState) {
  SetSelectors({{10002, 2}, {10004, 2}}, /*split=*/1);
  MakePanel(/*split=*/true);
  Tap(1);
  ASSERT_TRUE(panel->IsListening(1));
  sets.listenLabels.SetBit(2);  // the main window's key listens to 10002
  services.requests.clear();

  sets.SaveForRestore();  // the main window's part of the refresh
  panel->HandleCommand(cmd::ConfigurationChanged{});
  BitSet fromServer{kLabelSetBits};
  fromServer.SetBit(2);
  restoreListen.Assign(fromServer);  // the server's restore, meanwhile
  Pump();
  EXPECT_TRUE(services.Sent(SELECTOR_LISTEN_OFF).empty());
  EXPECT_TRUE(panel->IsListening(1));
  EXPECT_EQ(panel->Key(1).State(), 1);
  EXPECT_EQ(restoreListen.Snapshot().NextSetBit(BitSet::kNoBit), BitSet::kNoBit);
}

TEST_F(SelectorRequestsTest, RestoresAfterLoginAndLockedOnSelectors) {
  // Selector 1 is locked on (bit 4), selector 2 locked on and hidden (bit 5).
  SetSelectors({{10002, 3}, {10004, 1, 0x10}, {10003, 2, 0x20}});
  restoreTalk.SetBit(2);      // 10002
  restoreListen.SetBit(2);    // 10002
  restoreTalk.SetBit(99);     // 10099: no key
  restoreListen.SetBit(100);  // 10100: no key
  MakePanel();
  EXPECT_EQ(services.Sent(SELECTOR_TALK_OFF).at(0).payload, LabelBytes(10099));
  EXPECT_EQ(services.Sent(SELECTOR_LISTEN_OFF).at(0).payload, LabelBytes(10100));
  EXPECT_EQ(services.Sent(SELECTOR_TALK_ON).size(), 2u);    // 10002 and 10004
  EXPECT_EQ(services.Sent(SELECTOR_LISTEN_ON).size(), 2u);  // 10002 and 10003
  EXPECT_EQ(panel->Key(0).State(), 3);
  EXPECT_FALSE(panel->Key(0).locked);
  EXPECT_TRUE(panel->Key(1).locked);
  EXPECT_TRUE(panel->Key(2).locked);
  EXPECT_TRUE(panel->Key(2).hiddenByOption);

  // A locked key ignores presses.
  services.requests.clear();
  Tap(1);
  EXPECT_TRUE(services.requests.empty());
  EXPECT_TRUE(panel->Key(1).latchedA);
}

TEST_F(SelectorRequestsTest, SplitScreenReleasesLeftoversOnlyOnce) {
  // Selector 2 belongs to the split-screen window; its restore must survive
  // the main window's rebuild so that the split window can restore it.
  SetSelectors({{10002, 1}, {10003, 1}, {10004, 1}}, /*split=*/2);
  restoreTalk.SetBit(4);
  MakePanel();
  EXPECT_TRUE(services.splitWindow);
  EXPECT_TRUE(services.Sent(SELECTOR_TALK_OFF).empty());
  EXPECT_EQ(panel->EndSelector(), 2);
  EXPECT_FALSE(panel->Key(2).exists);

  const std::unique_ptr<CSelectorPanel> mainPanel = std::move(panel);
  MakePanel(/*split=*/true);
  EXPECT_EQ(panel->FirstSelector(), 2);
  EXPECT_EQ(panel->EndSelector(), 3);
  EXPECT_TRUE(panel->Key(2).latchedA);
  EXPECT_EQ(services.Sent(SELECTOR_TALK_ON).size(), 1u);
  EXPECT_TRUE(services.Sent(SELECTOR_TALK_OFF).empty());
}

TEST_F(SelectorRequestsTest, SplitWindowCreationFailureIsShown) {
  services.splitCreationFails = true;
  SetSelectors({{10002, 1}, {10003, 1}}, /*split=*/1);
  MakePanel();
  EXPECT_TRUE(
      services.HasEvent("CControlPanelDlg::OnInitDialog: Error creating Split Screen dialog"));
  EXPECT_EQ(panel->EndSelector(), 1);
}

}  // namespace
}  // namespace cp::test
