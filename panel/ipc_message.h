// The message number by which the panel announces its end to a controlling
// program ("/ipc_enable").
#pragma once

#include <cstdint>

namespace cp {

inline constexpr const char kIpcMessageName[] = "Teskal_Control_Panel_IPC_Message";

// Number of the inter-process message of that name. The window sends the
// announcements as D-Bus signals of that name, which need no number: returns
// 0 and logs a notice.
uint32_t RegisterIpcMessage();

}  // namespace cp
