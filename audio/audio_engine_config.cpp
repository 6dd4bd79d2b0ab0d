#include "audio/audio_engine_config.h"

namespace cp {

void ApplyAudioEngineDevices(const AudioEngineDevices& devices, AudioEngineConfigs* configs) {
  AudioTxConfig& tx = configs->tx;
  tx.inputDeviceName = devices.inputDeviceName;
  tx.channelFormat = devices.inputChannel;
  tx.channels = devices.captureChannels;
  tx.inputLevel = devices.inputLevel;
  AudioRxConfig& rx = configs->rx;
  rx.headsetOutputName = devices.headsetOutputName;
  rx.speakerOutputName = devices.speakerOutputName;
  rx.channelFormat = devices.headsetChannelFormat;
  rx.channels = devices.playbackChannels;
  rx.outputLevel = devices.outputLevel;
}

}  // namespace cp
