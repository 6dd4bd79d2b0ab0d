#include "panel/core_parts.h"

#include <memory>

#include "core/domain_authenticator.h"
#include "integration/geo_mapping_page.h"
#include "integration/logind_service.h"

namespace cp {

CoreParts CorePartsFromOptions(CSettingsStore& store, const StartupOptions& options,
                               ISoundSystem& sound) {
  CoreParts parts;
  parts.store = &store;
  parts.sound = &sound;
  parts.panelModel = options.panelModel;
  parts.hardwarePanel = IsHardwarePanelModel(options.panelModel);
  parts.dataDirectory = options.dataDirectory;
  parts.restartCommandLine = options.restartCommandLine;
  parts.groupPtt = options.groupPtt;
  parts.noCallNotification = options.noCallNotification;
  parts.windowOptions.hardwareModel = parts.hardwarePanel;
  parts.windowOptions.noControls = options.noControls;
  // The login manager on the system bus: the shutdown question's "Yes"
  // powers the computer off; a hardware model delays the system's shutdown.
  parts.power = std::make_shared<CLogindService>();
  // The geo-mapping page opens in the desktop's default browser.
  parts.geoMapping = std::make_shared<CGeoMappingPage>();
  // Domain logins prove the user's Kerberos ticket to a domain controller.
  parts.domainAuthenticator = std::make_shared<CKerberosDomainAuthenticator>();
  return parts;
}

}  // namespace cp
