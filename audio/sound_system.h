// The sound system as the audio engines see it: active endpoints listed by
// friendly name, a shared-mode capture stream that is polled for packets, a
// shared-mode render stream with a padding query and per-channel volumes, and
// the endpoint master volume with its decibel range. Samples are always
// interleaved 32-bit float frames at the endpoint's own rate and channel count
// (its mix format).
//
// Results are 0 for success, kSoundFalse for a qualified success and negative
// codes for failures, logged by the callers as "0x%08x".
//
// Threading: an ISoundSystem may be used from several threads at once. A stream
// belongs to the one thread that opened it, except WaitHandle(), which any
// thread may poll. Every call returns within a bounded time; a sound server
// that is gone yields errors, never hangs. The system must outlive its streams.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace cp {

inline constexpr int32_t kSoundOk = 0;
inline constexpr int32_t kSoundFalse = 1;
inline constexpr int32_t kSoundErrorFail = static_cast<int32_t>(0x80004005);
inline constexpr int32_t kSoundErrorInvalidArg = static_cast<int32_t>(0x80070057);
inline constexpr int32_t kSoundErrorNotFound = static_cast<int32_t>(0x80070490);
inline constexpr int32_t kSoundErrorTimeout = static_cast<int32_t>(0x800705B4);
// The endpoint went away (unplugged, module unloaded, server gone).
inline constexpr int32_t kSoundErrorDeviceInvalidated = static_cast<int32_t>(0x88890004);
// More frames requested than the stream can take.
inline constexpr int32_t kSoundErrorBufferTooLarge = static_cast<int32_t>(0x88890006);
// GetBuffer/ReleaseBuffer out of order.
inline constexpr int32_t kSoundErrorOutOfOrder = static_cast<int32_t>(0x88890007);
// The sound server cannot be reached.
inline constexpr int32_t kSoundErrorServiceNotRunning = static_cast<int32_t>(0x88890010);

// Data flow numbers as the device lists take them.
enum class SoundFlow : int { kRender = 0, kCapture = 1 };

// Mix format: interleaved 32-bit float.
struct SoundFormat {
  int channels = 0;
  int sampleRate = 0;
  bool operator==(const SoundFormat&) const = default;
};

// One active endpoint. `id` is what opens it; `hasName` is false when the
// endpoint carries no friendly name. `isDefault` marks the endpoint the sound
// server hands a stream of this flow that names none (at most one per flow;
// none when the server's default is not among the active endpoints listed).
struct SoundDevice {
  std::string id;
  std::string name;
  bool hasName = true;
  bool isDefault = false;
};

// A snapshot of the active endpoints of one flow, in enumeration order.
using SoundDeviceCollection = std::vector<SoundDevice>;

// Capture packet flag: the packet's frames are to be taken as silence.
inline constexpr uint32_t kSoundBufferSilent = 0x2;

// What both stream kinds share.
class ISoundStream {
 public:
  virtual ~ISoundStream() = default;

  // The stream's format (the endpoint's mix format).
  virtual SoundFormat Format() const = 0;
  // Frames the stream's buffer holds (render: the target fill the server asked
  // for; capture: the most that is kept before the oldest data is lost).
  virtual uint32_t BufferFrames() const = 0;
  // Starts / pauses the flow of frames. A new stream is paused.
  virtual int32_t Start() = 0;
  virtual int32_t Stop() = 0;

  // A descriptor that polls readable while the stream wants attention: capture
  // data has arrived, or render space was freed since the last padding query.
  // Poll it together with a socket; the stream resets it itself (capture: when
  // GetNextPacketSize finds nothing; render: on every GetCurrentPadding). It
  // also becomes readable when the stream dies, so a waiting worker sees the
  // error on its next call.
  virtual int WaitHandle() const = 0;
  // Blocks until WaitHandle() is readable or `timeoutMs` passes; true when
  // readable.
  virtual bool Wait(int timeoutMs) const = 0;

  // Delay between the stream's edge and the device's (render: until a frame
  // written now is heard; capture: since the newest readable frame was heard).
  virtual int32_t GetLatencyMicros(uint64_t* micros) = 0;
};

