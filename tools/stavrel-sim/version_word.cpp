#include "tools/stavrel-sim/version_word.h"

#include <charconv>
#include <cstdio>

namespace cp::sim {

bool PackVersion(unsigned major, unsigned minor, unsigned build, unsigned revision,
                 unsigned platform, unsigned releaseKind, uint32_t& word) {
  if (major > 15 || minor > 15 || build > 15 || revision > 0xFFF || platform > 15 ||
      releaseKind > 15) {
    return false;
  }
  word = (major << 28) | (minor << 24) | (build << 20) | (revision << 8) | (platform << 4) |
         releaseKind;
  return true;
}

bool ParseVersionText(std::string_view text, uint32_t& word) {
  unsigned parts[4] = {};
  size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    if (i > 0) {
      if (pos >= text.size() || text[pos] != '.') return false;
      ++pos;
    }
    const char* begin = text.data() + pos;
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, parts[i]);
    if (ec != std::errc() || ptr == begin) return false;
    pos = static_cast<size_t>(ptr - text.data());
  }
  if (pos != text.size()) return false;
  return PackVersion(parts[0], parts[1], parts[2], parts[3], 0, 0, word);
}

std::string VersionText(uint32_t word) {
  char text[32];
  std::snprintf(text, sizeof(text), "%u.%u.%u.%u", word >> 28, (word >> 24) & 15u,
                (word >> 20) & 15u, (word >> 8) & 0xFFFu);
  return text;
}

bool VersionBelow(uint32_t word, uint32_t other) {
  return (word >> 8) < (other >> 8);
}

}  // namespace cp::sim
