// The server's indications (selector status, call notification, remote
// release, label indication), forwarding to the split-screen window, and the
// per-selector actions with their request payloads.
#include <gtest/gtest.h>

#include "panel/logic/selector_panel.h"
#include "session/dispatch/panel_commands.h"
#include "session/protocol/message_ids.h"
#include "tests/panel/selector_panel_fixture.h"

namespace cp::test {
namespace {

using namespace selector_commands;

class SelectorIndicationsTest : public SelectorPanelFixture {
 protected:
  SelectorIndicationsTest() {
    AddClientLabel(10002, 2, 10, "Desk 2");
    AddClientLabel(10003, 3, 10, "Desk 3", 0, "Desk 3 Mix");
    AddClientLabel(10005, 5, 101, "Phone");
    for (int c : {2, 3, 5}) ConnectClient(c);
  }
  BlinkState Blink(int i) const { return panel->Key(i).blink; }
};

TEST_F(SelectorIndicationsTest, SelectorStatusBlinkRates) {
  SetSelectors({{10002, 1}, {10002, 2}});
  MakePanel();
  Tap(1);  // selector 1 in listen, selector 0 idle
  struct Case {
    int status;
    bool on;
    std::pair<uint32_t, uint32_t> idle;    // blink of selector 0
    std::pair<uint32_t, uint32_t> listen;  // blink of selector 1
  } cases[] = {
      {0, true, {250, 250}, {250, 250}},    // not in talk: both
      {0, false, {0, 0}, {0, 0}},           // off stops
      {1, true, {150, 1850}, {150, 1850}},  // not in talk: both
      {1, false, {0, 0}, {0, 0}},
      {2, true, {0, 0}, {500, 500}},  // only keys in talk or listen
      {7, true, {0, 0}, {500, 500}},  // unknown status changes nothing
      {2, false, {0, 0}, {0, 0}},
  };
  services.minimised = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "status " << c.status << " on " << c.on);
    panel->HandleCommand(IDM_SELECTOR_STATUS,
                         PackSelectorStatus(10002, static_cast<uint32_t>(c.status), c.on ? 1 : 0));
    EXPECT_EQ(std::make_pair(Blink(0).onMs, Blink(0).offMs), c.idle);
    EXPECT_EQ(std::make_pair(Blink(1).onMs, Blink(1).offMs), c.listen);
  }
  EXPECT_TRUE(services.HasEvent("restore"));

  // A key in talk does not blink for status 0; going into talk stops a blink.
  SetSelectors({{10002, 1}});
  MakePanel();
  panel->HandleCommand(IDM_SELECTOR_STATUS, PackSelectorStatus(10002, 0, 1));
  EXPECT_TRUE(Blink(0).Blinking());
  Tap(0);
  EXPECT_FALSE(Blink(0).Blinking());
  panel->HandleCommand(IDM_SELECTOR_STATUS, PackSelectorStatus(10002, 0, 1));
  EXPECT_FALSE(Blink(0).Blinking());
}

TEST_F(SelectorIndicationsTest, CallNotificationPagesOnlyWhenAsked) {
  // Selector 20 lies on the second page (10 keys per page).
  std::vector<TestSelector> layout(21, TestSelector{10003, 2});
  layout[20] = {10002, 3};
  SetSelectors(layout);
  services.keysPerPage = 10 + kFirstSelectorKey;
  struct Case {
    bool option;
    bool noCallNotification;
    bool turned;
    bool blinks;
  } cases[] = {
      {false, false, false, true},
      {true, false, true, true},
      {true, true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message()
                 << "option " << c.option << ", no call notification " << c.noCallNotification);
    noCallNotification = c.noCallNotification;
    SetOwnOptions([&](std::span<uint8_t> b) { b[2] = c.option ? 0x10 : 0; });
    services.currentPage = 0;
    services.events.clear();
    MakePanel();
    panel->HandleCommand(IDM_CALL_NOTIFICATION_ON, 10002);
    EXPECT_EQ(services.currentPage != 0, c.turned);
    EXPECT_EQ(Blink(20).Blinking(), c.blinks);
    EXPECT_EQ(Blink(20).onMs, c.blinks ? 250u : 0u);
    EXPECT_EQ(panel->IsCalling(10002), !c.noCallNotification);
    EXPECT_EQ(services.HasEvent("front"), c.blinks);
    EXPECT_FALSE(Blink(0).Blinking());  // other labels untouched
    panel->HandleCommand(IDM_CALL_NOTIFICATION_OFF, 10002);
    EXPECT_FALSE(Blink(20).Blinking());
    EXPECT_FALSE(panel->IsCalling(10002));
  }
}

