// Selector hot keys: the table turns key events into one press and one
// release per hold, and the panel presses the key as a point outside every
// zone would.
#include <gtest/gtest.h>

#include "panel/logic/hot_key_table.h"
#include "panel/logic/panel_command.h"
#include "panel/logic/selector_panel.h"
#include "session/protocol/message_ids.h"
#include "tests/panel/selector_panel_fixture.h"

namespace cp::test {
namespace {

using namespace selector_commands;

constexpr HotKeyModifiers kNone{};
// The fields run Alt, Ctrl, Shift. Register takes the same three as bits 1, 2 and 4, so 0x05 is
// Alt+Shift.
constexpr HotKeyModifiers kCtrl{false, true, false};
constexpr HotKeyModifiers kShift{false, false, true};
constexpr HotKeyModifiers kAltShift{true, false, true};

TEST(HotKeyTableTest, EventSequence) {
  HotKeyTable table;
  HotKeyTable::Outcome none = table.OnKeyEvent('A', true, kCtrl);
  EXPECT_FALSE(none.consumed);  // nothing registered: everything passes

  table.Register(3, 'A', 0x02);  // Ctrl+A
  table.Register(4, 'A', 0x00);  // A
  table.Register(7, 'B', 0x05);  // Alt+Shift+B
  table.Register(9, 0, 0x00);    // code 0 registers nothing
  // The steps share one table and must run in this order, since each result depends on which key
  // the earlier steps left down. A goes down with Ctrl for selector 3, and its release reports 3
  // even with Ctrl already up, although plain A belongs to selector 4.
  struct Step {
    const char* what;
    uint8_t code;
    bool down;
    HotKeyModifiers modifiers;
    bool consumed;
    uint32_t command;
    int selector;
  } steps[] = {
      {"Ctrl+A down", 'A', true, kCtrl, true, IDM_HOTKEY_DOWN, 3},
      {"auto-repeat swallowed", 'A', true, kCtrl, true, 0, -1},
      {"repeat with Ctrl let go", 'A', true, kNone, true, 0, -1},
      {"up goes to the combination pressed", 'A', false, kNone, true, IDM_HOTKEY_UP, 3},
      {"Shift+A is not registered", 'A', true, kShift, false, 0, -1},
      {"up of a code not down passes", 'A', false, kShift, false, 0, -1},
      {"A alone", 'A', true, kNone, true, IDM_HOTKEY_DOWN, 4},
      {"A up", 'A', false, kCtrl, true, IDM_HOTKEY_UP, 4},
      {"code not in use", 'C', true, kNone, false, 0, -1},
      {"Alt+Shift+B", 'B', true, kAltShift, true, IDM_HOTKEY_DOWN, 7},
      {"B up", 'B', false, kAltShift, true, IDM_HOTKEY_UP, 7},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    const HotKeyTable::Outcome out = table.OnKeyEvent(s.code, s.down, s.modifiers);
    EXPECT_EQ(out.consumed, s.consumed);
    EXPECT_EQ(out.command, s.command);
    // Without a command there is nothing to deliver, so the selector is not compared and the -1
    // entries only fill the column.
    if (s.command != 0) {
      EXPECT_EQ(out.selector, s.selector);
    }
  }
}

TEST(HotKeyTableTest, ReleaseOfAKeyHeldAcrossARebuildStillArrives) {
  HotKeyTable table;
  table.Register(5, 'Q', 0);
  EXPECT_EQ(table.OnKeyEvent('Q', true, kNone).command, IDM_HOTKEY_DOWN);
  // Clear drops the registrations but keeps the record of the held key. Otherwise selector 5 would
  // get a press and never its release.
  table.Clear();  // a rebuild while the key is held
  EXPECT_FALSE(table.AnyRegistered());
  EXPECT_EQ(table.Lookup('Q', 0), -1);
  const HotKeyTable::Outcome up = table.OnKeyEvent('Q', false, kNone);
  EXPECT_TRUE(up.consumed);
  EXPECT_EQ(up.command, IDM_HOTKEY_UP);
  EXPECT_EQ(up.selector, 5);
  // The release used up that record, so a new press finds nothing registered and passes on.
  EXPECT_FALSE(table.OnKeyEvent('Q', true, kNone).consumed);
}

// Joins the hot key table to a real panel: a key event goes through the table, its outcome is
// parsed into a panel command, and posting and pumping that command lets the panel act before
// KeyEvent returns. The tests then read the requests the panel sent.
class HotKeyPanelTest : public SelectorPanelFixture {
 protected:
  HotKeyPanelTest() {
    AddClientLabel(10002, 2, 10, "Desk 2");
    ConnectClient(2);
  }
  // Feeds one event to the table and posts what it returns, as the hook does.
  void KeyEvent(uint8_t code, bool down, HotKeyModifiers modifiers = kNone) {
    const HotKeyTable::Outcome out = sets.hotKeys.OnKeyEvent(code, down, modifiers);
    // Auto-repeat and unregistered keys end here, before a selector of -1 could be cast to an
    // unsigned parameter.
    if (out.command == 0) return;
    const std::optional<Command> c = ParseCommand(out.command, static_cast<uint32_t>(out.selector));
    ASSERT_TRUE(c.has_value());
    services.PostCommand(*c);
    Pump();
  }
};

TEST_F(HotKeyPanelTest, HotKeyPressesTheTalkPartOfATalkAndListenKey) {
  struct Case {
    bool threeZones;
    std::vector<uint16_t> expected;
  } cases[] = {
      {false, {SELECTOR_TALK_ON}},
      {true, {SELECTOR_TALK_ON, SELECTOR_LISTEN_ON}},
  };
  SetSelectors({{10002, 3, 0, 'T', 0}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.threeZones);
    // The option is set before MakePanel so that the panel is built with it, and the requests are
    // cleared so that each case sees only its own.
    SetOwnOptions([&](std::span<uint8_t> b) { b[6] = c.threeZones ? 1 : 0; });
    MakePanel();
    services.requests.clear();
    KeyEvent('T', true);
    KeyEvent('T', true);  // auto-repeat
    KeyEvent('T', true);
    // A release after 100 ms counts as a tap, so talk stays on and no off request follows. The
    // next test holds for 1000 ms and gets one.
    clock.Advance(100);
    KeyEvent('T', false);
    EXPECT_EQ(services.Ids(), c.expected);  // one press, and a tap latches
    // With three zones the same press switches on both talk and listen, hence state 3 instead of
    // the talk part alone.
    EXPECT_EQ(panel->Key(0).State(), c.threeZones ? 3 : kKeyStatePartB);
  }
}

TEST_F(HotKeyPanelTest, HeldHotKeyIsMomentary) {
  SetSelectors({{10002, 1, 0, 'H', 0x04}});  // Shift+H
  MakePanel();
  KeyEvent('H', true, kShift);
  KeyEvent('H', true, kShift);
  clock.Advance(1000);
  // Shift is already up here, yet the release still reaches the selector because the table
  // remembers the press.
  KeyEvent('H', false);
  EXPECT_EQ(services.Ids(), (std::vector<uint16_t>{SELECTOR_TALK_ON, SELECTOR_TALK_OFF}));
  // Without Shift the key passes on and nothing happens.
  KeyEvent('H', true);
  // The count stays at the two requests from the hold above.
  EXPECT_EQ(services.requests.size(), 2u);
}

}  // namespace
}  // namespace cp::test
