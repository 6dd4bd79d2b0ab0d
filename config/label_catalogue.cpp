/*
 * Keeps each label record in a slot and finds it either by label ID, through idMap, or by intercom
 * address, through one table per kind of each system. StoreLabelInfo is the writer: it checks a
 * merged copy of the record first and only then updates slot, ID map and address table together
 * under the exclusive lock. Readers take the shared lock, resolve the ID to a slot and copy out
 * what they need. The private helpers take no lock themselves and rely on their caller holding
 * mutex_, which is not recursive.
 */
#include "config/label_catalogue.h"

#include <algorithm>
#include <array>
#include <mutex>

#include "runtime/log.h"

namespace cp {
namespace {

// These bounds have to match the array sizes in Storage: Table checks against them and then
// indexes the arrays without a further test.
constexpr int kTypeCount = 3;
constexpr int kSystemsOfType[kTypeCount] = {32, 255, 6};
constexpr int kKindsOfType[kTypeCount] = {3, 9, 64};

constexpr int kLocalClients = 2000;
constexpr int kRestorePartyLines = 200;
constexpr int kRestoreFixedGroups = 250;
constexpr int kRestoreEnd = 350;

template <size_t N>
struct KindTable {
  int16_t highest;  // largest index stored since the last clear, -1 none
  std::array<int16_t, N> ids;
  void Reset() {
    highest = -1;
    ids.fill(-1);
  }
};

struct IntercomSystem {
  uint8_t present;
  KindTable<kLocalClients> clients;
  KindTable<200> partyLines;
  KindTable<100> fixedGroups;
};

struct OmbrySystem {
  uint8_t present;
  std::array<KindTable<1000>, 9> kinds;
};

struct DelecSystem {
  uint8_t present;
  std::array<KindTable<200>, 64> channels;
};

// Reset fills the tables with -1; zero is read as empty too, so neither value is ever handed out
// as a label ID.
bool IsEmptyEntry(int16_t id) {
  return id == 0 || id == -1;
}

}  // namespace

// idMap is indexed by label ID - 10000 and holds a slot number, or -1 for an unknown ID. Slots run
// from 0 to 19999, so they fit its 16-bit entries.
struct CLabelList::Storage {
  uint16_t highWater = 0;
  std::array<LabelInfo, kLabelCapacity> slots;
  std::array<int16_t, kLabelCapacity> idMap;
  std::array<IntercomSystem, 32> intercom;
  std::array<OmbrySystem, 255> ombry;
  std::array<DelecSystem, 6> delec;
};

// One address table: label IDs by index, its highest index and its system's
// present byte. ids is null for an address outside the tables.
struct CLabelList::TableView {
  int16_t* ids = nullptr;
  int capacity = 0;
  int16_t* highest = nullptr;
  uint8_t* present = nullptr;
};

CLabelList::CLabelList() : storage_(std::make_unique<Storage>()) {
  // Zeroed storage would not do as an empty catalogue, because a zero in idMap means slot 0; the
  // full clear writes the -1 markers. No lock is needed while no other thread can know the object.
  ClearLocked(true);
}

// Defined here because unique_ptr needs the complete Storage type to delete it, and the header
// only declares it.
CLabelList::~CLabelList() = default;

// Turns an address into pointers to its table, e.g. type 1, system 4, kind 8 gives
// ombry[4].kinds[8] with capacity 1000. The pointers are writable although the method is const, so
// the caller must hold mutex_ exclusively before writing through them. The index is left for the
// caller to check against capacity.
CLabelList::TableView CLabelList::Table(int type, int system, int kind) const {
  if (type < 0 || type >= kTypeCount || system < 0 || system >= kSystemsOfType[type] || kind < 0 ||
      kind >= kKindsOfType[type]) {
    return {};
  }
  Storage& s = *storage_;
  // Each KindTable size is a type of its own; the generic lambda reduces them all to the same
  // TableView.
  auto view = [](auto& table, uint8_t& present) {
    return TableView{table.ids.data(), static_cast<int>(table.ids.size()), &table.highest,
                     &present};
  };
  switch (type) {
    case 0: {
      IntercomSystem& sys = s.intercom[system];
      if (kind == 0) return view(sys.clients, sys.present);
      if (kind == 1) return view(sys.partyLines, sys.present);
      return view(sys.fixedGroups, sys.present);
    }
    case 1:
      return view(s.ombry[system].kinds[kind], s.ombry[system].present);
    default:
      return view(s.delec[system].channels[kind], s.delec[system].present);
  }
}

CLabelList::Placement CLabelList::Classify(const LabelAddress& a) const {
  // Labels of other types, and intercom labels of other kinds, are kept in
  // the catalogue without an address-table entry.
  if (a.type >= kTypeCount || (a.type == 0 && a.kind > 2)) return Placement::kUntabled;
  const TableView t = Table(a.type, a.system, a.kind);
  if (t.ids == nullptr || a.index < 0 || a.index >= t.capacity) return Placement::kInvalid;
  return Placement::kTabled;
}

// Needs the exclusive lock, except in the constructor.
void CLabelList::ClearLocked(bool everything) {
  // Only slots below the high-water mark and the tables of present systems
  // are ever written, so a clear need not touch the rest.
  Storage& s = *storage_;
  const int used = everything ? kLabelCapacity : s.highWater;
  for (int i = 0; i < used; ++i) {
    s.slots[i] = LabelInfo{};
    s.slots[i].SetId(kNoLabel);
  }
  s.highWater = 0;
  // Filled completely on every clear: the map is ordered by ID, so the high-water mark does not
  // tell which entries are in use.
  s.idMap.fill(-1);
  for (IntercomSystem& sys : s.intercom) {
    if (!everything && !sys.present) continue;
    sys.present = 0;
    sys.clients.Reset();
    sys.partyLines.Reset();
    sys.fixedGroups.Reset();
  }
  for (OmbrySystem& sys : s.ombry) {
    if (!everything && !sys.present) continue;
    sys.present = 0;
    for (auto& t : sys.kinds) t.Reset();
  }
  for (DelecSystem& sys : s.delec) {
    if (!everything && !sys.present) continue;
    sys.present = 0;
    for (auto& t : sys.channels) t.Reset();
  }
}

void CLabelList::ClearLabels() {
  std::unique_lock lock(mutex_);
  ClearLocked(false);
}

// The address must have been classified as kTabled, since nothing is checked here. A label entered
// at an occupied address replaces the earlier entry; the earlier label keeps its slot and can
// still be found by ID.
void CLabelList::EnterAddress(const LabelAddress& a, int16_t labelId) {
  const TableView t = Table(a.type, a.system, a.kind);
  t.ids[a.index] = labelId;
  *t.present = 1;
  *t.highest = std::max<int16_t>(*t.highest, static_cast<int16_t>(a.index));
}

// The entry is cleared only while it still names this label. If B has taken over A's address, A
// moving away must not erase B. The highest index and the present byte stay as they are, so walks
// may pass over empty entries.
void CLabelList::RemoveAddress(const LabelAddress& a, int16_t labelId) {
  const TableView t = Table(a.type, a.system, a.kind);
  if (t.ids[a.index] == labelId) t.ids[a.index] = -1;
}

bool CLabelList::StoreLabelInfo(int labelId, std::span<const uint8_t> record) {
  // Handled before the lock is taken, because ClearLabels locks mutex_ itself and a second lock on
  // the same thread would be undefined. The record's contents are ignored.
  if (labelId == kNoLabel || labelId == 0xFFFF) {
    ClearLabels();
    return true;
  }
  if (record.size() > LabelInfo::kSize) {
    LogMessage("***WARNING*** Label information for label %d dropped: %zu bytes exceed %zu",
               labelId, record.size(), LabelInfo::kSize);
    return false;
  }
  if (!IsLabelIdInRange(labelId)) {
    LogMessage("***WARNING*** Label information dropped: label ID %d outside %d-%d", labelId,
               kFirstLabelId, kLastLabelId);
    return false;
  }
  const auto id = static_cast<int16_t>(labelId);

  std::unique_lock lock(mutex_);
  Storage& s = *storage_;
  int slot = s.idMap[labelId - kFirstLabelId];
  const bool isNew = slot < 0;
  // Only a new label must bring its address, which ends at byte 8. A known label may send a
  // shorter record, since the merge below starts from its stored one.
  if (isNew && record.size() < LabelInfo::kAddressEnd) {
    LogMessage(
        "***WARNING*** Label information for new label %d dropped: %zu bytes carry no address",
        labelId, record.size());
    return false;
  }
  if (isNew && s.highWater >= kLabelCapacity) {
    LogMessage("***WARNING*** Label information for label %d dropped: catalogue full (%d labels)",
               labelId, kLabelCapacity);
    return false;
  }

  // Work on a copy, so that a record rejected for its address leaves the stored label untouched.
  LabelInfo merged = isNew ? LabelInfo{} : s.slots[slot];
  merged.Overlay(record);
  // The slot belongs to the ID the message named, whatever the record says:
  // a stray ID of -1 would free a slot the tables still point at.
  merged.SetId(id);
  const LabelAddress address = merged.Address();
  const Placement placement = Classify(address);
  if (placement == Placement::kInvalid) {
    LogMessage(
        "***WARNING*** Label information for label %d dropped: address (type %d, system %d, "
        "kind %d, index %d) outside the tables",
        labelId, address.type, address.system, address.kind, address.index);
    return false;
  }

  // All checks are done; from here on the update runs to completion, keeping slot, map and tables
  // in step.
  if (isNew) {
    // Labels only leave with a full clear, so no slot below the high-water
    // mark is ever free: the next slot is the high-water mark.
    slot = s.highWater++;
    s.idMap[labelId - kFirstLabelId] = static_cast<int16_t>(slot);
    if (placement == Placement::kTabled) EnterAddress(address, id);
  } else {
    // A label whose address changes moves in the tables, so that every table
    // entry names a label whose record holds that address (iteration relies
    // on it to make progress).
    const LabelAddress old = s.slots[slot].Address();
    if (!old.SamePlace(address)) {
      if (Classify(old) == Placement::kTabled) RemoveAddress(old, id);
      if (placement == Placement::kTabled) EnterAddress(address, id);
    }
  }
  s.slots[slot] = merged;
  return true;
}

// ID 10005 reads idMap[5]. A number below 2000 is a client index of system 0: 7 takes the label ID
// at clients.ids[7] and maps that. 2000 to 9999 and negative numbers give -1, as does an empty
// client entry, which fails the range test.
int CLabelList::FindSlotLocked(int labelId) const {
  const Storage& s = *storage_;
  if (labelId >= kFirstLabelId) {
    return labelId <= kLastLabelId ? s.idMap[labelId - kFirstLabelId] : -1;
  }
  if (labelId < 0 || labelId >= kLocalClients) return -1;
  const int16_t id = s.intercom[0].clients.ids[labelId];
  return IsLabelIdInRange(id) ? s.idMap[id - kFirstLabelId] : -1;
}

// The pointer leads into the catalogue and holds only while the caller keeps the lock; callers
// copy what they need before returning.
const LabelInfo* CLabelList::FindLocked(int labelId) const {
  const int slot = FindSlotLocked(labelId);
  return slot >= 0 ? &storage_->slots[slot] : nullptr;
}

int CLabelList::FindLabelSlot(int labelId) const {
  std::shared_lock lock(mutex_);
  return FindSlotLocked(labelId);
}

int CLabelList::LabelCount() const {
  std::shared_lock lock(mutex_);
  return storage_->highWater;
}

int CLabelList::LabelAt(int type, int system, int kind, int index) const {
  std::shared_lock lock(mutex_);
  const TableView t = Table(type, system, kind);
  if (t.ids == nullptr || index < 0 || index >= t.capacity) return kNoLabel;
  return IsEmptyEntry(t.ids[index]) ? kNoLabel : t.ids[index];
}

std::optional<LabelInfo> CLabelList::GetLabelInfo(int labelId) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  if (info == nullptr) return std::nullopt;
  return *info;
}

