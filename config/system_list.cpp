#include "config/system_list.h"

#include <mutex>

#include "runtime/log.h"

namespace cp {
namespace {

SystemEntry UnusedEntry() {
  SystemEntry e;
  e.Set(SystemEntry::kUnused, SystemEntry::kUnused, "");
  return e;
}

}  // namespace

bool CSystemList::StoreSystemList(int count, std::span<const uint8_t> entries) {
  if (entries.size() > kMaxBytes) {
    LogMessage("***WARNING*** System list dropped: %zu bytes exceed %zu", entries.size(),
               kMaxBytes);
    return false;
  }
  if (count < 0 || static_cast<size_t>(count) * SystemEntry::kSize > entries.size()) {
    LogMessage("***WARNING*** System list dropped: %d systems in %zu bytes", count, entries.size());
    return false;
  }
  std::unique_lock lock(mutex_);
  for (auto& row : index_) row.fill(-1);
  for (int i = 0; i < kMaxEntries; ++i) {
    if (i < count) {
      entries_[i].Overlay(entries.subspan(i * SystemEntry::kSize, SystemEntry::kSize));
      const SystemEntry& e = entries_[i];
      if (e.Type() < index_.size() && e.Number() < index_[0].size()) {
        index_[e.Type()][e.Number()] = static_cast<int16_t>(i);
      }
    } else {
      entries_[i] = UnusedEntry();
    }
  }
  count_ = count;
  return true;
}

bool CSystemList::NextSystem(int& position, int& type, int& number) const {
  std::shared_lock lock(mutex_);
  const int next = position == kStartPosition || position < 0 ? 0 : position + 1;
  if (next >= count_ || entries_[next].Type() == SystemEntry::kUnused) {
    position = kStartPosition;
    return false;
  }
  position = next;
  type = entries_[next].Type();
  number = entries_[next].Number();
  return true;
}

std::string CSystemList::GetSystemName(int type, int number) const {
  if (type < 0 || type >= 3 || number < 0 || number >= 255) return {};
  std::shared_lock lock(mutex_);
  const int i = index_[type][number];
  return i >= 0 ? entries_[i].Name() : std::string();
}

SystemListImage CSystemList::GetSystemEntries() const {
  std::shared_lock lock(mutex_);
  SystemListImage image;
  image.count = count_;
  image.bytes.reserve(count_ * SystemEntry::kSize);
  for (int i = 0; i < count_; ++i) {
    const auto b = entries_[i].Bytes();
    image.bytes.insert(image.bytes.end(), b.begin(), b.end());
  }
  return image;
}

int CSystemList::GetSystemCount() const {
  std::shared_lock lock(mutex_);
  return count_;
}

void CSystemList::ResetSystems() {
  std::unique_lock lock(mutex_);
  for (auto& row : index_) row.fill(-1);
  entries_.fill(UnusedEntry());
  count_ = 0;
}

}  // namespace cp
