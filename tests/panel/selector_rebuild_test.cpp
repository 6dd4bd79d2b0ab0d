// Building the selector keys from the configuration: empty positions, the
// own client, names, legends and gains, colours and reachability with its
// hide and keep-visible rules.
#include <gtest/gtest.h>

#include "panel/logic/panel_command.h"
#include "panel/logic/selector_panel.h"
#include "session/protocol/message_ids.h"
#include "tests/panel/selector_panel_fixture.h"

namespace cp::test {
namespace {

class SelectorRebuildTest : public SelectorPanelFixture {
 protected:
  SelectorRebuildTest() {
    AddClientLabel(10002, 2, 10, "Desk 2");
    ConnectClient(2);
  }
};

TEST_F(SelectorRebuildTest, EmptyPositionsDependOnServerVersion) {
  struct Case {
    bool oldServer;
    int mode;
    EmptyPosition expected;
  } cases[] = {
      {false, 0, EmptyPosition::kBlankKey},  {false, 1, EmptyPosition::kRowBreak},
      {false, 2, EmptyPosition::kPageBreak}, {true, 0, EmptyPosition::kBlankKey},
      {true, 1, EmptyPosition::kBlankKey},   {true, 2, EmptyPosition::kBlankKey},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "old server " << c.oldServer << ", mode " << c.mode);
    emptyPositionsAsBlank = c.oldServer;
    SetSelectors({{10002, 1}, {-1, c.mode}});
    MakePanel();
    EXPECT_TRUE(panel->Key(1).exists);
    EXPECT_EQ(panel->Key(1).emptyPosition, c.expected);
    EXPECT_EQ(panel->Key(0).emptyPosition, EmptyPosition::kNone);
    EXPECT_FALSE(panel->Key(2).exists);
  }
}

// A break or blank at an index that held a hidden selector takes its place
// in the layout: the rebuild drops the old key's hidden marks.
TEST_F(SelectorRebuildTest, EmptyPositionsLoseTheHiddenMarksOfTheKeyBefore) {
  AddClientLabel(10006, 6, 10, "Offline");                       // never connected
  SetOwnOptions([](std::span<uint8_t> b) { b[3] = 1; });         // hide disabled selectors
  const TestSelector hiders[] = {{10002, 1, 0x20}, {10006, 1}};  // locked and hidden; unreachable
  const std::pair<int, EmptyPosition> empties[] = {
      {0, EmptyPosition::kBlankKey}, {1, EmptyPosition::kRowBreak}, {2, EmptyPosition::kPageBreak}};
  for (const TestSelector& hider : hiders) {
    for (const auto& [mode, expected] : empties) {
      SCOPED_TRACE(testing::Message() << "label " << hider.label << ", empty mode " << mode);
      SetSelectors({{10002, 2}, hider});
      MakePanel();
      ASSERT_TRUE(panel->Key(1).hiddenByOption);
      SetSelectors({{10002, 2}, {-1, mode}});
      panel->HandleCommand(cmd::Rebuild{});
      Pump();
      EXPECT_EQ(panel->Key(1).emptyPosition, expected);
      EXPECT_FALSE(panel->Key(1).hiddenByOption);
      EXPECT_FALSE(panel->Key(1).hidden);
    }
  }
}

TEST_F(SelectorRebuildTest, OwnClientIsNeverShown) {
  SetSelectors({{kOwnLabel, 3}, {10002, 1}});
  MakePanel();
  EXPECT_TRUE(panel->Key(0).hidden);
  EXPECT_EQ(panel->Key(0).assignment.LabelId(), 0);
  EXPECT_FALSE(panel->Key(1).hidden);
  // Indications for the own label find no key.
  panel->HandleCommand(cmd::SelectorStatus{kOwnLabel, 0, true});
  EXPECT_FALSE(panel->Key(0).blink.Blinking());
}

TEST_F(SelectorRebuildTest, NamesLegendsGainsAndHotKeys) {
  AddClientLabel(10003, 3, 10, "Studio", 0, "Studio Mix");
  ConnectClient(3);
  // Gains: 10002 +1 step, 10003 -2 steps.
  const uint8_t gains[] = {2, 0, 0x12, 0x27, 1, 0, 0x13, 0x27, 0xFE, 0xFF};
  ASSERT_TRUE(config.StoreSelectorVolumeGains(gains));
  SetSelectors({{10002, 1, 0, 'A', 0x02}, {10003, 2}, {10003, 3}, {10099, 1}});
  MakePanel();
  struct Case {
    int i;
    const char* name;
    const char* listen;
    const char* talk;
    const char* gain;
  } cases[] = {
      {0, "Desk 2", "", "T", "+6 dB"},
      {1, "Studio Mix", "L", "", "-12 dB"},  // listen keys show the alternate name
      {2, "Studio", "L", "T", "-12 dB"},
      {3, "NO LABEL", "", "T", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.i);
    const PanelKey& k = panel->Key(c.i);
    EXPECT_EQ(k.texts[kTextName], c.name);
    EXPECT_EQ(k.texts[kTextListenLegend], c.listen);
    EXPECT_EQ(k.texts[kTextTalkLegend], c.talk);
    EXPECT_EQ(k.texts[kTextGain], c.gain);
  }
  // Ctrl+A (entry modifiers bit 1) is registered for selector 0.
  EXPECT_EQ(sets.hotKeys.Lookup('A', HotKeyModifiers{false, true, false}.Combination()), 0);

  SetOwnOptions([](std::span<uint8_t> b) { b[4] = 1; });  // hide the legends
  MakePanel();
  EXPECT_EQ(panel->Key(2).texts[kTextListenLegend], "");
  EXPECT_EQ(panel->Key(2).texts[kTextTalkLegend], "");
}

TEST_F(SelectorRebuildTest, ColoursOnlyWithPartyLineAdministration) {
  AddLabel(10004, LabelAddress{0, 0, 1, 0, 0}, "PL", 0x123456, 0x654321);
  SetSelectors({{10004, 1}});
  MakePanel();
  EXPECT_EQ(panel->Key(0).textColour, 0u);
  SetOwnOptions([](std::span<uint8_t> b) { b[14] = 0x01; });
  MakePanel();
  EXPECT_EQ(panel->Key(0).textColour, 0x123456u);
  EXPECT_EQ(panel->Key(0).backgroundColour, 0x654321u);
}

TEST_F(SelectorRebuildTest, ReachabilityAndHiding) {
  constexpr uint8_t kKeepVisible = 0x04;
  AddClientLabel(10006, 6, 10, "Offline");
  AddClientLabel(10007, 7, 10, "Login off", /*stateFlags=*/0x02);
  AddLabel(10008, LabelAddress{0, 0, 0, 8, 10}, "Kept", 0, 0, kKeepVisible);
  AddLabel(10009, LabelAddress{0, 0, 2, 0, 0}, "Group");
  AddLabel(10010, LabelAddress{1, 2, 0, 0, 0}, "Trunk");
  SetSelectors(
      {{10002, 1}, {10006, 1}, {10007, 1}, {10008, 1}, {10009, 1}, {10010, 1}, {10099, 1}});
  struct Case {
    bool hideDisabled;
    bool mayControlLogins;
    bool trunkSystemUp;
    // Per selector: disabled, hidden-by-option.
    std::vector<std::pair<bool, bool>> expected;
  } cases[] = {
      {false,
       false,
       false,
       {{false, false},
        {true, false},
        {true, false},
        {true, false},
        {false, false},
        {true, false},
        {true, false}}},
      {true,
       false,
       false,
       {{false, false},
        {true, true},
        {true, true},
        {true, false},
        {false, false},
        {true, true},
        {true, true}}},
      {true,
       true,
       true,
       {{false, false},
        {true, true},
        {true, false},
        {true, false},
        {false, false},
        {false, false},
        {true, true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "hide " << c.hideDisabled << ", may control "
                                    << c.mayControlLogins << ", trunk up " << c.trunkSystemUp);
    SetOwnOptions([&](std::span<uint8_t> b) {
      b[0] = c.mayControlLogins ? 1 : 0;
      b[3] = c.hideDisabled ? 1 : 0;
    });
    uint8_t systems[12] = {};
    if (c.trunkSystemUp) systems[(1 * 32 + 2) / 8] = 1 << ((1 * 32 + 2) % 8);
    ASSERT_TRUE(config.StoreSystemConnectionState(systems));
    MakePanel();
    for (size_t i = 0; i < c.expected.size(); ++i) {
      const PanelKey& k = panel->Key(static_cast<int>(i));
      EXPECT_EQ(k.disabled, c.expected[i].first) << "selector " << i;
      EXPECT_EQ(k.hiddenByOption, c.expected[i].second) << "selector " << i;
    }
    EXPECT_EQ(panel->Key(2).disabledTextColour, 0x010101u);
    EXPECT_EQ(panel->RevealState(), !c.hideDisabled);
  }
}

TEST_F(SelectorRebuildTest, UnreachableLatchedKeyIsReleased) {
  SetSelectors({{10002, 1}});
  MakePanel();
  Tap(0);
  DisconnectClient(2);
  panel->HandleCommand(cmd::Rebuild{});
  Pump();
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON, SELECTOR_TALK_OFF}));
  EXPECT_TRUE(panel->Key(0).disabled);
  EXPECT_FALSE(services.streaming);
}

