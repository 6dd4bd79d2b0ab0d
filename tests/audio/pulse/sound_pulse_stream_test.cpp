// Capture and playback streams on a real PulseAudio server: a tone played into
// the headset sink comes back from its monitor, padding and latency, stream
// volumes and the wake-up descriptor.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <nlohmann/json.hpp>
#include <numbers>
#include <thread>

#include "audio/audio_volume.h"
#include "audio/pulse/pulse_sound_system.h"
#include "audio/pulse/pulse_stream.h"
#include "tests/audio/pulse/pulse_test_support.h"

namespace cp {
namespace {

using Clock = std::chrono::steady_clock;

// Drains every waiting capture packet into `mono` (the first channel).
void Drain(ISoundCaptureStream& capture, std::vector<float>& mono) {
  const int channels = capture.Format().channels;
  uint32_t frames = 0;
  while (capture.GetNextPacketSize(&frames) == 0 && frames > 0) {
    const float* data = nullptr;
    uint32_t flags = 0;
    ASSERT_EQ(capture.GetBuffer(&data, &frames, &flags), 0);
    for (uint32_t i = 0; i < frames; ++i)
      mono.push_back((flags & kSoundBufferSilent) != 0 ? 0.0f : data[i * channels]);
    ASSERT_EQ(capture.ReleaseBuffer(frames), 0);
  }
}

TEST(PulseStreams, ToneIntoHeadsetComesBackFromItsMonitorAtPitch) {
  PulseSoundSystem::Options options;
  options.listMonitorSources = true;
  PulseSoundSystem sound(options);
  ASSERT_EQ(sound.Connect(), 0);
  const std::string monitor =
      test::FindId(sound, SoundFlow::kCapture, "Monitor of Intercom Headset");
  const std::string headset = test::FindId(sound, SoundFlow::kRender, "Intercom Headset");
  ASSERT_FALSE(monitor.empty());
  ASSERT_FALSE(headset.empty());
  std::unique_ptr<ISoundCaptureStream> capture;
  std::unique_ptr<ISoundRenderStream> render;
  ASSERT_EQ(sound.OpenCaptureStream(monitor, &capture), 0);
  ASSERT_EQ(sound.OpenRenderStream(headset, &render), 0);
  const SoundFormat out = render->Format();
  ASSERT_EQ(out, (SoundFormat{2, 48000}));
  ASSERT_EQ(capture->Start(), 0);

  constexpr double kHz = 1000.0;
  constexpr float kAmplitude = 0.5f;
  const uint32_t toneFrames = static_cast<uint32_t>(out.sampleRate);       // 1 s
  const uint32_t keepQueued = static_cast<uint32_t>(out.sampleRate / 50);  // 20 ms
  uint32_t written = 0;
  std::vector<float> heard;
  size_t onset = 0;  // first loud sample heard, 0 until then
  uint64_t playLatencyUs = 0;
  uint64_t captureLatencyUs = 0;
  uint32_t largestPacket = 0;

  const auto end = Clock::now() + std::chrono::seconds(4);
  while (Clock::now() < end) {
    uint32_t padding = 0;
    ASSERT_EQ(render->GetCurrentPadding(&padding), 0);
    if (written < toneFrames && padding < keepQueued) {
      const uint32_t n = std::min(keepQueued - padding + keepQueued, toneFrames - written);
      float* data = nullptr;
      ASSERT_EQ(render->GetBuffer(n, &data), 0);
      for (uint32_t i = 0; i < n; ++i) {
        const double t = static_cast<double>(written + i) / out.sampleRate;
        const float v = kAmplitude * static_cast<float>(std::sin(2 * std::numbers::pi * kHz * t));
        for (int c = 0; c < out.channels; ++c) data[i * out.channels + c] = v;
      }
      ASSERT_EQ(render->ReleaseBuffer(n, 0), 0);
      if (written == 0) {
        ASSERT_EQ(render->Start(), 0);
      }
      written += n;
      if (written > toneFrames / 2 && playLatencyUs == 0) {
        render->GetLatencyMicros(&playLatencyUs);
        capture->GetLatencyMicros(&captureLatencyUs);
      }
    }
    uint32_t next = 0;
    if (capture->GetNextPacketSize(&next) == 0) largestPacket = std::max(largestPacket, next);
    const size_t before = heard.size();
    Drain(*capture, heard);
    for (size_t i = before; onset == 0 && i < heard.size(); ++i)
      if (std::fabs(heard[i]) > 0.05f) onset = i;
    if (written >= toneFrames && onset > 0 &&
        heard.size() > onset + static_cast<size_t>(out.sampleRate) * 7 / 10)
      break;
    pollfd fds[2] = {{capture->WaitHandle(), POLLIN, 0}, {render->WaitHandle(), POLLIN, 0}};
    poll(fds, written < toneFrames ? 2 : 1, 5);
  }
  ASSERT_EQ(written, toneFrames);

  // Measure the pitch over 0.5 s, starting 50 ms after the onset.
  ASSERT_GT(onset, 0u) << "tone not captured";
  const size_t first = onset + static_cast<size_t>(out.sampleRate / 20);
  const size_t window = static_cast<size_t>(out.sampleRate / 2);
  ASSERT_GE(heard.size(), first + window) << "tone not captured";
  // The median period between rising zero crossings (interpolated), which a
  // scheduling gap in a slow build does not disturb.
  std::vector<double> crossings;
  float peak = 0.0f;
  for (size_t i = first; i < first + window; ++i) {
    if (heard[i - 1] < 0.0f && heard[i] >= 0.0f)
      crossings.push_back(static_cast<double>(i - 1) + heard[i - 1] / (heard[i - 1] - heard[i]));
    peak = std::max(peak, std::fabs(heard[i]));
  }
  ASSERT_GT(crossings.size(), 100u);
  std::vector<double> periods;
  for (size_t i = 1; i < crossings.size(); ++i) periods.push_back(crossings[i] - crossings[i - 1]);
  std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
  const double hz = out.sampleRate / periods[periods.size() / 2];
  EXPECT_NEAR(hz, kHz, 1.0);
  EXPECT_NEAR(peak, kAmplitude, 0.02);
  EXPECT_LE(largestPacket, 2048u);  // fits the transmit engine's conversion buffer

  std::printf(
      "latency while playing: playback %.1f ms, capture %.1f ms; largest capture packet "
      "%u frames\n",
      playLatencyUs / 1000.0, captureLatencyUs / 1000.0, largestPacket);
  ::testing::Test::RecordProperty("playback_latency_us", static_cast<int>(playLatencyUs));
  ::testing::Test::RecordProperty("capture_latency_us", static_cast<int>(captureLatencyUs));
  EXPECT_GT(playLatencyUs, 0u);
  EXPECT_LT(playLatencyUs, 200000u);
}

TEST(PulseStreams, PaddingFollowsWritesAndPlayback) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  std::unique_ptr<ISoundRenderStream> render;
  ASSERT_EQ(sound.OpenRenderStream("speaker", &render), 0);
  // About one second of room, as the engines expect.
  EXPECT_GE(render->BufferFrames(), 47000u);
  EXPECT_LE(render->BufferFrames(), 48000u);

