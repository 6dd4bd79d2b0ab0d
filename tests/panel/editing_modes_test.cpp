// The editing modes: party-line membership with its request, response and
// commit, selector assignment and arrangement (moves, deletes, new
// selectors), the highlight and the time-out on the manual clock.
#include <gtest/gtest.h>

#include "panel/logic/editing_modes.h"
#include "panel/logic/panel_command.h"
#include "panel/logic/selector_panel.h"
#include "session/protocol/message_ids.h"
#include "tests/panel/selector_panel_fixture.h"

namespace cp::test {
namespace {

constexpr int kPartyLine = 10020;
constexpr int kPlainPartyLine = 10021;
constexpr int kDevice = 10030;  // device interface, client 30
constexpr int kSip = 10031;     // SIP device, client 31
constexpr int kDesk = 10002;    // desktop panel, client 2

// A membership response or update: label, then {client, flags} entries.
std::vector<uint8_t> MembershipBytes(int label,
                                     const std::vector<std::pair<uint16_t, uint8_t>>& entries) {
  std::vector<uint8_t> out = LabelBytes(label);
  out.push_back(static_cast<uint8_t>(entries.size()));
  out.push_back(static_cast<uint8_t>(entries.size() >> 8));
  for (const auto& [client, flags] : entries) {
    out.push_back(static_cast<uint8_t>(client));
    out.push_back(static_cast<uint8_t>(client >> 8));
    out.push_back(flags);
    out.insert(out.end(), 7, 0);
  }
  return out;
}

class EditingModesTest : public SelectorPanelFixture {
 protected:
  EditingModesTest() {
    AddLabel(kPartyLine, LabelAddress{0, 0, 1, 0, 0}, "PL Red", 0x0000FF, 0x00FF00);
    AddLabel(kPlainPartyLine, LabelAddress{0, 0, 1, 1, 0}, "PL Plain");
    AddClientLabel(kDevice, 30, 50, "Device");
    AddClientLabel(kSip, 31, 100, "SIP");
    AddClientLabel(kDesk, 2, 10, "Desk");
    for (int c : {2, 30, 31}) ConnectClient(c);
  }
  PanelMode Mode() const { return panel->Modes().Mode(); }
  void Run(const Command& command) {
    panel->HandleCommand(command);
    Pump();
  }
  void Members(std::vector<uint8_t> response) {
    panel->HandleCommand(cmd::PartyLineMembers{std::move(response)});
  }
  // The selector labels of the configuration, in order.
  std::vector<int> Labels() const {
    std::vector<int> out;
    for (int i = 0; i < config.GetSelectorCount(); ++i) out.push_back(config.GetSelectorLabel(i));
    return out;
  }
};

TEST_F(EditingModesTest, PartyLineMembershipEditAndCommit) {
  SetSelectors({{kPartyLine, 1}, {kDevice, 1}, {kSip, 2}, {kDesk, 1}, {kPlainPartyLine, 1}});
  MakePanel();
  Run(cmd::PartyLineMode{});
  EXPECT_EQ(Mode(), PanelMode::kPartyLinePick);
  EXPECT_TRUE(panel->Key(3).locked);
  EXPECT_TRUE(panel->Modes().TimerRunning(CEditingModes::kHighlightTimer));
  EXPECT_TRUE(panel->Modes().TimerRunning(CEditingModes::kTimeoutTimer));

  Tap(3);  // not a party line: ignored
  EXPECT_EQ(Mode(), PanelMode::kPartyLinePick);
  EXPECT_TRUE(services.requests.empty());
  EXPECT_EQ(panel->Key(3).State(), 0);  // locked keys do not switch

  Tap(0);
  EXPECT_EQ(Mode(), PanelMode::kPartyLineEdit);
  EXPECT_TRUE(panel->Key(0).highlight);
  ASSERT_EQ(services.requests.size(), 1u);
  EXPECT_EQ(services.requests[0].id, ADMIN_PARTY_LINE_MEMBERSHIP_REQUEST);
  EXPECT_EQ(services.requests[0].parameter, static_cast<uint32_t>(kPartyLine));
  EXPECT_TRUE(services.requests[0].payload.empty());

  // Members: the device (has a key), client 40 (no label, no key), the desk.
  Members(MembershipBytes(kPartyLine, {{30, 3}, {40, 1}, {2, 3}}));
  EXPECT_TRUE(panel->Modes().MemberFlag(1));
  EXPECT_TRUE(panel->Modes().MemberFlag(3));
  EXPECT_FALSE(panel->Modes().MemberFlag(2));
  EXPECT_EQ(panel->Key(1).textColour, 0x0000FFu);  // the party line's colours
  EXPECT_EQ(panel->Key(1).backgroundColour, 0x00FF00u);

  Tap(2);  // the SIP device joins
  EXPECT_TRUE(panel->Modes().MemberFlag(2));
  EXPECT_EQ(panel->Key(2).backgroundColour, 0x00FF00u);
  Tap(1);  // the device leaves
  EXPECT_FALSE(panel->Modes().MemberFlag(1));
  EXPECT_EQ(panel->Key(1).backgroundColour, 0u);
  Tap(3);  // a desktop panel cannot be toggled
  EXPECT_TRUE(panel->Modes().MemberFlag(3));

  Tap(0);  // the party line being edited: commit and leave
  const std::vector<SentRequest> updates = services.Sent(ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE);
  ASSERT_EQ(updates.size(), 1u);
  EXPECT_EQ(updates[0].parameter, static_cast<uint32_t>(kPartyLine));
  EXPECT_TRUE(updates[0].byReference);
  // The member without a key survives; the desk is no member candidate.
  EXPECT_EQ(updates[0].payload, MembershipBytes(kPartyLine, {{40, 1}, {31, 3}}));
  EXPECT_EQ(Mode(), PanelMode::kNormal);
  EXPECT_FALSE(panel->Key(0).highlight);
  EXPECT_FALSE(panel->Key(3).locked);
  EXPECT_EQ(panel->Key(2).backgroundColour, 0u);
  EXPECT_TRUE(services.HasEvent("look 13 1011"));
}

TEST_F(EditingModesTest, PickingASecondPartyLineCommitsTheFirst) {
  SetSelectors({{kPartyLine, 1}, {kSip, 1}, {kPlainPartyLine, 1}});
  MakePanel();
  Run(cmd::PartyLineMode{});
  Tap(0);
  Members(MembershipBytes(kPartyLine, {}));
  Tap(1);
  Tap(2);
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{ADMIN_PARTY_LINE_MEMBERSHIP_REQUEST,
                                                   ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE,
                                                   ADMIN_PARTY_LINE_MEMBERSHIP_REQUEST}));
  EXPECT_EQ(services.requests[1].payload, MembershipBytes(kPartyLine, {{31, 3}}));
  EXPECT_EQ(services.requests[2].parameter, static_cast<uint32_t>(kPlainPartyLine));
  EXPECT_EQ(Mode(), PanelMode::kPartyLineEdit);
  EXPECT_EQ(panel->Modes().PartyLineLabel(), kPlainPartyLine);
  EXPECT_TRUE(panel->Key(2).highlight);
  EXPECT_FALSE(panel->Key(0).highlight);

