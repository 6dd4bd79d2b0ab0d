#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/transmit_control.h"
#include "runtime/clock.h"

namespace cp {
namespace {

using Action = TransmitBurstControl::Action;

// Runs one 20 ms frame per character of `speech` ('S' speech, '.' silence) and
// returns a character per frame: 's' sent, '-' encoded but suppressed, with
// 'X' appended when the control step of that pass sent a stop message and 'K'
// for a keep-alive.
std::string RunFrames(ManualClock& clock, TransmitBurstControl& control, const std::string& speech,
                      size_t encodedLength = 40) {
  std::string out;
  for (char c : speech) {
    clock.Advance(20);
    control.OnEncoded(c == 'S', encodedLength);
    const bool sent = !control.Suppressed();
    out += sent ? 's' : '-';
    if (sent) control.OnDatagramSent();
    const Action action = control.ControlStep();
    if (action == Action::kSendStopMessage) out += 'X';
    if (action == Action::kSendKeepAlive) out += 'K';
  }
  return out;
}

TEST(TransmitBurstControl, SilenceSuppressionOpensOnSpeechAndClosesAfterTheHangOver) {
  ManualClock clock(1000);
  TransmitBurstControl control(clock);
  control.Start(/*silenceSuppressionMs=*/100, /*voiceActivityDetectionMs=*/0);
  // Nothing before the first speech; speech sends; 100 ms of hang-over after
  // it (5 frames); then one stop message and silence; speech opens the next
  // burst.
  EXPECT_EQ(RunFrames(clock, control, "...SSS.......SS"),
            "---sss"
            "sssss"
            "-X-"
            "ss");
  EXPECT_FALSE(control.Suppressed());
}

TEST(TransmitBurstControl, WithoutSuppressionEveryFrameIsSentAndNoStopFollows) {
  ManualClock clock(1000);
  TransmitBurstControl control(clock);
  control.Start(0, 0);
  EXPECT_EQ(RunFrames(clock, control, "..SS....SS.."), "ssssssssssss");
  EXPECT_FALSE(control.VoiceActive()) << "no voice activity detection time";
}

TEST(TransmitBurstControl, EmptyEncodeClosesTheBurstAtOnce) {
  ManualClock clock(1000);
  TransmitBurstControl control(clock);
  control.Start(500, 0);
  EXPECT_EQ(RunFrames(clock, control, "SS"), "ss");
  EXPECT_EQ(RunFrames(clock, control, "..", /*encodedLength=*/0), "-X-");
}

TEST(TransmitBurstControl, VoiceActiveAfterSpeechLastsTheDetectionTime) {
  ManualClock clock(1000);
  TransmitBurstControl control(clock);
  control.Start(0, 100);
  std::string active;
  for (char c : std::string("SSSSSSSS..SS")) {
    clock.Advance(20);
    control.OnEncoded(c == 'S', 40);
    active += control.VoiceActive() ? '1' : '0';
  }
  // Burst opens at frame 1; 100 ms later (frame 6) it counts as voice.
  EXPECT_EQ(active, "000001110000");
  RunFrames(clock, control, "SSSSSS");
  EXPECT_TRUE(control.VoiceActive());
  control.RequestStopMessage();  // talk released
  EXPECT_EQ(control.ControlStep(), Action::kSendStopMessage);
  EXPECT_FALSE(control.VoiceActive());
  EXPECT_FALSE(control.Talking());
  EXPECT_EQ(control.ControlStep(), Action::kNone) << "exactly one stop message";
}

TEST(TransmitBurstControl, IdleEngineSendsOneKeepAlivePerSecond) {
  ManualClock clock(1000);
  TransmitBurstControl control(clock);
  control.Start(0, 0);
  std::vector<uint32_t> keepAlives;
  for (uint32_t t = 1; t <= 3500; ++t) {
    clock.Advance(1);
    if (t == 1500) control.OnDatagramSent();  // something went out
    if (control.ControlStep() == Action::kSendKeepAlive) keepAlives.push_back(t);
  }
  EXPECT_EQ(keepAlives, (std::vector<uint32_t>{1000, 2500, 3500}));

  // A stop message also counts as traffic.
  control.RequestStopMessage();
  clock.Advance(999);
  EXPECT_EQ(control.ControlStep(), Action::kSendStopMessage);
  clock.Advance(999);
  EXPECT_EQ(control.ControlStep(), Action::kNone);
  clock.Advance(1);
  EXPECT_EQ(control.ControlStep(), Action::kSendKeepAlive);
}

TEST(TransmitBurstControl, PacketIdsStartAtOneAndWrap) {
  ManualClock clock;
  TransmitBurstControl control(clock);
  control.Start(0, 0);
  EXPECT_EQ(control.TakePacketId(), 1);
  for (int i = 2; i < 65535; ++i) control.TakePacketId();
  EXPECT_EQ(control.TakePacketId(), 65535);
  EXPECT_EQ(control.TakePacketId(), 0);
  control.Start(0, 0);
  EXPECT_EQ(control.TakePacketId(), 1) << "a restarted worker counts from 1 again";
}

}  // namespace
}  // namespace cp