  float* data = nullptr;
  ASSERT_EQ(render->GetBuffer(4800, &data), 0);
  EXPECT_EQ(render->GetBuffer(1, &data), kSoundErrorOutOfOrder);
  ASSERT_EQ(render->ReleaseBuffer(4800, kSoundBufferSilent), 0);
  uint32_t padding = 0;
  ASSERT_EQ(render->GetCurrentPadding(&padding), 0);
  EXPECT_EQ(padding, 4800u);  // paused: all of it still queued
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(render->GetCurrentPadding(&padding), 0);
  EXPECT_EQ(padding, 4800u);
  EXPECT_EQ(render->GetBuffer(render->BufferFrames(), &data), kSoundErrorBufferTooLarge);

  ASSERT_EQ(render->Start(), 0);
  EXPECT_TRUE(test::Eventually([&] {
    render->GetCurrentPadding(&padding);
    return padding < 480;
  }));
  uint64_t latency = 0;
  EXPECT_EQ(render->GetLatencyMicros(&latency), 0);
  EXPECT_LT(latency, 100000u);
  std::printf("playback latency after draining 100 ms: %.1f ms\n", latency / 1000.0);
}

// A started stream that runs dry asks the server for its timing at once, and
// so does one whose padding reads empty: the receive engine sizes its writes
// by the padding, and a clock left standing at the underrun would make the
// device look full while it starves.
TEST(PulseStreams, AnUnderrunAsksForFreshTimingAndPlaybackResumes) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  std::unique_ptr<ISoundRenderStream> render;
  ASSERT_EQ(sound.OpenRenderStream("speaker", &render), 0);
  auto* stream = dynamic_cast<pulse::PulseRenderStream*>(render.get());
  ASSERT_NE(stream, nullptr);
  const uint32_t rate = static_cast<uint32_t>(render->Format().sampleRate);
  const auto write = [&](uint32_t frames) {
    float* data = nullptr;
    ASSERT_EQ(render->GetBuffer(frames, &data), 0);
    ASSERT_EQ(render->ReleaseBuffer(frames, kSoundBufferSilent), 0);
  };
  write(rate / 50);  // 20 ms
  const uint32_t requestsBefore = stream->TimingRequests();
  ASSERT_EQ(render->Start(), 0);
  ASSERT_TRUE(test::Eventually([&] { return render->UnderflowCount() >= 1; }));
  EXPECT_TRUE(test::Eventually([&] { return stream->TimingRequests() > requestsBefore; }, 100));

