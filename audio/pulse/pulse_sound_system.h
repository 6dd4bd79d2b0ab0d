// The sound system on a PulseAudio server (PipeWire desktops serve the same
// client library): endpoints are the server's sinks (render) and sources
// (capture), named by their description; streams are float streams in the
// device's own rate and channel map, asked for a small latency; the stream
// channel volume is the sink input's volume, the endpoint volume the sink's or
// source's volume as a slider position (pavucontrol's percent).
//
// All calls are bounded by Options::operationTimeoutMs; a server that dies or
// never answers gives errors, not hangs. Calls made from the server thread
// itself (that is, from a device listener) fail at once.
#pragma once

#include <memory>
#include <string>

#include "audio/sound_system.h"

namespace cp {

namespace pulse {
struct Core;
}

class PulseSoundSystem final : public ISoundSystem {
 public:
  struct Options {
    std::string applicationName = "Control Panel";
    // Server address; empty uses the client library's default (PULSE_SERVER,
    // XDG_RUNTIME_DIR, the desktop's server).
    std::string server;
    // Longest wait for any one answer of the server.
    int operationTimeoutMs = 2000;
    // Overall playback latency asked of the server (stream buffer plus the
    // sink's own), and the request / start-up size of playback.
    int renderLatencyMs = 40;
    int renderRequestMs = 10;
    // Capture fragment: how often the server delivers captured audio.
    int captureFragmentMs = 10;
    // Most audio a stream buffers (render: what GetBuffer may fill up to;
    // capture: what is kept for a late reader).
    int bufferMs = 1000;
    // List sink monitors ("Monitor of ...") among the capture endpoints.
    bool listMonitorSources = false;
  };

  PulseSoundSystem();
  explicit PulseSoundSystem(const Options& options);
  ~PulseSoundSystem() override;
  PulseSoundSystem(const PulseSoundSystem&) = delete;
  PulseSoundSystem& operator=(const PulseSoundSystem&) = delete;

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

 private:
  // Shared with the open streams, so it lives as long as the last of them.
  std::shared_ptr<pulse::Core> core_;
};

}  // namespace cp