class ISoundCaptureStream : public ISoundStream {
 public:
  // Frames of the next packet, 0 when none is waiting.
  virtual int32_t GetNextPacketSize(uint32_t* frames) = 0;
  // The next packet: `data` stays valid until ReleaseBuffer. `flags` may carry
  // kSoundBufferSilent (then `data` must not be read). kSoundFalse and 0
  // frames when no packet is waiting.
  virtual int32_t GetBuffer(const float** data, uint32_t* frames, uint32_t* flags) = 0;
  // Releases the packet of the last GetBuffer: all its frames, or 0 to keep
  // it for the next GetBuffer.
  virtual int32_t ReleaseBuffer(uint32_t frames) = 0;
  // The reader can do nothing with fewer than `frames` frames (what its next
  // packet still lacks): the wait handle need not wake it before that many
  // are waiting, and wakes at once if they already are. A hint; streams may
  // ignore it and wake for every fragment.
  virtual void SetWakeFrames(uint32_t frames) { (void)frames; }
};

class ISoundRenderStream : public ISoundStream {
 public:
  // Frames written and not yet played.
  virtual int32_t GetCurrentPadding(uint32_t* frames) = 0;
  // Room for `frames` frames (at most BufferFrames() minus the padding),
  // valid until ReleaseBuffer.
  virtual int32_t GetBuffer(uint32_t frames, float** data) = 0;
  // Queues the first `frames` frames of the last GetBuffer (kSoundBufferSilent
  // queues silence instead).
  virtual int32_t ReleaseBuffer(uint32_t frames, uint32_t flags) = 0;

  // Per-channel stream volume, linear amplitude 0.0 - 1.0. A volume read back
  // is exactly the value last set unless someone else changed it since.
  virtual int32_t GetChannelCount(uint32_t* count) = 0;
  virtual int32_t GetChannelVolume(uint32_t channel, float* volume) = 0;
  virtual int32_t SetChannelVolume(uint32_t channel, float volume) = 0;

  // Times the device ran out of queued frames and played silence since the
  // stream was opened (0 where the sound system does not tell).
  virtual uint32_t UnderflowCount() const { return 0; }
};

// Endpoint changes, delivered on the sound system's own thread. A listener
// records or posts the event and returns; it must not call the sound system.
enum class SoundDeviceEventKind { kAdded, kRemoved, kServerLost };

struct SoundDeviceEvent {
  SoundDeviceEventKind kind = SoundDeviceEventKind::kAdded;
  SoundFlow flow = SoundFlow::kRender;  // not meaningful for kServerLost
  uint32_t index = 0;                   // the server's number of the endpoint
};

class ISoundDeviceListener {
 public:
  virtual ~ISoundDeviceListener() = default;
  virtual void OnSoundDeviceEvent(const SoundDeviceEvent& event) = 0;
};

class ISoundSystem {
 public:
  virtual ~ISoundSystem() = default;

  // Reaches the sound server (again, after it was lost); 0 when connected.
  // Until it succeeds every other call fails with kSoundErrorServiceNotRunning.
  virtual int32_t Connect() = 0;

  // Fills `devices` with the active endpoints of `flow`.
  virtual int32_t EnumerateDevices(SoundFlow flow, SoundDeviceCollection* devices) = 0;

  // The endpoint's mix format.
  virtual int32_t GetMixFormat(SoundFlow flow, const std::string& id, SoundFormat* format) = 0;
  // 0 when the endpoint's mix format is `format`; kSoundFalse (with the mix
  // format in `closest`) when the server would convert.
  virtual int32_t IsFormatSupported(SoundFlow flow, const std::string& id,
                                    const SoundFormat& format, SoundFormat* closest) = 0;

  // Opens a paused shared-mode stream on the endpoint in its mix format.
  virtual int32_t OpenCaptureStream(const std::string& id,
                                    std::unique_ptr<ISoundCaptureStream>* stream) = 0;
  virtual int32_t OpenRenderStream(const std::string& id,
                                   std::unique_ptr<ISoundRenderStream>* stream) = 0;

  // Endpoint master volume as a 0.0 - 1.0 slider position, and its range in
  // decibels (the top may lie above 0 dB on endpoints that amplify).
  virtual int32_t GetEndpointVolumeRange(SoundFlow flow, const std::string& id, float* minDb,
                                         float* maxDb) = 0;
  virtual int32_t GetEndpointVolumeScalar(SoundFlow flow, const std::string& id, float* scalar) = 0;
  virtual int32_t SetEndpointVolumeScalar(SoundFlow flow, const std::string& id, float scalar) = 0;

  // Installs (or, with nullptr, removes) the endpoint change listener. Once
  // this returns, the previous listener is no longer called.
  virtual void SetDeviceListener(ISoundDeviceListener* listener) = 0;
};

}  // namespace cp
