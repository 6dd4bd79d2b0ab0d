// The transmit engine: a worker that captures the operator's microphone from
// one input device, reduces it to 16-bit mono samples at the device rate, cuts
// codec frames, encodes them through its codec holder, applies voice activity
// detection and silence suppression, and sends the frames in audio datagrams
// on the session's voice socket. A finished talk burst is closed with a stop
// message; a keep-alive goes out when nothing was sent for a second.
//
// The engine is built with its whole configuration (AudioTxConfig); its
// worker opens the capture device by friendly name and captures until the
// engine is destroyed, or until the device cannot be opened or goes away
// (HasEnded()); keep-alives go on either way.
//
// The microphone meter, when given, gets the peak of every frame taken from
// the ring (the captured audio at the device's input level, talk on or off,
// while capture runs).
//
// Threading: the configuration is fixed before the worker starts. The
// run-time operations (talk, stop, input level, statistics) may be called
// from another thread while the worker runs; the worker picks them up on its
// next pass. It sleeps in poll() on the capture stream and a wake-up
// descriptor that the run-time operations signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "audio/audio_engine_config.h"
#include "audio/audio_level_meter.h"
#include "audio/ring_buffer.h"
#include "audio/sound_system.h"
#include "audio/transmit_control.h"
#include "codecs/audio_codec_holder.h"
#include "runtime/clock.h"
#include "runtime/ip_socket.h"
#include "runtime/log.h"
#include "runtime/thread.h"
#include "runtime/wake_event.h"

namespace cp {

class AudioDatagramBuilder;

class CAudioTxFilter : public CThread {
 public:
  // Longest input device name, in characters.
  static constexpr size_t kInputDeviceNameChars = 255;
  // Longest wait of the worker between passes, in ms: the microphone, the
  // requests and the keep-alive wake it sooner; this only bounds a stall.
  static constexpr int kMaxWaitMs = 100;
  // Longest wait of a worker whose microphone is paused between talks.
  static constexpr int kIdleWaitMs = 250;

  // Builds the codec holder from `config` and starts the worker, which sends
  // on `socket` (not owned; nullptr: the worker only waits to be destroyed)
  // and offers frame peaks to `meter` (not owned, must outlive the engine;
  // nullptr: none).
  CAudioTxFilter(ISoundSystem& sound, const IClock& clock, CIpSocket* socket,
                 const AudioTxConfig& config, AudioLevelMeter* meter = nullptr);
  ~CAudioTxFilter() override;

  const AudioTxConfig& Config() const { return config_; }
  // The codec holder, owned by the engine (the receive engine's echo
  // reference).
  CAudioCodecHolder* Codec() const { return codec_.get(); }

  void EnableTransmit();
  void DisableTransmit();
  void Stop();
  // 0-100 (more counts as 100): the capture endpoint's volume, applied at
  // once when the device is open, else when it opens.
  int32_t SetAudioInputLevel(uint16_t level);
  void GetStatistics(uint32_t* captured, uint32_t* resampled, uint32_t* encoded) const;
  void GetVoiceActive(uint8_t* active) const;
  // `wake` (which must outlive the engine, or be detached with nullptr) is
  // signalled whenever the voice-activity state changes, so a reader need
  // not poll it.
  void SetVoiceActivityWake(const WakeEvent* wake) {
    voiceActivityWake_.store(wake, std::memory_order_release);
  }
  // Capture has ended: the device could not be opened or went away. The
  // worker goes on sending keep-alives until the engine is destroyed.
  bool HasEnded() const { return ended_.load(std::memory_order_acquire); }

 protected:
  void Thread() override;

 private:
  // Start-up steps of the worker; false ends it.
  bool WaitForSocket();
  bool OpenDevice();
  void RunLoop();
  // Keep-alives (and pending stop messages) only, once capture has ended.
  void KeepAliveLoop();
  void Shutdown();
  void CloseDevice();

  // One pass: false when the capture stream failed (the worker ends).
  bool CaptureStep(bool* tookPacket);
  void FramingStep();
  void ControlStep();
  // Encodes one frame of `samples` into `payload` (room `*length`, then the
  // payload length); returns the codec's voice flag.
  int EncodeFrame(const int16_t* samples, int count, uint8_t* payload, int* length);
  void SendDatagram(AudioDatagramBuilder& builder);
  // Ring bytes of the next packet's frames; whether they are buffered.
  int PacketBytes() const;
  bool PacketReady();
  int SendStopMessage();
  // Waits for the capture stream, a wake-up or the pass time-out.
  void WaitForWork();
  // Pauses the microphone while talk is off and resumes it with talk; false
  // when it cannot be resumed (the worker ends).
  bool UpdateCapturePause();
  void PublishVoiceActivity();
  bool Quitting() const;

  ISoundSystem& sound_;
  const IClock& clock_;
  WakeEvent wakeup_;
  std::atomic<const WakeEvent*> voiceActivityWake_{nullptr};
  std::atomic<bool> quit_{false};
  std::atomic<bool> ended_{false};

  // Configuration, fixed before the worker starts.
  const AudioTxConfig config_;
  CIpSocket* const socket_;
  AudioLevelMeter* const meter_;
  std::unique_ptr<CAudioCodecHolder> codec_;
  std::atomic<uint16_t> inputLevel_;

  // Run-time switches.
  std::atomic<bool> transmitEnabled_{true};
  std::atomic<bool> ringOutputStopRequested_{false};

  // Statistics.
  std::atomic<uint32_t> capturedBytes_{0};
  std::atomic<uint32_t> resampledBytes_{0};
  std::atomic<uint32_t> encodedBytes_{0};

  // Endpoint id of the open capture device (empty while none is open);
  // guarded by deviceMutex_.
  mutable std::mutex deviceMutex_;
  std::string openDeviceId_;

  // Worker-only state.
  TransmitBurstControl burst_;
  CRingBuffer ring_;
  CAudioCodecHolder* workerCodec_ = nullptr;
  CIpSocket* workerSocket_ = nullptr;
  std::unique_ptr<ISoundCaptureStream> stream_;
  bool capturePaused_ = false;  // worker only: the stream is paused while talk is off
  bool workerTalking_ = true;   // worker only: talk as last seen
  bool burstStarted_ = false;   // worker only: burst_ was started
  int deviceChannels_ = 0;
  int deviceSampleRate_ = 44100;
  uint32_t deviceBufferFrames_ = 0;
  int frameBytes_ = 0;
  bool silenceEncoded_ = false;
  bool publishedVoiceActive_ = false;  // worker: the state last signalled
  uint64_t encodeTimeSumMs_ = 0;
  uint32_t encodeCycles_ = 0;
  uint32_t slowEncodeCycles_ = 0;
  // Time of the last datagram, stop message or keep-alive: bounds the wait so
  // the next keep-alive is not late.
  uint32_t lastSendMs_ = 0;
  std::vector<int16_t> silence_;
  std::vector<int16_t> frame_;
  std::vector<int16_t> conversion_;
  std::vector<uint8_t> payload_;
  std::vector<uint8_t> datagram_;
};

}  // namespace cp
