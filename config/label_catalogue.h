// CLabelList: the catalogue of every label the server announced, with
// constant-time look-up by label ID and by intercom address.
//
// Written by the connection thread, read by the user-interface thread: one
// reader-writer lock guards the whole catalogue and every accessor returns a
// value, never a pointer into the catalogue.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>

#include "config/label_info.h"

namespace cp {

class CLabelList {
 public:
  CLabelList();
  ~CLabelList();
  CLabelList(const CLabelList&) = delete;
  CLabelList& operator=(const CLabelList&) = delete;

  // Label information message. ID -1 (0xFFFF) clears the catalogue.
  // Otherwise the record (at most 300 bytes) is copied over the label's slot;
  // a new label takes the next slot and is entered in the address table of
  // the address at record offsets 2, 3, 4 and 6. Rejected (logged, catalogue
  // unchanged): a record over 300 bytes, an ID outside 10000-29999, a new
  // label whose record ends before its address, an address outside the
  // tables, a 20001st label. Returns true when stored.
  bool StoreLabelInfo(int labelId, std::span<const uint8_t> record);
  void ClearLabels();

  // Slot of a label; an ID below 10000 is read as a client index of the
  // local system. -1 when there is none.
  int FindLabelSlot(int labelId) const;
  // Number of slots ever used since the last clear.
  int LabelCount() const;
  // Label ID stored at an address, -1 when none or out of the tables.
  int LabelAt(int type, int system, int kind, int index) const;

  std::optional<LabelInfo> GetLabelInfo(int labelId) const;
  std::optional<LabelAddress> GetLabelAddress(int labelId) const;
  std::optional<int> GetLabelType(int labelId) const;
  std::optional<int> GetLabelSystem(int labelId) const;
  std::optional<int> GetLabelIndex(int labelId) const;

  // "NO LABEL" when unknown; see LabelInfo::DisplayText.
  std::string GetLabelText(int labelId, int choice = 0, bool strict = false) const;
  // "<Invalid>" when unknown.
  std::string GetLabelDescription(int labelId) const;
  // "INVALID LABEL TYPE" when unknown.
  std::string GetLabelTypeName(int labelId, bool longForm) const;

  // Flag accessors; false for an unknown label.
  bool IsLabelTalkMomentary(int labelId) const;
  bool IsLabelLoginDisabled(int labelId) const;
  bool IsLabelKeptVisible(int labelId) const;
  bool TestLabelOption(int labelId, int bit) const;
  // Key text and background colour; outputs unchanged (and false) when the
  // label is unknown.
  bool GetLabelColours(int labelId, int32_t& text, int32_t& background) const;

  // Catalogue iteration. With labelId -1 the walk starts at index 0 of
  // (type, system, kind); otherwise just after the label's own address. The
  // next label found is returned and left in labelId; -1 at the end. With
  // acrossLists the walk continues through the following kinds, present
  // systems and types; without it, it ends with the kind.
  int NextLabel(int& labelId, int type, int system, int kind, bool acrossLists) const;

  // Restore-list position: 0-199 client n, 200-249 party line n - 200,
  // 250-349 fixed group n - 250 of the local system; -1 otherwise.
  int LabelFromRestoreIndex(int n) const;

 private:
  struct Storage;
  struct TableView;
  enum class Placement { kTabled, kUntabled, kInvalid };

  TableView Table(int type, int system, int kind) const;
  Placement Classify(const LabelAddress& a) const;
  int FindSlotLocked(int labelId) const;
  const LabelInfo* FindLocked(int labelId) const;
  void EnterAddress(const LabelAddress& a, int16_t labelId);
  void RemoveAddress(const LabelAddress& a, int16_t labelId);
  bool AdvanceSystem(int& type, int& system) const;
  void ClearLocked(bool everything);

  mutable std::shared_mutex mutex_;
  std::unique_ptr<Storage> storage_;
};

}  // namespace cp
