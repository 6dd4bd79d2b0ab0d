// CAssignmentModel: what the selector assignment window shows and decides,
// without a toolkit. The window is a view of three lists (systems,
// categories of the chosen system, labels of the chosen category) and three
// buttons that append a selector with function 1 talk, 2 listen or 3 talk
// and listen.
//
//   systems: "Local" (0) first, then every listed system but the local one
//     (type 0 number 0) and type 1 number 31, with data type * 256 + number
//     (an unknown type above 2 is logged and left out); none listed: the
//     system list is hidden;
//   categories by the system's type: 0 the four client classes (data class
//     * 256) and party lines (1) and fixed groups (2); 1 the nine trunk
//     kinds (data kind); 2 none (the labels are then all the system's
//     channels, else nothing of a channel trunk could be assigned);
//   filter: the request 2016 {system type, system number, low byte of the
//     category's data} to send on opening and after every change of system
//     or category (a new system refills the categories first);
//   labels: refilled from the catalogue when the server says the lists
//     changed: "name / description" (data label + 0x30000) and, for a label
//     with an alternate name, "alternate name / description" (data label +
//     0x20000); labels with their "not offered" option (bit 1 for the local
//     system's, bit 3 for the others) are left out;
//   buttons: a local control panel or a local fixed group only talk; else
//     an alternate-name entry only listen, a normal entry all three.
//
// A close asked for while the label list is being refilled is carried out
// when the refill ends (RefillLabels says so).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "session/dispatch/panel_requests.h"

namespace cp {

class CConfigurationData;

// One entry of a list: the text shown and the item data.
struct AssignmentEntry {
  std::string text;
  int data = 0;
  bool operator==(const AssignmentEntry&) const = default;
};

// Selector functions of the three buttons.
inline constexpr int kAssignTalk = 1;
inline constexpr int kAssignListen = 2;
inline constexpr int kAssignSplit = 3;

// Item data of a label entry: label ID plus the function bits << 16.
inline constexpr int kNormalEntryBits = 0x30000;
inline constexpr int kAlternateEntryBits = 0x20000;

struct AssignmentButtons {
  bool talk = false;
  bool listen = false;
  bool split = false;
  bool operator==(const AssignmentButtons&) const = default;
};

// The selector a button appends: label and function 1, 2 or 3.
struct AssignedSelector {
  int label = 0;
  int function = 0;
  bool operator==(const AssignedSelector&) const = default;
};

class CAssignmentModel {
 public:
  // The configuration must outlive the model.
  explicit CAssignmentModel(const CConfigurationData& config);

  // Fills the systems (from the configuration's system list as it is now)
  // and the categories of the first one, empties the labels; returns the
  // filter to send.
  PanelRequest Open();

  const std::vector<AssignmentEntry>& Systems() const { return systems_; }
  bool SystemsShown() const { return systems_.size() > 1; }
  int SystemIndex() const { return system_; }
  const std::vector<AssignmentEntry>& Categories() const { return categories_; }
  int CategoryIndex() const { return category_; }
  const std::vector<AssignmentEntry>& Labels() const { return labels_; }
  // The label list and the buttons are disabled while the list is empty.
  bool LabelsEnabled() const { return !labels_.empty(); }
  int LabelIndex() const { return label_; }

  // A system or category chosen by its position: the filter to send, or
  // nothing when the position is out of range or already chosen.
  std::optional<PanelRequest> SelectSystem(int index);
  std::optional<PanelRequest> SelectCategory(int index);
  // The filter of the current choice.
  PanelRequest Filter() const;

  // The server's lists changed: the labels are built again from the
  // catalogue and the first is chosen. `shown` (may be empty) runs while the
  // refill is in progress, for the view to take the new list; a close asked
  // for meanwhile is deferred. True when such a close is now due.
  bool RefillLabels(const std::function<void()>& shown = {});
  bool Refilling() const { return refilling_; }

  // A label entry chosen by its position (out of range: none).
  void SelectLabel(int index);
  AssignmentButtons Buttons() const;
  // The selector of button `function` (kAssignTalk ...) for the chosen
  // entry; nothing when that button is disabled.
  std::optional<AssignedSelector> Choose(int function) const;

  // The window is to close: true when it may close now, false while a
  // refill is in progress (RefillLabels then returns true).
  bool RequestClose();
  // Empties the lists (the window closes).
  void Clear();

 private:
  void FillCategories();
  // Type * 256 + number of the chosen system.
  int SystemData() const;
  int CategoryData() const;

  const CConfigurationData& config_;
  std::vector<AssignmentEntry> systems_;
  std::vector<AssignmentEntry> categories_;
  std::vector<AssignmentEntry> labels_;
  // Per label entry: only talk may be assigned (a local control panel or a
  // local fixed group).
  std::vector<bool> talkOnly_;
  int system_ = -1;
  int category_ = -1;
  int label_ = -1;
  bool refilling_ = false;
  bool closePending_ = false;
};

}  // namespace cp
