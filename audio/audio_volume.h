// Output volume: the operator's level in hundredths of a decibel (0 or
// negative), clamped to a range, turned into a 0-1 scalar per output device
// from that device's decibel range, and applied to each playback stream as a
// channel volume taken from an eleven-step table.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "audio/sound_system.h"

namespace cp {

inline constexpr std::array<float, 11> kStreamVolumeTable = {
    0.0f, 0.01f, 0.02f, 0.04f, 0.075f, 0.1f, 0.2f, 0.4f, 0.6f, 0.8f, 1.0f};

// `level` clamped to -volumeMin .. volumeMax; unchanged when min equals max.
int ClampOutputLevel(int level, int volumeMin, int volumeMax);

// The device scalar for `level`: 1.0 at volumeMax, otherwise, in 32-bit float,
// 1 - (1 / minDb) * (maxDb - level * ((maxDb - minDb) / (volumeMax - volumeMin))).
// False (scalar untouched) where that is undefined: an empty level range, a
// minDb of 0 or a result that is not finite.
bool ComputeOutputVolumeScalar(int level, int volumeMin, int volumeMax, float minDb, float maxDb,
                               float* scalar);

// Table index of a scalar: scalar x 10 truncated, 0 below 0 (and for NaN),
// 10 above 10 (scalars above 1.0 take the last entry).
int StreamVolumeIndex(float scalar);

// Brings a playback stream's channel volumes to the table entry of `scalar`;
// a negative scalar is set to 0 in the field too. Changes (and logs) only
// when the last channel's volume differs from the wanted one, so an unchanged
// pass costs three queries. `which` is "primary" or "secondary".
void ApplyStreamVolume(ISoundRenderStream& stream, std::atomic<float>& scalar, const char* which);

// The output volume state of the receive engine: the level range and level,
// the two output devices and their scalars. Setters run on the user-interface
// thread, the scalars are read by the receive worker on its next pass.
class OutputVolumeControl {
 public:
  enum Device { kPrimary = 0, kSecondary = 1 };

  explicit OutputVolumeControl(ISoundSystem& system) : system_(system) {}

  void SetOutputVolumeRange(int volumeMin, int volumeMax);
  int VolumeMin() const { return volumeMin_.load(); }
  int VolumeMax() const { return volumeMax_.load(); }

  // Clamps and stores the level, then recomputes both device scalars.
  // Returns 0.
  int32_t SetAudioOutputVolume(int level);
  int OutputLevel() const { return outputLevel_.load(); }

  // The render endpoint of an output device (empty: none); the worker sets it
  // once it has found the device, and the device's scalar is computed from
  // the level in force at that moment. A level set at the same time applies
  // to the device whichever comes first.
  void AttachDevice(Device device, const std::string& id);
  // Recomputes one device's scalar from `level` and the endpoint's decibel
  // range; without a device (or on failure) the scalar keeps its value.
  void SetAudioOutputDeviceVolume(Device device, int level);

  std::atomic<float>& Scalar(Device device) { return scalars_[device]; }

 private:
  // Recomputes one scalar (levelMutex_ held).
  void ComputeLocked(Device device, int level);

  ISoundSystem& system_;
  std::atomic<int> volumeMin_{0};
  std::atomic<int> volumeMax_{0};
  std::atomic<int> outputLevel_{0};
  std::array<std::atomic<float>, 2> scalars_{};
  // Serialises a level change against a device being attached, so neither
  // device keeps a scalar computed from a level that is no longer in force.
  mutable std::mutex levelMutex_;
  std::array<std::string, 2> ids_;  // guarded by levelMutex_
};

}  // namespace cp
