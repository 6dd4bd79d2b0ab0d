#include "audio/audio_volume.h"

#include <cmath>

#include "runtime/log.h"

namespace cp {

int ClampOutputLevel(int level, int volumeMin, int volumeMax) {
  if (volumeMin == volumeMax) return level;
  if (level < -volumeMin) return -volumeMin;
  if (level > volumeMax) return volumeMax;
  return level;
}

bool ComputeOutputVolumeScalar(int level, int volumeMin, int volumeMax, float minDb, float maxDb,
                               float* scalar) {
  if (level == volumeMax) {
    *scalar = 1.0f;
    return true;
  }
  if (volumeMax == volumeMin || minDb == 0.0f) return false;
  const float step = (maxDb - minDb) / static_cast<float>(volumeMax - volumeMin);
  const float value = 1.0f - (1.0f / minDb) * (maxDb - static_cast<float>(level) * step);
  if (!std::isfinite(value)) return false;
  *scalar = value;
  return true;
}

int StreamVolumeIndex(float scalar) {
  if (!(scalar >= 0.0f)) return 0;
  if (scalar >= 1.0f) return 10;
  const int index = static_cast<int>(scalar * 10.0f);
  return index > 10 ? 10 : index;
}

void ApplyStreamVolume(ISoundRenderStream& stream, std::atomic<float>& scalar, const char* which) {
  uint32_t count = 0;
  int32_t r = stream.GetChannelCount(&count);
  if (r < 0) {
    LogMessage("CAudioRxFilter::Thread: Unable to get %s channel count ... Error Code: 0x%08x",
               which, static_cast<unsigned>(r));
    return;
  }
  if (count == 0) return;
  float current = 0.0f;
  r = stream.GetChannelVolume(count - 1, &current);
  if (r < 0) {
    LogMessage("CAudioRxFilter::Thread: Unable to get %s channel volume ... Error Code: 0x%08x",
               which, static_cast<unsigned>(r));
    return;
  }
  float value = scalar.load(std::memory_order_relaxed);
  if (!(value >= 0.0f)) {
    // Only replace the value read: a level set meanwhile wins.
    scalar.compare_exchange_strong(value, 0.0f);
    value = 0.0f;
  }
  const float wanted = kStreamVolumeTable[static_cast<size_t>(StreamVolumeIndex(value))];
  if (current == wanted) return;
  for (uint32_t channel = 0; channel < count; ++channel) {
    r = stream.SetChannelVolume(channel, wanted);
    if (r < 0) {
      LogMessage(
          "CAudioRxFilter::Thread: Unable to set %s volume ... new level: %f, old level: %f, "
          "Channel #: %d, Error Code: 0x%08x",
          which, wanted, current, static_cast<int>(channel), static_cast<unsigned>(r));
    } else {
      LogMessage(
          "CAudioRxFilter::Thread: set %s volume ... current: %f, new: %f (%f), Channel #: %d",
          which, current, wanted, value, static_cast<int>(channel));
    }
  }
}

void OutputVolumeControl::SetOutputVolumeRange(int volumeMin, int volumeMax) {
  volumeMin_.store(volumeMin);
  volumeMax_.store(volumeMax);
}

int32_t OutputVolumeControl::SetAudioOutputVolume(int level) {
  const int volumeMin = volumeMin_.load();
  const int volumeMax = volumeMax_.load();
  LogMessage("CAudioRxFilter::SetAudioOutputVolume: level: %d, min: %d, max: %d", level, volumeMin,
             volumeMax);
  level = ClampOutputLevel(level, volumeMin, volumeMax);
  std::lock_guard lock(levelMutex_);
  outputLevel_.store(level);
  LogMessage("CAudioRxFilter::SetAudioOutputVolume: adjusted level: %d", level);
  ComputeLocked(kPrimary, level);
  ComputeLocked(kSecondary, level);
  return 0;
}

void OutputVolumeControl::AttachDevice(Device device, const std::string& id) {
  std::lock_guard lock(levelMutex_);
  ids_[device] = id;
  if (!id.empty()) ComputeLocked(device, outputLevel_.load());
}

void OutputVolumeControl::SetAudioOutputDeviceVolume(Device device, int level) {
  std::lock_guard lock(levelMutex_);
  ComputeLocked(device, level);
}

void OutputVolumeControl::ComputeLocked(Device device, int level) {
  LogMessage("CAudioRxFilter::SetAudioOutputDeviceVolume: level: %d", level);
  const std::string& id = ids_[device];
  if (id.empty()) return;
  float minDb = 0.0f;
  float maxDb = 0.0f;
  const int32_t r = system_.GetEndpointVolumeRange(SoundFlow::kRender, id, &minDb, &maxDb);
  if (r < 0) {
    LogMessage(
        "CAudioRxFilter::SetAudioOutputDeviceVolume: Unable to get primary volume range: "
        "0x%08x",
        static_cast<unsigned>(r));
    return;
  }
  float scalar = 0.0f;
  if (!ComputeOutputVolumeScalar(level, volumeMin_.load(), volumeMax_.load(), minDb, maxDb,
                                 &scalar)) {
    LogMessage(
        "CAudioRxFilter::SetAudioOutputDeviceVolume: WARNING: no volume for level %d in "
        "range %d, %d (%f .. %f dB); volume unchanged",
        level, volumeMin_.load(), volumeMax_.load(), minDb, maxDb);
    return;
  }
  scalars_[device].store(scalar);
  LogMessage(
      "CAudioRxFilter::SetAudioOutputDeviceVolume() primary Volume: %d, Minimum: %f, Maximum: %f, "
      "Level: %f",
      level, minDb, maxDb, scalar);
}

}  // namespace cp
