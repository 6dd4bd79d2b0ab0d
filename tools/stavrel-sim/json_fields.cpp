#include "tools/stavrel-sim/json_fields.h"

#include <charconv>

#include "runtime/text.h"
#include "tools/stavrel-sim/record_encoders.h"
#include "tools/stavrel-sim/version_word.h"

namespace cp::sim {

using nlohmann::json;

JsonFields::JsonFields(const json& object, std::string path, std::vector<std::string>& errors)
    : object_(object.is_object() ? &object : nullptr), path_(std::move(path)), errors_(errors) {
  if (object_ == nullptr) errors_.push_back(path_ + ": expected an object");
}

const json* JsonFields::Get(const char* key) {
  if (object_ == nullptr) return nullptr;
  used_.insert(key);
  auto it = object_->find(key);
  return it == object_->end() ? nullptr : &*it;
}

bool JsonFields::Has(const char* key) const {
  return object_ != nullptr && object_->contains(key);
}

void JsonFields::Text(const char* key, std::string& out, size_t maxChars) {
  const json* v = Get(key);
  if (v == nullptr) return;
  if (!v->is_string()) {
    Error(PathOf(key) + ": expected text");
    return;
  }
  const std::string text = v->get<std::string>();
  if (Utf8Length(text) > maxChars) {
    Error(PathOf(key) + ": '" + text + "' is longer than " + std::to_string(maxChars) +
          " characters");
    return;
  }
  out = text;
}

void JsonFields::Flag(const char* key, bool& out) {
  const json* v = Get(key);
  if (v == nullptr) return;
  if (!v->is_boolean()) {
    Error(PathOf(key) + ": expected true or false");
    return;
  }
  out = v->get<bool>();
}

bool JsonFields::ReadInteger(const json& value, const std::string& path, int64_t min, int64_t max,
                             int64_t& out, std::vector<std::string>& errors) {
  int64_t v = 0;
  if (value.is_number_integer()) {
    v = value.get<int64_t>();
  } else if (value.is_string()) {
    const std::string text = value.get<std::string>();
    uint64_t parsed = 0;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const char* begin = text.data() + (hex ? 2 : 0);
    const char* end = text.data() + text.size();
    auto [ptr, ec] = std::from_chars(begin, end, parsed, hex ? 16 : 10);
    if (!hex || ec != std::errc() || ptr != end || parsed > 0xFFFFFFFFull) {
      errors.push_back(path + ": '" + text + "' is not a number (write 0x... for hexadecimal)");
      return false;
    }
    v = static_cast<int64_t>(parsed);
  } else {
    errors.push_back(path + ": expected a whole number");
    return false;
  }
  if (v < min || v > max) {
    errors.push_back(path + ": " + std::to_string(v) + " is outside " + std::to_string(min) + ".." +
                     std::to_string(max));
    return false;
  }
  out = v;
  return true;
}

void JsonFields::Integer(const char* key, int64_t& out, int64_t min, int64_t max) {
  const json* v = Get(key);
  if (v == nullptr) return;
  ReadInteger(*v, PathOf(key), min, max, out, errors_);
}

void JsonFields::Version(const char* key, uint32_t& out) {
  const json* v = Get(key);
  if (v == nullptr) return;
  uint32_t word = 0;
  if (!v->is_string() || !ParseVersionText(v->get<std::string>(), word)) {
    Error(PathOf(key) +
          ": expected \"major.minor.build.revision\" (major, minor, build 0..15, revision "
          "0..4095)");
    return;
  }
  out = word;
}

void JsonFields::Address(const char* key, std::string& out, bool emptyAllowed) {
  const json* v = Get(key);
  if (v == nullptr) return;
  Ipv4Bytes address{};
  if (v->is_string()) {
    const std::string text = v->get<std::string>();
    if ((text.empty() && emptyAllowed) || ParseIpv4(text, address)) {
      out = text;
      return;
    }
  }
  Error(PathOf(key) + ": expected a dotted IPv4 address");
}

void JsonFields::Finish() {
  if (object_ == nullptr) return;
  for (auto it = object_->begin(); it != object_->end(); ++it) {
    if (used_.count(it.key()) == 0) Error(PathOf(it.key().c_str()) + ": unknown setting");
  }
}

}  // namespace cp::sim
