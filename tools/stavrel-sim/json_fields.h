// Typed, range-checked access to the members of one JSON object, collecting
// readable errors ("users[1].client: 2400 is outside 0..1999") instead of
// throwing. Members never asked for are reported as unknown by Finish.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace cp::sim {

class JsonFields {
 public:
  JsonFields(const nlohmann::json& object, std::string path, std::vector<std::string>& errors);

  bool IsObject() const { return object_ != nullptr; }
  // The member (marked as known), or nullptr when absent.
  const nlohmann::json* Get(const char* key);
  bool Has(const char* key) const;
  std::string PathOf(const char* key) const { return path_ + "." + key; }
  void Error(const std::string& text) { errors_.push_back(text); }

  // Each leaves `out` unchanged when the member is absent or invalid.
  void Text(const char* key, std::string& out, size_t maxChars);
  void Flag(const char* key, bool& out);
  // Integers may be written as JSON numbers or as "0x..." hexadecimal text.
  void Integer(const char* key, int64_t& out, int64_t min, int64_t max);
  template <typename T>
  void Number(const char* key, T& out, int64_t min, int64_t max) {
    int64_t v = static_cast<int64_t>(out);
    Integer(key, v, min, max);
    out = static_cast<T>(v);
  }
  // "major.minor.build.revision".
  void Version(const char* key, uint32_t& out);
  // Dotted IPv4 text (may be empty when `emptyAllowed`).
  void Address(const char* key, std::string& out, bool emptyAllowed);

  // Reports the members that were never asked for.
  void Finish();

  // Reads one integer value (number or "0x" text); false with an error.
  static bool ReadInteger(const nlohmann::json& value, const std::string& path, int64_t min,
                          int64_t max, int64_t& out, std::vector<std::string>& errors);

 private:
  const nlohmann::json* object_;
  std::string path_;
  std::vector<std::string>& errors_;
  std::set<std::string> used_;
};

}  // namespace cp::sim
