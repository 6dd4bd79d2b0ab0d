// The number edge of the panel's commands: what each (number, parameter) of
// the session, the hot-key table and the selector keys becomes, which part
// owns it, that the way back gives the same numbers, and that unknown
// numbers and out-of-range selectors are dropped with a log line.
#include "panel/logic/panel_command.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "panel/logic/window_commands.h"
#include "session/dispatch/panel_commands.h"
#include "tests/support/log_capture.h"

namespace cp {
namespace {

using window_commands::kKeyParameterMarker;
using window_commands::MicrophoneKeyParameter;

// One row serves both directions: number and parameter must parse to the command, and the command
// must lead back to the same number.
struct ParseCase {
  const char* name;
  uint32_t number;
  uint32_t parameter;
  Command expected;
  // The owner while group push-to-talk is off; the next test covers it switched on.
  CommandOwner owner;
};

// Several parameters pack more than one value. A selector key has its index in the low 16 bits,
// the state from bit 16 and the program's mark in bit 24: 5 | 3u << 16 is 0x30005, index 5 in
// state 3, since the shift binds before the or. A label indication uses bit 16 as its on flag, so
// 10003 + 65536 means label 10003 on. Other commands put the difference in the number, such as
// 33004 and 33020 for releasing talk and listen.
TEST(PanelCommandTest, NumbersOfEveryOriginParseToTypedCommandsWithTheirOwner) {
  const ParseCase cases[] = {
      // The session's panel commands.
      {"call on", 33000, 10002, cmd::CallNotification{10002, true}, CommandOwner::kSelectors},
      {"call off", 33001, 10002, cmd::CallNotification{10002, false}, CommandOwner::kSelectors},
      {"server rebuild", 33002, 0, cmd::Rebuild{false}, CommandOwner::kSelectors},
      {"refresh rebuild", 33002, 1, cmd::Rebuild{true}, CommandOwner::kSelectors},
      {"status", 33003, PackSelectorStatus(10002, 2, 1), cmd::SelectorStatus{10002, 2, true},
       CommandOwner::kSelectors},
      {"status off", 33003, PackSelectorStatus(29999, 255, 0),
       cmd::SelectorStatus{29999, 255, false}, CommandOwner::kSelectors},
      {"release talk", 33004, 10007, cmd::ReleaseRemote{10007, true}, CommandOwner::kSelectors},
      {"release listen", 33020, 10007, cmd::ReleaseRemote{10007, false}, CommandOwner::kSelectors},
      {"indication on", 33005, 10003 + 65536, cmd::LabelIndication{10003, true},
       CommandOwner::kSelectors},
      {"indication off", 33005, 10003, cmd::LabelIndication{10003, false},
       CommandOwner::kSelectors},
      {"configuration", 33006, 0, cmd::ConfigurationChanged{}, CommandOwner::kSelectors},
      {"audio", 33007, 0, cmd::AudioChanged{}, CommandOwner::kWindow},
      {"colours", 33012, 0, cmd::RefreshIndicationColours{}, CommandOwner::kFrontEnd},
      {"shutdown", 33013, 0, cmd::ShutdownRequest{}, CommandOwner::kWindow},
      {"members", 33014, 0, cmd::PartyLineMembers{}, CommandOwner::kSelectors},
      {"ui settings", 33019, 0, cmd::RefreshUserInterfaceSettings{}, CommandOwner::kFrontEnd},
      // The hot-key table.
      {"hot key down", 33008, 7, cmd::HotKey{7, true}, CommandOwner::kSelectors},
      {"hot key up", 33009, 1099, cmd::HotKey{1099, false}, CommandOwner::kSelectors},
      // Selector keys: index, state and the program's mark.
      {"key report", 32779, 5 | 3u << 16, cmd::SelectorKey{5, 3, false}, CommandOwner::kSelectors},
      {"forced report", 32779, 1099 | 1u << 16 | 1u << 24, cmd::SelectorKey{1099, 1, true},
       CommandOwner::kSelectors},
      // Control keys and menus: the key's mark and the microphone's state.
      {"maximise key", 32771, kKeyParameterMarker, cmd::Maximise{true}, CommandOwner::kWindow},
      {"restore menu", 32774, 0, cmd::Restore{false}, CommandOwner::kWindow},
      {"microphone menu", 32880, 0, cmd::Microphone{}, CommandOwner::kWindow},
      {"microphone key click", 32880, kKeyParameterMarker, cmd::Microphone{},
       CommandOwner::kWindow},
      {"microphone held", 32880, MicrophoneKeyParameter(true), cmd::Microphone{true},
       CommandOwner::kWindow},
      {"microphone let go", 32880, MicrophoneKeyParameter(false), cmd::Microphone{false},
       CommandOwner::kWindow},
      {"slider", 32903, 60, cmd::VolumeSlider{60}, CommandOwner::kWindow},
      {"volume key", 32906, kKeyParameterMarker, cmd::SelectorVolume{1, true},
       CommandOwner::kSelectors},
      {"volume menu", 32892, 0, cmd::SelectorVolume{-1, false}, CommandOwner::kSelectors},
      {"next page", 32905, kKeyParameterMarker, cmd::TurnPage{1}, CommandOwner::kPaging},
      {"previous page", 32904, 0, cmd::TurnPage{-1}, CommandOwner::kPaging},
      {"assignment key", 33015, kKeyParameterMarker, cmd::AssignmentMode{},
       CommandOwner::kSelectors},
  };
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<Command> parsed = ParseCommand(c.number, c.parameter);
    // Must be an assertion because the value is dereferenced below. A failure ends the whole test,
    // so later rows do not run.
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(*parsed, c.expected) << CommandName(*parsed);
    EXPECT_EQ(OwnerOf(*parsed, false), c.owner);
    // The way back gives a pair that parses to the same command.
    const auto [number, parameter] = CommandNumber(*parsed);
    EXPECT_EQ(number, c.number);
    // The parameter itself is not compared with the row, because different parameters can mean one
    // command: 32880 gives cmd::Microphone{} both with 0 from the menu and with the key's mark
    // from a click. Parsing the pair again checks the meaning instead.
    EXPECT_EQ(ParseCommand(number, parameter), parsed);
  }
}

// The second argument of OwnerOf is group push-to-talk. It moves the microphone from the window to
// the selectors, both when held and when toggled, while the speaker stays with the window.
// Selector keys belong to the selectors either way.
TEST(PanelCommandTest, GroupPushToTalkGivesOnlyTheMicrophoneToTheSelectors) {
  EXPECT_EQ(OwnerOf(cmd::Microphone{true}, true), CommandOwner::kSelectors);
  EXPECT_EQ(OwnerOf(cmd::Microphone{}, true), CommandOwner::kSelectors);
  EXPECT_EQ(OwnerOf(cmd::Speaker{}, true), CommandOwner::kWindow);
  EXPECT_EQ(OwnerOf(cmd::SelectorKey{}, true), CommandOwner::kSelectors);
}

// The highest selector index is 1099, accepted in the table above, so 1100 is the first one
// refused. The limit holds for selector keys and for both hot-key numbers. Only the low 16 bits
// are the index: 0xFFFF | 1u << 16 is reported as selector 65535, without the state bit.
TEST(PanelCommandTest, UnknownNumbersAndSelectorsOutOfRangeAreDroppedWithALogLine) {
  struct Case {
    uint32_t number;
    uint32_t parameter;
    // Part of the expected line. The 12345 row also fixes how the parameter is written, in hex;
    // the 32900 row stops after the number.
    const char* logged;
  } cases[] = {
      {0, 0, "Unknown panel command 0 "},
      {12345, 0xDEADBEEF, "Unknown panel command 12345 (parameter 0xdeadbeef)"},
      {32900, 0, "Unknown panel command 32900"},  // the dial pad's dial has its own path
      {33010, 0, "Unknown panel command 33010"},
      {32779, 1100, "Panel command 32779 names selector 1100"},
      {32779, 0xFFFF | 1u << 16, "Panel command 32779 names selector 65535"},
      {33008, 5000, "Panel command 33008 names selector 5000"},
      {33009, 1100, "Panel command 33009 names selector 1100"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.logged);
    // Created before the parse so that it sees the line, and anew for each row so that lines of
    // earlier rows are not counted.
    test::LogCapture log;
    EXPECT_FALSE(ParseCommand(c.number, c.parameter).has_value());
    EXPECT_EQ(log.Count(c.logged), 1);
    // Together with the count above, this proves that the expected line was the only one written.
    EXPECT_EQ(log.Lines().size(), 1u);
  }
}

}  // namespace
}  // namespace cp