  // Dry: the padding soon reads empty.
  uint32_t padding = 0;
  EXPECT_TRUE(test::Eventually(
      [&] { return render->GetCurrentPadding(&padding) == 0 && padding < rate / 100; }, 500))
      << padding;
  // Fed again, the device plays it out: the clock runs again rather than
  // standing at the underrun until a periodic report.
  write(rate / 5);  // 200 ms
  ASSERT_EQ(render->GetCurrentPadding(&padding), 0);
  EXPECT_GE(padding, rate / 5 - rate / 100);
  EXPECT_TRUE(test::Eventually(
      [&] { return render->GetCurrentPadding(&padding) == 0 && padding < rate / 20; }, 1000))
      << padding;
}

// The server's view of a playback stream of ours, by application name.
nlohmann::json SinkInput(const std::string& application) {
  const auto all = nlohmann::json::parse(test::Shell("pactl -f json list sink-inputs"), nullptr,
                                         /*allow_exceptions=*/false);
  if (!all.is_array()) return {};
  for (const auto& input : all) {
    const auto& props = input.value("properties", nlohmann::json::object());
    if (props.value("application.name", "") == application) return input;
  }
  return {};
}

TEST(PulseStreams, ChannelVolumeReadsBackExactlyAndOtherProgramsAreSeen) {
  PulseSoundSystem::Options options;
  options.applicationName = "cp-volume-test";
  PulseSoundSystem sound(options);
  ASSERT_EQ(sound.Connect(), 0);
  std::unique_ptr<ISoundRenderStream> render;
  ASSERT_EQ(sound.OpenRenderStream("speaker", &render), 0);
  uint32_t channels = 0;
  ASSERT_EQ(render->GetChannelCount(&channels), 0);
  ASSERT_EQ(channels, 2u);
  float v = 0;
  ASSERT_EQ(render->GetChannelVolume(1, &v), 0);
  EXPECT_EQ(v, 1.0f);
  EXPECT_EQ(render->GetChannelVolume(2, &v), kSoundErrorInvalidArg);
  EXPECT_EQ(render->SetChannelVolume(0, 1.5f), kSoundErrorInvalidArg);

  // The receive worker's volume step: the table entry is set on every channel
  // and then reads back unchanged, so the next pass sets nothing.
  std::atomic<float> scalar{0.75f};
  ApplyStreamVolume(*render, scalar, "primary");
  for (uint32_t c = 0; c < channels; ++c) {
    ASSERT_EQ(render->GetChannelVolume(c, &v), 0);
    EXPECT_EQ(v, 0.4f) << c;
  }
  const auto input = SinkInput("cp-volume-test");
  ASSERT_FALSE(input.is_null());
  // A linear amplitude of 0.4 is the cube-root slider position 74 %.
  EXPECT_EQ(input["volume"]["front-left"].value("value_percent", ""), "74%");
  EXPECT_EQ(input["volume"]["front-right"].value("value_percent", ""), "74%");

  // Another program moves the stream to 50 % (amplitude 0.125).
  const int index = input.value("index", -1);
  test::Shell("pactl set-sink-input-volume " + std::to_string(index) + " 50%");
  EXPECT_TRUE(test::Eventually([&] {
    render->GetChannelVolume(1, &v);
    return std::fabs(v - 0.125f) < 1e-3;
  }));
  ApplyStreamVolume(*render, scalar, "primary");
  ASSERT_EQ(render->GetChannelVolume(1, &v), 0);
  EXPECT_EQ(v, 0.4f);
  EXPECT_EQ(SinkInput("cp-volume-test")["volume"]["front-right"].value("value_percent", ""), "74%");
}