std::optional<LabelAddress> CLabelList::GetLabelAddress(int labelId) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  if (info == nullptr) return std::nullopt;
  return info->Address();
}

// Takes no lock of its own because GetLabelAddress does. Type, system and index fetched by
// separate calls may come from different updates; GetLabelAddress returns them as one consistent
// set.
std::optional<int> CLabelList::GetLabelType(int labelId) const {
  const auto a = GetLabelAddress(labelId);
  return a ? std::optional<int>(a->type) : std::nullopt;
}

std::optional<int> CLabelList::GetLabelSystem(int labelId) const {
  const auto a = GetLabelAddress(labelId);
  return a ? std::optional<int>(a->system) : std::nullopt;
}

std::optional<int> CLabelList::GetLabelIndex(int labelId) const {
  const auto a = GetLabelAddress(labelId);
  return a ? std::optional<int>(a->index) : std::nullopt;
}

std::string CLabelList::GetLabelText(int labelId, int choice, bool strict) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  return info != nullptr ? info->DisplayText(choice, strict) : "NO LABEL";
}

std::string CLabelList::GetLabelDescription(int labelId) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  return info != nullptr ? info->Description() : "<Invalid>";
}

std::string CLabelList::GetLabelTypeName(int labelId, bool longForm) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  return info != nullptr ? info->TypeName(longForm) : "INVALID LABEL TYPE";
}

