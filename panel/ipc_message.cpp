#include "panel/ipc_message.h"

#include "runtime/log.h"

namespace cp {

uint32_t RegisterIpcMessage() {
  LogMessage(
      "***NOTICE*** The inter-process message \"%s\" is not available yet; "
      "the end of the panel is not announced",
      kIpcMessageName);
  return 0;
}

}  // namespace cp
