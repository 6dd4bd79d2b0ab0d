// Bridge to the panel core's window interface (temporary until the core
// grows it): the window logic, commands, menus and the selector layout.
#pragma once

#include <cstdint>
#include <vector>

#include "core/panel_core.h"
#include "panel/logic/key_layout.h"
#include "panel/logic/window_logic.h"

namespace cp::ui::core_link {

const PanelWindowLogic* Window(const CPanelCore& core);
void WindowCommand(CPanelCore& core, uint32_t command, uint32_t parameter);
void ControlKeyClicked(CPanelCore& core, int key);
bool KeyDown(CPanelCore& core, int virtualKey);
bool Char(CPanelCore& core, int character);
void SetHoveredKey(CPanelCore& core, int key);
std::vector<MenuItem> PanelMenu(CPanelCore& core);
std::vector<MenuItem> SelectorMenu(CPanelCore& core, int selectorIndex);
void VolumeSlider(CPanelCore& core, int percent);
const SelectorLayoutOutput& Layout(CPanelCore& core, const SelectorArea& area, PixelSize cell);

}  // namespace cp::ui::core_link
