/*
 * Answers the user interface's questions about a panel core. Commands go straight to the core and
 * the selector layout is computed from its keys, while the other calls do nothing or return null,
 * false or an empty list. Layouts live in one static map keyed by the core's address, so each new
 * layout starts from the page of the one before.
 */
#include "ui/core_link.h"

#include <map>

namespace cp::ui::core_link {
namespace {

EmptyStyle EmptyStyleOfKey(EmptyPosition e) {
  switch (e) {
    case EmptyPosition::kBlankKey:
      return EmptyStyle::kBlank;
    case EmptyPosition::kRowBreak:
      return EmptyStyle::kRowBreak;
    case EmptyPosition::kPageBreak:
      return EmptyStyle::kPageBreak;
    case EmptyPosition::kNone:
      break;
  }
  return EmptyStyle::kNone;
}

std::map<const CPanelCore*, SelectorLayoutOutput>& Layouts() {
  static std::map<const CPanelCore*, SelectorLayoutOutput> layouts;
  return layouts;
}

}  // namespace

const PanelWindowLogic* Window(const CPanelCore&) {
  return nullptr;
}
void WindowCommand(CPanelCore& core, uint32_t command, uint32_t parameter) {
  core.SelectorCommand(command, parameter);
}
void ControlKeyClicked(CPanelCore&, int) {}
bool KeyDown(CPanelCore&, int) {
  return false;
}
bool Char(CPanelCore&, int) {
  return false;
}
void SetHoveredKey(CPanelCore&, int) {}
std::vector<MenuItem> PanelMenu(CPanelCore&) {
  return {};
}
std::vector<MenuItem> SelectorMenu(CPanelCore&, int) {
  return {};
}
void VolumeSlider(CPanelCore&, int) {}

// The reference points into the map, where adding another core moves no entry; the next call for
// the same core overwrites the result. Without a selector panel the keys stay default-built and
// are still laid out.
const SelectorLayoutOutput& Layout(CPanelCore& core, const SelectorArea& area, PixelSize cell) {
  SelectorLayoutOutput& out = Layouts()[&core];
  std::vector<SelectorKeyInput> keys(kMaxSelectors);
  if (const CSelectorPanel* panel = core.Selectors()) {
    for (int i = 0; i < kMaxSelectors; ++i) {
      const PanelKey& k = panel->Key(i);
      SelectorKeyInput& s = keys[static_cast<size_t>(i)];
      s.exists = k.exists;
      s.hiddenByOption = k.hiddenByOption;
      s.empty = EmptyStyleOfKey(k.emptyPosition);
      s.zones = k.zones;
      s.cell = cell;
    }
  }
  out = LayoutSelectors(keys, area, out.page);
  return out;
}

}  // namespace cp::ui::core_link
