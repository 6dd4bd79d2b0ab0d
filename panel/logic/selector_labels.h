// Small label and key tests shared by the selector panel's source files and
// the editing modes.
#pragma once

#include <cstdint>
#include <vector>

#include "config/label_info.h"
#include "panel/logic/panel_key.h"
#include "panel/logic/panel_types.h"

namespace cp::selector_detail {

inline constexpr int kVideoSourceClientType = 150;

// A client of the local system (type 0, system 0, kind 0).
inline bool IsLocalClientLabel(const LabelInfo& info) {
  return info.Type() == 0 && info.System() == 0 && info.Kind() == 0;
}

inline bool IsVideoSourceLabel(const LabelInfo& info) {
  return IsLocalClientLabel(info) && info.ClientType() == kVideoSourceClientType;
}

inline bool IsTalkMode(int mode) {
  return mode == kSelectorModeTalk || mode == kSelectorModeTalkListen;
}
inline bool IsListenMode(int mode) {
  return mode == kSelectorModeListen || mode == kSelectorModeTalkListen;
}

// Label of a selector key, -1 when it carries none.
inline int KeyLabel(const PanelKey& k) {
  return k.exists && k.emptyPosition == EmptyPosition::kNone && k.assignment.LabelId() != 0
             ? k.assignment.LabelId()
             : -1;
}

inline void PutU16(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}

}  // namespace cp::selector_detail
