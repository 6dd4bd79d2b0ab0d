// ISystemPowerService: the computer's power as the panel sees it. The
// hardware panel models are appliances: the end of their session powers the
// machine off, and a shutdown that the system starts by itself (the desktop's
// power-off or logout) waits until the operator has answered the panel's
// shutdown question.
//
// The implementation talks to the system's login manager on a thread of its
// own; nothing here waits for it. Where the login manager is missing, each
// operation is skipped with a log line and the panel carries on.
#pragma once

#include <functional>
#include <string>

namespace cp {

class ISystemPowerService {
 public:
  // `starting`: the system is about to shut down (true), or a shutdown it
  // announced was cancelled (false). Called on the service's own thread.
  using ShutdownHandler = std::function<void(bool starting)>;

  virtual ~ISystemPowerService() = default;

  // Any thread; the handler replaces the one before (an empty one: none).
  virtual void SetShutdownHandler(ShutdownHandler handler) = 0;
  // Asks the system to power the computer off, with the authorisation the
  // system asks for; returns at once.
  virtual void PowerOff() = 0;
  // Takes a lock that delays the system's shutdown until it is released;
  // returns at once. A second call while one is held changes nothing.
  virtual void TakeDelayInhibitor(const std::string& who, const std::string& why) = 0;
  // Lets a delayed shutdown go on (nothing when no lock is held).
  virtual void ReleaseDelayInhibitor() = 0;
};

}  // namespace cp
