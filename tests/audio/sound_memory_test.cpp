// The in-memory sound system keeps the contract of the real one, so that
// engine tests built on it mean something: packet protocol, padding, wake-ups,
// device removal and events.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "audio/memory_sound_system.h"

namespace cp {
namespace {

class Recorder final : public ISoundDeviceListener {
 public:
  void OnSoundDeviceEvent(const SoundDeviceEvent& e) override { events.push_back(e); }
  std::vector<SoundDeviceEvent> events;
};

class SoundMemory : public ::testing::Test {
 protected:
  std::string Add(SoundFlow flow, const char* name, int channels, uint32_t bufferFrames = 48000) {
    MemorySoundSystem::DeviceSetup setup;
    setup.flow = flow;
    setup.name = name;
    setup.format = SoundFormat{channels, 48000};
    setup.bufferFrames = bufferFrames;
    return sound.AddDevice(setup);
  }
  MemorySoundSystem sound;
};

TEST_F(SoundMemory, CapturePacketsFlowOnlyWhileStartedAndFollowTheBufferProtocol) {
  const std::string mic = Add(SoundFlow::kCapture, "Mic", 2);
  std::unique_ptr<ISoundCaptureStream> s;
  ASSERT_EQ(sound.OpenCaptureStream(mic, &s), 0);
  EXPECT_EQ(s->Format(), (SoundFormat{2, 48000}));

  sound.PushCapturePacket(mic, {1, 2, 3, 4});  // not started: lost
  uint32_t frames = 99;
  EXPECT_EQ(s->GetNextPacketSize(&frames), 0);
  EXPECT_EQ(frames, 0u);
  EXPECT_FALSE(s->Wait(0));

  ASSERT_EQ(s->Start(), 0);
  sound.PushCapturePacket(mic, {0.5f, -0.5f, 0.25f, -0.25f, 0.125f, 0.f});
  sound.PushCapturePacket(mic, {0, 0, 0, 0}, /*silent=*/true);
  EXPECT_TRUE(s->Wait(0));
  EXPECT_EQ(s->GetNextPacketSize(&frames), 0);
  EXPECT_EQ(frames, 3u);

  const float* data = nullptr;
  uint32_t flags = 0;
  ASSERT_EQ(s->GetBuffer(&data, &frames, &flags), 0);
  EXPECT_EQ(s->GetBuffer(&data, &frames, &flags), kSoundErrorOutOfOrder);
  ASSERT_EQ(s->GetBuffer(&data, &frames, &flags), kSoundErrorOutOfOrder);
  EXPECT_EQ(s->ReleaseBuffer(0), 0);  // keep it: the same packet comes again
  ASSERT_EQ(s->GetBuffer(&data, &frames, &flags), 0);
  ASSERT_EQ(frames, 3u);
  EXPECT_EQ(flags, 0u);
  EXPECT_EQ(std::vector<float>(data, data + 6),
            (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 0.125f, 0.f}));
  EXPECT_EQ(s->ReleaseBuffer(2), kSoundErrorInvalidArg);  // all or nothing
  EXPECT_EQ(s->ReleaseBuffer(3), 0);
  EXPECT_EQ(s->ReleaseBuffer(3), kSoundErrorOutOfOrder);

  ASSERT_EQ(s->GetBuffer(&data, &frames, &flags), 0);
  EXPECT_EQ(frames, 2u);
  EXPECT_EQ(flags, kSoundBufferSilent);
  EXPECT_EQ(s->ReleaseBuffer(2), 0);

