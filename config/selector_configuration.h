// SelectorConfiguration: the panel's selector layout (11028 bytes), sent by
// the server and sent back whole, up to the last selector in use, after the
// panel changes it (insert, remove, selectors per row).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "config/byte_record.h"

namespace cp {

// One selector (10 bytes).
class SelectorEntry : public ByteRecord<10> {
 public:
  int16_t LabelId() const { return I16(0); }
  // 1 talk, 2 listen, 3 both; for an empty selector (label -1) 0 blank key,
  // 1 row break, 2 page break.
  uint8_t Mode() const { return U8(2); }
  uint8_t Flags() const { return U8(3); }
  uint8_t HotKey() const { return U8(4); }           // virtual-key code, 0 none
  uint8_t HotKeyModifiers() const { return U8(5); }  // bit 0 Alt, 1 Ctrl, 2 Shift
  bool IsTalkMomentary() const { return Bit(3, 0); }
  bool IsDimExempt() const { return Bit(3, 3); }
  bool IsLockedOn() const { return Bit(3, 4); }
  bool IsLockedHidden() const { return Bit(3, 5); }

  void SetLabelId(int16_t v) { SetI16(0, v); }
  void SetMode(uint8_t v) { SetU8(2, v); }
  void SetFlags(uint8_t v) { SetU8(3, v); }
  void SetHotKey(uint8_t key, uint8_t modifiers) {
    SetU8(4, key);
    SetU8(5, modifiers);
  }
};

class SelectorConfiguration : public ByteRecord<11028> {
 public:
  static constexpr int kMaxSelectors = 1100;
  static constexpr size_t kHeaderSize = 28;
  static constexpr size_t kSplitPointOffset = 22;
  static constexpr size_t kCountOffset = 24;
  static constexpr size_t kPerRowOffset = 26;

  // Checks a payload before it is laid over the record: not longer than the
  // record and, when it carries the count, a count of 0-1100 whose entries
  // are all in the payload. `why` says what is wrong.
  static bool CheckPayload(std::span<const uint8_t> payload, std::string& why);

  // Number of selectors in use, bounded to 0-1100.
  int GetSelectorCount() const;
  int GetSplitPoint() const { return I16(kSplitPointOffset); }
  int GetSelectorsPerRow() const { return I16(kPerRowOffset); }
  void SetSelectorsPerRow(int n) { SetI16(kPerRowOffset, static_cast<int16_t>(n)); }
  void SetSplitPoint(int n) { SetI16(kSplitPointOffset, static_cast<int16_t>(n)); }
  void SetSelectorCount(int n) { SetI16(kCountOffset, static_cast<int16_t>(n)); }

  // Label ID of selector n; -1 outside the count.
  int GetSelectorLabel(int n) const;
  // Mode byte of selector n; -1 outside the count.
  int GetSelectorMode(int n) const;
  // The whole entry; an entry with label -1 outside the count.
  SelectorEntry GetSelectorEntry(int n) const;
  // Writes entry n (0-1099) without changing the count.
  void SetSelectorEntry(int n, const SelectorEntry& e);

  // First position p with after < p <= last (last -1: count - 1) holding
  // `label` with a mode sharing a bit with `modeMask`; -1 if none.
  int FindSelector(int label, int modeMask, int after = -1, int last = -1) const;
  // Inserts an entry of `label` and `mode` at `position` (-1 or at/after the
  // count appends); `position` returns where it went, or -1 when all 1100
  // selectors are in use.
  void InsertSelector(int& position, int label, int mode);
  // Removes selector `position`, shifting the later ones down.
  void RemoveSelector(int position);

  // Send-back form: the record up to its last selector in use.
  std::vector<uint8_t> SendBackBytes() const;

 private:
  static size_t EntryOffset(int n) { return kHeaderSize + static_cast<size_t>(n) * 10; }
};

}  // namespace cp