  // A member of the plain party line takes black on white.
  Members(MembershipBytes(kPlainPartyLine, {{31, 3}}));
  EXPECT_EQ(panel->Key(1).textColour, CEditingModes::kMemberText);
  EXPECT_EQ(panel->Key(1).backgroundColour, CEditingModes::kMemberBackground);
}

TEST_F(EditingModesTest, CommitWithoutAResponseSendsNothing) {
  // Sending the list of another party line would overwrite its members.
  SetSelectors({{kPartyLine, 1}, {kSip, 1}});
  MakePanel();
  Run(cmd::PartyLineMode{});
  Tap(0);
  Tap(1);
  Run(cmd::PartyLineMode{});
  EXPECT_TRUE(services.Sent(ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE).empty());
  EXPECT_EQ(Mode(), PanelMode::kNormal);
}

TEST_F(EditingModesTest, MalformedMembershipResponsesAreDropped) {
  SetSelectors({{kPartyLine, 1}, {kDevice, 1}});
  MakePanel();
  Run(cmd::PartyLineMode{});
  Tap(0);
  Members(MembershipBytes(kPartyLine, {{30, 3}}));
  ASSERT_TRUE(panel->Modes().MemberFlag(1));
  std::vector<uint8_t> truncated = MembershipBytes(kPartyLine, {{30, 3}, {40, 3}});
  truncated.resize(truncated.size() - 1);
  const std::vector<std::vector<uint8_t>> bad = {{}, {0x14, 0x27, 1}, truncated};
  for (const std::vector<uint8_t>& b : bad) {
    Members(b);
    EXPECT_TRUE(panel->Modes().MemberFlag(1)) << b.size();  // the last good response stays
  }
  // A list longer than 2000 members is cut at 2000.
  std::vector<std::pair<uint16_t, uint8_t>> many(2100, {500, 1});
  Members(MembershipBytes(kPartyLine, many));
  EXPECT_EQ(panel->Modes().MembershipList().size(), CEditingModes::kMaxMembers);
}

