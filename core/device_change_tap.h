// Counts the sound system's endpoint changes for whoever shows device lists
// (the configuration dialog polls the count and lists the devices again when
// it moved), and hands every event on to the listener behind it (the core's
// device watcher). The sound system takes one listener; this is it.
//
// OnSoundDeviceEvent runs on the sound system's thread; Changes() and
// Bump() on any thread.
#pragma once

#include <atomic>
#include <cstdint>

#include "audio/sound_system.h"

namespace cp {

class CDeviceChangeTap final : public ISoundDeviceListener {
 public:
  explicit CDeviceChangeTap(ISoundDeviceListener& next) : next_(next) {}

  void OnSoundDeviceEvent(const SoundDeviceEvent& event) override {
    changes_.fetch_add(1, std::memory_order_release);
    next_.OnSoundDeviceEvent(event);
  }
  // A change not reported by an event (the sound server was reached).
  void Bump() { changes_.fetch_add(1, std::memory_order_release); }
  uint64_t Changes() const { return changes_.load(std::memory_order_acquire); }

 private:
  ISoundDeviceListener& next_;
  std::atomic<uint64_t> changes_{0};
};

}  // namespace cp
