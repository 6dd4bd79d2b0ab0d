// PanelKey: one key of a panel window, with the latch / momentary press rule
// of the selector keys. A key never posts anything itself: every operation
// that makes the key report returns the report (a typed selector-key
// command), and the owner posts it to the window's command queue.
//
// Parts: a single-part key (talk, listen, video) uses part A only; a
// talk-and-listen key has part A = listen and part B = talk. The key state
// sent with every report is bit 0 = A on (latched or pending), bit 1 = B on.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "panel/logic/panel_command.h"
#include "panel/logic/panel_types.h"
#include "runtime/clock.h"
#include "runtime/stopwatch.h"

namespace cp {

// What a key reports: its selector index and its new state, marked
// `forced` when the program changed the state (reset, forced on or off)
// rather than a release of the key.
using KeyReport = cmd::SelectorKey;

// How an empty selector position is laid out.
enum class EmptyPosition : uint8_t {
  kNone = 0,  // a real key
  kBlankKey,  // takes its place in the row, not drawn
  kRowBreak,
  kPageBreak,
};

// Key text slots.
enum KeyTextSlot : int {
  kTextName = 0,
  kTextListenLegend = 1,
  kTextTalkLegend = 2,
  kTextGain = 3,
};

class PanelKey {
 public:
  // A press held this long (or longer) is momentary; a shorter one latches.
  static constexpr uint32_t kLatchTimeMs = 250;

  explicit PanelKey(const IClock& clock) : pressWatch_(clock) {}

  // --- What the key is -------------------------------------------------
  bool exists = false;
  EmptyPosition emptyPosition = EmptyPosition::kNone;
  SelectorAssignment assignment;
  int zones = 1;  // 1, 2 or 3
  KeyMode keyMode = kKeyModeTalk;
  int selector = 0;  // the selector index it reports
  int look = 0;      // image row of a two-look key
  std::array<std::string, 4> texts;

  // --- Press state -------------------------------------------------------
  bool latchedA = false;
  bool latchedB = false;
  bool pendingA = false;
  bool pendingB = false;
  bool momentaryOnlyA = false;
  bool momentaryOnlyB = false;

  // --- Display state -----------------------------------------------------
  bool locked = false;
  bool disabled = false;
  bool hidden = false;
  bool hiddenByOption = false;
  bool onPage = false;
  bool indication = false;
  bool highlight = false;
  BlinkState blink;
  // Window colour references; 0 means the scheme's default.
  uint32_t textColour = 0;
  uint32_t backgroundColour = 0;
  uint32_t disabledTextColour = 0;
  uint32_t disabledBackgroundColour = 0;

  // --- Geometry (written by the layout) ---------------------------------
  KeyRect rect;
  std::array<KeyRect, 3> zoneRects{};

  // Key state: bit 0 part A on, bit 1 part B on.
  uint8_t State() const {
    return static_cast<uint8_t>(((latchedA || pendingA) ? kKeyStatePartA : 0) |
                                ((latchedB || pendingB) ? kKeyStatePartB : 0));
  }
  bool PartAOn() const { return latchedA || pendingA; }
  bool PartBOn() const { return latchedB || pendingB; }
  // The report of the present state.
  KeyReport Report(bool forced = false) const;

  // The zone a point falls in: 1-zone keys always 0; otherwise the first
  // zone rectangle holding the point, zone 1 when none does.
  int ChooseZone(int x, int y) const;

  // A press in `zone`. Ignored (nullopt) on a disabled or locked key.
  // Otherwise acts on the parts of the zone and reports the new state.
  std::optional<KeyReport> Press(int zone);
  std::optional<KeyReport> PressAt(int x, int y) { return Press(ChooseZone(x, y)); }
  // A press with no point inside any zone (a hot key): zone 1 of a 2- or
  // 3-zone key, zone 0 of a 1-zone key.
  std::optional<KeyReport> PressWithoutPoint() { return Press(zones >= 2 ? 1 : 0); }
  // The release. Pending parts latch when the press was shorter than
  // kLatchTimeMs and the part is not momentary-only (no report); otherwise
  // they go off and the key reports. A locked key reports its present state
  // when the release is inside it.
  std::optional<KeyReport> Release(bool inside = true);
  // Ends the parts a press holds as a release does, whether or not the key
  // is locked (a key locked while it was held); reports, as a change of the
  // program's, when a part went off.
  std::optional<KeyReport> EndHeldParts();

  // Disables the key, stops its blinking, drops the momentary-only mark of
  // part A and clears every latched and pending flag; reports state 0 when a
  // flag was set and `report` is true.
  std::optional<KeyReport> Reset(bool report);
  // Clears every latched and pending flag and nothing else; reports state 0
  // when a flag was set and `report` is true.
  std::optional<KeyReport> ClearParts(bool report);
  // Enables the key and clears both hidden marks.
  void Show();
  // Marks the key hidden-by-option and resets it with reporting.
  std::optional<KeyReport> Hide();

  // Forcing a part on or off (server indications, restores, call answering).
  // `part` 1 names A on a 1-zone key and B (talk) on a 2- or 3-zone key;
  // `part` 2 names A (listen) on a 2- or 3-zone key and nothing on a 1-zone
  // key.
  // ForceOn latches a part that is neither latched nor pending and reports
  // when something changed and `report` is set. ForceOff clears the latch of
  // a latched part (a pending part stays pending) and reports whenever
  // something changed.
  std::optional<KeyReport> ForceOn(int part, bool report);
  std::optional<KeyReport> ForceOff(int part);

 private:
  bool* LatchOfPart(int part);
  bool* PendingOfPart(int part);
  // The release rule for the pending parts; true when one went off.
  bool EndPendingParts();

  Stopwatch pressWatch_;
};

}  // namespace cp
