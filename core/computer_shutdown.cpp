#include "core/computer_shutdown.h"

#include <string>
#include <utility>

#include "config/product_names.h"
#include "core/system_power.h"

namespace cp {

CComputerShutdown::CComputerShutdown(ISystemPowerService* power, bool hardwarePanel,
                                     std::function<void()> wake)
    : power_(power), wake_(std::move(wake)) {
  if (!power_) return;
  // The handler runs on the service's thread: the core's next step takes it.
  power_->SetShutdownHandler([this](bool starting) {
    announced_.store(starting ? 1 : 2, std::memory_order_release);
    wake_();
  });
  if (hardwarePanel) {
    power_->TakeDelayInhibitor(std::string(kProductName) + " Control Panel",
                               "The operator confirms the shutdown of the panel");
  }
}

CComputerShutdown::~CComputerShutdown() {
  if (power_) power_->SetShutdownHandler({});
}

bool CComputerShutdown::TakeAnnouncedShutdown() {
  const int announced = announced_.exchange(0, std::memory_order_acq_rel);
  if (announced == 0) return false;
  systemShuttingDown_ = announced == 1;
  return systemShuttingDown_;
}

bool CComputerShutdown::OpenQuestion() {
  if (questionOpen_) return false;
  questionOpen_ = true;
  return true;
}

void CComputerShutdown::PanelEnded() {
  if (!power_) return;
  if (powerOffAtEnd_ && !systemShuttingDown_) power_->PowerOff();
  power_->ReleaseDelayInhibitor();
}

}  // namespace cp
