// The body of the receive engine's worker thread: opens the output devices
// and the codec, then runs the receive-and-play loop until a stop is
// requested or a device fails, and closes everything again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/render_fill.h"
#include "audio/sound_system.h"

namespace cp {

class CAudioRxFilter;
class CAudioConversion;

class AudioRxWorker {
 public:
  explicit AudioRxWorker(CAudioRxFilter& engine);
  ~AudioRxWorker();
  AudioRxWorker(const AudioRxWorker&) = delete;
  AudioRxWorker& operator=(const AudioRxWorker&) = delete;

  // Start-up, main loop and shutdown.
  void Run();

 private:
  // One output device while it is open.
  struct Output {
    std::string id;
    std::unique_ptr<ISoundRenderStream> stream;
    SoundFormat format;
    uint32_t bufferFrames = 0;
    bool started = false;
    RenderFillLimit fill;
  };

  bool OpenDevices();
  // Opens one device; `which` is "Primary" or "Secondary". False ends the
  // start-up (logged).
  bool OpenOutput(const std::string& id, const char* which, Output& out);
  void SetUpSecondaryConverter();
  void SetUpCodec();
  void StartSequencer();

  // One pass: wait, at most one datagram, one play step. False ends the loop.
  bool Pass();
  bool ReceiveOne();
  // The device whose room paces playback: the primary; without it the
  // speaker while connected; else none.
  Output* PacingOutput();
  // Tells the sequencer when the pacing device ran dry since the last pass.
  void NoticeDryPlayback();
  bool PlayStep();
  // Frames of the ring's 16-bit mono samples the devices can take now.
  bool RoomFrames(size_t* frames);
  bool WritePrimary(const int16_t* samples, uint32_t frames);
  bool WriteSecondary(const int16_t* samples, uint32_t frames);
  bool StartStreams();
  // Reads the padding of a device whose wake-up fired (this also re-arms it);
  // false when the device is gone.
  bool CheckOutput(Output& out, const char* which);
  void Shutdown();

  CAudioRxFilter& engine_;
  Output primary_;
  Output secondary_;
  bool hasPrimary_ = false;
  bool hasSecondary_ = false;
  int primarySampleRate_ = 0;
  std::unique_ptr<CAudioConversion> converter_;
  std::vector<uint8_t> receiveBuffer_;
  std::vector<int16_t> playBuffer_;
  std::vector<int16_t> convertBuffer_;
  uint32_t secondaryDrops_ = 0;
  uint32_t seenUnderflows_ = 0;  // of the pacing device's stream
};

}  // namespace cp
