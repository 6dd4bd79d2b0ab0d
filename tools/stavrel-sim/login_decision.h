// Whether a login request is accepted, and if not, with which reason code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tools/stavrel-sim/password_check.h"
#include "tools/stavrel-sim/request_decoders.h"
#include "tools/stavrel-sim/sim_config.h"

namespace cp::sim {

struct LoginContext {
  uint16_t panelPort = 0;     // the panel's end of the control connection
  bool incompatible = false;  // the compatibility check failed on this connection
  int forcedReject = 0;       // a reason code to answer with regardless (0: none)
  std::function<bool(const UserConfig&)> isLoggedOn;
};

struct LoginDecision {
  bool accepted = false;
  uint8_t reason = 0;          // reject code when not accepted
  UserConfig* user = nullptr;  // the user found (also for some rejections)
  PasswordForm form = PasswordForm::kNoMatch;
  std::string explanation;  // for the event log
};

LoginDecision DecideLogin(const LoginRequest& request, SimConfig& config,
                          const LoginContext& context);

// "bad credentials", "already logged on", ... for the event log.
const char* RejectReasonText(uint8_t reason);

}  // namespace cp::sim
