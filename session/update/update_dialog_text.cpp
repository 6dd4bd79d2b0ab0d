#include "session/update/update_dialog_text.h"

namespace cp {

std::string UpdateDownloadingText(std::string_view component, uint32_t bytes) {
  return std::string(component) + " (" + std::to_string(bytes / 1024) + " kB)";
}

int UpdateProgressValue(uint32_t bytesReceived, uint32_t totalBytes) {
  if (totalBytes == 0) return 0;
  if (bytesReceived >= totalBytes) return kUpdateProgressSteps;
  return static_cast<int>(static_cast<uint64_t>(bytesReceived) * kUpdateProgressSteps / totalBytes);
}

std::string UpdateNotInstalledText(std::string_view reason) {
  return "The update was not installed: " + std::string(reason) + ".";
}

}  // namespace cp
