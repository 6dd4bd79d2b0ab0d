// The transmit engine: a worker that captures the operator's microphone from
// one input device, reduces it to 16-bit mono samples at the device rate, cuts
// codec frames, encodes them through its codec holder, applies voice activity
// detection and silence suppression, and sends the frames in audio datagrams
// on the session's voice socket. A finished talk burst is closed with a stop
// message; a keep-alive goes out when nothing was sent for a second.
//
// The worker starts with the engine and waits until both the socket and the
// codec holder are set; it then opens the capture device by friendly name and
// captures until the engine is destroyed, or until the device cannot be opened
// or goes away (HasEnded()); keep-alives go on either way.
//
// Threading: every setter and getter may be called from another thread while
// the worker runs; the worker picks values up on its next pass. Values the
// worker needs at start-up are read once its start-up wait ends. The worker
// sleeps in poll() on the capture stream and a wake-up descriptor that the
// run-time operations signal.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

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

  explicit CAudioTxFilter(ISoundSystem& sound, const IClock& clock = SystemClock::Instance());
  ~CAudioTxFilter() override;

  int32_t SetDebugInfo(uint16_t flag, std::string_view logPrefix, LogSink sink);
  int32_t SetInputDeviceName(std::string_view name);
  int32_t SetSocket(CIpSocket* socket);
  int32_t SetEncodedAudioFormat(int channels, int bytesPerSample, int rate);
  int32_t SetAutomaticGainControl(uint8_t enabled, uint16_t level);
  int32_t SetSilenceSuppressionTime(uint16_t ms);
  int32_t SetVoiceActivityDetectionTime(uint16_t ms);
  int32_t SetVariableBitRate(uint8_t on);
  int32_t SetEncodingComplexity(uint8_t value);
  int32_t SetEncodingQuality(uint8_t value);
  int32_t SetFramesPerPacket(uint16_t first, uint16_t second);
  int32_t SetEchoCancellation(uint8_t enabled, uint16_t parameter);
  int32_t SetEncryption(uint8_t on);
  // Key material of the payload cipher for holders created from now on
  // ("AudioPayloadKey", see LoadAudioPayloadKey); the default key otherwise.
  void SetPayloadKey(const PayloadKey& key);
  // Creates and configures the codec holder (owned by the engine, lives until
  // the engine is destroyed). nullptr when the codec cannot be created. The
  // worker takes the holder set when its start-up wait ends; a later call
  // creates a holder the running worker does not use.
  CAudioCodecHolder* SetAudioCodec(uint8_t codecType);
  int32_t SetClientId(uint16_t id);
  int32_t SetNativeAudioFormat(int channelFormat, int channels, int bytesPerSample, int rate);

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
  bool WaitForConfiguration();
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

  // Configuration.
  std::atomic<CIpSocket*> socket_{nullptr};
  std::atomic<CAudioCodecHolder*> codec_{nullptr};
  std::atomic<int> codecType_{-1};
  std::atomic<uint8_t> agcEnabled_{0};
  std::atomic<uint16_t> agcLevel_{0};
  std::atomic<uint16_t> silenceSuppressionTime_{0};
  std::atomic<uint8_t> encodingComplexity_{0};
  std::atomic<uint8_t> encodingQuality_{0};
  std::atomic<uint8_t> variableBitRate_{0};
  std::atomic<uint8_t> echoCancellation_{0};
  std::atomic<uint16_t> echoParameter_{0};
  std::atomic<uint16_t> framesPerPacketFirst_{2};
  std::atomic<uint16_t> framesPerPacket_{2};
  std::atomic<uint16_t> voiceActivityDetectionTime_{200};
  std::atomic<uint16_t> clientId_{0};
  std::atomic<int> bytesPerSample_{2};
  std::atomic<int> sampleRate_{8000};
  std::atomic<int> encodedChannels_{1};
  std::atomic<int> encodedBytesPerSample_{2};
  std::atomic<int> encodedSampleRate_{8000};
  std::atomic<uint8_t> encryption_{0};
  std::atomic<int> channelFormat_{0};
  std::atomic<int> channels_{1};
  std::atomic<uint16_t> inputLevel_{100};

  // Run-time switches.
  std::atomic<bool> transmitEnabled_{true};
  std::atomic<bool> ringOutputStopRequested_{false};
  std::atomic<bool> ringRenameRequested_{false};

  // Statistics.
  std::atomic<uint32_t> capturedBytes_{0};
  std::atomic<uint32_t> resampledBytes_{0};
  std::atomic<uint32_t> encodedBytes_{0};

  // Holders created by SetAudioCodec, the payload key and the device name;
  // guarded by configMutex_.
  mutable std::mutex configMutex_;
  std::vector<std::unique_ptr<CAudioCodecHolder>> holders_;
  PayloadKey payloadKey_;
  std::string inputDeviceName_;
  // Endpoint id of the open capture device (empty while none is open).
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
  int packetBytes_ = 0;  // ring bytes of one packet (the ring's ready mark)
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
