// PulseAudio capture and playback streams behind the sound-system stream
// interfaces. Both are created paused (corked) in the endpoint's own rate and
// channel map as 32-bit float, with small latency targets; both wake their
// WakeEvent from the server's callbacks (data arrived, data requested, the
// stream died).
#pragma once

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/pulse/pulse_core.h"
#include "audio/sound_system.h"
#include "runtime/wake_event.h"

namespace cp::pulse {

// What a stream needs to know of its endpoint.
struct EndpointSpec {
  std::string id;
  pa_sample_spec sampleSpec{};
  pa_channel_map channelMap{};
};

class PulseStreamBase {
 public:
  PulseStreamBase(const PulseStreamBase&) = delete;
  PulseStreamBase& operator=(const PulseStreamBase&) = delete;

 protected:
  PulseStreamBase(std::shared_ptr<Core> core, bool capture);
  ~PulseStreamBase();

  // Creates and connects the stream; waits until it is ready and has timing
  // information.
  int32_t Open(const EndpointSpec& endpoint);
  int32_t Cork(bool pause);
  // kSoundErrorDeviceInvalidated once the stream has failed (lock held).
  int32_t CheckLocked() const;
  int32_t LatencyLocked(uint64_t* micros) const;
  int32_t Latency(uint64_t* micros) const;

  static void OnState(pa_stream* stream, void* userdata);
  static void OnData(pa_stream* stream, size_t bytes, void* userdata);
  static void OnUnderflow(pa_stream* stream, void* userdata);
  // Asks the server for a timing report unless one is on its way (lock held).
  // The client library stops its playback clock at an underrun and only
  // learns that playback went on at its next report, up to 1.5 s later;
  // meanwhile the padding read from that clock is stale.
  void RequestTimingLocked();

  std::shared_ptr<Core> core_;
  const bool capture_;
  pa_stream* stream_ = nullptr;
  WakeEvent wakeup_;
  ChangeSignal stateChanged_;
  std::atomic<bool> dead_{false};
  std::atomic<uint32_t> underflows_{0};
  std::atomic<uint32_t> timingRequests_{0};
  pa_operation* timingUpdate_ = nullptr;  // guarded by the main loop lock
  bool corked_ = true;                    // guarded by the main loop lock
  SoundFormat format_;
  size_t frameBytes_ = 0;
  uint32_t bufferFrames_ = 0;
  uint32_t fragmentBytes_ = 0;  // capture: the fragment asked of the server
};

// Capture: the main loop moves every block the server delivers into a ring
// of the stream's own (one second) at once, so the reader takes its packets
// (a fragment at most) without the main loop lock and without a message to
// the server per packet, and is woken only once it can complete a packet of
// its own (SetWakeFrames).
class PulseCaptureStream final : public ISoundCaptureStream, private PulseStreamBase {
 public:
  static int32_t Create(std::shared_ptr<Core> core, const EndpointSpec& endpoint,
                        std::unique_ptr<ISoundCaptureStream>* out);
  explicit PulseCaptureStream(std::shared_ptr<Core> core);
  ~PulseCaptureStream() override;

  SoundFormat Format() const override { return format_; }
  uint32_t BufferFrames() const override { return bufferFrames_; }
  int32_t Start() override { return Cork(false); }
  int32_t Stop() override { return Cork(true); }
  int WaitHandle() const override { return wakeup_.Fd(); }
  bool Wait(int timeoutMs) const override { return wakeup_.Wait(timeoutMs); }
  int32_t GetLatencyMicros(uint64_t* micros) override;

  int32_t GetNextPacketSize(uint32_t* frames) override;
  int32_t GetBuffer(const float** data, uint32_t* frames, uint32_t* flags) override;
  int32_t ReleaseBuffer(uint32_t frames) override;
  void SetWakeFrames(uint32_t frames) override;

  // Frames lost because the ring was full (the reader fell a second behind).
  uint64_t OverrunFrames() const { return overrunFrames_.load(std::memory_order_relaxed); }

 private:
  static void OnRead(pa_stream* stream, size_t bytes, void* userdata);
  // Main loop thread, lock held: takes every waiting block into the ring.
  void TakeBlocksLocked();
  void Append(const float* data, size_t frames);  // nullptr: silence
  uint64_t Available() const {
    return written_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
  }

  size_t channels_ = 1;
  size_t capacityFrames_ = 0;
  std::vector<float> ring_;
  // Frame counters: written by the main loop, read by the reader.
  std::atomic<uint64_t> written_{0};
  std::atomic<uint64_t> read_{0};
  std::atomic<uint32_t> wakeFrames_{1};
  std::atomic<uint64_t> overrunFrames_{0};
  // Reader side.
  uint32_t packetFrames_ = 1;   // a fragment
  std::vector<float> staging_;  // a packet that wraps round the ring's end
  bool packetOut_ = false;
  uint32_t outFrames_ = 0;
};

class PulseRenderStream final : public ISoundRenderStream, private PulseStreamBase {
 public:
  static int32_t Create(std::shared_ptr<Core> core, const EndpointSpec& endpoint,
                        std::unique_ptr<ISoundRenderStream>* out);
  explicit PulseRenderStream(std::shared_ptr<Core> core);
  ~PulseRenderStream() override;

  SoundFormat Format() const override { return format_; }
  uint32_t BufferFrames() const override { return bufferFrames_; }
  int32_t Start() override { return Cork(false); }
  int32_t Stop() override { return Cork(true); }
  int WaitHandle() const override { return wakeup_.Fd(); }
  bool Wait(int timeoutMs) const override { return wakeup_.Wait(timeoutMs); }
  int32_t GetLatencyMicros(uint64_t* micros) override { return Latency(micros); }

  int32_t GetCurrentPadding(uint32_t* frames) override;
  int32_t GetBuffer(uint32_t frames, float** data) override;
  int32_t ReleaseBuffer(uint32_t frames, uint32_t flags) override;

  int32_t GetChannelCount(uint32_t* count) override;
  int32_t GetChannelVolume(uint32_t channel, float* volume) override;
  int32_t SetChannelVolume(uint32_t channel, float volume) override;
  uint32_t UnderflowCount() const override { return underflows_.load(std::memory_order_relaxed); }
  // Timing reports this stream asked the server for beyond the client
  // library's periodic ones: after each underrun, and whenever the padding
  // read empty while playing.
  uint32_t TimingRequests() const { return timingRequests_.load(std::memory_order_relaxed); }

  // The server reported the stream's volume (lock held).
  void OnServerVolumeLocked(const pa_cvolume& volume);

 private:
  int32_t PaddingLocked(uint32_t* frames);
  void RefreshVolumeLocked();
  int32_t FetchVolume();

  uint32_t index_ = PA_INVALID_INDEX;
  std::vector<float> staging_;
  bool bufferOut_ = false;
  uint32_t framesOut_ = 0;
  uint32_t lastPadding_ = 0;
  // The volume each channel reads back, kept for reads without the lock.
  std::unique_ptr<std::atomic<float>[]> readVolume_;
  uint32_t volumeChannels_ = 0;
  // Guarded by the main loop lock.
  pa_cvolume serverVolume_{};
  pa_cvolume setVolume_{};
  std::vector<float> setLinear_;
};

}  // namespace cp::pulse