TEST_F(SelectorIndicationsTest, AutoAnswerTalksToTheCaller) {
  SetOwnOptions([](std::span<uint8_t> b) { b[6] = 0x08; });
  SetSelectors({{10003, 2}, {10002, 1}, {10002, 1}});
  services.alwaysOnTop = true;
  MakePanel();
  panel->HandleCommand(IDM_CALL_NOTIFICATION_ON, 10002);
  Pump();
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON}));
  EXPECT_TRUE(panel->Key(1).latchedA);
  EXPECT_FALSE(Blink(1).Blinking());         // answered: in talk
  EXPECT_TRUE(Blink(2).Blinking());          // the second key of the caller still blinks
  EXPECT_FALSE(services.HasEvent("front"));  // always on top: not brought forward

  panel->HandleCommand(IDM_CALL_NOTIFICATION_OFF, 10002);
  Pump();
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON, SELECTOR_TALK_OFF}));
  EXPECT_FALSE(Blink(2).Blinking());
}

TEST_F(SelectorIndicationsTest, RemoteReleases) {
  SetSelectors({{10002, 1}, {10002, 3}, {10002, 2}});
  MakePanel();
  Tap(0);
  Tap(1, 0);  // listen part of the both-key
  Tap(1, 1);  // talk part
  Tap(2);
  services.requests.clear();
  panel->HandleCommand(IDM_RELEASE_REMOTE_TALK, 10002);
  Pump();
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_OFF, SELECTOR_TALK_OFF}));
  EXPECT_EQ(panel->Key(1).State(), kKeyStatePartA);  // listen stays
  panel->HandleCommand(IDM_RELEASE_REMOTE_LISTEN, 10002);
  Pump();
  EXPECT_EQ(services.Sent(SELECTOR_LISTEN_OFF).size(), 2u);
  for (int i : {0, 1, 2}) EXPECT_EQ(panel->Key(i).State(), 0) << i;
}

