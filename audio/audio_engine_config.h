// The configuration of the two audio engines as plain values: everything an
// engine needs from the server's options, the local settings and the devices
// in use, handed over whole when the engine is built. Only the operator's
// run-time switches (talk, speaker, dim, levels) change an engine afterwards.
#pragma once

#include <cstdint>
#include <string>

#include "codecs/payload_key.h"

namespace cp {

// Range of the operator's output level (hundredths of a dB): -5000 to 0.
inline constexpr int kOutputVolumeRangeMin = 5000;
inline constexpr int kOutputVolumeRangeMax = 0;
inline constexpr int kDefaultOutputLevel = -1250;

// The device side of both engines, as the audio graph selected it.
struct AudioEngineDevices {
  std::string inputDeviceName;
  // 0 first channel (mono capture), 1 or 2 a channel of a stereo capture.
  int inputChannel = 0;
  int captureChannels = 1;
  uint16_t inputLevel = 20;  // percent
  std::string headsetOutputName;
  // The speaker output when it is a separate device that is present; empty
  // otherwise (shared with the headset, or absent).
  std::string speakerOutputName;
  int headsetChannelFormat = 0;
  int playbackChannels = 1;
  int outputLevel = kDefaultOutputLevel;  // hundredths of a dB
  bool operator==(const AudioEngineDevices&) const = default;
};

struct AudioTxConfig {
  std::string inputDeviceName;
  uint16_t clientId = 0;
  uint8_t codecType = 0;
  int encodedRate = 8000;  // the encoded format is 16-bit mono at this rate
  int sampleRate = 8000;   // the client's configured rate
  int channelFormat = 0;   // which input channel: 2 the second, else the first
  int channels = 1;
  uint8_t agcEnabled = 0;
  uint16_t agcLevel = 0;
  uint16_t silenceSuppressionMs = 0;  // 0: a burst never closes for silence
  uint16_t voiceActivityDetectionMs = 200;
  uint8_t variableBitRate = 0;
  uint8_t encodingComplexity = 0;
  uint8_t encodingQuality = 0;
  uint16_t framesPerPacket = 2;
  uint8_t echoCancellation = 0;
  uint16_t echoParameter = 0;
  uint8_t encryption = 0;
  PayloadKey payloadKey = DefaultAudioPayloadKey();
  uint16_t inputLevel = 100;  // percent, until SetAudioInputLevel
  bool operator==(const AudioTxConfig&) const = default;
};

struct AudioRxConfig {
  std::string headsetOutputName;
  std::string speakerOutputName;  // empty: no separate speaker
  uint8_t codecType = 0;
  int encodedRate = 8000;
  int sampleRate = 8000;  // the client's configured rate
  int channelFormat = 0;  // channel map of the headset stream, until switched
  int channels = 1;
  bool adaptiveJitterBuffer = false;
  uint16_t jitterBufferMs = 20;
  uint8_t framesPerPacket = 1;
  uint8_t resequencerDepth = 6;
  uint8_t echoCancellation = 0;
  uint8_t encryption = 0;
  PayloadKey payloadKey = DefaultAudioPayloadKey();
  uint8_t speakerDimStep = 0;
  int volumeMin = kOutputVolumeRangeMin;
  int volumeMax = kOutputVolumeRangeMax;
  int outputLevel = kDefaultOutputLevel;  // until SetAudioOutputVolume
  // Audio kept in the primary device beyond its own latency (ms, >= 1).
  int deviceFillMs = 60;
  bool operator==(const AudioRxConfig&) const = default;
};

struct AudioEngineConfigs {
  AudioTxConfig tx;
  AudioRxConfig rx;
};

// Writes the device side into both configurations.
void ApplyAudioEngineDevices(const AudioEngineDevices& devices, AudioEngineConfigs* configs);

}  // namespace cp
