// FFmpeg as an independent decoder for the codec tests: the test writes the
// coded frames into a file, the ffmpeg program decodes them to 16-bit mono.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "codecs/codec_framework.h"
#include "tests/support/temp_dir.h"

namespace cp::test {

// One instance of a codec of the codec framework, with the framework up for
// as long as it lives.
struct FrameworkUse {
  FrameworkUse(const char* name, unsigned rate) {
    PjCreateCodecFramework();
    PjRegisterThread(desc, thread);
    PjCreateCodecInstance(codec, name, rate, param);
  }
  ~FrameworkUse() {
    PjDestroyCodecInstance(codec, param);
    PjDestroyCodecFramework();
  }
  FrameworkUse(const FrameworkUse&) = delete;
  FrameworkUse& operator=(const FrameworkUse&) = delete;
  PjThreadDesc desc{};
  PjThread* thread = nullptr;
  PjCodec* codec = nullptr;
  PjCodecParam* param = nullptr;
};

inline bool FfmpegAvailable() {
  return std::system("ffmpeg -hide_banner -version >/dev/null 2>&1") == 0;
}

// Decodes `file` (the whole input file, container included) with the
// demuxer `format` and the decoder `codec` (empty: the container's); false
// when ffmpeg fails.
inline bool FfmpegDecode(const std::vector<uint8_t>& file, const std::string& format,
                         const std::string& codec, int rate, std::vector<int16_t>& samples,
                         std::string& log) {
  TempDir dir;
  const std::string in = dir.File("in.bin"), out = dir.File("out.raw"), err = dir.File("err.txt");
  if (FILE* f = std::fopen(in.c_str(), "wb")) {
    std::fwrite(file.data(), 1, file.size(), f);
    std::fclose(f);
  } else {
    return false;
  }
  const std::string command = "ffmpeg -hide_banner -nostdin -loglevel error -y -f " + format +
                              (codec.empty() ? "" : " -c:a " + codec) + " -i '" + in +
                              "' -f s16le -ac 1 -ar " + std::to_string(rate) + " '" + out +
                              "' 2>'" + err + "'";
  const int status = std::system(command.c_str());
  log = ReadFileBytes(err);
  if (status != 0) return false;
  const std::string raw = ReadFileBytes(out);
  samples.resize(raw.size() / 2);
  for (size_t i = 0; i < samples.size(); ++i) {
    samples[i] = static_cast<int16_t>(static_cast<uint8_t>(raw[2 * i]) |
                                      (static_cast<uint8_t>(raw[2 * i + 1]) << 8));
  }
  return true;
}

// A Matroska file with one audio track of `codecId` (for "A_MS/ACM" the
// codec private data is a WAVEFORMATEX with `formatTag`), one block per
// frame of `frameBytes`, 20 ms apart. Containers that cut audio into their
// own packet sizes would hand a frame-based decoder several frames at once.
inline std::vector<uint8_t> MatroskaOfFrames(const std::vector<uint8_t>& frames, size_t frameBytes,
                                             uint16_t formatTag, int rate) {
  auto element = [](std::vector<uint8_t> id, const std::vector<uint8_t>& body) {
    id.push_back(0x01);  // 8-byte size
    for (int shift = 48; shift >= 0; shift -= 8)
      id.push_back(static_cast<uint8_t>(body.size() >> shift));
    id.insert(id.end(), body.begin(), body.end());
    return id;
  };
  auto number = [](uint64_t v, int bytes) {
    std::vector<uint8_t> out;
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
  };
  auto join = [](std::initializer_list<std::vector<uint8_t>> parts) {
    std::vector<uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  auto le = [](uint32_t v, int bytes) {
    std::vector<uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
    return out;
  };
  const std::vector<uint8_t> ebml =
      element({0x1A, 0x45, 0xDF, 0xA3},
              join({element({0x42, 0x82}, {'m', 'a', 't', 'r', 'o', 's', 'k', 'a'}),
                    element({0x42, 0x87}, number(2, 1)), element({0x42, 0x85}, number(2, 1))}));
  const std::vector<uint8_t> waveFormat =
      join({le(formatTag, 2), le(1, 2), le(static_cast<uint32_t>(rate), 4),
            le(static_cast<uint32_t>(frameBytes * 50), 4), le(static_cast<uint32_t>(frameBytes), 2),
            le(0, 2), le(0, 2)});
  double rateValue = rate;
  uint64_t rateBits = 0;
  std::memcpy(&rateBits, &rateValue, sizeof rateBits);
  const std::vector<uint8_t> track =
      element({0xAE}, join({element({0xD7}, number(1, 1)), element({0x73, 0xC5}, number(1, 1)),
                            element({0x83}, number(2, 1)),
                            element({0x86}, {'A', '_', 'M', 'S', '/', 'A', 'C', 'M'}),
                            element({0x63, 0xA2}, waveFormat),
                            element({0xE1}, join({element({0xB5}, number(rateBits, 8)),
                                                  element({0x9F}, number(1, 1))}))}));
  std::vector<uint8_t> blocks;
  for (size_t i = 0; i + frameBytes <= frames.size(); i += frameBytes) {
    std::vector<uint8_t> block = number(0x81, 1);  // track 1
    const std::vector<uint8_t> time = number((i / frameBytes) * 20, 2);
    block.insert(block.end(), time.begin(), time.end());
    block.push_back(0x80);  // key frame
    block.insert(block.end(), frames.begin() + static_cast<long>(i),
                 frames.begin() + static_cast<long>(i + frameBytes));
    const std::vector<uint8_t> e = element({0xA3}, block);
    blocks.insert(blocks.end(), e.begin(), e.end());
  }
  const std::vector<uint8_t> segment = element(
      {0x18, 0x53, 0x80, 0x67},
      join({element({0x15, 0x49, 0xA9, 0x66}, element({0x2A, 0xD7, 0xB1}, number(1000000, 4))),
            element({0x16, 0x54, 0xAE, 0x6B}, track),
            element({0x1F, 0x43, 0xB6, 0x75}, join({element({0xE7}, number(0, 4)), blocks}))}));
  return join({ebml, segment});
}

}  // namespace cp::test
