// The dial pad's rules without a window: the digits it shows and edits, the
// first-key-replaces rule, the length limit, and the screen its maximised
// form takes on a hardware panel model.
//
// The pad opens with the panel's digit string (what was dialled last). Until
// the operator has typed, the first digit key replaces the shown text; after
// that keys append. "<<" deletes the last character and counts as typing.
// The edit field takes at most kDialDigitsMax characters, and only the
// characters the keys type ("0".."9", "*", "#").
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cp {

inline constexpr int kDialPadLayout = 613;
inline constexpr int kDialPadFullScreenLayout = 628;
inline constexpr size_t kDialDigitsMax = 49;

// The pad's keys in the order they are laid out, three to a row.
inline constexpr char kDialPadKeys[] = "123456789*0#";

bool IsDialPadKey(char c);

class CDialPadModel {
 public:
  explicit CDialPadModel(std::string_view digits = {});

  // A digit key: false (nothing changes) for any other character, or when
  // the field is full and the key would append.
  bool PressKey(char key);
  // "<<".
  void Back();
  // The edit field's text as the operator edited it (typed into or pasted;
  // counts as typing): characters that are not keys are dropped, the rest
  // cut to the limit.
  void Edited(std::string_view text);

  const std::string& Digits() const { return digits_; }
  bool Typed() const { return typed_; }

 private:
  void Keep(std::string_view text);

  std::string digits_;
  bool typed_ = false;
};

struct ScreenRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool operator==(const ScreenRect&) const = default;
};

// Where the maximised dial pad of hardware panel model `panelModel` (a
// client type code) goes when the panel window's left edge is at
// `panelLeft`: Model K4 has two screens of 1024 x 600 side by side and the
// pad takes the second when the panel's left edge lies on the first, else
// the first; Model K6 and K7 have one screen of 1024 x 600, the other
// models one of 800 x 600. No value for a panel that is not a hardware
// model (the pad is maximised on the screen it opens on).
std::optional<ScreenRect> DialPadScreen(uint8_t panelModel, int panelLeft);

}  // namespace cp
