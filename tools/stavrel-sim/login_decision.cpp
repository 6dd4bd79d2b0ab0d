#include "tools/stavrel-sim/login_decision.h"

#include "tools/stavrel-sim/message_encoders.h"

namespace cp::sim {
namespace {

bool IsDeviceInterfaceType(uint8_t type) {
  return type >= 50 && type <= 99;
}

LoginDecision Reject(uint8_t reason, UserConfig* user, std::string why) {
  LoginDecision d;
  d.reason = reason;
  d.user = user;
  d.explanation = std::move(why);
  return d;
}

}  // namespace

LoginDecision DecideLogin(const LoginRequest& request, SimConfig& config,
                          const LoginContext& context) {
  UserConfig* user = config.FindUserByLogin(request.login);
  if (context.forcedReject > 0) {
    return Reject(static_cast<uint8_t>(context.forcedReject), user,
                  "rejection requested on the control interface");
  }
  if (context.incompatible) return Reject(kRejectIncompatible, user, "incompatible software");
  if (user == nullptr) return Reject(kRejectBadCredentials, nullptr, "unknown login name");
  const PasswordForm form = MatchPassword(request.passwordField, user->password, context.panelPort,
                                          config.server.domainPasswordKey);
  if (form == PasswordForm::kNoMatch) return Reject(kRejectBadCredentials, user, "wrong password");
  if (!user->loginEnabled) return Reject(kRejectLoginDisabled, user, "login disabled");
  if (IsDeviceInterfaceType(user->clientType) && !IsDeviceInterfaceType(request.clientType)) {
    return Reject(
        kRejectDeviceInterfaceOnly, user,
        "client type " + std::to_string(request.clientType) + " is not a device interface");
  }
  if (context.isLoggedOn && context.isLoggedOn(*user)) {
    return Reject(kRejectAlreadyLoggedOn, user, "already logged on");
  }
  LoginDecision d;
  d.accepted = true;
  d.user = user;
  d.form = form;
  d.explanation = form == PasswordForm::kPlain ? "plain password" : "domain password cipher";
  return d;
}

const char* RejectReasonText(uint8_t reason) {
  switch (reason) {
    case kRejectBadCredentials:
      return "bad credentials";
    case kRejectAlreadyLoggedOn:
      return "already logged on";
    case kRejectIncompatible:
      return "software not compatible";
    case kRejectLoginDisabled:
      return "login disabled";
    case kRejectDeviceInterfaceOnly:
      return "device interface only";
    default:
      return "rejected";
  }
}

}  // namespace cp::sim
