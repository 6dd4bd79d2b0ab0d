// Group push-to-talk over the core against the simulator: selector keys only
// mark their destinations; holding the microphone key talks and listens to
// every marked one, letting go ends all of it and clears the marks.
#include <gtest/gtest.h>

#include <string>

#include "panel/logic/scheme_tables.h"
#include "panel/logic/window_commands.h"
#include "session/dispatch/panel_commands.h"
#include "tests/core/simulator_core_fixture.h"

namespace cp {
namespace {

using test::CoreDriver;
namespace wc = window_commands;

// Demo selectors: 10 TONE 1K (10500, listen), 11 LOOPBACK (10501, talk).
constexpr int kToneSelector = 10;
constexpr int kLoopbackSelector = 11;

class GroupPttCoreTest : public test::SimulatorCoreTest {
 protected:
  void Configure(CoreParts& parts) const override {
    parts.groupPtt = true;
    parts.windowOptions.groupPtt = true;
  }
  int MicrophoneLook() const {
    return core->Window()->ControlKeys()[static_cast<size_t>(control_key::kKeyMicrophone)].look;
  }
};

TEST_F(GroupPttCoreTest, TheMicrophoneKeyTalksToTheMarkedSelectorsWhileHeld) {
  OpenPanel();
  Tap(kToneSelector);
  Tap(kLoopbackSelector);
  const CSelectorPanel& keys = *core->Selectors();
  EXPECT_NE(keys.StateByte(kToneSelector), 0);
  EXPECT_NE(keys.StateByte(kLoopbackSelector), 0);
  driver->PollFor(300);
  EXPECT_EQ(Logged("SELECTOR_TALK_ON label 10501"), 0) << sim->Events();
  EXPECT_EQ(Logged("SELECTOR_LISTEN_ON label 10500"), 0) << sim->Events();

  // The microphone key held down (the pointer's press, as the window
  // passes it): the marked talk and listen go to the server.
  ASSERT_TRUE(core->ControlKeyPressed(control_key::kKeyMicrophone));
  ASSERT_TRUE(WaitLogged("SELECTOR_TALK_ON label 10501")) << sim->Events();
  ASSERT_TRUE(WaitLogged("SELECTOR_LISTEN_ON label 10500")) << sim->Events();
  EXPECT_TRUE(keys.IsTalking(kLoopbackSelector));
  EXPECT_TRUE(keys.IsListening(kToneSelector));
  EXPECT_EQ(MicrophoneLook(), wc::kLookMicrophoneOn);

  // Let go: both end, the marks are cleared.
  ASSERT_TRUE(core->ControlKeyReleased(control_key::kKeyMicrophone));
  ASSERT_TRUE(WaitLogged("SELECTOR_TALK_OFF label 10501")) << sim->Events();
  ASSERT_TRUE(WaitLogged("SELECTOR_LISTEN_OFF label 10500")) << sim->Events();
  EXPECT_FALSE(keys.IsTalking(kLoopbackSelector));
  EXPECT_FALSE(keys.IsListening(kToneSelector));
  EXPECT_EQ(keys.StateByte(kToneSelector), 0);
  EXPECT_EQ(keys.StateByte(kLoopbackSelector), 0);
  EXPECT_EQ(MicrophoneLook(), wc::kLookMicrophoneOff);

  // The next press talks to nothing: no further requests for them.
  ASSERT_TRUE(core->WindowCommand(wc::IDM_MICROPHONE, wc::MicrophoneKeyParameter(true)));
  ASSERT_TRUE(core->WindowCommand(wc::IDM_MICROPHONE, wc::MicrophoneKeyParameter(false)));
  driver->PollFor(300);
  EXPECT_EQ(Logged("SELECTOR_TALK_ON label 10501"), 1) << sim->Events();
  EXPECT_EQ(Logged("SELECTOR_LISTEN_ON label 10500"), 1) << sim->Events();
}

}  // namespace
}  // namespace cp
