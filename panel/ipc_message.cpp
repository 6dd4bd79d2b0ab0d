#include "panel/ipc_message.h"

#include "runtime/log.h"

namespace cp {

uint32_t RegisterIpcMessage() {
  LogMessage(
      "***NOTICE*** The end of the main panel is announced as the D-Bus session-bus signal "
      "\"%s\"; the headless panel announces nothing",
      kIpcMessageName);
  return 0;
}

}  // namespace cp
