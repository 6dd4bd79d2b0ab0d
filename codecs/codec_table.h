// The codec types the server can choose for an audio path, with their
// display names and frame durations.
#pragma once

#include <cstdint>

namespace cp {

// Codec type numbers (the first byte of the audio options record).
enum CodecType : int {
  kCodecPcm20 = 0,
  kCodecSpeex = 1,
  kCodecG722 = 2,
  kCodecIlbc = 3,
  kCodecPcmu = 4,
  kCodecPcma = 5,
  kCodecGsm = 6,
  kCodecSpeex2 = 7,
  kCodecG7221 = 8,
  kCodecPcm5 = 9,
  kCodecOpus20 = 10,
  kCodecOpus5 = 11,
  kCodecPcm10 = 12,
};

struct CodecTableEntry {
  uint8_t type;  // 255 ends the table
  const char* longName;
  const char* shortName;
  uint16_t frameMs;
};

// Rows for types 0 to 11, then the end row (type 255). Type 12 has no row.
extern const CodecTableEntry kCodecTable[];

// Frame duration of a codec type in ms; 0 for a type without a row.
uint16_t GetCodecFrameDuration(int type);
// Display names; nullptr for a type without a row.
const char* GetCodecLongName(int type);
const char* GetCodecShortName(int type);

}  // namespace cp