TEST_F(EditingModesTest, HighlightOfThePartyLineKey) {
  SetSelectors({{kPartyLine, 1}});
  MakePanel();
  Run(cmd::PartyLineMode{});
  Tap(0);
  // Tick n reads the counter value ((n - 1) mod 50) x 100: the highlight
  // goes off when it reads 400 and comes on again when it reads 4900.
  for (int tick = 1; tick <= 100; ++tick) {
    clock.Advance(100);
    panel->Modes().Tick();
    const int read = ((tick - 1) % 50) * 100;
    EXPECT_EQ(panel->Key(0).highlight, read < 400 || read == 4900) << "tick " << tick;
  }
  EXPECT_EQ(Mode(), PanelMode::kPartyLineEdit);
}

TEST_F(EditingModesTest, TimeOutLeavesEveryModeWithoutSending) {
  SetSelectors({{kPartyLine, 1}, {kSip, 1}});
  struct Case {
    Command key;
    PanelMode entered;
    const char* look;
  } cases[] = {
      {cmd::PartyLineMode{}, PanelMode::kPartyLineEdit, "look 13 1011"},
      {cmd::AssignmentMode{}, PanelMode::kAssignPlace, "look 14 1019"},
      {cmd::ArrangeMode{}, PanelMode::kArrangePlace, "look 15 1023"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.look);
    MakePanel();
    services.requests.clear();
    services.events.clear();
    Run(c.key);
    Tap(0);  // a party line to edit, or a selector to move
    if (c.key == Command{cmd::PartyLineMode{}}) {
      Members(MembershipBytes(kPartyLine, {}));
      Tap(1);  // a member joins
    }
    EXPECT_EQ(Mode(), c.entered);
    clock.Advance(19999);
    panel->Modes().Tick();
    EXPECT_NE(Mode(), PanelMode::kNormal);
    clock.Advance(1);
    panel->Modes().Tick();
    EXPECT_EQ(Mode(), PanelMode::kNormal);
    EXPECT_TRUE(services.HasEvent(c.look));
    EXPECT_TRUE(services.HasEvent("layout 8"));  // rebuilt
    EXPECT_FALSE(panel->Key(1).locked);
    EXPECT_TRUE(services.Sent(ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE).empty());
    EXPECT_TRUE(services.Sent(CONFIGURATION_DATA_CLIENT_SELECTORS).empty());
    EXPECT_FALSE(panel->Modes().TimerRunning(CEditingModes::kTimeoutTimer));
  }
}

