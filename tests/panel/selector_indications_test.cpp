// The server's indications (selector status, call notification, remote
// release, label indication), forwarding to the split-screen window, and the
// per-selector actions with their request payloads.
#include <gtest/gtest.h>

#include "panel/logic/panel_command.h"
#include "panel/logic/selector_panel.h"
#include "session/protocol/message_ids.h"
#include "tests/panel/selector_panel_fixture.h"

namespace cp::test {
namespace {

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
    panel->HandleCommand(cmd::SelectorStatus{10002, c.status, c.on});
    EXPECT_EQ(std::make_pair(Blink(0).onMs, Blink(0).offMs), c.idle);
    EXPECT_EQ(std::make_pair(Blink(1).onMs, Blink(1).offMs), c.listen);
  }
  EXPECT_TRUE(services.HasEvent("restore"));

  // A key in talk does not blink for status 0; going into talk stops a blink.
  SetSelectors({{10002, 1}});
  MakePanel();
  panel->HandleCommand(cmd::SelectorStatus{10002, 0, true});
  EXPECT_TRUE(Blink(0).Blinking());
  Tap(0);
  EXPECT_FALSE(Blink(0).Blinking());
  panel->HandleCommand(cmd::SelectorStatus{10002, 0, true});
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
    panel->HandleCommand(cmd::CallNotification{10002, true});
    EXPECT_EQ(services.currentPage != 0, c.turned);
    EXPECT_EQ(Blink(20).Blinking(), c.blinks);
    EXPECT_EQ(Blink(20).onMs, c.blinks ? 250u : 0u);
    EXPECT_EQ(panel->IsCalling(10002), !c.noCallNotification);
    EXPECT_EQ(services.HasEvent("front"), c.blinks);
    EXPECT_FALSE(Blink(0).Blinking());  // other labels untouched
    panel->HandleCommand(cmd::CallNotification{10002, false});
    EXPECT_FALSE(Blink(20).Blinking());
    EXPECT_FALSE(panel->IsCalling(10002));
  }
}

TEST_F(SelectorIndicationsTest, AutoAnswerTalksToTheCaller) {
  SetOwnOptions([](std::span<uint8_t> b) { b[6] = 0x08; });
  SetSelectors({{10003, 2}, {10002, 1}, {10002, 1}});
  services.alwaysOnTop = true;
  MakePanel();
  panel->HandleCommand(cmd::CallNotification{10002, true});
  Pump();
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON}));
  EXPECT_TRUE(panel->Key(1).latchedA);
  EXPECT_FALSE(Blink(1).Blinking());         // answered: in talk
  EXPECT_TRUE(Blink(2).Blinking());          // the second key of the caller still blinks
  EXPECT_FALSE(services.HasEvent("front"));  // always on top: not brought forward

  panel->HandleCommand(cmd::CallNotification{10002, false});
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
  panel->HandleCommand(cmd::ReleaseRemote{10002, true});
  Pump();
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_OFF, SELECTOR_TALK_OFF}));
  EXPECT_EQ(panel->Key(1).State(), kKeyStatePartA);  // listen stays
  panel->HandleCommand(cmd::ReleaseRemote{10002, false});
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
    panel->HandleCommand(cmd::LabelIndication{10002, true});
    panel->HandleCommand(cmd::LabelIndication{10003, true});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(panel->Key(i).indication, c.expected[i]) << i;
    EXPECT_TRUE(panel->IsIndicated(10002));
    // A rebuild keeps the indications.
    panel->HandleCommand(cmd::Rebuild{});
    for (int i = 0; i < 4; ++i) EXPECT_EQ(panel->Key(i).indication, c.expected[i]) << i;
    panel->HandleCommand(cmd::LabelIndication{10002, false});
    EXPECT_FALSE(panel->Key(1).indication);
    EXPECT_FALSE(panel->IsIndicated(10002));
  }
}

TEST_F(SelectorIndicationsTest, MainWindowForwardsToTheSplitWindow) {
  SetSelectors({{10002, 1}, {10003, 1}}, /*split=*/1);
  MakePanel();
  ASSERT_TRUE(services.splitWindow);
  const Command forwarded[] = {
      cmd::CallNotification{10003, true},   cmd::CallNotification{10003, false},
      cmd::SelectorStatus{10003, 0, false}, cmd::ReleaseRemote{10003, true},
      cmd::ReleaseRemote{10003, false},     cmd::LabelIndication{10003, false},
      cmd::ConfigurationChanged{},
  };
  for (const Command& command : forwarded) {
    services.toSplit.clear();
    panel->HandleCommand(command);
    Pump();  // the refresh posts a rebuild, which is forwarded too
    ASSERT_FALSE(services.toSplit.empty()) << CommandName(command);
    EXPECT_EQ(services.toSplit[0], command) << CommandName(command);
  }
  // A label indication handled outside the normal mode is not forwarded.
  panel->HandleCommand(cmd::ArrangeMode{});
  services.toSplit.clear();
  panel->HandleCommand(cmd::LabelIndication{10003, false});
  EXPECT_TRUE(services.toSplit.empty());
  // Hot keys of the split window's selectors go there.
  panel->HandleCommand(cmd::HotKey{1, true});
  EXPECT_EQ(services.toSplit.at(0), Command(cmd::HotKey{1, true}));
}

TEST_F(SelectorIndicationsTest, PerSelectorActionPayloads) {
  AddClientLabel(10006, 6, 10, "Locked out", /*stateFlags=*/0x02);
  ConnectClient(6);
  SetSelectors({{10005, 3}, {10006, 1}});
  MakePanel();
  panel->SetHoveredSelector(0);
  panel->HandleCommand(cmd::SelectorVolume{1, true});
  panel->HandleCommand(cmd::SelectorVolume{-1, false});
  panel->HandleCommand(cmd::SelectorVolumeReset{});
  panel->HandleCommand(cmd::ToggleClientLogin{});
  panel->HandleCommand(cmd::ReleaseHoveredRemoteTalk{});
  panel->HandleCommand(cmd::Disconnect{});
  panel->SetHoveredSelector(1);
  panel->HandleCommand(cmd::ToggleClientLogin{});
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
