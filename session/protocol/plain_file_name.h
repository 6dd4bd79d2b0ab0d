// Names the server hands the panel for files it writes (user-interface images,
// update components) are used only when they name a file in the folder they
// are written to, never a path out of it.
#pragma once

#include <string>
#include <string_view>

namespace cp {

// Why `name` is not a plain file name, or nullptr when it is one: not empty,
// not "." or "..", no '/' or '\\', no control characters.
const char* PlainFileNameProblem(std::string_view name);
inline bool IsPlainFileName(std::string_view name) {
  return PlainFileNameProblem(name) == nullptr;
}

// `name` with control characters shown as '?', cut to 100 characters, for log lines.
std::string PrintableName(std::string_view name);

}  // namespace cp
