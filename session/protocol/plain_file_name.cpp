#include "session/protocol/plain_file_name.h"

#include "runtime/text.h"

namespace cp {

const char* PlainFileNameProblem(std::string_view name) {
  if (name.empty()) return "it is empty";
  if (name == "." || name == "..") return "it names a folder";
  for (const char c : name) {
    if (c == '/' || c == '\\') return "it holds a path separator";
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "it holds a control character";
  }
  return nullptr;
}

std::string PrintableName(std::string_view name) {
  std::string out = Utf8Cut(name, 100);
  for (char& c : out) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) c = '?';
  }
  return out;
}

}  // namespace cp