TEST_F(SelectorIndicationsTest, LabelIndicationMarksListenKeysWhenAsked) {
  SetSelectors({{10002, 1}, {10002, 2}, {10003, 1}, {10003, 3}});
  struct Case {
    bool listenOnlyOption;
    std::vector<bool> expected;
  } cases[] = {
      // 10003 has an alternate name: only its listen-capable key.
      {false, {true, true, false, true}},
      {true, {false, true, false, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.listenOnlyOption);
    SetOwnOptions([&](std::span<uint8_t> b) { b[2] = c.listenOnlyOption ? 0x02 : 0; });
    MakePanel();
    panel->HandleCommand(IDM_LABEL_INDICATION, 10002 + 65536);
    panel->HandleCommand(IDM_LABEL_INDICATION, 10003 + 65536);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(panel->Key(i).indication, c.expected[i]) << i;
    EXPECT_TRUE(panel->IsIndicated(10002));
    // A rebuild keeps the indications.
    panel->HandleCommand(IDM_REBUILD_SELECTORS, 0);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(panel->Key(i).indication, c.expected[i]) << i;
    panel->HandleCommand(IDM_LABEL_INDICATION, 10002);
    EXPECT_FALSE(panel->Key(1).indication);
    EXPECT_FALSE(panel->IsIndicated(10002));
  }
}

TEST_F(SelectorIndicationsTest, MainWindowForwardsToTheSplitWindow) {
  SetSelectors({{10002, 1}, {10003, 1}}, /*split=*/1);
  MakePanel();
  ASSERT_TRUE(services.splitWindow);
  const uint32_t forwarded[] = {IDM_CALL_NOTIFICATION_ON,  IDM_CALL_NOTIFICATION_OFF,
                                IDM_SELECTOR_STATUS,       IDM_RELEASE_REMOTE_TALK,
                                IDM_RELEASE_REMOTE_LISTEN, IDM_LABEL_INDICATION,
                                IDM_CONFIGURATION_CHANGED};
  for (uint32_t command : forwarded) {
    services.toSplit.clear();
    panel->HandleCommand(command, 10003);
    Pump();  // the refresh posts a rebuild, which is forwarded too
    ASSERT_FALSE(services.toSplit.empty()) << command;
    EXPECT_EQ(services.toSplit[0], std::make_pair(command, 10003u)) << command;
  }
  // A label indication handled outside the normal mode is not forwarded.
  panel->HandleCommand(IDM_ARRANGE_MODE, 0);
  services.toSplit.clear();
  panel->HandleCommand(IDM_LABEL_INDICATION, 10003);
  EXPECT_TRUE(services.toSplit.empty());
  // Hot keys of the split window's selectors go there.
  panel->HandleCommand(IDM_HOTKEY_DOWN, 1);
  EXPECT_EQ(services.toSplit.at(0), std::make_pair(IDM_HOTKEY_DOWN, 1u));
}

TEST_F(SelectorIndicationsTest, PerSelectorActionPayloads) {
  AddClientLabel(10006, 6, 10, "Locked out", /*stateFlags=*/0x02);
  ConnectClient(6);
  SetSelectors({{10005, 3}, {10006, 1}});
  MakePanel();
  panel->SetHoveredSelector(0);
  panel->HandleCommand(IDM_SELECTOR_VOLUME_UP_KEY, 0);
  panel->HandleCommand(IDM_SELECTOR_VOLUME_DOWN, 0);
  panel->HandleCommand(IDM_SELECTOR_VOLUME_RESET, 0);
  panel->HandleCommand(IDM_CLIENT_LOGIN_ENABLE, 0);
  panel->HandleCommand(IDM_RELEASE_REMOTE_TALK_MENU, 0);
  panel->HandleCommand(IDM_DISCONNECT, 0);
  panel->SetHoveredSelector(1);
  panel->HandleCommand(IDM_CLIENT_LOGIN_ENABLE, 0);
  const std::vector<SentRequest>& r = services.requests;
  ASSERT_EQ(r.size(), 7u);
  struct Case {
    uint16_t id;
    uint32_t parameter;
    std::vector<uint8_t> payload;
    bool byReference;
  } expected[] = {
      {SELECTOR_VOLUME_STEP, 0, {0x15, 0x27, 1, 0}, false},
      {SELECTOR_VOLUME_STEP, 0, {0x15, 0x27, 0xFF, 0xFF}, false},
      {SELECTOR_VOLUME_STEP, 0, {0xFF, 0xFF, 0xFF, 0xFF}, false},
      {CLIENT_LOGIN_ENABLE, 0, {0x15, 0x27, 0, 0}, false},  // login enabled: disable it
      {RELEASE_REMOTE_SELECTOR_REQUEST, 0, {5, 0, 0x11, 0x27, 1, 0}, false},
      {DISCONNECT_REQUEST, 10005, {}, true},
      {CLIENT_LOGIN_ENABLE, 0, {0x16, 0x27, 1, 0}, false},  // disabled: enable it
  };
  for (size_t n = 0; n < r.size(); ++n) {
    SCOPED_TRACE(n);
    EXPECT_EQ(r[n].id, expected[n].id);
    EXPECT_EQ(r[n].parameter, expected[n].parameter);
    EXPECT_EQ(r[n].payload, expected[n].payload);
    EXPECT_EQ(r[n].byReference, expected[n].byReference);
  }

  // Dialling sends the digits and switches both parts of the key on.
  services.requests.clear();
  panel->Dial(0, "0123#");
  Pump();
  ASSERT_GE(services.requests.size(), 1u);
  const SentRequest& dial = services.requests[0];
  EXPECT_EQ(dial.id, DIAL_REQUEST);
  ASSERT_EQ(dial.payload.size(), 102u);
  EXPECT_EQ(dial.payload[0], 0x15);
  EXPECT_EQ(dial.payload[2], '0');
  EXPECT_EQ(dial.payload[10], '#');
  EXPECT_EQ(dial.payload[12], 0);
  EXPECT_EQ(panel->Key(0).State(), 3);
  EXPECT_EQ(services.Sent(SELECTOR_TALK_ON).size(), 1u);
  EXPECT_EQ(services.Sent(SELECTOR_LISTEN_ON).size(), 1u);
}

}  // namespace
}  // namespace cp::test
