/*
 * Edits the dial pad's digit string and picks the screen for its maximised form. Initial and
 * edited text both pass through Keep, and PressKey checks its own character, so digits_ holds only
 * pad keys within the limit.
 */
#include "core/dial_pad_model.h"

#include <cstring>

#include "config/panel_models.h"

namespace cp {
namespace {

constexpr uint8_t kModelK4 = 20;
constexpr uint8_t kModelK6 = 21;
constexpr uint8_t kModelK7 = 22;
constexpr int kWideScreenWidth = 1024;
constexpr int kNarrowScreenWidth = 800;
constexpr int kScreenHeight = 600;

}  // namespace

bool IsDialPadKey(char c) {
  // strchr also matches the terminating zero, so '\0' must be ruled out first.
  return c != '\0' && std::strchr(kDialPadKeys, c) != nullptr;
}

CDialPadModel::CDialPadModel(std::string_view digits) {
  Keep(digits);
}

bool CDialPadModel::PressKey(char key) {
  if (!IsDialPadKey(key)) return false;
  // Tested before the limit, so the first key replaces even a full 49-character text.
  if (!typed_) {
    typed_ = true;
    digits_.assign(1, key);
    return true;
  }
  if (digits_.size() >= kDialDigitsMax) return false;
  digits_.push_back(key);
  return true;
}

void CDialPadModel::Back() {
  typed_ = true;
  if (!digits_.empty()) digits_.pop_back();
}

void CDialPadModel::Edited(std::string_view text) {
  typed_ = true;
  Keep(text);
}

void CDialPadModel::Keep(std::string_view text) {
  digits_.clear();
  for (char c : text) {
    if (digits_.size() == kDialDigitsMax) break;
    if (IsDialPadKey(c)) digits_.push_back(c);
  }
}

std::optional<ScreenRect> DialPadScreen(uint8_t panelModel, int panelLeft) {
  if (!IsHardwarePanelModelCode(panelModel)) return std::nullopt;
  if (panelModel == kModelK4) {
    // Left edges 0 to 1023 put the pad at x 1024; 1024 or a negative edge puts it at 0.
    const bool onFirst = panelLeft >= 0 && panelLeft < kWideScreenWidth;
    return ScreenRect{onFirst ? kWideScreenWidth : 0, 0, kWideScreenWidth, kScreenHeight};
  }
  const int width =
      panelModel == kModelK6 || panelModel == kModelK7 ? kWideScreenWidth : kNarrowScreenWidth;
  return ScreenRect{0, 0, width, kScreenHeight};
}

}  // namespace cp
