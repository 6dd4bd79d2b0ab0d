// The receive engine: a worker thread that receives the voice datagrams the
// server sends to this panel, checks them and puts their packets back into
// order (AudioReceiveSequencer), decodes each packet into 16-bit mono samples
// at the primary output device's rate, holds them in the receive ring (the
// jitter buffer) and plays them on up to two output devices: the primary
// (headset) and the secondary (speaker), the latter only while the speaker is
// connected. It offers the peak of every block it plays to its meter (the
// decoded audio before the output volume). It also applies the operator's output volume to both
// playback streams and keeps the receive statistics.
//
// The engine is built with its whole configuration (AudioRxConfig); its worker
// opens the outputs and the codec at once. It then sleeps in poll() on the socket, the primary
// stream's wake-up handle and the engine's own wake-up (Run, Stop, SetSpeakerState, destruction),
// at most kPollTimeoutMs at a time (kIdlePollTimeoutMs between bursts), and plays after every
// datagram and whenever the primary device has room again.
//
// Threading: the configuration is fixed before the worker starts; the
// run-time switches and getters may be called from any thread while the
// worker runs, and the worker picks new values up on its next pass. The ring,
// the codec holder and the streams belong to the worker alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "audio/audio_engine_config.h"
#include "audio/audio_level_meter.h"
#include "audio/audio_volume.h"
#include "audio/receive_sequencer.h"
#include "audio/ring_buffer.h"
#include "audio/sound_system.h"
#include "codecs/payload_key.h"
#include "runtime/clock.h"
#include "runtime/log.h"
#include "runtime/thread.h"
#include "runtime/wake_event.h"

namespace cp {

class CAudioCodecHolder;
class CIpSocket;
class AudioRxWorker;

class CAudioRxFilter : public CThread {
 public:
  static constexpr int kRingBytes = 50000;
  // Most bytes moved from the ring to the devices per pass (2048 samples).
  static constexpr size_t kMaxPlayBytes = 4096;
  static constexpr int kPollTimeoutMs = 20;
  // The wait between bursts, when the ring does not play.
  static constexpr int kIdlePollTimeoutMs = 250;
  static constexpr size_t kDeviceNameChars = 255;

  // Starts the worker, which receives on `socket` (not owned; nullptr: the
  // worker only waits to be destroyed) and, with echo cancellation, feeds
  // what it decodes to `echoReference` (the transmit engine's codec holder,
  // which must outlive this engine); the peaks of what it plays go to `meter`
  // (not owned, must outlive the engine; nullptr: none).
  CAudioRxFilter(ISoundSystem& sound, const IClock& clock, CIpSocket* socket,
                 const AudioRxConfig& config, CAudioCodecHolder* echoReference = nullptr,
                 AudioLevelMeter* meter = nullptr);
  ~CAudioRxFilter() override;

  const AudioRxConfig& Config() const { return config_; }

  // --- output level and channel map (any thread) ---
  int32_t SetAudioOutputVolume(int level);  // hundredths of a dB, 0 or negative
  int OutputLevel() const;                  // the level in force
  // The volume scalar of the headset (false) or speaker (true) output.
  float OutputScalar(bool speaker) {
    return volume_.Scalar(speaker ? OutputVolumeControl::kSecondary : OutputVolumeControl::kPrimary)
        .load();
  }
  // The channel map of the playback streams (a shared headset and speaker
  // output switches it); taken up on the next playback pass.
  void SetChannelFormat(int channelFormat);
  int32_t SetSpeakerDimState(uint8_t state);

  // --- run time ---
  // Lets decoded audio into the ring.
  void Run();
  // Keeps decoded audio out of the ring (and empties it).
  void Stop();
  void SetSpeakerState(uint8_t connected);
  void GetStatistics(uint32_t* receivedPayload, uint32_t* decoded, uint32_t* playout) const;
  void GetPacketCounts(uint32_t* received, uint32_t* lost) const;
  void GetJitterStatistics(uint16_t* maxJitter, uint16_t* jitterBufferMs);  // clears maxJitter
  bool HasEnded() const { return ended_.load(); }

  // --- observations ---
  uint8_t SpeakerDimStep() const { return config_.speakerDimStep; }
  uint8_t SpeakerDimState() const { return speakerDimState_.load(); }
  // The worker finished its start-up and runs its main loop.
  bool IsStreaming() const { return streaming_.load(); }
  // Main-loop passes so far (each pass: at most one datagram, one play step).
  uint32_t PassCount() const { return passes_.load(); }
  // Delay until audio written to the primary device now is heard, as last
  // measured while playing (microseconds; 0 before).
  uint32_t PrimaryLatencyMicros() const { return primaryLatencyUs_.load(); }
  // Times the headset device ran out of audio and played silence (the end
  // of every talk burst counts too).
  uint32_t Underruns() const { return underruns_.load(); }
  // Audio waiting in the receive ring, in milliseconds at the device rate, as
  // of the last pass.
  uint32_t BufferedMs() const { return bufferedMs_.load(); }

 protected:
  void Thread() override;

 private:
  friend class AudioRxWorker;

  // Decodes into the ring; what the sequencer calls on the worker thread.
  class Sink final : public IAudioReceiveSink {
   public:
    explicit Sink(CAudioRxFilter& engine) : engine_(engine) {}
    void DecodePacket(const AudioPacketView& packet) override;
    void ConcealFrame() override;
    void ResetDecoder() override;

   private:
    CAudioRxFilter& engine_;
  };

  // One decode: a packet's payload into the ring, or (nullptr) one lost
  // frame concealed in the codec's state with nothing entering the ring.
  void DecodeAudioReceivePacket(const AudioPacketView* packet);
  // Waits while there is no socket; false when a stop came.
  bool WaitForSocket();
  // Applies the switches other threads asked for (worker thread).
  void ApplyRequests();

  ISoundSystem& sound_;
  const IClock& clock_;
  WakeEvent wakeup_;

  CRingBuffer ring_;
  Sink sink_{*this};
  AudioReceiveSequencer sequencer_;
  OutputVolumeControl volume_;

  // Worker-only while it runs.
  std::unique_ptr<CAudioCodecHolder> codec_;
  std::unique_ptr<int16_t[]> decodeBuffer_;
  int decodeBufferBytes_ = 0;

  // Fixed before the worker starts.
  const AudioRxConfig config_;
  CIpSocket* const socket_;
  CAudioCodecHolder* const echoReference_;
  AudioLevelMeter* const meter_;

  std::atomic<uint8_t> speakerDimState_{0};
  std::atomic<int> channelFormat_;

  std::atomic<bool> inputWanted_{false};
  std::atomic<uint32_t> stopCount_{0};
  uint32_t seenStopCount_ = 0;  // worker thread
  std::atomic<bool> speakerConnected_{false};
  std::atomic<uint32_t> receivedPayloadBytes_{0};
  std::atomic<uint32_t> decodedBytes_{0};
  std::atomic<uint32_t> playoutBytes_{0};
  std::atomic<bool> ended_{false};
  std::atomic<bool> streaming_{false};
  std::atomic<uint32_t> passes_{0};
  std::atomic<uint32_t> primaryLatencyUs_{0};
  std::atomic<uint32_t> underruns_{0};
  std::atomic<uint32_t> bufferedMs_{0};
};

}  // namespace cp
