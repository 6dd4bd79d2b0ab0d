// The images the server supplies (selector-area background, key
// background, logo): what each window shows for them, decided again
// whenever the user-interface settings change. A file that is missing from
// the data folder, or is not the server's version, is asked for (request
// 5004); the image shown stays until it arrives.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <string>

#include "panel/logic/key_layout.h"

namespace cp {

class CConfigurationData;
class CSettingsStore;
class MessageQueue;

class CServerImages {
 public:
  explicit CServerImages(std::string dataDirectory) : dataDirectory_(std::move(dataDirectory)) {}

  // Decides each slot from the settings; requests go on `queue`.
  void Decide(const CConfigurationData& config, CSettingsStore& store, MessageQueue& queue);
  // Slot kImageSelectorArea, kImageKeyBackground or kImageLogo: the built-in
  // image, or a file of the data folder to load as an image made for 200 %.
  const ServerImageDecision& Image(int slot) const {
    return images_[static_cast<size_t>(std::clamp(slot, 0, 2))];
  }

 private:
  std::string dataDirectory_;
  std::array<ServerImageDecision, 3> images_{};
};

}  // namespace cp
