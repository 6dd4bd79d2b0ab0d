/*
 * Builds the systems, categories and labels lists from the configuration and decides from the
 * chosen entry which talk, listen and split buttons apply. Open fills the systems and categories
 * and returns a filter request, as does a change of system or category; the labels stay as they
 * were until RefillLabels walks the catalogue. Choices are kept as positions, with -1 for none,
 * and the item data packs type and number, or function and label, into one int. Open has to run
 * first, because RefillLabels lists nothing while system_ is negative.
 */
#include "core/assignment_model.h"

#include <iterator>

#include "config/client_types.h"
#include "config/configuration_data.h"
#include "config/label_info.h"
#include "config/system_list.h"
#include "runtime/log.h"

namespace cp {
namespace {

// Type 0 * 256 + number 0. It doubles as the fallback of SystemData when no system entry is
// chosen.
constexpr int kLocalSystemData = 0;
// Systems the list never offers besides the local one (type 1 number 31).
constexpr int kHiddenTrunkType = 1;
constexpr int kHiddenTrunkNumber = 31;
constexpr int kHighestSystemType = 2;
constexpr int kTrunkKinds = 9;

// The client classes of the local system's client category (data / 256).
bool InClientClass(int clientClass, uint8_t clientType) {
  // The class is the high part of the category data: SIP Client has 512, and 512 >> 8 = 2.
  switch (clientClass) {
    case 0:
      return IsControlPanel(clientType);
    case 1:
      return IsDeviceInterface(clientType);
    case 2:
      return IsSipDevice(clientType);
    case 3:
      return IsVideoSource(clientType);
    default:
      return false;
  }
}

// The label type name of a kind ("Party Line", "Ombry Port" ...), as a label
// of that address would show it.
std::string KindName(int type, int kind) {
  LabelInfo probe;
  probe.SetAddress({type, 0, kind, 0, 0});
  return probe.TypeName(true);
}

// "Ann" with "Desk" gives "Ann / Desk"; without a description the separator is left out too.
std::string EntryText(const std::string& name, const std::string& description) {
  return description.empty() ? name : name + " / " + description;
}

}  // namespace

CAssignmentModel::CAssignmentModel(const CConfigurationData& config) : config_(config) {}

PanelRequest CAssignmentModel::Open() {
  Clear();
  // A copy of the configuration's list, read as the server sent it (its
  // walk ends at the first unused entry).
  CSystemList list;
  const SystemListImage image = config_.GetSystemEntries();
  // The result is not checked: a rejected image leaves this new list empty, so no system is
  // offered and the local one is used.
  list.StoreSystemList(image.count, image.bytes);
  std::vector<AssignmentEntry> others;
  int position = CSystemList::kStartPosition;
  int type = 0;
  int number = 0;
  while (list.NextSystem(position, type, number)) {
    // Skipping with continue cannot stall the loop, since NextSystem has already moved the
    // position in the loop condition.
    if ((type == 0 && number == 0) || (type == kHiddenTrunkType && number == kHiddenTrunkNumber)) {
      continue;
    }
    if (type > kHighestSystemType) {
      LogMessage("Selector assignment: system %d of unknown type %d not offered", number, type);
      continue;
    }
    others.push_back({list.GetSystemName(type, number), type * 256 + number});
  }
  // "Local" alone would be no choice, so it is added only beside another system; otherwise
  // systems_ stays empty.
  if (!others.empty()) {
    systems_.push_back({"Local", kLocalSystemData});
    systems_.insert(systems_.end(), others.begin(), others.end());
  }
  // Set to 0 even when systems_ is empty: SystemData then falls back to the local system, and a
  // value that is not negative marks the window as open for RefillLabels. It must precede
  // FillCategories, which reads the system's type.
  system_ = 0;
  FillCategories();
  return Filter();
}

void CAssignmentModel::FillCategories() {
  categories_.clear();
  category_ = -1;
  switch (SystemData() >> 8) {
    case 0:
      // The four client classes have a low byte of 0, which is kind 0, and keep their class above
      // it; the last two carry their kind, 1 or 2, directly.
      categories_ = {{"Control Panel", 0}, {"Device Interface", 256}, {"SIP Client", 512},
                     {"RTSP Client", 768}, {KindName(0, 1), 1},       {KindName(0, 2), 2}};
      break;
    case 1:
      for (int kind = 0; kind < kTrunkKinds; ++kind) {
        categories_.push_back({KindName(1, kind), kind});
      }
      break;
    default:
      break;
  }
  // For a type without categories the index stays -1 and CategoryData gives 0.
  if (!categories_.empty()) category_ = 0;
}

// With no system listed the choice is the local system (data 0).
int CAssignmentModel::SystemData() const {
  if (system_ < 0 || system_ >= static_cast<int>(systems_.size())) return kLocalSystemData;
  return systems_[static_cast<size_t>(system_)].data;
}

int CAssignmentModel::CategoryData() const {
  if (category_ < 0 || category_ >= static_cast<int>(categories_.size())) return 0;
  return categories_[static_cast<size_t>(category_)].data;
}

PanelRequest CAssignmentModel::Filter() const {
  // System data 260 splits into type 1 and number 4. The category is cut to its low byte, so the
  // four client classes all send 0 and are told apart later, in RefillLabels.
  return SelectorAssignmentFilterRequest(static_cast<uint8_t>(SystemData() >> 8),
                                         static_cast<uint8_t>(SystemData() & 0xFF),
                                         static_cast<uint8_t>(CategoryData() & 0xFF));
}

std::optional<PanelRequest> CAssignmentModel::SelectSystem(int index) {
  if (index < 0 || index >= static_cast<int>(systems_.size()) || index == system_) {
    return std::nullopt;
  }
  // The order matters: FillCategories reads the new system_ and resets the category, and Filter
  // reads both.
  system_ = index;
  FillCategories();
  return Filter();
}

std::optional<PanelRequest> CAssignmentModel::SelectCategory(int index) {
  if (index < 0 || index >= static_cast<int>(categories_.size()) || index == category_) {
    return std::nullopt;
  }
  category_ = index;
  return Filter();
}

bool CAssignmentModel::RefillLabels(const std::function<void()>& shown) {
  // Held true until the view has taken the list, so that RequestClose defers a close that arrives
  // from within `shown`.
  refilling_ = true;
  labels_.clear();
  talkOnly_.clear();
  label_ = -1;
  const int type = SystemData() >> 8;
  const int number = SystemData() & 0xFF;
  const int data = CategoryData();
  const int kind = data & 0xFF;
  // Client classes are applied to the local system alone; for other systems the label's type,
  // system and kind decide.
  const bool localClients = SystemData() == kLocalSystemData && kind == 0;
  // A system without categories (a channel trunk) offers all its labels.
  const bool anyKind = categories_.empty();

  // The whole catalogue in its order, across every list.
  int id = kNoLabel;
  const bool open = system_ >= 0;  // a closed window lists nothing
  // NextLabel starts from kNoLabel and returns it at the end. The step count bounds the walk even
  // if that end never comes; labels skipped by continue count as steps too.
  for (int steps = 0;
       open && steps <= kLabelCapacity && config_.NextLabel(id, 0, 0, 0, true) != kNoLabel;
       ++steps) {
    const std::optional<LabelInfo> info = config_.GetLabelInfo(id);
    if (!info) continue;
    const LabelAddress a = info->Address();
    bool wanted = false;
    if (localClients) {
      wanted = a.type == 0 && a.system == 0 && a.kind == 0 &&
               InClientClass(data >> 8, static_cast<uint8_t>(a.clientType));
    } else {
      wanted = a.type == type && a.system == number && (anyKind || a.kind == kind);
    }
    if (!wanted) continue;
    const bool localLabel = a.type == 0 && a.system == 0;
    if (info->TestOption(localLabel ? 1 : 3)) continue;  // not offered for assignment
    const bool talkOnly =
        localLabel &&
        ((a.kind == 0 && IsControlPanel(static_cast<uint8_t>(a.clientType))) || a.kind == 2);
    const std::string description = info->Description();
    // Label 5 becomes 0x30005: Buttons reads function 3 from data >> 16 and Choose reads label 5
    // from the low 16 bits. An ID must therefore fit in 16 bits.
    labels_.push_back({EntryText(info->DisplayText(0, false), description), id + kNormalEntryBits});
    // talkOnly_ runs parallel to labels_, so each push to one needs a push to the other; Buttons
    // uses the same index for both.
    talkOnly_.push_back(talkOnly);
    const std::string alternate = info->AlternateName();
    if (!alternate.empty()) {
      labels_.push_back({EntryText(alternate, description), id + kAlternateEntryBits});
      talkOnly_.push_back(talkOnly);
    }
  }
  if (!labels_.empty()) label_ = 0;
  if (shown) shown();
  refilling_ = false;
  // Read after `shown`, which may have asked for the close, and cleared so that the next refill
  // does not report it again.
  const bool close = closePending_;
  closePending_ = false;
  return close;
}

void CAssignmentModel::SelectLabel(int index) {
  // A position out of range leaves the earlier choice in place.
  if (index >= 0 && index < static_cast<int>(labels_.size())) label_ = index;
}

AssignmentButtons CAssignmentModel::Buttons() const {
  if (label_ < 0 || label_ >= static_cast<int>(labels_.size())) return {};
  const auto at = static_cast<size_t>(label_);
  // Checked before the function bits, because a talk-only label's normal entry still carries
  // function 3, which would enable all three buttons.
  if (talkOnly_[at]) return {true, false, false};
  const int function = labels_[at].data >> 16;
  if (function == kAssignListen) return {false, true, false};
  if (function == kAssignSplit) return {true, true, true};
  return {};
}

std::optional<AssignedSelector> CAssignmentModel::Choose(int function) const {
  const AssignmentButtons b = Buttons();
  const bool enabled = (function == kAssignTalk && b.talk) ||
                       (function == kAssignListen && b.listen) ||
                       (function == kAssignSplit && b.split);
  if (!enabled) return std::nullopt;
  // label_ is a valid index here: Buttons enables nothing when it is out of range, and the method
  // has then already returned.
  return AssignedSelector{labels_[static_cast<size_t>(label_)].data & 0xFFFF, function};
}

bool CAssignmentModel::RequestClose() {
  if (!refilling_) return true;
  closePending_ = true;
  return false;
}

void CAssignmentModel::Clear() {
  systems_.clear();
  categories_.clear();
  labels_.clear();
  talkOnly_.clear();
  // Back to -1, which makes RefillLabels list nothing until the next Open.
  system_ = -1;
  category_ = -1;
  label_ = -1;
}

}  // namespace cp