TEST_F(EditingModesTest, KeyReportsRestartTheTimeOut) {
  SetSelectors({{kDesk, 1}, {kSip, 1}});
  MakePanel();
  Run(cmd::ArrangeMode{});
  clock.Advance(15000);
  Tap(0);
  clock.Advance(15000);
  panel->Modes().Tick();
  EXPECT_EQ(Mode(), PanelMode::kArrangePlace);
  clock.Advance(5000);
  panel->Modes().Tick();
  EXPECT_EQ(Mode(), PanelMode::kNormal);
}

TEST_F(EditingModesTest, AssignmentWindowThatCannotBeShown) {
  SetSelectors({{kDesk, 1}});
  services.assignmentWindowShows = false;
  MakePanel();
  Run(cmd::AssignmentMode{});
  EXPECT_EQ(Mode(), PanelMode::kNormal);
  EXPECT_TRUE(panel->Key(0).locked);
  clock.Advance(20000);
  panel->Modes().Tick();
  EXPECT_FALSE(panel->Key(0).locked);
  EXPECT_TRUE(services.HasEvent("look 15 1023"));
}

TEST_F(EditingModesTest, MovingASelector) {
  const std::vector<TestSelector> layout = {{10040, 1}, {10041, 1}, {10042, 2, 0x09, 'Q', 0x03},
                                            {10043, 1}, {10044, 1}, {10045, 1}};
  struct Case {
    Command key;
    int from;
    int onto;
    std::vector<int> expected;
  } cases[] = {
      {cmd::AssignmentMode{}, 2, 5, {10040, 10041, 10043, 10044, 10042, 10045}},
      {cmd::ArrangeMode{}, 2, 5, {10040, 10041, 10043, 10044, 10042, 10045}},
      {cmd::ArrangeMode{}, 4, 1, {10040, 10044, 10041, 10042, 10043, 10045}},
      {cmd::AssignmentMode{}, 3, 3, {10040, 10041, 10042, 10043, 10044, 10045}},
  };
  for (int l = 10040; l <= 10045; ++l) AddLabel(l, LabelAddress{0, 0, 1, l - 10040 + 2, 0}, "PL");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " onto " << c.onto);
    SetSelectors(layout);
    MakePanel();
    services.requests.clear();
    Run(c.key);
    Tap(c.from);
    EXPECT_TRUE(panel->Key(c.from).highlight);
    Tap(c.onto);
    EXPECT_EQ(Labels(), c.expected);
    const std::vector<SentRequest> sent = services.Sent(CONFIGURATION_DATA_CLIENT_SELECTORS);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].parameter, static_cast<uint32_t>(kOwnClient));
    EXPECT_EQ(sent[0].payload.size(), 28u + 10u * 6u);
    EXPECT_TRUE(sent[0].byReference);
    EXPECT_EQ(Mode(), c.key == Command{cmd::AssignmentMode{}} ? PanelMode::kAssignPick
                                                              : PanelMode::kArrangePick);
    EXPECT_EQ(panel->Modes().SelectedSelector(), -1);
  }
  // The moved record keeps its flags and hot key (first case: now at 4).
  SetSelectors(layout);
  MakePanel();
  Run(cmd::ArrangeMode{});
  Tap(2);
  Tap(5);
  const SelectorEntry moved = config.GetSelectorEntry(4);
  EXPECT_EQ(moved.Flags(), 0x09);
  EXPECT_EQ(moved.HotKey(), 'Q');
  EXPECT_EQ(moved.HotKeyModifiers(), 0x03);
  EXPECT_EQ(sets.hotKeys.Lookup('Q', HotKeyTable::CombinationOfEntry(0x03)), 4);
}

