// "/ipc_enable": a program on the same desktop that started the panel
// follows it on the D-Bus session bus. When a main panel window ends the
// panel sends the signal named like the registered message with the
// parameters (3, 0), deletes "Configuration.txt" in the program folder
// (the controlling program's file; a missing file is no error), and sends
// the signal again with (1, 1).
#pragma once

#include <QString>

namespace cp::ui {

inline constexpr const char kIpcBusPath[] = "/ControlPanel";
inline constexpr const char kIpcBusInterface[] = "net.controlpanel.Announcement";
inline constexpr const char kIpcConfigurationFile[] = "Configuration.txt";

// Announces the end of the main panel. False (logged) when the session bus
// cannot be reached; the file is deleted in any case.
bool AnnouncePanelEnd(const QString& programDirectory);

}  // namespace cp::ui
