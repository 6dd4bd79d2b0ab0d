// The key model: zone choice, latch versus momentary, locked and disabled
// keys, reset and forcing parts on and off.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "panel/logic/panel_key.h"
#include "runtime/clock.h"

namespace cp {
namespace {

PanelKey MakeKey(const ManualClock& clock, int zones, KeyMode mode = kKeyModeTalk) {
  PanelKey k(clock);
  k.exists = true;
  k.zones = zones;
  k.keyMode = mode;
  k.selector = 7;
  // A 90 x 40 key at (100, 100) cut into halves or thirds.
  for (int z = 0; z < zones && zones > 1; ++z) {
    k.zoneRects[static_cast<size_t>(z)] =
        KeyRect{100 + z * 90 / zones, 100, 100 + (z + 1) * 90 / zones, 140};
  }
  return k;
}

std::optional<uint8_t> StateOf(const std::optional<KeyReport>& r) {
  if (!r) return std::nullopt;
  return r->state;
}

TEST(PanelKeyTest, ZoneChoice) {
  ManualClock clock;
  const PanelKey one = MakeKey(clock, 1);
  const PanelKey two = MakeKey(clock, 2);
  const PanelKey three = MakeKey(clock, 3);
  struct Case {
    const PanelKey* key;
    int x;
    int expected;
  } cases[] = {
      {&one, 120, 0},   {&one, 5, 0},      // a single zone takes every point
      {&two, 110, 0},   {&two, 180, 1},    // halves
      {&two, 0, 1},     {&three, 110, 0},  // no zone: zone 1
      {&three, 150, 1}, {&three, 189, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.key->ChooseZone(c.x, 120), c.expected) << c.key->zones << " zones, x " << c.x;
  }
}

// A press in a zone held for some time: the reports of press and release
// and the state left behind.
TEST(PanelKeyTest, PressAndReleaseRules) {
  struct Case {
    const char* name;
    int zones;
    KeyMode mode;
    bool momentaryA;
    bool momentaryB;
    int zone;
    uint32_t holdMs;
    std::optional<uint8_t> pressReport;
    std::optional<uint8_t> releaseReport;
    uint8_t finalState;
  } cases[] = {
      {"tap latches", 1, kKeyModeTalk, false, false, 0, 100, 1, std::nullopt, 1},
      {"249 ms still latches", 1, kKeyModeTalk, false, false, 0, 249, 1, std::nullopt, 1},
      {"250 ms is momentary", 1, kKeyModeTalk, false, false, 0, 250, 1, 0, 0},
      {"hold 1 s is momentary", 1, kKeyModeTalk, false, false, 0, 1000, 1, 0, 0},
      {"momentary-only never latches", 1, kKeyModeTalk, true, false, 0, 10, 1, 0, 0},
      {"2 zones: left is listen (A)", 2, kKeyModeTalkListen, false, false, 0, 10, 1, std::nullopt,
       1},
      {"2 zones: right is talk (B)", 2, kKeyModeTalkListen, false, false, 1, 10, 2, std::nullopt,
       2},
      {"3 zones: middle is both", 3, kKeyModeTalkListen, false, false, 1, 10, 3, std::nullopt, 3},
      {"3 zones: right is talk", 3, kKeyModeTalkListen, false, false, 2, 10, 2, std::nullopt, 2},
      {"momentary talk of a both-key", 3, kKeyModeTalkListen, false, true, 1, 10, 3, 1, 1},
      {"toggle inverts A, no release report", 1, kKeyModeToggle, false, false, 0, 1000, 1,
       std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock(5000);
    PanelKey k = MakeKey(clock, c.zones, c.mode);
    k.momentaryOnlyA = c.momentaryA;
    k.momentaryOnlyB = c.momentaryB;
    EXPECT_EQ(StateOf(k.Press(c.zone)), c.pressReport);
    clock.Advance(c.holdMs);
    EXPECT_EQ(StateOf(k.Release()), c.releaseReport);
    EXPECT_EQ(k.State(), c.finalState);
  }
}

TEST(PanelKeyTest, PressOnLatchedPartSwitchesItOffAtOnce) {
  ManualClock clock;
  PanelKey k = MakeKey(clock, 1);
  k.Press(0);
  k.Release();
  ASSERT_TRUE(k.latchedA);
  const std::optional<KeyReport> off = k.Press(0);
  ASSERT_TRUE(off);
  EXPECT_EQ(off->state, 0);
  EXPECT_EQ(off->selector, 7);
  EXPECT_FALSE(off->forced);
  EXPECT_FALSE(k.Release());  // nothing was pending
  EXPECT_EQ(k.State(), 0);
}

TEST(PanelKeyTest, LockedAndDisabledKeys) {
  ManualClock clock;
  PanelKey k = MakeKey(clock, 1);
  k.latchedA = true;
  k.locked = true;
  EXPECT_FALSE(k.Press(0));
  EXPECT_TRUE(k.latchedA);
  // A release inside a locked key reports its present state; outside not.
  ASSERT_TRUE(k.Release(true));
  EXPECT_EQ(k.Release(true)->state, 1);
  EXPECT_FALSE(k.Release(false));

  PanelKey d = MakeKey(clock, 1);
  d.disabled = true;
  EXPECT_FALSE(d.Press(0));
  EXPECT_EQ(d.State(), 0);
}

TEST(PanelKeyTest, ResetShowAndHide) {
  ManualClock clock;
  PanelKey k = MakeKey(clock, 2, kKeyModeTalkListen);
  k.latchedB = true;
  k.momentaryOnlyA = true;
  k.momentaryOnlyB = true;
  k.blink.Start(250, 250);
  const std::optional<KeyReport> r = k.Reset(true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->state, 0);
  EXPECT_TRUE(r->forced);
  EXPECT_TRUE(k.disabled);
  EXPECT_FALSE(k.blink.Blinking());
  EXPECT_FALSE(k.momentaryOnlyA);
  EXPECT_TRUE(k.momentaryOnlyB);  // only part A's mark goes
  EXPECT_FALSE(k.Reset(true));    // nothing was set any more

  k.latchedA = true;
  EXPECT_FALSE(k.Reset(false));
  EXPECT_EQ(k.State(), 0);

  k.hidden = true;
  k.hiddenByOption = true;
  k.Show();
  EXPECT_FALSE(k.disabled || k.hidden || k.hiddenByOption);
  k.pendingA = true;
  ASSERT_TRUE(k.Hide());
  EXPECT_TRUE(k.hiddenByOption && k.disabled);
}

TEST(PanelKeyTest, ForcingParts) {
  struct Case {
    const char* name;
    int zones;
    int part;
    bool on;
    bool startLatchedA, startLatchedB, startPendingB;
    bool report;
    std::optional<uint8_t> expected;
    uint8_t finalState;
  } cases[] = {
      {"1 zone: part 1 is A", 1, 1, true, false, false, false, true, 1, 1},
      {"1 zone: part 2 is nothing", 1, 2, true, false, false, false, true, std::nullopt, 0},
      {"2 zones: part 1 is B (talk)", 2, 1, true, false, false, false, true, 2, 2},
      {"3 zones: part 2 is A (listen)", 3, 2, true, false, false, false, true, 1, 1},
      {"on without reporting", 2, 2, true, false, false, false, false, std::nullopt, 1},
      {"on when already latched", 2, 1, true, false, true, false, true, std::nullopt, 2},
      {"on leaves a pending part alone", 2, 1, true, false, false, true, true, std::nullopt, 2},
      {"off clears the latch", 2, 1, false, true, true, false, false, 1, 1},
      {"off keeps a pending part", 2, 1, false, false, false, true, true, std::nullopt, 2},
      {"off of an off part", 1, 1, false, false, false, false, true, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualClock clock;
    PanelKey k = MakeKey(clock, c.zones, c.zones > 1 ? kKeyModeTalkListen : kKeyModeTalk);
    k.latchedA = c.startLatchedA;
    k.latchedB = c.startLatchedB;
    k.pendingB = c.startPendingB;
    const std::optional<KeyReport> r = c.on ? k.ForceOn(c.part, c.report) : k.ForceOff(c.part);
    EXPECT_EQ(StateOf(r), c.expected);
    if (r) {
      EXPECT_TRUE(r->forced);
    }
    EXPECT_EQ(k.State(), c.finalState);
  }
}

}  // namespace
}  // namespace cp
