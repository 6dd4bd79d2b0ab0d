// Text form of one settings key: one typed value per line.
//
//   # comment
//   DataIpPort = number 1000
//   UserName = string "joe"
//
// Numbers are 32-bit words, written as signed decimals (-2147483648 to
// 4294967295 are read). Strings are double-quoted with \" \\ \n \r \t and
// \xHH escapes; other bytes stand as they are (UTF-8). Value names are
// matched without regard to ASCII case. Comments, blank lines and lines that
// cannot be read are kept verbatim when the document is written back.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cp {

struct SettingsValue {
  enum class Type { kNumber, kString };
  Type type = Type::kNumber;
  uint32_t number = 0;
  std::string text;

  static SettingsValue Number(uint32_t n) { return {Type::kNumber, n, {}}; }
  static SettingsValue String(std::string_view s) { return {Type::kString, 0, std::string(s)}; }
  bool operator==(const SettingsValue&) const = default;
};

// A name is usable when it is not empty, does not start with '#' and holds no
// blank, control character or '='.
bool IsValidSettingsName(std::string_view name);

class SettingsDocument {
 public:
  // Parses `text`. The 1-based numbers of lines that could not be read are
  // appended to `badLines` when it is given.
  static SettingsDocument Parse(std::string_view text, std::vector<int>* badLines = nullptr);
  std::string Format() const;

  const SettingsValue* Find(std::string_view name) const;
  // Replaces the value of that name (keeping its place) or appends it.
  // Returns false for an unusable name; a string is cut at its first NUL.
  bool Set(std::string_view name, const SettingsValue& value);
  bool Remove(std::string_view name);

 private:
  struct Line {
    std::string raw;  // verbatim text of a line that holds no value
    bool isValue = false;
    std::string name;
    SettingsValue value;
  };
  std::vector<Line> lines_;
};

// Escaped, quoted form of a string value and its reverse (exposed for tests).
std::string QuoteSettingsString(std::string_view s);
// The same appended to `out` (no other copy is made: a secret can be quoted
// into a buffer the caller wipes).
void AppendQuotedSettingsString(std::string_view s, std::string& out);
std::optional<std::string> UnquoteSettingsString(std::string_view quoted);
// The reverse appended to `out`; false (with `out` holding part of it) when
// `quoted` is not a well-formed quoted string.
bool UnquoteSettingsStringInto(std::string_view quoted, std::string& out);

}  // namespace cp