TEST(PulseStreams, CaptureWakeupPollsTogetherWithASocket) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  std::unique_ptr<ISoundCaptureStream> capture;
  ASSERT_EQ(sound.OpenCaptureStream("mic", &capture), 0);
  EXPECT_EQ(capture->Format(), (SoundFormat{1, 48000}));
  int sockets[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, sockets), 0);

  pollfd fds[2] = {{sockets[0], POLLIN, 0}, {capture->WaitHandle(), POLLIN, 0}};
  EXPECT_EQ(poll(fds, 2, 100), 0);  // paused: nothing arrives
  ASSERT_EQ(capture->Start(), 0);
  ASSERT_EQ(poll(fds, 2, 2000), 1);
  EXPECT_TRUE(fds[1].revents & POLLIN);

  // Paused and drained, the descriptor is quiet; the socket alone wakes the poll.
  ASSERT_EQ(capture->Stop(), 0);
  std::vector<float> samples;
  Drain(*capture, samples);
  EXPECT_FALSE(samples.empty());
  fds[0].revents = fds[1].revents = 0;
  EXPECT_EQ(poll(fds, 2, 0), 0);
  ASSERT_EQ(write(sockets[1], "x", 1), 1);
  ASSERT_EQ(poll(fds, 2, 2000), 1);
  EXPECT_TRUE(fds[0].revents & POLLIN);
  EXPECT_FALSE(fds[1].revents & POLLIN);

  ASSERT_EQ(capture->Start(), 0);
  EXPECT_TRUE(capture->Wait(2000));

  ASSERT_EQ(capture->Stop(), 0);
  close(sockets[0]);
  close(sockets[1]);
}

// A reader that asks to be woken once 20 ms are waiting is woken about once
// per 20 ms, at once when they are already there, and reads on past the end
// of the stream's one-second ring.
TEST(PulseStreams, CaptureWakesOnceTheFramesAskedForAreWaiting) {
  PulseSoundSystem sound;
  ASSERT_EQ(sound.Connect(), 0);
  std::unique_ptr<ISoundCaptureStream> capture;
  ASSERT_EQ(sound.OpenCaptureStream("mic", &capture), 0);
  const uint32_t block = static_cast<uint32_t>(capture->Format().sampleRate / 50);
  capture->SetWakeFrames(block);
  ASSERT_EQ(capture->Start(), 0);

  const uint64_t wanted = 3ull * capture->Format().sampleRate / 2;  // 1.5 s
  uint64_t total = 0;
  int wakes = 0;
  uint32_t largest = 0;
  while (total < wanted) {
    ASSERT_TRUE(capture->Wait(2000)) << "capture stopped after " << total << " frames";
    ++wakes;
    uint32_t frames = 0;
    while (capture->GetNextPacketSize(&frames) == 0 && frames > 0) {
      const float* data = nullptr;
      uint32_t flags = 0;
      ASSERT_EQ(capture->GetBuffer(&data, &frames, &flags), 0);
      largest = std::max(largest, frames);
      total += frames;
      ASSERT_EQ(capture->ReleaseBuffer(frames), 0);
    }
  }
  // Woken once a block is waiting (a wake-up that raced with the reader's
  // own look may come early, now and then).
  EXPECT_LE(wakes, static_cast<int>(total / block) + 3);
  EXPECT_LE(largest, 2048u);  // fits the transmit engine's conversion buffer
  std::printf("%d wake-ups for %llu frames, woken per %u\n", wakes,
              static_cast<unsigned long long>(total), block);

  // Asking for no more than is already waiting wakes at once.
  capture->SetWakeFrames(static_cast<uint32_t>(capture->Format().sampleRate / 2));  // 0.5 s
  std::vector<float> discarded;
  Drain(*capture, discarded);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(capture->Wait(0)) << "less than asked for is waiting";
  capture->SetWakeFrames(block);
  EXPECT_TRUE(capture->Wait(0));
  ASSERT_EQ(capture->Stop(), 0);
}

}  // namespace
}  // namespace cp
