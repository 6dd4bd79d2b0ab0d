#include "codecs/payload_key_setting.h"

#include "config/settings_store.h"
#include "runtime/log.h"

namespace cp {

PayloadKey LoadAudioPayloadKey(const CSettingsStore& settings) {
  const std::string text = settings.GetMachineWideString(kAudioPayloadKeySetting, "");
  if (text.empty()) return DefaultAudioPayloadKey();
  if (auto key = ParsePayloadKey(text)) return *key;
  // The value itself is a secret: never logged.
  LogMessage("***WARNING*** Setting \"%s\" is not 64 hexadecimal digits; the default key is used",
             kAudioPayloadKeySetting);
  return DefaultAudioPayloadKey();
}

}  // namespace cp
