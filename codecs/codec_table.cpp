#include "codecs/codec_table.h"

namespace cp {

const CodecTableEntry kCodecTable[] = {
    {0, "PCM (Pulse Code Modulation) @ 20ms ", "PCM @ 20ms", 20},
    {1, "Speex (Code Excited Linear Prediction)", "Speex CELP", 20},
    {2, "G.722 (Adaptive Differential PCM)", "G.722 ADPCM", 20},
    {3, "iLBC (Internet Low Bit Rate)", "iLBC", 20},
    {4, "G.711 u-Law (Logarithmic PCM)", "G.711 u-Law PCM", 20},
    {5, "G.711 A-Law (Logarithmic PCM)", "G.711 A-Law PCM", 20},
    {6, "GSM (Global System for Mobile)", "GSM", 20},
    {7, "Speex #2 (Code Excited Linear Prediction)", "Speex CELP", 20},
    {8, "G.722.1 (Adaptive Differential PCM)", "G.722.1 ADPCM", 20},
    {9, "PCM (Pulse Code Modulation) @ 5ms", "PCM @ 5ms", 5},
    {10, "OPUS (Constrained Energy Lapped Transform) @ 20ms", "OPUS @ 20ms", 20},
    {11, "OPUS (Constrained Energy Lapped Transform) @ 5ms", "OPUS @ 5ms", 5},
    {255, nullptr, nullptr, 0},
};

namespace {

const CodecTableEntry* Find(int type) {
  if (type < 0 || type >= 255) return nullptr;
  for (const CodecTableEntry* e = kCodecTable; e->type != 255; ++e) {
    if (e->type == type) return e;
  }
  return nullptr;
}

}  // namespace

uint16_t GetCodecFrameDuration(int type) {
  const CodecTableEntry* e = Find(type);
  return e ? e->frameMs : 0;
}

const char* GetCodecLongName(int type) {
  const CodecTableEntry* e = Find(type);
  return e ? e->longName : nullptr;
}

const char* GetCodecShortName(int type) {
  const CodecTableEntry* e = Find(type);
  return e ? e->shortName : nullptr;
}

}  // namespace cp
