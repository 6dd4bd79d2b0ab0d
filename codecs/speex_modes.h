// The Speex mode of a clock rate: narrowband 8 kHz, wideband 16 kHz,
// ultra-wideband 32 kHz; null for any other rate.
#pragma once

#include <speex/speex.h>

namespace cp {

inline const SpeexMode* SpeexModeForRate(long rate) {
  switch (rate) {
    case 8000:
      return speex_lib_get_mode(SPEEX_MODEID_NB);
    case 16000:
      return speex_lib_get_mode(SPEEX_MODEID_WB);
    case 32000:
      return speex_lib_get_mode(SPEEX_MODEID_UWB);
    default:
      return nullptr;
  }
}

}  // namespace cp
