#include "config/settings_text.h"

#include <cstdio>

#include "runtime/text.h"

namespace cp {
namespace {

bool IsBlank(char c) {
  return c == ' ' || c == '\t';
}

std::string_view StripBlanks(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

bool SameName(std::string_view a, std::string_view b) {
  return AsciiLower(a) == AsciiLower(b);
}

std::optional<uint32_t> ParseNumber(std::string_view s) {
  bool negative = false;
  if (!s.empty() && s.front() == '-') {
    negative = true;
    s.remove_prefix(1);
  }
  if (s.empty() || s.size() > 10) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<uint64_t>(c - '0');
  }
  if (negative) {
    if (v > 0x80000000ull) return std::nullopt;
    return static_cast<uint32_t>(0x100000000ull - v);
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<uint32_t>(v);
}

// Reads "name = type value"; nullopt for anything else.
std::optional<std::pair<std::string, SettingsValue>> ParseValueLine(std::string_view line) {
  const size_t eq = line.find('=');
  if (eq == std::string_view::npos) return std::nullopt;
  const std::string_view name = StripBlanks(line.substr(0, eq));
  if (!IsValidSettingsName(name)) return std::nullopt;
  std::string_view rest = StripBlanks(line.substr(eq + 1));
  size_t typeEnd = 0;
  while (typeEnd < rest.size() && !IsBlank(rest[typeEnd])) ++typeEnd;
  const std::string_view type = rest.substr(0, typeEnd);
  const std::string_view value = StripBlanks(rest.substr(typeEnd));
  if (type == "number") {
    if (auto n = ParseNumber(value))
      return std::make_pair(std::string(name), SettingsValue::Number(*n));
  } else if (type == "string") {
    if (auto s = UnquoteSettingsString(value)) {
      return std::make_pair(std::string(name), SettingsValue::String(*s));
    }
  }
  return std::nullopt;
}

}  // namespace

bool IsValidSettingsName(std::string_view name) {
  if (name.empty() || name.front() == '#') return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == '=') return false;
  }
  return true;
}

void AppendQuotedSettingsString(std::string_view s, std::string& out) {
  out += '"';
  for (unsigned char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          static constexpr char kHex[] = "0123456789ABCDEF";
          out += "\\x";
          out += kHex[c >> 4];
          out += kHex[c & 15];
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string QuoteSettingsString(std::string_view s) {
  std::string out;
  out.reserve(s.size() + 2);
  AppendQuotedSettingsString(s, out);
  return out;
}

bool UnquoteSettingsStringInto(std::string_view q, std::string& out) {
  if (q.size() < 2 || q.front() != '"' || q.back() != '"') return false;
  for (size_t i = 1; i + 1 < q.size(); ++i) {
    const char c = q[i];
    if (c == '"') return false;  // an unescaped quote inside
    if (c != '\\') {
      out += c;
      continue;
    }
    if (i + 2 >= q.size()) return false;  // escape runs into the closing quote
    const char e = q[++i];
    switch (e) {
      case '"':
        out += '"';
        break;
      case '\\':
        out += '\\';
        break;
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 't':
        out += '\t';
        break;
      case 'x': {
        if (i + 3 >= q.size()) return false;
        const int hi = HexDigitValue(q[i + 1]), lo = HexDigitValue(q[i + 2]);
        if (hi < 0 || lo < 0 || (hi == 0 && lo == 0)) return false;
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::optional<std::string> UnquoteSettingsString(std::string_view q) {
  std::string out;
  if (!UnquoteSettingsStringInto(q, out)) return std::nullopt;
  return out;
}

SettingsDocument SettingsDocument::Parse(std::string_view text, std::vector<int>* badLines) {
  SettingsDocument doc;
  int number = 0;
  while (!text.empty()) {
    const size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    ++number;
    Line entry;
    // A kept line is written back as it was, its carriage return included.
    entry.raw = std::string(line);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

    const std::string_view body = StripBlanks(line);
    if (!body.empty() && body.front() != '#') {
      if (auto parsed = ParseValueLine(body)) {
        entry.isValue = true;
        entry.name = std::move(parsed->first);
        entry.value = std::move(parsed->second);
        entry.raw.clear();
        // A name given twice: the later line wins, as it would on re-reading.
        std::erase_if(doc.lines_,
                      [&](const Line& l) { return l.isValue && SameName(l.name, entry.name); });
      } else if (badLines) {
        badLines->push_back(number);
      }
    }
    doc.lines_.push_back(std::move(entry));
  }
  return doc;
}

std::string SettingsDocument::Format() const {
  std::string out;
  for (const Line& l : lines_) {
    if (!l.isValue) {
      out += l.raw;
    } else if (l.value.type == SettingsValue::Type::kNumber) {
      out += l.name + " = number " + std::to_string(static_cast<int32_t>(l.value.number));
    } else {
      out += l.name + " = string " + QuoteSettingsString(l.value.text);
    }
    out += '\n';
  }
  return out;
}

const SettingsValue* SettingsDocument::Find(std::string_view name) const {
  for (const Line& l : lines_) {
    if (l.isValue && SameName(l.name, name)) return &l.value;
  }
  return nullptr;
}

bool SettingsDocument::Set(std::string_view name, const SettingsValue& value) {
  if (!IsValidSettingsName(name)) return false;
  SettingsValue v = value;
  if (v.type == SettingsValue::Type::kString) v.text = v.text.substr(0, v.text.find('\0'));
  for (Line& l : lines_) {
    if (l.isValue && SameName(l.name, name)) {
      l.name = std::string(name);
      l.value = std::move(v);
      return true;
    }
  }
  Line l;
  l.isValue = true;
  l.name = std::string(name);
  l.value = std::move(v);
  lines_.push_back(std::move(l));
  return true;
}

bool SettingsDocument::Remove(std::string_view name) {
  return std::erase_if(lines_, [&](const Line& l) { return l.isValue && SameName(l.name, name); }) >
         0;
}

}  // namespace cp