TEST_F(EditingModesTest, BackgroundClicksInPlaceModes) {
  for (int l = 10040; l <= 10042; ++l) AddLabel(l, LabelAddress{0, 0, 1, l - 10040 + 2, 0}, "PL");
  const std::vector<TestSelector> layout = {{10040, 1}, {10041, 1}, {10042, 1}};
  constexpr int kBoundary = 400;
  struct Case {
    Command key;
    int y;
    std::vector<int> expected;
    bool sent;
    bool refreshPosted;
  } cases[] = {
      {cmd::AssignmentMode{}, 401, {10040, 10042}, true, true},  // below: delete
      {cmd::AssignmentMode{}, 400, {10040, 10042, 10041}, true, false},
      {cmd::ArrangeMode{}, 401, {10040, 10041, 10042}, false, false},  // below: nothing
      {cmd::ArrangeMode{}, 10, {10040, 10042, 10041}, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << CommandName(c.key) << " y " << c.y);
    SetSelectors(layout);
    MakePanel();
    services.requests.clear();
    Run(c.key);
    Tap(1);
    panel->Modes().BackgroundClick(c.y, kBoundary);
    EXPECT_EQ(Labels(), c.expected);
    EXPECT_EQ(services.Sent(CONFIGURATION_DATA_CLIENT_SELECTORS).size(), c.sent ? 1u : 0u);
    const bool posted = !services.posted.empty() &&
                        std::holds_alternative<cmd::ConfigurationChanged>(services.posted.front());
    EXPECT_EQ(posted, c.refreshPosted);
    EXPECT_EQ(Mode(), c.key == Command{cmd::AssignmentMode{}} ? PanelMode::kAssignPick
                                                              : PanelMode::kArrangePick);
    Pump();
    EXPECT_FALSE(panel->Key(1).highlight);
  }
}

TEST_F(EditingModesTest, NewSelectorFromTheAssignmentWindow) {
  SetSelectors({{kDesk, 1}, {kSip, 1}});
  MakePanel();
  Tap(0);  // a talk in progress survives the insertion
  Run(cmd::AssignmentMode{});
  services.requests.clear();
  panel->Modes().NewSelector(kPartyLine, 3);
  Pump();
  EXPECT_EQ(Labels(), (std::vector<int>{kDesk, kSip, kPartyLine}));
  EXPECT_EQ(Mode(), PanelMode::kAssignPlace);
  EXPECT_EQ(panel->Modes().SelectedSelector(), 2);
  EXPECT_TRUE(panel->Key(2).exists);
  EXPECT_TRUE(panel->Key(0).latchedA);
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{CONFIGURATION_DATA_CLIENT_SELECTORS}));

  // A full array takes nothing; the unchanged record is still sent.
  std::vector<TestSelector> full(kMaxSelectors, TestSelector{kSip, 1});
  SetSelectors(full);
  MakePanel();
  Run(cmd::AssignmentMode{});
  services.requests.clear();
  panel->Modes().NewSelector(kPartyLine, 1);
  Pump();
  EXPECT_EQ(config.GetSelectorCount(), kMaxSelectors);
  EXPECT_EQ(panel->Modes().SelectedSelector(), -1);
  const std::vector<SentRequest> sent = services.Sent(CONFIGURATION_DATA_CLIENT_SELECTORS);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].payload.size(), 28u + 10u * kMaxSelectors);
}

TEST_F(EditingModesTest, SwitchingModesLeavesTheOldOneFirst) {
  SetSelectors({{kPartyLine, 1}, {kSip, 1}});
  MakePanel();
  Run(cmd::PartyLineMode{});
  Tap(0);
  Members(MembershipBytes(kPartyLine, {}));
  Tap(1);
  Run(cmd::AssignmentMode{});  // another mode's key: no commit
  EXPECT_EQ(Mode(), PanelMode::kAssignPick);
  EXPECT_TRUE(services.Sent(ADMIN_PARTY_LINE_MEMBERSHIP_UPDATE).empty());
  EXPECT_TRUE(services.HasEvent("look 13 1011"));
  Run(cmd::ArrangeMode{});
  EXPECT_EQ(Mode(), PanelMode::kArrangePick);
  EXPECT_TRUE(services.HasEvent("assignment window closed"));
  Run(cmd::ArrangeMode{});
  EXPECT_EQ(Mode(), PanelMode::kNormal);
}

