/*
 * Keeps the selector list inside one fixed byte record, a header followed by 10-byte entries
 * packed from index 0. The count in the header decides which entries are in use, and lookups by
 * index or label stop at it. Insertion and removal move the entry bytes first and store the new
 * count last. CheckPayload stands apart as a static test on raw bytes, done before they become the
 * record.
 */
#include "config/selector_configuration.h"

#include <algorithm>
#include <cstring>

namespace cp {

bool SelectorConfiguration::CheckPayload(std::span<const uint8_t> payload, std::string& why) {
  if (payload.size() > kSize) {
    why = std::to_string(payload.size()) + " bytes exceed " + std::to_string(kSize);
    return false;
  }
  if (payload.size() < kCountOffset + 2) return true;  // header only: count kept
  // The bytes are joined little-endian and narrowed to int16_t, so FF FF becomes -1 and is refused
  // instead of being read as 65535.
  const int count = static_cast<int16_t>(payload[kCountOffset] | (payload[kCountOffset + 1] << 8));
  if (count < 0 || count > kMaxSelectors) {
    why = "selector count " + std::to_string(count) + " outside 0-1100";
    return false;
  }
  // Entries start at byte 28, so a count of 3 needs 28 + 3 * 10 = 58 bytes and a 57-byte payload
  // is refused.
  if (payload.size() < EntryOffset(count)) {
    why = "selector count " + std::to_string(count) + " exceeds the " +
          std::to_string(payload.size()) + "-byte payload";
    return false;
  }
  return true;
}

int SelectorConfiguration::GetSelectorCount() const {
  // SetSelectorCount stores any number, so the bound is applied on reading; offsets built from the
  // count then end at 28 + 1100 * 10 = 11028, the record size.
  return std::clamp<int>(I16(kCountOffset), 0, kMaxSelectors);
}

int SelectorConfiguration::GetSelectorLabel(int n) const {
  if (n < 0 || n >= GetSelectorCount()) return -1;
  return I16(EntryOffset(n));
}

int SelectorConfiguration::GetSelectorMode(int n) const {
  if (n < 0 || n >= GetSelectorCount()) return -1;
  return U8(EntryOffset(n) + 2);
}

SelectorEntry SelectorConfiguration::GetSelectorEntry(int n) const {
  SelectorEntry e;
  if (n < 0 || n >= GetSelectorCount()) {
    e.SetLabelId(-1);
    return e;
  }
  std::memcpy(e.MutableBytes().data(), bytes_.data() + EntryOffset(n), SelectorEntry::kSize);
  return e;
}

void SelectorConfiguration::SetSelectorEntry(int n, const SelectorEntry& e) {
  // The limit is the capacity, not the count, because InsertSelector writes an appended entry
  // before it raises the count.
  if (n < 0 || n >= kMaxSelectors) return;
  std::memcpy(bytes_.data() + EntryOffset(n), e.Bytes().data(), SelectorEntry::kSize);
}

int SelectorConfiguration::FindSelector(int label, int modeMask, int after, int last) const {
  const int count = GetSelectorCount();
  if (last == -1 || last >= count) last = count - 1;
  // Passing the previous hit as `after` continues the search behind it. A selector of mode 3
  // matches mask 1 or 2; one of mode 0 matches no mask.
  for (int p = std::max(after + 1, 0); p <= last; ++p) {
    if (I16(EntryOffset(p)) == label && (U8(EntryOffset(p) + 2) & modeMask) != 0) return p;
  }
  return -1;
}

void SelectorConfiguration::InsertSelector(int& position, int label, int mode) {
  const int count = GetSelectorCount();
  if (count >= kMaxSelectors) {
    position = -1;
    return;
  }
  if (position < 0 || position >= count) position = count;
  uint8_t* base = bytes_.data();
  // The ranges overlap, hence memmove. With count 5 and position 2, three entries (30 bytes) move
  // from offset 48 to 58; an append moves nothing.
  std::memmove(base + EntryOffset(position + 1), base + EntryOffset(position),
               static_cast<size_t>(count - position) * SelectorEntry::kSize);
  SelectorEntry e;
  e.SetLabelId(static_cast<int16_t>(label));
  e.SetMode(static_cast<uint8_t>(mode));
  SetSelectorEntry(position, e);
  SetSelectorCount(count + 1);
}

void SelectorConfiguration::RemoveSelector(int position) {
  const int count = GetSelectorCount();
  if (position < 0 || position >= count) return;
  uint8_t* base = bytes_.data();
  std::memmove(base + EntryOffset(position), base + EntryOffset(position + 1),
               static_cast<size_t>(count - position - 1) * SelectorEntry::kSize);
  // The old last entry now also sits one place lower, so its former slot is overwritten before the
  // count drops.
  SetSelectorEntry(count - 1, SelectorEntry{});
  SetSelectorCount(count - 1);
}

std::vector<uint8_t> SelectorConfiguration::SendBackBytes() const {
  return std::vector<uint8_t>(bytes_.begin(), bytes_.begin() + EntryOffset(GetSelectorCount()));
}

}  // namespace cp