  // Drained: the wake-up is cleared by the query that finds nothing.
  EXPECT_TRUE(s->Wait(0));
  EXPECT_EQ(s->GetNextPacketSize(&frames), 0);
  EXPECT_EQ(frames, 0u);
  EXPECT_FALSE(s->Wait(0));
  EXPECT_EQ(s->GetBuffer(&data, &frames, &flags), kSoundFalse);
}

TEST_F(SoundMemory, RenderRecordsWritesAndPlaysOnlyWhatTheTestAdvances) {
  const std::string out = Add(SoundFlow::kRender, "Headset", 2, 100);
  std::unique_ptr<ISoundRenderStream> s;
  ASSERT_EQ(sound.OpenRenderStream(out, &s), 0);
  EXPECT_EQ(s->BufferFrames(), 100u);

  float* data = nullptr;
  ASSERT_EQ(s->GetBuffer(60, &data), 0);
  for (int i = 0; i < 120; ++i) data[i] = static_cast<float>(i);
  ASSERT_EQ(s->ReleaseBuffer(50, 0), 0);  // fewer than asked for
  EXPECT_EQ(s->ReleaseBuffer(0, 0), kSoundErrorOutOfOrder);
  uint32_t padding = 0;
  EXPECT_EQ(s->GetCurrentPadding(&padding), 0);
  EXPECT_EQ(padding, 50u);
  EXPECT_EQ(s->GetBuffer(51, &data), kSoundErrorBufferTooLarge);

  ASSERT_EQ(s->GetBuffer(10, &data), 0);
  data[0] = 7.0f;
  ASSERT_EQ(s->ReleaseBuffer(10, kSoundBufferSilent), 0);
  const std::vector<float> recorded = sound.Recorded(out);
  ASSERT_EQ(recorded.size(), 120u);
  EXPECT_EQ(recorded[99], 99.0f);
  EXPECT_EQ(std::vector<float>(recorded.begin() + 100, recorded.end()),
            std::vector<float>(20, 0.0f));

  sound.AdvancePlayback(out, 25);  // paused: nothing plays
  s->GetCurrentPadding(&padding);
  EXPECT_EQ(padding, 60u);
  EXPECT_FALSE(s->Wait(0));
  ASSERT_EQ(s->Start(), 0);
  EXPECT_TRUE(sound.IsStreamStarted(out));
  sound.AdvancePlayback(out, 25);
  EXPECT_TRUE(s->Wait(0));  // space was freed
  s->GetCurrentPadding(&padding);
  EXPECT_EQ(padding, 35u);
  EXPECT_FALSE(s->Wait(0));  // the query took the wake-up
  sound.AdvancePlayback(out, 1000);
  s->GetCurrentPadding(&padding);
  EXPECT_EQ(padding, 0u);
}

TEST_F(SoundMemory, RemovedDeviceInvalidatesItsStreamsAndIsAnnounced) {
  Recorder recorder;
  sound.SetDeviceListener(&recorder);
  const std::string out = Add(SoundFlow::kRender, "USB Headset", 2);
  const std::string mic = Add(SoundFlow::kCapture, "USB Mic", 1);
  std::unique_ptr<ISoundRenderStream> render;
  std::unique_ptr<ISoundCaptureStream> capture;
  ASSERT_EQ(sound.OpenRenderStream(out, &render), 0);
  ASSERT_EQ(sound.OpenCaptureStream(mic, &capture), 0);
  EXPECT_EQ(sound.OpenRenderStream(mic, &render), kSoundErrorNotFound);  // wrong flow
  ASSERT_EQ(sound.OpenRenderStream(out, &render), 0);

  sound.RemoveDevice(out);
  EXPECT_TRUE(render->Wait(0));
  uint32_t padding = 0;
  EXPECT_EQ(render->GetCurrentPadding(&padding), kSoundErrorDeviceInvalidated);
  float* data = nullptr;
  EXPECT_EQ(render->GetBuffer(1, &data), kSoundErrorDeviceInvalidated);
  EXPECT_EQ(render->Start(), kSoundErrorDeviceInvalidated);
  uint32_t frames = 0;
  EXPECT_EQ(capture->GetNextPacketSize(&frames), 0);  // other device unaffected

  SoundDeviceCollection devices;
  ASSERT_EQ(sound.EnumerateDevices(SoundFlow::kRender, &devices), 0);
  EXPECT_TRUE(devices.empty());

  ASSERT_EQ(recorder.events.size(), 3u);
  EXPECT_EQ(recorder.events[0].kind, SoundDeviceEventKind::kAdded);
  EXPECT_EQ(recorder.events[0].flow, SoundFlow::kRender);
  EXPECT_EQ(recorder.events[1].flow, SoundFlow::kCapture);
  EXPECT_EQ(recorder.events[2].kind, SoundDeviceEventKind::kRemoved);
  EXPECT_EQ(recorder.events[2].index, recorder.events[0].index);

  sound.SetDeviceListener(nullptr);
  sound.RemoveDevice(mic);
  EXPECT_EQ(recorder.events.size(), 3u);
  render.reset();
  capture.reset();
  EXPECT_EQ(sound.OpenStreamCount(), 0);
}

TEST_F(SoundMemory, EndpointVolumeAndFormatQueries) {
  const std::string mic = Add(SoundFlow::kCapture, "Mic", 1);
  EXPECT_EQ(sound.SetEndpointVolumeScalar(SoundFlow::kCapture, mic, 0.2f), 0);
  float v = 0;
  EXPECT_EQ(sound.GetEndpointVolumeScalar(SoundFlow::kCapture, mic, &v), 0);
  EXPECT_EQ(v, 0.2f);
  EXPECT_EQ(sound.SetEndpointVolumeScalar(SoundFlow::kCapture, mic, 1.5f), kSoundErrorInvalidArg);
  EXPECT_EQ(sound.SetEndpointVolumeScalar(SoundFlow::kRender, mic, 0.5f), kSoundErrorNotFound);

  SoundFormat closest;
  EXPECT_EQ(sound.IsFormatSupported(SoundFlow::kCapture, mic, {1, 48000}, &closest), kSoundOk);
  EXPECT_EQ(sound.IsFormatSupported(SoundFlow::kCapture, mic, {2, 44100}, &closest), kSoundFalse);
  EXPECT_EQ(closest, (SoundFormat{1, 48000}));
}

}  // namespace
}  // namespace cp
