// FFmpeg as an independent decoder for the codec tests: the test writes the
// coded frames into a file, the ffmpeg program decodes them to 16-bit mono.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace cp::test {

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

}  // namespace cp::test
