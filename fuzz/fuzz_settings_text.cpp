// The text form of a settings key: any text parses, writing a parsed
// document back and parsing it again gives the same values and the same
// text, and every value set through the document (any name, any bytes)
// reads back unchanged after a write and a re-read.
//
// Input: u16 length of the document text, the text, then change records:
//   u8 name length n, n name bytes, u8 kind (0 remove, 1 number, 2 string),
//   u16 value length v, v value bytes (a number takes its first 4 bytes).
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/settings_text.h"
#include "runtime/log.h"

namespace {

void Check(bool ok) {
  if (!ok) __builtin_trap();
}

void Quiet(const char*) {}

struct Reader {
  std::span<const uint8_t> data;
  bool Empty() const { return data.empty(); }
  uint8_t U8() {
    if (data.empty()) return 0;
    const uint8_t v = data[0];
    data = data.subspan(1);
    return v;
  }
  uint16_t U16() { return static_cast<uint16_t>(U8() | (U8() << 8)); }
  std::string Take(size_t n) {
    n = std::min(n, data.size());
    std::string out(reinterpret_cast<const char*>(data.data()), n);
    data = data.subspan(n);
    return out;
  }
};

// A written document reads back as itself.
cp::SettingsDocument RoundTrip(const cp::SettingsDocument& doc) {
  const std::string text = doc.Format();
  std::vector<int> bad;
  cp::SettingsDocument again = cp::SettingsDocument::Parse(text, &bad);
  Check(again.Format() == text);
  return again;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool init = [] {
    cp::SetDebugChannel(&Quiet);
    return true;
  }();
  (void)init;
  Reader in{{data, size}};
  const std::string text = in.Take(in.U16());

  std::vector<int> bad;
  cp::SettingsDocument doc = cp::SettingsDocument::Parse(text, &bad);
  for (size_t i = 1; i < bad.size(); ++i) Check(bad[i] > bad[i - 1] && bad[0] >= 1);
  cp::SettingsDocument again = RoundTrip(doc);

  std::vector<std::string> names;
  while (!in.Empty()) {
    const std::string name = in.Take(in.U8());
    const uint8_t kind = in.U8() % 3;
    const std::string value = in.Take(in.U16());
    names.push_back(name);
    if (kind == 0) {
      const bool had = doc.Find(name) != nullptr;
      Check(doc.Remove(name) == had);
      Check(doc.Find(name) == nullptr);
      continue;
    }
    cp::SettingsValue v;
    if (kind == 1) {
      uint8_t word[4] = {};
      std::memcpy(word, value.data(), std::min<size_t>(value.size(), 4));
      v = cp::SettingsValue::Number(static_cast<uint32_t>(word[0] | word[1] << 8 | word[2] << 16 |
                                                          static_cast<uint32_t>(word[3]) << 24));
    } else {
      v = cp::SettingsValue::String(value);
      // A quoted string reads back as itself (up to its first NUL).
      const std::string plain = value.substr(0, value.find('\0'));
      const auto unquoted = cp::UnquoteSettingsString(cp::QuoteSettingsString(plain));
      Check(unquoted.has_value() && *unquoted == plain);
    }
    const bool usable = cp::IsValidSettingsName(name);
    Check(doc.Set(name, v) == usable);
    if (!usable) continue;
    const cp::SettingsValue* stored = doc.Find(name);
    Check(stored != nullptr && stored->type == v.type);
    if (v.type == cp::SettingsValue::Type::kString) {
      Check(stored->text == value.substr(0, value.find('\0')));
    } else {
      Check(stored->number == v.number);
    }
  }

  // Everything set or removed survives writing and reading back.
  again = RoundTrip(doc);
  for (const std::string& name : names) {
    const cp::SettingsValue* a = doc.Find(name);
    const cp::SettingsValue* b = again.Find(name);
    Check((a == nullptr) == (b == nullptr));
    if (a != nullptr) Check(*a == *b);
  }
  return 0;
}
