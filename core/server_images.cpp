/*
 * Settles what each of the three server image slots shows and queues a request for a file that has
 * to come from the server. The outcome is kept in images_, where the windows read it through
 * Image().
 */
#include "core/server_images.h"

#include <utility>

#include "config/configuration_data.h"
#include "config/settings_store.h"
#include "panel/logic/scheme_tables.h"
#include "runtime/log.h"
#include "session/protocol/message_ids.h"
#include "session/protocol/message_queue.h"

namespace cp {

void CServerImages::Decide(const CConfigurationData& config, CSettingsStore& store,
                           MessageQueue& queue) {
  const UserInterfaceSettings settings = config.GetUserInterfaceSettings();
  const int scale = SchemeScale(store.GetGraphicScheme());
  for (int slot : {kImageSelectorArea, kImageKeyBackground, kImageLogo}) {
    ServerImageDecision d = DecideServerImage(slot, settings.GetImageFile(slot), dataDirectory_,
                                              scale, &AppDataFileChecksum);
    ServerImageDecision& current = images_[static_cast<size_t>(slot)];
    if (d.action == ServerImageDecision::Action::kKeepCurrent) continue;
    // No record is kept of requests already sent, so each call that reaches this decision for a
    // slot queues another one.
    if (d.action == ServerImageDecision::Action::kRequestFile) {
      // Missing or not the server's version: asked for; a file already
      // shown stays until the new one arrives (and the settings refresh).
      queue.PushCopy(USER_INTERFACE_FILE_REQUEST, 0, d.requestPayload.data(),
                     d.requestPayload.size());
      if (current.action == ServerImageDecision::Action::kLoadFile) continue;
      // A request is never stored as the slot's state: with no loaded file to keep, the slot falls
      // back to the built-in image.
      d.action = ServerImageDecision::Action::kBuiltIn;
    }
    current = std::move(d);
  }
}

}  // namespace cp
