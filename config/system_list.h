// CSystemList: the systems (the local intercom and those reached through
// trunks) the server lists, by name, for the selector assignment filter.
// Guarded by a reader-writer lock; accessors return copies.
#pragma once

#include <array>
#include <cstdint>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/byte_record.h"

namespace cp {

// One entry as the server sends it (100 bytes).
class SystemEntry : public ByteRecord<100> {
 public:
  static constexpr uint8_t kUnused = 255;
  static constexpr size_t kNameOffset = 2;
  static constexpr size_t kNameUnits = 21;

  uint8_t Type() const { return U8(0); }
  uint8_t Number() const { return U8(1); }
  std::string Name() const { return ReadText(kNameOffset, kNameUnits); }
  void Set(uint8_t type, uint8_t number, std::string_view name) {
    SetU8(0, type);
    SetU8(1, number);
    WriteText(kNameOffset, kNameUnits, name);
  }
};

// The entries in use, as StoreSystemList takes them.
struct SystemListImage {
  int count = 0;
  std::vector<uint8_t> bytes;  // count x 100 bytes
};

class CSystemList {
 public:
  static constexpr int kMaxEntries = 96;
  static constexpr size_t kMaxBytes = kMaxEntries * SystemEntry::kSize;
  // Start (and end) position of NextSystem.
  static constexpr int kStartPosition = 255;

  CSystemList() { ResetSystems(); }
  CSystemList(const CSystemList&) = delete;
  CSystemList& operator=(const CSystemList&) = delete;

  // System list message: `count` entries of 100 bytes. Rejected (logged,
  // list unchanged) when the payload exceeds 9600 bytes or carries fewer
  // than `count` entries. The entries from `count` on become unused.
  bool StoreSystemList(int count, std::span<const uint8_t> entries);
  // Iteration: start with kStartPosition; each call moves to the next entry
  // and returns its type and number; false (position kStartPosition) after
  // the last entry or at an unused one.
  bool NextSystem(int& position, int& type, int& number) const;
  // The system's name, or an empty text.
  std::string GetSystemName(int type, int number) const;
  SystemListImage GetSystemEntries() const;
  int GetSystemCount() const;
  void ResetSystems();

 private:
  mutable std::shared_mutex mutex_;
  std::array<std::array<int16_t, 255>, 3> index_{};
  std::array<SystemEntry, kMaxEntries> entries_{};
  int count_ = 0;
};

}  // namespace cp
