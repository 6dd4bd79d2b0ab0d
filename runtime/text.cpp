#include "runtime/text.h"

#include <cctype>

namespace cp {
namespace {

// Decodes one code point; returns bytes used (>= 1). Invalid input yields
// U+FFFD and consumes one byte.
size_t DecodeUtf8(std::string_view s, size_t i, char32_t& cp) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  auto cont = [&](size_t k) -> int {
    if (i + k >= s.size()) return -1;
    const auto b = static_cast<unsigned char>(s[i + k]);
    return (b & 0xC0) == 0x80 ? (b & 0x3F) : -1;
  };
  if (b0 < 0x80) {
    cp = b0;
    return 1;
  }
  if ((b0 & 0xE0) == 0xC0 && b0 >= 0xC2) {
    const int c1 = cont(1);
    if (c1 >= 0) {
      cp = static_cast<char32_t>(((b0 & 0x1F) << 6) | c1);
      return 2;
    }
  } else if ((b0 & 0xF0) == 0xE0) {
    const int c1 = cont(1), c2 = cont(2);
    if (c1 >= 0 && c2 >= 0) {
      const char32_t v = static_cast<char32_t>(((b0 & 0x0F) << 12) | (c1 << 6) | c2);
      if (v >= 0x800 && (v < 0xD800 || v > 0xDFFF)) {
        cp = v;
        return 3;
      }
    }
  } else if ((b0 & 0xF8) == 0xF0) {
    const int c1 = cont(1), c2 = cont(2), c3 = cont(3);
    if (c1 >= 0 && c2 >= 0 && c3 >= 0) {
      const char32_t v = static_cast<char32_t>(((b0 & 0x07) << 18) | (c1 << 12) | (c2 << 6) | c3);
      if (v >= 0x10000 && v <= 0x10FFFF) {
        cp = v;
        return 4;
      }
    }
  }
  cp = 0xFFFD;
  return 1;
}

void AppendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

}  // namespace

size_t Utf8PrefixBytes(std::string_view s, size_t maxChars) {
  size_t i = 0, n = 0;
  while (i < s.size() && n < maxChars) {
    char32_t c;
    i += DecodeUtf8(s, i, c);
    ++n;
  }
  return i;
}

std::string Utf8Cut(std::string_view s, size_t maxChars) {
  return std::string(s.substr(0, Utf8PrefixBytes(s, maxChars)));
}

size_t Utf8Length(std::string_view s) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    char32_t c;
    i += DecodeUtf8(s, i, c);
    ++n;
  }
  return n;
}

size_t Utf8ToUtf16(std::string_view s, char16_t* out, size_t capacity) {
  size_t i = 0, n = 0;
  while (i < s.size()) {
    char32_t c;
    const size_t used = DecodeUtf8(s, i, c);
    if (c >= 0x10000) {
      if (n + 2 > capacity) break;
      c -= 0x10000;
      out[n++] = static_cast<char16_t>(0xD800 + (c >> 10));
      out[n++] = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      if (n + 1 > capacity) break;
      out[n++] = static_cast<char16_t>(c);
    }
    i += used;
  }
  return n;
}

std::u16string Utf8ToUtf16(std::string_view s) {
  std::u16string out(s.size() * 2 + 1, u'\0');
  out.resize(Utf8ToUtf16(s, out.data(), out.size()));
  return out;
}

std::string Utf16ToUtf8(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::string ReadUtf16Field(std::span<const uint8_t> bytes) {
  std::u16string units;
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const char16_t u = static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8));
    if (u == 0) break;
    units += u;
  }
  return Utf16ToUtf8(units);
}

bool WriteUtf16Field(std::span<uint8_t> bytes, std::string_view text) {
  const size_t capacity = bytes.size() / 2;
  for (auto& b : bytes) b = 0;
  if (capacity == 0) return text.empty();
  std::u16string units(capacity, u'\0');
  const size_t n = Utf8ToUtf16(text, units.data(), capacity - 1);
  for (size_t i = 0; i < n; ++i) {
    bytes[2 * i] = static_cast<uint8_t>(units[i] & 0xFF);
    bytes[2 * i + 1] = static_cast<uint8_t>(units[i] >> 8);
  }
  return Utf8ToUtf16(text).size() == n;
}

std::string AsciiLower(std::string_view s) {
  std::string out(s);
  for (auto& ch : out) {
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  }
  return out;
}

std::string TrimRight(std::string_view s) {
  size_t n = s.size();
  while (n > 0 && std::isspace(static_cast<unsigned char>(s[n - 1]))) --n;
  return std::string(s.substr(0, n));
}

std::string Trim(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && std::isspace(static_cast<unsigned char>(s[b]))) ++b;
  return TrimRight(s.substr(b));
}

int HexDigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool ParseHexBytes(std::string_view hex, std::span<uint8_t> out) {
  if (hex.size() != 2 * out.size()) return false;
  for (size_t i = 0; i < hex.size(); ++i) {
    if (HexDigitValue(hex[i]) < 0) return false;
  }
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<uint8_t>(HexDigitValue(hex[2 * i]) * 16 + HexDigitValue(hex[2 * i + 1]));
  }
  return true;
}

}  // namespace cp
