#include "session/audio/audio_engine_config.h"

namespace cp {

AudioEngineConfigs BuildAudioEngineConfigs(const AudioOptions& audio, const ClientOptions& client,
                                           const VersionRecord& server, const PayloadKey& key,
                                           uint16_t clientId, const AudioEngineDevices& devices) {
  const uint8_t codec =
      IsVersionBelow(server, 2, 1, 0, 92) ? kOldServerCodec : audio.GetCodecType();
  const uint8_t dimStep =
      IsVersionBelow(server, 2, 1, 0, 103) ? kOldServerDimStep : audio.GetDimReductionStep();
  const int rate = audio.GetSampleRate();
  const uint8_t encryption = audio.GetPayloadEncryption() ? 1 : 0;
  const uint8_t echo = audio.GetEchoCancellationOn() ? 1 : 0;

  AudioEngineConfigs c;
  AudioTxConfig& tx = c.tx;
  tx.clientId = clientId;
  tx.codecType = codec;
  tx.encodedRate = rate;
  tx.sampleRate = rate;
  tx.agcEnabled = audio.GetAgcOn() ? 1 : 0;
  tx.agcLevel = audio.GetAgcLevel();
  tx.silenceSuppressionMs = audio.GetSilenceSuppressionTime();
  // The client options read a stored 1 as 100 ms.
  tx.voiceActivityDetectionMs = client.GetVoiceActivityTime();
  tx.variableBitRate = audio.GetVariableBitRate() ? 1 : 0;
  tx.encodingComplexity = audio.GetEncodingComplexity();
  tx.encodingQuality = audio.GetEncodingQuality();
  tx.framesPerPacket = audio.GetFramesPerPacket();
  tx.echoCancellation = echo;
  tx.echoParameter = audio.GetEchoCancellationTail();
  tx.encryption = encryption;
  tx.payloadKey = key;

  AudioRxConfig& rx = c.rx;
  rx.codecType = codec;
  rx.encodedRate = rate;
  rx.sampleRate = rate;
  rx.adaptiveJitterBuffer = audio.GetAdaptiveJitterBuffer();
  rx.jitterBufferMs = audio.GetJitterBufferSize();
  rx.framesPerPacket = audio.GetFramesPerPacket();
  rx.resequencerDepth = audio.GetResequencerDepth();
  rx.echoCancellation = echo;
  rx.encryption = encryption;
  rx.payloadKey = key;
  rx.speakerDimStep = dimStep;
  ApplyAudioEngineDevices(devices, &c);
  return c;
}

}  // namespace cp