TEST_F(SelectorRebuildTest, RevealInactiveSelectors) {
  AddClientLabel(10006, 6, 10, "Offline");
  SetSelectors({{10006, 1}, {10002, 1}}, /*split=*/1);
  SetOwnOptions([](std::span<uint8_t> b) { b[3] = 1; });
  MakePanel();
  EXPECT_TRUE(panel->Key(0).hiddenByOption);
  EXPECT_FALSE(panel->RevealState());
  panel->HandleCommand(cmd::RevealInactive{});
  EXPECT_TRUE(panel->RevealState());
  EXPECT_FALSE(panel->Key(0).hiddenByOption);
  EXPECT_FALSE(config.GetClientOptions(kOwnClient).hideDisabledSelectors());
  ASSERT_EQ(services.Sent(CONFIGURATION_DATA_CLIENT_OPTIONS).size(), 1u);
  EXPECT_TRUE(services.Sent(CONFIGURATION_DATA_CLIENT_OPTIONS)[0].byReference);
  EXPECT_EQ(services.Sent(CONFIGURATION_DATA_CLIENT_OPTIONS)[0].payload.size(), 250u);
  EXPECT_EQ(services.toSplit, (std::vector<Command>{cmd::Rebuild{}}));
}

}  // namespace
}  // namespace cp::test
