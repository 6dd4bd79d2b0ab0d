// CComputerShutdown: the end of the computer's session as the panel core
// keeps it. The hardware panel models hold the system's delay inhibitor from
// the start; a shutdown the system announces (on the power service's thread)
// is handed to the core's thread; the shutdown question is asked once at a
// time; and the computer powers off once the panel has ended, when the
// operator said yes (a shutdown the system began itself just goes on once
// the inhibitor is released).
#pragma once

#include <atomic>
#include <functional>

namespace cp {

class ISystemPowerService;

class CComputerShutdown {
 public:
  // `power` may be null (no power service: nothing to inhibit or power off).
  // `wake` wakes the core's loop (any thread).
  CComputerShutdown(ISystemPowerService* power, bool hardwarePanel, std::function<void()> wake);
  // Stops hearing the service.
  ~CComputerShutdown();
  CComputerShutdown(const CComputerShutdown&) = delete;
  CComputerShutdown& operator=(const CComputerShutdown&) = delete;

  bool HasPowerService() const { return power_ != nullptr; }
  // On the core's thread, once a step: true when the system has just
  // announced its shutdown (the question is to be asked).
  bool TakeAnnouncedShutdown();
  // The question opens: false when it is open already.
  bool OpenQuestion();
  void QuestionAnswered() { questionOpen_ = false; }
  // "Yes": the computer goes once the panel has ended.
  void PowerOffAtEnd() { powerOffAtEnd_ = true; }
  // The panel has ended (logged out): powers off when asked to and lets a
  // delayed shutdown go on.
  void PanelEnded();

 private:
  ISystemPowerService* power_;
  // The system announced its shutdown (1) or its cancellation (2), from the
  // power service's thread.
  std::atomic<int> announced_{0};
  std::function<void()> wake_;
  // The system is shutting down by itself: a yes lets it go on.
  bool systemShuttingDown_ = false;
  bool powerOffAtEnd_ = false;
  bool questionOpen_ = false;
};

}  // namespace cp
