// Which hot keys are taken from other programs: only those nobody types text
// with, unless the machine is a dedicated panel.
#include "panel/logic/hot_key_grab.h"

#include <gtest/gtest.h>

#include "tests/support/log_capture.h"

namespace cp::test {
namespace {

constexpr int kShift = 1, kCtrl = 2, kAlt = 4;

TEST(HotKeyGrabTest, OnlyCtrlOrAltCombinationsFunctionAndKeypadKeysAreTakenMachineWide) {
  struct Case {
    uint8_t code;
    int combination;
    bool global;
  } cases[] = {
      {'A', 0, false},              // a bare letter
      {'A', kShift, false},         // a capital letter is text too
      {'7', 0, false},              // main-row digit
      {'1', kShift, false},         // '!'
      {0x20, 0, false},             // Space
      {0x0D, 0, false},             // Return
      {0x08, 0, false},             // BackSpace
      {0x25, 0, false},             // an arrow key
      {0xBA, kShift, false},        // ':'
      {'A', kCtrl, true},           //
      {'A', kAlt, true},            //
      {'1', kCtrl | kShift, true},  //
      {0x20, kAlt | kShift, true},  //
      {0x70, 0, true},              // F1
      {0x77, kShift, true},         // Shift+F8
      {0x87, 0, true},              // F24
      {0x88, 0, false},             // past F24
      {0x60, 0, true},              // numpad 0
      {0x69, kShift, true},         // numpad 9
      {0x6B, 0, true},              // numpad +
      {0x6F, 0, true},              // numpad /
      {0x5F, 0, false},             // just below the keypad
  };
  for (const Case& c : cases) {
    const GlobalHotKey key{c.code, c.combination};
    SCOPED_TRACE(HotKeyName(key));
    EXPECT_EQ(MayGrabGlobally(key, false), c.global);
    EXPECT_TRUE(MayGrabGlobally(key, true));  // a dedicated panel machine takes them all
  }
}

TEST(HotKeyGrabTest, FilterKeepsTheAllowedKeysInOrderAndLogsEachRefusedKeyOnce) {
  LogCapture log;
  HotKeyGrabRule rule(false);
  const std::vector<GlobalHotKey> registered = {
      {'Q', 0}, {'Q', kCtrl}, {0x61, 0}, {'Q', kShift}, {0x77, 0}};
  const std::vector<GlobalHotKey> allowed = {{'Q', kCtrl}, {0x61, 0}, {0x77, 0}};
  for (int rebuild = 0; rebuild < 3; ++rebuild) EXPECT_EQ(rule.Filter(registered), allowed);
  EXPECT_EQ(log.Count("Hot key Q works only while the panel has the focus"), 1);
  EXPECT_EQ(log.Count("Hot key Shift+Q works only while the panel has the focus"), 1);
  EXPECT_EQ(log.Count("works only while the panel has the focus"), 2);

  HotKeyGrabRule unrestricted(true);
  EXPECT_EQ(unrestricted.Filter(registered), registered);
}

}  // namespace
}  // namespace cp::test