bool CLabelList::IsLabelTalkMomentary(int labelId) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  return info != nullptr && info->IsTalkMomentary();
}

bool CLabelList::IsLabelLoginDisabled(int labelId) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  return info != nullptr && info->IsLoginDisabled();
}

bool CLabelList::IsLabelKeptVisible(int labelId) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  return info != nullptr && info->IsKeptVisible();
}

bool CLabelList::TestLabelOption(int labelId, int bit) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  return info != nullptr && info->TestOption(bit);
}

bool CLabelList::GetLabelColours(int labelId, int32_t& text, int32_t& background) const {
  std::shared_lock lock(mutex_);
  const LabelInfo* info = FindLocked(labelId);
  if (info == nullptr) return false;
  text = info->TextColour();
  background = info->BackgroundColour();
  return true;
}

// Steps to the next present system, moving on to the next type after the last one: type 0, system
// 31 is followed by type 1, system 0. The increment comes first, so the starting system is not
// returned again. The present byte is shared by all kinds of a system, so kind 0 serves for the
// test. After false, type is out of range.
bool CLabelList::AdvanceSystem(int& type, int& system) const {
  for (;;) {
    if (++system >= kSystemsOfType[type]) {
      if (++type >= kTypeCount) return false;
      system = 0;
    }
    if (*Table(type, system, 0).present) return true;
  }
}

