// A sound system in memory, so that the engines' logic runs deterministically
// in tests: endpoints are added and removed by the test, a capture endpoint
// delivers the packets the test scripts, a render endpoint records every frame
// written to it and plays only as far as the test advances it, and any
// operation can be made to fail with a chosen code.
//
// Thread-safe: the test thread scripts while an engine's worker uses streams.
// Device events are delivered on the thread that adds or removes the device.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/sound_system.h"

namespace cp {

// Operations a test can make fail.
enum class MemorySoundOp {
  kConnect,
  kEnumerate,
  kGetMixFormat,
  kOpen,
  kStart,
  kStop,
  kGetNextPacketSize,
  kGetBuffer,
  kReleaseBuffer,
  kGetCurrentPadding,
  kGetChannelCount,
  kGetChannelVolume,
  kSetChannelVolume,
  kGetVolumeRange,
  kGetEndpointVolume,
  kSetEndpointVolume,
};

class MemorySoundSystem final : public ISoundSystem {
 public:
  struct DeviceSetup {
    SoundFlow flow = SoundFlow::kRender;
    std::string name;
    bool hasName = true;
    SoundFormat format{2, 48000};
    float minDb = -65.25f;
    float maxDb = 0.0f;
    float endpointVolume = 1.0f;
    uint32_t bufferFrames = 48000;
    // Becomes the default endpoint of its flow (in place of an earlier one).
    bool isDefault = false;
  };

  MemorySoundSystem();
  ~MemorySoundSystem() override;
  MemorySoundSystem(const MemorySoundSystem&) = delete;
  MemorySoundSystem& operator=(const MemorySoundSystem&) = delete;

  // --- scripting ---
  // Adds an endpoint (listed after the existing ones of its flow) and tells
  // the listener. Returns its id.
  std::string AddDevice(const DeviceSetup& setup);
  // Removes an endpoint: its open streams fail from now on.
  void RemoveDevice(const std::string& id);
  // Makes endpoint `id` the default of its flow (told to the listener as
  // its arrival); an id that names none leaves `flow` without a default.
  void SetDefaultDevice(SoundFlow flow, const std::string& id);
  // Makes `op` fail with `code` until it is set back to 0.
  void SetFailure(MemorySoundOp op, int32_t code);

  // Queues one capture packet of `frames` frames (interleaved in the device's
  // channel count) for the started streams of capture device `id`; `silent`
  // marks the packet silent. Packets queued while no stream runs are dropped.
  void PushCapturePacket(const std::string& id, const std::vector<float>& samples,
                         bool silent = false);
  // Plays up to `frames` frames of each started render stream of device `id`;
  // a stream holding fewer runs dry (its underflow count goes up).
  void AdvancePlayback(const std::string& id, uint32_t frames);
  // Every frame written to render device `id`, interleaved, in write order.
  std::vector<float> Recorded(const std::string& id) const;
  void ClearRecorded(const std::string& id);

  // Stream observations, for the render stream opened last on device `id`.
  bool IsStreamStarted(const std::string& id) const;
  std::vector<float> StreamChannelVolumes(const std::string& id) const;
  int StreamVolumeSetCount(const std::string& id) const;
  // Changes a stream's volume as another program would.
  void SetStreamVolumeExternally(const std::string& id, float volume);
  int OpenStreamCount() const;

  // --- ISoundSystem ---
  int32_t Connect() override;
  int32_t EnumerateDevices(SoundFlow flow, SoundDeviceCollection* devices) override;
  int32_t GetMixFormat(SoundFlow flow, const std::string& id, SoundFormat* format) override;
  int32_t IsFormatSupported(SoundFlow flow, const std::string& id, const SoundFormat& format,
                            SoundFormat* closest) override;
  int32_t OpenCaptureStream(const std::string& id,
                            std::unique_ptr<ISoundCaptureStream>* stream) override;
  int32_t OpenRenderStream(const std::string& id,
                           std::unique_ptr<ISoundRenderStream>* stream) override;
  int32_t GetEndpointVolumeRange(SoundFlow flow, const std::string& id, float* minDb,
                                 float* maxDb) override;
  int32_t GetEndpointVolumeScalar(SoundFlow flow, const std::string& id, float* scalar) override;
  int32_t SetEndpointVolumeScalar(SoundFlow flow, const std::string& id, float scalar) override;
  void SetDeviceListener(ISoundDeviceListener* listener) override;

  // Shared state of the system and its streams (defined in the .cpp).
  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace cp