TEST_F(EditingModesTest, LeavingAModeKeepsLockedOnSelectorsLocked) {
  SetSelectors({{kPartyLine, 1}, {kDesk, 1, 0x10}});
  MakePanel();
  ASSERT_TRUE(panel->Key(1).locked);
  ASSERT_TRUE(panel->Key(1).latchedA);
  Run(cmd::PartyLineMode{});
  Run(cmd::PartyLineMode{});  // leave without a rebuild
  EXPECT_EQ(Mode(), PanelMode::kNormal);
  EXPECT_FALSE(panel->Key(0).locked);
  EXPECT_TRUE(panel->Key(1).locked);
  services.requests.clear();
  Tap(1);
  EXPECT_TRUE(services.requests.empty());
  EXPECT_TRUE(panel->Key(1).latchedA);
}

// Sliding off a key before letting go picks nothing; letting go inside
// picks it. A key still held when the mode began lets go of its talk either
// way, as a state change rather than a pick.
TEST_F(EditingModesTest, AReleaseOutsideTheKeyPicksNothing) {
  SetSelectors({{kDesk, 1}, {kSip, 1}});
  MakePanel();
  Run(cmd::ArrangeMode{});
  panel->PressKey(0, 0, 0);
  panel->ReleaseKey(0, /*inside=*/false);
  Pump();
  EXPECT_EQ(Mode(), PanelMode::kArrangePick);
  panel->PressKey(0, 0, 0);
  panel->ReleaseKey(0, /*inside=*/true);
  Pump();
  EXPECT_EQ(Mode(), PanelMode::kArrangePlace);
  EXPECT_EQ(panel->Modes().SelectedSelector(), 0);
  panel->ReleaseKey(1, /*inside=*/false);
  Pump();
  EXPECT_EQ(Mode(), PanelMode::kArrangePlace);  // nothing placed
  EXPECT_TRUE(services.Sent(CONFIGURATION_DATA_CLIENT_SELECTORS).empty());
  Run(cmd::ArrangeMode{});

  for (const bool inside : {false, true}) {
    SCOPED_TRACE(inside ? "inside" : "outside");
    services.requests.clear();
    panel->PressKey(1, 0, 0);  // held down (a hot key, say) ...
    Pump();
    ASSERT_TRUE(panel->IsTalking(1));
    Run(cmd::ArrangeMode{});  // ... while the mode begins
    clock.Advance(1000);
    panel->ReleaseKey(1, inside);
    Pump();
    EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON, SELECTOR_TALK_OFF}));
    EXPECT_FALSE(panel->IsTalking(1));
    EXPECT_EQ(panel->Key(1).State(), 0);
    EXPECT_EQ(Mode(), inside ? PanelMode::kArrangePlace : PanelMode::kArrangePick);
    Run(cmd::ArrangeMode{});
  }
}

TEST_F(EditingModesTest, RefreshInArrangementModeKeepsTalksAndMovesNothing) {
  SetSelectors({{kDesk, 1}, {kSip, 1}});
  MakePanel();
  Tap(0);
  Run(cmd::ArrangeMode{});
  services.requests.clear();
  Run(cmd::ConfigurationChanged{});
  EXPECT_EQ(Mode(), PanelMode::kArrangePick);
  EXPECT_EQ(panel->Modes().SelectedSelector(), -1);
  EXPECT_TRUE(services.requests.empty());
  EXPECT_TRUE(panel->Key(0).latchedA);
  EXPECT_EQ(panel->ActiveTalkCount(), 1);
  EXPECT_EQ(Labels(), (std::vector<int>{kDesk, kSip}));
}

}  // namespace
}  // namespace cp::test