int CLabelList::NextLabel(int& labelId, int type, int system, int kind, bool acrossLists) const {
  std::shared_lock lock(mutex_);
  int index = 0;
  if (labelId != kNoLabel && labelId != 0xFFFF) {
    const LabelInfo* info = FindLocked(labelId);
    const LabelAddress a = info != nullptr ? info->Address() : LabelAddress{};
    // A label without a table entry has no position to continue from, so the walk ends.
    if (info == nullptr || Classify(a) != Placement::kTabled) {
      labelId = kNoLabel;
      return kNoLabel;
    }
    type = a.type;
    system = a.system;
    kind = a.kind;
    index = a.index + 1;
  }
  // Checking the start is enough: the steps below keep kind, system and type within their bounds.
  if (Table(type, system, kind).ids == nullptr) {
    labelId = kNoLabel;
    return kNoLabel;
  }
  for (;;) {
    const TableView t = Table(type, system, kind);
    // An empty table has highest -1, so the loop does not run.
    const int last = std::min<int>(*t.highest, t.capacity - 1);
    for (int i = index; i <= last; ++i) {
      if (!IsEmptyEntry(t.ids[i])) {
        labelId = t.ids[i];
        return labelId;
      }
    }
    if (!acrossLists) break;
    index = 0;
    if (++kind < kKindsOfType[type]) continue;
    kind = 0;
    if (!AdvanceSystem(type, system)) break;
  }
  labelId = kNoLabel;
  return kNoLabel;
}

int CLabelList::LabelFromRestoreIndex(int n) const {
  if (n < 0 || n >= kRestoreEnd) return kNoLabel;
  if (n < kRestorePartyLines) return LabelAt(0, 0, 0, n);
  if (n < kRestoreFixedGroups) return LabelAt(0, 0, 1, n - kRestorePartyLines);
  return LabelAt(0, 0, 2, n - kRestoreFixedGroups);
}

}  // namespace cp
